#pragma once
// Mirror payloads: the latest known state of one LinkedIn comment or message task, as the queue
// workflows hand it to the DingTalk mirror and as `dingtalk sync` reads it from standard input.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::dingtalksync {

/// The LinkedIn profile a task belongs to.
struct LinkedInAccountPayload {
  std::string profile_id;    // required; always written
  std::string profile_name;  // left out when empty
};

struct LinkedInCommentTaskPayload {
  std::string task_id;  // required; always written
  std::string status;
  std::string result;
  std::string reason;
  std::string detail_url;
  std::string created_at;  // RFC 3339
  std::string handled_at;  // RFC 3339
  std::string failed_at;   // RFC 3339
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

struct LinkedInMessageTaskPayload {
  std::string task_id;  // required; always written
  std::string status;
  std::string result;
  std::string reason;
  std::string conversation_name;
  std::string preview;
  std::string thread_url;
  int64_t unread_badge = 0;
  int64_t unread_streak_count = 0;
  std::vector<std::string> unread_texts;
  std::string created_at;  // RFC 3339
  std::string handled_at;  // RFC 3339
  std::string failed_at;   // RFC 3339
  std::string reply_text;
};

struct LinkedInMessageSyncPayload {
  LinkedInAccountPayload account;
  LinkedInMessageTaskPayload task;
};

/// JSON form: members in declaration order; every member but `profile_id` and `task_id` is left
/// out when it is empty (text), 0 (number) or has no elements (list).
base::Ordered ToJson(const LinkedInAccountPayload& p);
base::Ordered ToJson(const LinkedInCommentTaskPayload& p);
base::Ordered ToJson(const LinkedInCommentSyncPayload& p);
base::Ordered ToJson(const LinkedInMessageTaskPayload& p);
base::Ordered ToJson(const LinkedInMessageSyncPayload& p);

/// Reads a payload. Missing members stay empty, unknown members are ignored, a member whose name
/// differs only in letter case is taken, JSON null leaves a member empty; a member of the wrong
/// type (a number for a text, a fraction for an integer, a text for a list) or text after the
/// object fails.
base::Expected<LinkedInCommentSyncPayload> DecodeLinkedInCommentSyncPayload(std::string_view raw);
base::Expected<LinkedInMessageSyncPayload> DecodeLinkedInMessageSyncPayload(std::string_view raw);

}  // namespace vantelo::dingtalksync
