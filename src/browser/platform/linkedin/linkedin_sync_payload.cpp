/*
 * Turns the account, comment-task and message-task records into ordered JSON objects, with each
 * sync payload nesting the account and task objects that the other overloads build.
 */
#include "browser/platform/linkedin/linkedin_sync_payload.h"

namespace vantelo::browser::platform::linkedin {

namespace {

// Tests the string as it stands, without trimming: "" leaves the key out, while " " is written. A
// reader of the JSON can't tell an empty member from one never set.
void PutText(base::Ordered& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

}  // namespace

base::Ordered ToJson(const LinkedInAccountPayload& account) {
  base::Ordered o = base::Ordered::object();
  // Assigned directly, not through PutText, so an empty id still yields the key.
  o["profile_id"] = account.profile_id;
  PutText(o, "profile_name", account.profile_name);
  return o;
}

base::Ordered ToJson(const LinkedInCommentTaskPayload& t) {
  base::Ordered o = base::Ordered::object();
  o["task_id"] = t.task_id;
  // The order of these calls is the order of the output, so a new member needs the same place here
  // as in the struct.
  PutText(o, "status", t.status);
  PutText(o, "result", t.result);
  PutText(o, "reason", t.reason);
  PutText(o, "detail_url", t.detail_url);
  PutText(o, "created_at", t.created_at);
  PutText(o, "handled_at", t.handled_at);
  PutText(o, "failed_at", t.failed_at);
  PutText(o, "comment_preview", t.comment_preview);
  PutText(o, "comment_text", t.comment_text);
  PutText(o, "commenter_name", t.commenter_name);
  PutText(o, "post_text", t.post_text);
  PutText(o, "reply_text", t.reply_text);
  return o;
}

base::Ordered ToJson(const LinkedInCommentSyncPayload& p) {
  base::Ordered o = base::Ordered::object();
  o["account"] = ToJson(p.account);
  o["task"] = ToJson(p.task);
  return o;
}

base::Ordered ToJson(const LinkedInMessageTaskPayload& t) {
  base::Ordered o = base::Ordered::object();
  o["task_id"] = t.task_id;
  PutText(o, "status", t.status);
  PutText(o, "result", t.result);
  PutText(o, "reason", t.reason);
  PutText(o, "conversation_name", t.conversation_name);
  PutText(o, "preview", t.preview);
  PutText(o, "thread_url", t.thread_url);
  // Only 0 is left out: a badge of 3 with a streak of 0 writes "unread_badge" alone.
  if (t.unread_badge != 0) o["unread_badge"] = t.unread_badge;
  if (t.unread_streak_count != 0) o["unread_streak_count"] = t.unread_streak_count;
  if (!t.unread_texts.empty()) o["unread_texts"] = t.unread_texts;
  PutText(o, "created_at", t.created_at);
  PutText(o, "handled_at", t.handled_at);
  PutText(o, "failed_at", t.failed_at);
  PutText(o, "reply_text", t.reply_text);
  return o;
}

base::Ordered ToJson(const LinkedInMessageSyncPayload& p) {
  base::Ordered o = base::Ordered::object();
  o["account"] = ToJson(p.account);
  o["task"] = ToJson(p.task);
  return o;
}

}  // namespace vantelo::browser::platform::linkedin
