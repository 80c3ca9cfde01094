#pragma once
// The record model every store and record command speaks: planned posts of the content plan,
// reply records, leads, media accounts, the daily operations report, the query parameters with
// their option functions, and the tables that map model keys to the Chinese column names of the
// AI tables, the SQLite file and the content-plan import and print-out.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "storage/timepoint.h"

namespace vantelo::storage {

/// One planned or published post of the content plan.
struct ContentMatrix {
  std::string id;               // id
  std::string record_id;        // recordId: the AI-table record; empty for content-center posts
  std::string publish_platform; // publishPlatform
  std::string content_type;     // contentType
  std::string target_audience;  // targetAudience
  std::optional<Time> publish_date;  // publishDate
  std::string status;           // status
  std::string content;          // content
  std::string post_link;        // postLink
  std::string image_link;       // imageLink
  std::string writing_idea;     // writingIdea
  std::string title;            // title
  std::string publish_region;   // publishRegion
  std::string publish_lang;     // publishLang
  std::string error_message;    // errorMessage
  std::string hot_topic;        // hotTopic
  std::string keywords;         // keywords
};

/// One answered comment. Times are RFC 3339 text.
struct CommentReplyRecord {
  std::string comment_content;  // commentContent
  std::string target_content;   // targetContent
  std::string comment_time;     // commentTime
  std::string platform_source;  // platformSource
  std::string post_id;          // postId
  std::string reply_account;    // replyAccount
  std::string created_time;     // createdTime
  std::string comment_account;  // commentAccount
  std::string source_link;      // sourceLink
};

/// One answered direct message.
struct PrivateMessageReplyRecord {
  std::string message_content;  // messageContent
  std::string platform_source;  // platformSource
  std::string sender;           // sender
  std::string reply_account;    // replyAccount
  std::string reply_content;    // replyContent
  std::string created_time;     // createdTime
};

/// A sales lead.
struct Lead {
  std::string account_id;       // account_id
  std::string contact;          // contact
  std::string platform;         // platform
  std::string progress_status;  // progress_status
  std::string social_account;   // social_account: a media account of the company
  Time create_time;             // create_time (zero: not given)
};

/// One of the company's social-media accounts.
struct MediaAccount {
  std::string id;            // id
  std::string account_name;  // account_name
  std::string status;        // status
  std::string platform;      // platform
};

/// A generic reply record of the Storage interface.
struct Reply {
  std::string id;               // id
  std::string platform;         // platform
  std::string comment_content;  // comment_content
  std::string reply_account;    // reply_account
  Time create_time;             // create_time
  Time comment_time;            // comment_time
  std::string comment_account;  // comment_account
  std::string source_link;      // source_link
};

/// A generic direct-message record of the Storage interface.
struct DirectMsg {
  std::string msg;            // msg
  std::string reply_status;   // reply_status
  std::string send_user;      // send_user
  std::string reply_account;  // reply_account
  Time create_time;           // create_time
};

/// One column of an AI table as a store maps it (no JSON form).
struct FieldMapping {
  std::string field_name;
  std::string field_id;
  std::string field_type;
};

struct PublishFailureRecord {
  std::string platform;
  std::string account_id;
  std::string reason;
  std::string occurred_at;
};

struct AccountRiskWarning {
  std::string platform;
  std::string account_id;
  std::string level;
  std::string message;
  std::string occurred_at;
};

struct AITimeoutDegradeRecord {
  std::string event_type;
  std::string workflow;
  std::string message;
  std::string occurred_at;
};

struct DailyPostStats {
  int64_t success_count = 0;
  int64_t failed_count = 0;
  int64_t skipped_count = 0;
  std::map<std::string, int64_t> platform_distribution;
  std::vector<std::string> published_post_links;
};

struct DailyEngagementStats {
  int64_t ai_comment_reply_count = 0;
  int64_t ai_direct_message_start_count = 0;
  int64_t ai_direct_message_round_count = 0;
};

struct DailyRisksAndEvents {
  std::vector<PublishFailureRecord> publish_failures;
  std::vector<AccountRiskWarning> account_risk_warnings;
  std::vector<AITimeoutDegradeRecord> ai_timeout_or_degrade_events;
};

struct DailyBacklogStats {
  int64_t pending_review_count = 0;
  int64_t scheduled_publish_task_count = 0;
};

/// The daily operations report.
struct DailyStats {
  DailyPostStats posts;
  DailyEngagementStats engagement;
  DailyRisksAndEvents risks_and_events;
  DailyBacklogStats backlog;
};

/// A report of a day without data: zero counts, the platforms linkedin, facebook, youtube and
/// reddit at 0, empty lists.
DailyStats DefaultDailyStats();

/// The parameters of a content-plan query.
struct QueryParams {
  std::optional<Time> start_date;
  std::optional<Time> end_date;
  int64_t limit = 0;    // 0: not given
  std::string cursor;   // empty: not given
};

/// Changes a QueryParams in place.
using QueryOption = std::function<void(QueryParams&)>;

QueryOption WithLimit(int64_t limit);
QueryOption WithCursor(std::string cursor);
/// Keeps its own copies of both times.
QueryOption WithDateRange(const Time& start, const Time& end);
/// A fresh QueryParams with the options applied in order (a later option of a kind wins).
QueryParams ApplyQueryOptions(const std::vector<QueryOption>& opts);

// JSON forms: every member written, in declaration order; times as RFC 3339 text with their own
// offset and a fraction only when it is not zero; an absent time as null; lists as arrays.
base::Ordered ToJson(const ContentMatrix& m);
base::Ordered ToJson(const CommentReplyRecord& r);
base::Ordered ToJson(const PrivateMessageReplyRecord& r);
base::Ordered ToJson(const Lead& l);
base::Ordered ToJson(const MediaAccount& a);
base::Ordered ToJson(const Reply& r);
base::Ordered ToJson(const DirectMsg& m);
base::Ordered ToJson(const DailyStats& s);
/// A time as its JSON value: RFC 3339 text with the fraction when not zero.
base::Ordered TimeJson(const std::optional<Time>& t);

/// Model key -> column name of the content-matrix table (16 rows; recordId has none).
const std::map<std::string, std::string>& ContentMatrixFieldNameMap();
/// Model key -> column name of comment replies (the post column's key is "postID").
const std::map<std::string, std::string>& CommentReplyRecordFieldNames();
/// Model key -> column name of private-message replies.
const std::map<std::string, std::string>& PrivateMessageReplyRecordFieldNames();

/// The model keys of ContentMatrixFieldNameMap in the order of the record's fields.
const std::vector<std::string>& ContentMatrixKeys();
/// The text of a ContentMatrix field by model key ("publishDate" and unknown keys: empty).
std::string ContentMatrixText(const ContentMatrix& m, const std::string& key);
/// What makes two posts of a listing the same post: its id, or all of it when it has none.
std::string ContentMatrixIdentity(const ContentMatrix& m);

}  // namespace vantelo::storage
