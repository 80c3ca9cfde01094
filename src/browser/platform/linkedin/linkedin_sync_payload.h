#pragma once
// Mirror payloads of LinkedIn queue tasks: what a scan or an act hands to the AI-table mirror.
// Plain records; ToJson writes them with their members in declaration order, leaving out the
// empty ones as noted.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace vantelo::browser::platform::linkedin {

struct LinkedInAccountPayload {
  std::string profile_id;    // always written
  std::string profile_name;  // left out when empty
};

/// One comment task; every member but task_id is left out when empty.
struct LinkedInCommentTaskPayload {
  std::string task_id;
  std::string status;
  std::string result;
  std::string reason;
  std::string detail_url;
  std::string created_at;
  std::string handled_at;
  std::string failed_at;
  std::string comment_preview;
  std::string comment_text;
  std::string commenter_name;
  std::string post_text;
  std::string reply_text;
};

struct LinkedInCommentSyncPayload {
  LinkedInAccountPayload account;
  LinkedInCommentTaskPayload task;
};

/// One message task; every member but task_id is left out when empty or 0.
struct LinkedInMessageTaskPayload {
  std::string task_id;
  std::string status;
  std::string result;
  std::string reason;
  std::string conversation_name;
  std::string preview;
  std::string thread_url;
  int64_t unread_badge = 0;
  int64_t unread_streak_count = 0;
  std::vector<std::string> unread_texts;
  std::string created_at;
  std::string handled_at;
  std::string failed_at;
  std::string reply_text;
};

struct LinkedInMessageSyncPayload {
  LinkedInAccountPayload account;
  LinkedInMessageTaskPayload task;
};

base::Ordered ToJson(const LinkedInAccountPayload& account);
base::Ordered ToJson(const LinkedInCommentTaskPayload& task);
base::Ordered ToJson(const LinkedInCommentSyncPayload& payload);
base::Ordered ToJson(const LinkedInMessageTaskPayload& task);
base::Ordered ToJson(const LinkedInMessageSyncPayload& payload);

}  // namespace vantelo::browser::platform::linkedin
