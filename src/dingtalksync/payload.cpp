/*
 * Converts the sync payloads between their structs and JSON. Writing goes through the ToJson
 * overloads, which add members one by one and leave out empty ones. Reading goes through Decode,
 * which parses the text and lets ReadObject match each JSON name against a list of Member entries,
 * each holding a pointer into the struct being filled; nested objects are entries whose reader
 * calls ReadObject again with a longer path. A member left out on writing reads back as its
 * default, so the names used on both sides have to agree.
 */
#include "dingtalksync/payload.h"

#include <cctype>
#include <functional>
#include <utility>

#include "base/json_members.h"
#include "base/strings.h"

namespace vantelo::dingtalksync {

using base::Err;
using base::Ordered;

namespace {

// `always` keeps a member in the output even when its text is empty; it is used for the ids, so a
// reader sees the member in any case.
void PutText(Ordered& o, const char* key, const std::string& v, bool always = false) {
  if (always || !v.empty()) o[key] = v;
}

// A 0 is not written, and reading gives the same 0 back because the struct fields start at 0.
void PutInt(Ordered& o, const char* key, int64_t v) {
  if (v != 0) o[key] = v;
}

// The payloads' wording of a member of the wrong kind, named by its dotted path.
const base::JsonMemberRules kPayloadMembers{
    .pattern = "cannot decode {found} into {path} of type {want}",
    .wants = {.text = "string", .integer = "int", .text_list = "[]string", .text_list_item = "string"},
};

// One member of a record being decoded: its JSON name and how to read a non-null value into it.
struct Member {
  // Only the pointer is kept, so the name must outlive the entry; the entries here use string
  // literals.
  const char* name;
  // `path` is the member's full dotted name, such as "task.status", and serves only to word
  // errors.
  std::function<Err(const Ordered&, const std::string& path)> read;
};

// Captures the destination by pointer, so the struct must stay in place until reading ends. Int
// and TextList rely on the same.
Member Text(const char* name, std::string* dst) {
  return {name, [dst](const Ordered& v, const std::string& path) {
            return base::ReadJsonText(v, dst, kPayloadMembers, path, "");
          }};
}

Member Int(const char* name, int64_t* dst) {
  return {name, [dst](const Ordered& v, const std::string& path) {
            return base::ReadJsonInteger(v, dst, kPayloadMembers, path, "");
          }};
}

Member TextList(const char* name, std::vector<std::string>* dst) {
  return {name, [dst](const Ordered& v, const std::string& path) -> Err {
            // Read into a local list first: a wrong item then leaves the destination as it was,
            // and a list that reads well replaces the old content instead of adding to it.
            std::vector<std::string> out;
            if (auto e = base::ReadJsonTextList(v, &out, kPayloadMembers, path, "")) return e;
            *dst = std::move(out);
            return nullptr;
          }};
}

// Reads an object into members: exact name first, else a name equal but for letter case; later
// occurrences win; null leaves a member as it is; unknown names are skipped.
Err ReadObject(const Ordered& v, const std::string& path, const std::vector<Member>& members) {
  // Null is accepted at the top level too. A raw text of "null" decodes to an all-empty payload,
  // which syncTask then refuses for its missing profile_id.
  if (v.is_null()) return nullptr;
  if (!v.is_object()) return base::JsonKindError(kPayloadMembers, path.empty() ? "payload" : path, "", v, "object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    // Two passes, so that an exact match wins wherever it stands in the list; the looser
    // comparison runs only when there is none.
    const Member* hit = nullptr;
    for (const auto& m : members) {
      if (it.key() == m.name) { hit = &m; break; }
    }
    if (!hit) {
      for (const auto& m : members) {
        if (base::EqualFoldAscii(it.key(), m.name)) { hit = &m; break; }
      }
    }
    if (!hit || it.value().is_null()) continue;
    // Built from the declared name, not from the spelling in the input: "Task" holding "STATUS" is
    // reported as "task.status".
    std::string sub = path.empty() ? std::string(hit->name) : path + "." + hit->name;
    // Stops at the first bad member. Those read before it are already set, but Decode returns the
    // error and discards the partly filled struct.
    if (auto e = hit->read(it.value(), sub)) return e;
  }
  return nullptr;
}

// Shared by both payloads, so a new account member is added to the reading side once, here, and to
// the account's ToJson.
Member Account(LinkedInAccountPayload* a) {
  return {"account", [a](const Ordered& v, const std::string& path) {
            return ReadObject(v, path, {Text("profile_id", &a->profile_id), Text("profile_name", &a->profile_name)});
          }};
}

// `members` receives the struct to fill and returns entries pointing into it. Those entries are
// gone before `out` is returned, so no pointer outlives the struct it refers to.
template <typename T>
base::Expected<T> Decode(std::string_view raw, const std::function<std::vector<Member>(T&)>& members) {
  auto parsed = base::ParseOrdered(raw);
  if (!parsed.ok()) return parsed.error();
  T out;
  if (auto e = ReadObject(*parsed, "", members(out))) return e;
  return out;
}

}  // namespace

Ordered ToJson(const LinkedInAccountPayload& p) {
  Ordered o = Ordered::object();
  PutText(o, "profile_id", p.profile_id, true);
  PutText(o, "profile_name", p.profile_name);
  return o;
}

Ordered ToJson(const LinkedInCommentTaskPayload& p) {
  Ordered o = Ordered::object();
  PutText(o, "task_id", p.task_id, true);
  PutText(o, "status", p.status);
  PutText(o, "result", p.result);
  PutText(o, "reason", p.reason);
  PutText(o, "detail_url", p.detail_url);
  PutText(o, "created_at", p.created_at);
  PutText(o, "handled_at", p.handled_at);
  PutText(o, "failed_at", p.failed_at);
  PutText(o, "comment_preview", p.comment_preview);
  PutText(o, "comment_text", p.comment_text);
  PutText(o, "commenter_name", p.commenter_name);
  PutText(o, "post_text", p.post_text);
  PutText(o, "reply_text", p.reply_text);
  return o;
}

// Both objects are written even when their content is empty, and each still carries its id member.
Ordered ToJson(const LinkedInCommentSyncPayload& p) {
  Ordered o = Ordered::object();
  o["account"] = ToJson(p.account);
  o["task"] = ToJson(p.task);
  return o;
}

Ordered ToJson(const LinkedInMessageTaskPayload& p) {
  Ordered o = Ordered::object();
  PutText(o, "task_id", p.task_id, true);
  PutText(o, "status", p.status);
  PutText(o, "result", p.result);
  PutText(o, "reason", p.reason);
  PutText(o, "conversation_name", p.conversation_name);
  PutText(o, "preview", p.preview);
  PutText(o, "thread_url", p.thread_url);
  PutInt(o, "unread_badge", p.unread_badge);
  PutInt(o, "unread_streak_count", p.unread_streak_count);
  // An empty list is left out altogether rather than written as [].
  if (!p.unread_texts.empty()) o["unread_texts"] = p.unread_texts;
  PutText(o, "created_at", p.created_at);
  PutText(o, "handled_at", p.handled_at);
  PutText(o, "failed_at", p.failed_at);
  PutText(o, "reply_text", p.reply_text);
  return o;
}

Ordered ToJson(const LinkedInMessageSyncPayload& p) {
  Ordered o = Ordered::object();
  o["account"] = ToJson(p.account);
  o["task"] = ToJson(p.task);
  return o;
}

base::Expected<LinkedInCommentSyncPayload> DecodeLinkedInCommentSyncPayload(std::string_view raw) {
  return Decode<LinkedInCommentSyncPayload>(raw, [](LinkedInCommentSyncPayload& p) {
    // Points into the struct owned by Decode, which stays put while the entries are in use.
    auto* t = &p.task;
    Member task{"task", [t](const Ordered& v, const std::string& path) {
                  // This list mirrors the comment task's ToJson. A member added only there would
                  // be written but silently ignored on reading, since unknown names are skipped.
                  return ReadObject(v, path,
                                    {Text("task_id", &t->task_id), Text("status", &t->status),
                                     Text("result", &t->result), Text("reason", &t->reason),
                                     Text("detail_url", &t->detail_url), Text("created_at", &t->created_at),
                                     Text("handled_at", &t->handled_at), Text("failed_at", &t->failed_at),
                                     Text("comment_preview", &t->comment_preview),
                                     Text("comment_text", &t->comment_text),
                                     Text("commenter_name", &t->commenter_name), Text("post_text", &t->post_text),
                                     Text("reply_text", &t->reply_text)});
                }};
    return std::vector<Member>{Account(&p.account), task};
  });
}

base::Expected<LinkedInMessageSyncPayload> DecodeLinkedInMessageSyncPayload(std::string_view raw) {
  return Decode<LinkedInMessageSyncPayload>(raw, [](LinkedInMessageSyncPayload& p) {
    auto* t = &p.task;
    Member task{"task", [t](const Ordered& v, const std::string& path) {
                  // Kept in step with the message task's ToJson in the same way. The counters and
                  // the text list need their own entry kinds, so a quoted number or a single text
                  // in place of a list is an error.
                  return ReadObject(v, path,
                                    {Text("task_id", &t->task_id), Text("status", &t->status),
                                     Text("result", &t->result), Text("reason", &t->reason),
                                     Text("conversation_name", &t->conversation_name), Text("preview", &t->preview),
                                     Text("thread_url", &t->thread_url), Int("unread_badge", &t->unread_badge),
                                     Int("unread_streak_count", &t->unread_streak_count),
                                     TextList("unread_texts", &t->unread_texts), Text("created_at", &t->created_at),
                                     Text("handled_at", &t->handled_at), Text("failed_at", &t->failed_at),
                                     Text("reply_text", &t->reply_text)});
                }};
    return std::vector<Member>{Account(&p.account), task};
  });
}

}  // namespace vantelo::dingtalksync
