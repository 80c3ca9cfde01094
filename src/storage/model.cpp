/*
 * Holds the logic around the storage records: starting statistics, query options, JSON forms,
 * column names and access by key. A query's options are closures that ApplyQueryOptions folds into
 * one QueryParams. The ContentMatrix helpers share one set of camel-case keys, so a new field has
 * to be added to its JSON form, name map, key list and text lookup together. ContentMatrixIdentity
 * also builds on the JSON form, so changing that form changes the identities of records without an
 * id.
 */
#include "storage/model.h"

namespace vantelo::storage {

using base::Ordered;

// Seeding the four platforms with 0 keeps them in the JSON distribution on a day without posts,
// since ToJson writes just the keys the map holds.
DailyStats DefaultDailyStats() {
  DailyStats s;
  for (const char* key : {"linkedin", "facebook", "youtube", "reddit"}) s.posts.platform_distribution[key] = 0;
  return s;
}

QueryOption WithLimit(int64_t limit) {
  return [limit](QueryParams& p) { p.limit = limit; };
}

// The closure owns the cursor and copies it out on application, so one option can be applied to
// several queries.
QueryOption WithCursor(std::string cursor) {
  return [cursor = std::move(cursor)](QueryParams& p) { p.cursor = cursor; };
}

// Sets both ends together, so a later date range replaces an earlier one whole. Whether the ends
// are inclusive is left to the reader of QueryParams.
QueryOption WithDateRange(const Time& start, const Time& end) {
  return [start, end](QueryParams& p) {
    p.start_date = start;
    p.end_date = end;
  };
}

// Options run in list order over default parameters, so the last writer of a field wins:
// WithLimit(10) followed by WithLimit(50) leaves a limit of 50.
QueryParams ApplyQueryOptions(const std::vector<QueryOption>& opts) {
  QueryParams p;
  for (const auto& opt : opts) {
    // An empty option has nothing to call and is passed over.
    if (opt) opt(p);
  }
  return p;
}

// An absent time becomes null, which keeps the key in the object and distinguishes "no date" from
// a date.
Ordered TimeJson(const std::optional<Time>& t) {
  if (!t) return nullptr;
  return FormatRFC3339Nano(*t);
}

// Unset text fields are written as empty strings; publishDate alone can be null. recordId appears
// here although the column map has no entry for it.
Ordered ToJson(const ContentMatrix& m) {
  Ordered j = Ordered::object();
  j["id"] = m.id;
  j["recordId"] = m.record_id;
  j["publishPlatform"] = m.publish_platform;
  j["contentType"] = m.content_type;
  j["targetAudience"] = m.target_audience;
  j["publishDate"] = TimeJson(m.publish_date);
  j["status"] = m.status;
  j["content"] = m.content;
  j["postLink"] = m.post_link;
  j["imageLink"] = m.image_link;
  j["writingIdea"] = m.writing_idea;
  j["title"] = m.title;
  j["publishRegion"] = m.publish_region;
  j["publishLang"] = m.publish_lang;
  j["errorMessage"] = m.error_message;
  j["hotTopic"] = m.hot_topic;
  j["keywords"] = m.keywords;
  return j;
}

// Both times are passed on as the record holds them, with no formatting here, unlike the times of
// Lead, Reply and DirectMsg.
Ordered ToJson(const CommentReplyRecord& r) {
  Ordered j = Ordered::object();
  j["commentContent"] = r.comment_content;
  j["targetContent"] = r.target_content;
  j["commentTime"] = r.comment_time;
  j["platformSource"] = r.platform_source;
  j["postId"] = r.post_id;
  j["replyAccount"] = r.reply_account;
  j["createdTime"] = r.created_time;
  j["commentAccount"] = r.comment_account;
  j["sourceLink"] = r.source_link;
  return j;
}

Ordered ToJson(const PrivateMessageReplyRecord& r) {
  Ordered j = Ordered::object();
  j["messageContent"] = r.message_content;
  j["platformSource"] = r.platform_source;
  j["sender"] = r.sender;
  j["replyAccount"] = r.reply_account;
  j["replyContent"] = r.reply_content;
  j["createdTime"] = r.created_time;
  return j;
}

// Keys are snake case here, not the camel case of the reply records. create_time is not optional,
// so it is formatted without a null case.
Ordered ToJson(const Lead& l) {
  Ordered j = Ordered::object();
  j["account_id"] = l.account_id;
  j["contact"] = l.contact;
  j["platform"] = l.platform;
  j["progress_status"] = l.progress_status;
  j["social_account"] = l.social_account;
  j["create_time"] = FormatRFC3339Nano(l.create_time);
  return j;
}

Ordered ToJson(const MediaAccount& a) {
  Ordered j = Ordered::object();
  j["id"] = a.id;
  j["account_name"] = a.account_name;
  j["status"] = a.status;
  j["platform"] = a.platform;
  return j;
}

Ordered ToJson(const Reply& r) {
  Ordered j = Ordered::object();
  j["id"] = r.id;
  j["platform"] = r.platform;
  j["comment_content"] = r.comment_content;
  j["reply_account"] = r.reply_account;
  j["create_time"] = FormatRFC3339Nano(r.create_time);
  j["comment_time"] = FormatRFC3339Nano(r.comment_time);
  j["comment_account"] = r.comment_account;
  j["source_link"] = r.source_link;
  return j;
}

Ordered ToJson(const DirectMsg& m) {
  Ordered j = Ordered::object();
  j["msg"] = m.msg;
  j["reply_status"] = m.reply_status;
  j["send_user"] = m.send_user;
  j["reply_account"] = m.reply_account;
  j["create_time"] = FormatRFC3339Nano(m.create_time);
  return j;
}

namespace {

// Starting from an explicit array makes an empty list come out as [] and not null.
Ordered StringList(const std::vector<std::string>& items) {
  Ordered a = Ordered::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

}  // namespace

// Builds the report from the inside out: each section is filled first and attached to its parent
// afterwards, so new members belong above the line that attaches their section.
Ordered ToJson(const DailyStats& s) {
  Ordered posts = Ordered::object();
  posts["success_count"] = s.posts.success_count;
  posts["failed_count"] = s.posts.failed_count;
  posts["skipped_count"] = s.posts.skipped_count;
  Ordered dist = Ordered::object();
  for (const auto& [k, v] : s.posts.platform_distribution) dist[k] = v;  // std::map: ascending keys
  posts["platform_distribution"] = dist;
  posts["published_post_links"] = StringList(s.posts.published_post_links);

  Ordered engagement = Ordered::object();
  engagement["ai_comment_reply_count"] = s.engagement.ai_comment_reply_count;
  engagement["ai_direct_message_start_count"] = s.engagement.ai_direct_message_start_count;
  engagement["ai_direct_message_round_count"] = s.engagement.ai_direct_message_round_count;

  // The three event lists also start as arrays, so a day without incidents still yields [] for
  // each.
  Ordered failures = Ordered::array();
  for (const auto& f : s.risks_and_events.publish_failures) {
    Ordered e = Ordered::object();
    e["platform"] = f.platform;
    e["account_id"] = f.account_id;
    e["reason"] = f.reason;
    e["occurred_at"] = f.occurred_at;
    failures.push_back(e);
  }
  Ordered warnings = Ordered::array();
  for (const auto& w : s.risks_and_events.account_risk_warnings) {
    Ordered e = Ordered::object();
    e["platform"] = w.platform;
    e["account_id"] = w.account_id;
    e["level"] = w.level;
    e["message"] = w.message;
    e["occurred_at"] = w.occurred_at;
    warnings.push_back(e);
  }
  Ordered events = Ordered::array();
  for (const auto& ev : s.risks_and_events.ai_timeout_or_degrade_events) {
    Ordered e = Ordered::object();
    e["event_type"] = ev.event_type;
    e["workflow"] = ev.workflow;
    e["message"] = ev.message;
    e["occurred_at"] = ev.occurred_at;
    events.push_back(e);
  }
  Ordered risks = Ordered::object();
  risks["publish_failures"] = failures;
  risks["account_risk_warnings"] = warnings;
  risks["ai_timeout_or_degrade_events"] = events;

  Ordered backlog = Ordered::object();
  backlog["pending_review_count"] = s.backlog.pending_review_count;
  backlog["scheduled_publish_task_count"] = s.backlog.scheduled_publish_task_count;

  Ordered j = Ordered::object();
  j["posts"] = posts;
  j["engagement"] = engagement;
  j["risks_and_events"] = risks;
  j["backlog"] = backlog;
  return j;
}

// Maps model keys to table column names. The map is built once, on the first call, and the
// returned reference stays valid for later callers.
const std::map<std::string, std::string>& ContentMatrixFieldNameMap() {
  static const std::map<std::string, std::string> kMap = {
      {"id", "ID"},
      {"publishPlatform", "发布平台"},
      {"contentType", "内容类型"},
      {"targetAudience", "目标受众"},
      {"publishDate", "发布计划日期"},
      {"status", "状态"},
      {"content", "正文"},
      {"postLink", "帖子链接"},
      {"imageLink", "图片链接"},
      {"writingIdea", "写作思路"},
      {"title", "标题"},
      {"publishRegion", "发布地区"},
      {"publishLang", "发布语言"},
      {"errorMessage", "错误信息"},
      {"hotTopic", "热点"},
      {"keywords", "关键词"},
  };
  return kMap;
}

// These keys are not interchangeable with the JSON ones: the post id is "postID" here but "postId"
// in ToJson, and lookups are case-sensitive.
const std::map<std::string, std::string>& CommentReplyRecordFieldNames() {
  static const std::map<std::string, std::string> kMap = {
      {"commentContent", "评论内容"}, {"targetContent", "被评论内容"}, {"commentTime", "评论时间"},
      {"platformSource", "平台来源"}, {"postID", "发帖ID"},          {"replyAccount", "回复账号"},
      {"createdTime", "创建时间"},    {"commentAccount", "评论账号"}, {"sourceLink", "来源链接"},
  };
  return kMap;
}

const std::map<std::string, std::string>& PrivateMessageReplyRecordFieldNames() {
  static const std::map<std::string, std::string> kMap = {
      {"messageContent", "私信内容"}, {"platformSource", "平台来源"}, {"sender", "发送人"},
      {"replyAccount", "回复账号"},   {"replyContent", "回复内容"},   {"createdTime", "创建时间"},
  };
  return kMap;
}

// The same 16 keys as ContentMatrixFieldNameMap, held in a vector because iterating the map would
// give them alphabetically, with "contentType" ahead of "id".
const std::vector<std::string>& ContentMatrixKeys() {
  static const std::vector<std::string> kKeys = {
      "id",          "publishPlatform", "contentType", "targetAudience", "publishDate", "status",
      "content",     "postLink",        "imageLink",   "writingIdea",    "title",       "publishRegion",
      "publishLang", "errorMessage",    "hotTopic",    "keywords"};
  return kKeys;
}

// An empty result is ambiguous: the field may be empty, the key unknown, or the key "publishDate",
// which is a time and has no branch here. Callers needing the date must read publish_date
// themselves.
std::string ContentMatrixText(const ContentMatrix& m, const std::string& key) {
  if (key == "id") return m.id;
  if (key == "publishPlatform") return m.publish_platform;
  if (key == "contentType") return m.content_type;
  if (key == "targetAudience") return m.target_audience;
  if (key == "status") return m.status;
  if (key == "content") return m.content;
  if (key == "postLink") return m.post_link;
  if (key == "imageLink") return m.image_link;
  if (key == "writingIdea") return m.writing_idea;
  if (key == "title") return m.title;
  if (key == "publishRegion") return m.publish_region;
  if (key == "publishLang") return m.publish_lang;
  if (key == "errorMessage") return m.error_message;
  if (key == "hotTopic") return m.hot_topic;
  if (key == "keywords") return m.keywords;
  return "";
}

// An id of "42" gives "id:42", whatever the other fields hold. Without an id the whole record is
// the identity, so two such records match only when all their serialised fields agree, and editing
// one changes its identity. The prefix keeps the two forms apart, as the JSON text begins with a
// brace.
std::string ContentMatrixIdentity(const ContentMatrix& m) {
  return m.id.empty() ? base::EncodeJson(ToJson(m), base::JsonForm::kCompact) : "id:" + m.id;
}

}  // namespace vantelo::storage
