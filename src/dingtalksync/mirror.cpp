/*
 * Writes one LinkedIn comment or message task, given as JSON text, into a DingTalk AI table base.
 * The public entry points differ only in the decoder, table and cell builder they pass to
 * syncTask, which drives the rest: check the arguments and payload, ensure the base and load its
 * table layouts, upsert the account row, then build and upsert the task row that links to it.
 * Cells are keyed by field id, so column names are first translated through a tableDescriptor.
 * Errors travel back as values and the first one ends the run; rows written before it stay
 * written.
 */
#include "dingtalksync/mirror.h"

#include <cctype>
#include <cstdio>

#include <date/date.h>
#include <re2/re2.h>

#include "base/clock.h"
#include "base/strings.h"

namespace vantelo::dingtalksync {

using base::Err;
using base::Expected;
using base::Json;

namespace {

// Both written to and searched for in the account row's "平台" column, so a changed text would no
// longer match rows stored under the old one, and a second account row would be created.
constexpr const char* kPlatformLinkedIn = "LinkedIn";
// The column upsertByLogicalKey searches by. The cell builders fill the same column through their
// own literal, and the two must stay equal or a created row would not be found on the next run.
constexpr const char* kKeyColumn = "本地任务ID";

// Unicode white space: an ideographic or no-break space alone is blank, as it looks.
std::string Trim(std::string_view s) { return base::TrimSpaceCopy(s); }

bool Blank(std::string_view s) { return Trim(s).empty(); }

// Turns a missing column into an error that names both column and table, so a renamed column in
// the base stops the sync instead of being skipped.
Expected<std::string> requiredFieldID(const tableDescriptor& table, const std::string& column) {
  auto it = table.field_ids.find(column);
  if (it == table.field_ids.end()) return base::NewError("field " + column + " is missing in table " + table.name);
  return it->second;
}

// What one sync run knows about the base. It is loaded afresh by each syncTask call and lives in
// it until the task row is written, so references into `tables` stay valid for that long.
struct SyncContext {
  std::string base_id;
  std::map<std::string, tableDescriptor> tables;  // by name
};

// Runs the ensure step, then reads the base and each of its tables to map column names to field
// ids. Nothing here touches records. A failed or empty read of any listed table ends the sync,
// even for a table the mirror does not write to.
Expected<SyncContext> prepareSyncContext(SyncService* service, const std::string& settings_path,
                                         const ensureSyncFunc& ensure) {
  auto ensured = ensure(service, settings_path, kDefaultBaseName);
  if (!ensured.ok()) return base::Wrap("ensure aitable", ensured.error());
  // Checked here because every later call addresses the base by this id.
  if (ensured->base_id.empty()) return base::NewError("ensure aitable returned empty base id");
  SyncContext ctx;
  ctx.base_id = ensured->base_id;
  auto b = service->GetBase(ctx.base_id);
  if (!b.ok()) return base::Wrap("get base", b.error());
  if (!b->has_value()) return base::NewError("base " + ctx.base_id + " not found");
  for (const auto& info : (*b)->data.tables) {
    auto t = service->GetTable(ctx.base_id, info.table_id);
    if (!t.ok()) return base::Wrap("get table " + info.table_name, t.error());
    if (!t->has_value()) return base::NewError("table " + info.table_name + " not found");
    tableDescriptor d{info.table_id, info.table_name, {}};
    // Should two fields share a name, the later one in the list wins, since the map holds one id
    // per name.
    for (const auto& f : (*t)->fields) d.field_ids[f.field_name] = f.field_id;
    ctx.tables[info.table_name] = std::move(d);
  }
  // This check is what lets syncTask use tables.at() with these names without risking an
  // exception. A table the mirror starts to use must be added to this list too.
  for (const char* name : {kTableAccounts, kTableCommentReplies, kTableMessageReplies}) {
    if (!ctx.tables.count(name)) return base::NewError(std::string("required table ") + name + " is missing");
  }
  return ctx;
}

// The account row's record id. A stored account name is only replaced by a real profile name:
// the profile id stands in for the name only when the row is created.
Expected<std::string> upsertAccount(SyncService* service, const std::string& base_id, const tableDescriptor& table,
                                    const LinkedInAccountPayload& account) {
  auto platform_id = requiredFieldID(table, "平台");
  if (!platform_id.ok()) return platform_id.error();
  auto account_id = requiredFieldID(table, "账号ID");
  if (!account_id.ok()) return account_id.error();
  // The pair of platform and profile id identifies an account row; the profile name takes no part,
  // so a renamed profile still finds its row.
  Json lookup = Json::object();
  lookup[*platform_id] = kPlatformLinkedIn;
  lookup[*account_id] = account.profile_id;
  auto found = service->FindRecord(base_id, table.id, lookup);
  if (!found.ok()) return base::Wrap("find account record", found.error());

  // These columns are resolved after the search but before any write, so a missing one fails with
  // the account row unchanged.
  auto name_id = requiredFieldID(table, "账号名称");
  if (!name_id.ok()) return name_id.error();
  auto state_id = requiredFieldID(table, "状态");
  if (!state_id.ok()) return state_id.error();
  const bool has_name = !Blank(account.profile_name);
  Json cells = Json::object();
  cells[*name_id] = has_name ? account.profile_name : account.profile_id;
  cells[*platform_id] = kPlatformLinkedIn;
  cells[*account_id] = account.profile_id;
  cells[*state_id] = "活跃";

  if (found->has_value()) {
    // With a profile_name of "  " and profile_id "p1", a new row is named "p1", while an existing
    // row is updated without a name cell.
    if (!has_name) cells.erase(*name_id);
    auto updated = service->UpdateRecord(base_id, table.id, (*found)->record_id, cells);
    if (!updated.ok()) return base::Wrap("update account record", updated.error());
    // Unlike the task row's update, this one needs the returned record: its id becomes the link in
    // the task row.
    if (!updated->has_value()) return base::NewError("update account record returned nil");
    return (*updated)->record_id;
  }
  auto created = service->CreateRecord(base_id, table.id, cells);
  if (!created.ok()) return base::Wrap("create account record", created.error());
  if (!created->has_value()) return base::NewError("create account record returned nil");
  return (*created)->record_id;
}

// Cells of a task row: `cells` go with every write; `create_only` cells only when the row is new.
struct RowCells {
  // Both objects map field ids, not column names, to values. SetTimeColumn puts the time column
  // into just one of them, so merging them does not overwrite a cell.
  Json cells = Json::object();
  Json create_only = Json::object();
};

// Removes texts of length zero and empty arrays, so they are not sent at all. Numbers stay,
// including an unread count of 0, and so does a text made only of spaces.
void DropEmpty(Json& cells) {
  // The loop header has no increment because erase() already returns the next cell; advancing as
  // well would skip one.
  for (auto it = cells.begin(); it != cells.end();) {
    const auto& v = it.value();
    if ((v.is_string() && v.get<std::string>().empty()) || (v.is_array() && v.empty())) {
      it = cells.erase(it);
    } else {
      ++it;
    }
  }
}

// The order of the tests decides the label. A scan is pending whatever the other fields say, and a
// reason outranks a skip: event "act" with status "skipped_permanent" and reason "timeout" gives
// "失败", while the same without a reason gives `skipped_label`. Any status not tested here, an
// empty one included, ends as "已回复".
std::string statusLabel(const std::string& event, const std::string& status, const std::string& result,
                        const std::string& reason, const char* skipped_label) {
  if (event == "scan") return "待处理";
  if (!reason.empty()) return "失败";
  if (status == "failed") return "失败";
  if (status == "skipped_permanent" || result == "skip_permanent" || result == "skipped_permanent") {
    return skipped_label;
  }
  return "已回复";
}

// Sets one column of a row; a required column missing from the table is an error.
class RowBuilder {
 public:
  // Keeps only a reference, so the table descriptor must outlive the builder.
  explicit RowBuilder(const tableDescriptor& t) : table_(t) {}
  // The column is checked whatever the value is. An empty value is set here and removed later by
  // DropEmpty, so a missing column is reported even when there is nothing to put in it.
  Err Required(const char* column, Json value, Json* into) {
    auto id = requiredFieldID(table_, column);
    if (!id.ok()) return id.error();
    (*into)[*id] = std::move(value);
    return nullptr;
  }
  // For columns a base may lack: the value is then dropped without an error.
  void Optional(const char* column, Json value, Json* into) {
    auto it = table_.field_ids.find(column);
    if (it != table_.field_ids.end()) (*into)[it->second] = std::move(value);
  }

 private:
  const tableDescriptor& table_;
};

// The time column: the task's own creation time with every write; the handling or failure time
// stands in only when the row is created, so a later act never replaces the stored time.
Err SetTimeColumn(RowBuilder& b, RowCells& row, const char* column, const std::string& created_at,
                  const std::string& handled_at, const std::string& failed_at) {
  // Empty both for a missing creation time and for one that does not parse, so either case moves
  // on to the fallback.
  std::string own = formatPseudoTime(std::vector<std::string>{created_at});
  if (!own.empty()) return b.Required(column, own, &row.cells);
  // Handling time is preferred to failure time. With no created_at, handled_at
  // "2024-05-01T08:00:00Z" yields "2024-05-01 08:00" among the create-only cells, and failed_at is
  // not looked at.
  std::string fallback = formatPseudoTime(std::vector<std::string>{handled_at, failed_at});
  // Checked even when no candidate parses, as for every required column.
  if (auto e = b.Required(column, fallback, &row.create_only)) return e;
  return nullptr;
}

// Builds the cells without calling the service, so an error here leaves the task row as it was.
// `now` is the time of the sync, not of the comment.
Expected<RowCells> buildCommentCells(const tableDescriptor& table, const LinkedInCommentSyncPayload& p,
                                     const std::string& event, const std::string& account_record_id,
                                     std::chrono::system_clock::time_point now) {
  const auto& t = p.task;
  RowCells row;
  RowBuilder b(table);
  Json& c = row.cells;
  if (auto e = b.Required("本地任务ID", t.task_id, &c)) return e;
  if (auto e = b.Required("平台来源", kPlatformLinkedIn, &c)) return e;
  if (auto e = b.Required("回复状态", statusLabel(event, t.status, t.result, t.reason, "已跳过"), &c)) return e;
  // A comment_text of only white space counts as missing and gives way to the preview.
  if (auto e = b.Required("评论内容", Blank(t.comment_text) ? t.comment_preview : t.comment_text, &c)) return e;
  if (auto e = b.Required("来源链接", t.detail_url, &c)) return e;
  if (auto e = SetTimeColumn(b, row, "评论时间", t.created_at, t.handled_at, t.failed_at)) return e;
  if (auto e = b.Required("回复内容", t.reply_text, &c)) return e;
  if (auto e = b.Required("失败原因", t.reason, &c)) return e;
  if (auto e = b.Required("同步时间", formatPseudoTime(now), &c)) return e;
  if (auto e = b.Required("同步来源动作", event, &c)) return e;
  b.Optional("评论账号", t.commenter_name, &c);
  b.Optional("被评论内容", t.post_text, &c);
  // The link to the account row is an array of record ids, here with one element. The column is
  // optional, so a table without it still syncs.
  if (!account_record_id.empty()) b.Optional("回复账号", Json::array({account_record_id}), &c);
  // Must follow all the Required calls: they do the column checks, this only trims what is sent.
  DropEmpty(row.cells);
  DropEmpty(row.create_only);
  return row;
}

// The message counterpart of buildCommentCells, with its own columns and with "已忽略" as the label
// for a skipped task.
Expected<RowCells> buildMessageCells(const tableDescriptor& table, const LinkedInMessageSyncPayload& p,
                                     const std::string& event, const std::string& account_record_id,
                                     std::chrono::system_clock::time_point now) {
  const auto& t = p.task;
  RowCells row;
  RowBuilder b(table);
  Json& c = row.cells;
  // Unread texts are joined one per line with blank ones left out: "Hi", " ", "there" becomes
  // "Hi\nthere". If none remains, the preview is used.
  std::string text;
  for (const auto& s : filterEmpty(t.unread_texts)) {
    if (!text.empty()) text += "\n";
    text += s;
  }
  if (Blank(text)) text = t.preview;
  if (auto e = b.Required("本地任务ID", t.task_id, &c)) return e;
  if (auto e = b.Required("平台来源", kPlatformLinkedIn, &c)) return e;
  if (auto e = b.Required("回复状态", statusLabel(event, t.status, t.result, t.reason, "已忽略"), &c)) return e;
  if (auto e = b.Required("私信内容", text, &c)) return e;
  if (auto e = b.Required("发送人", t.conversation_name, &c)) return e;
  if (auto e = b.Required("会话链接", t.thread_url, &c)) return e;
  // A streak count of 0 means it is not known or not counted, so the badge takes over: streak 0
  // and badge 3 give 3, streak 2 and badge 3 give 2. If both are 0, a 0 is written, as DropEmpty
  // keeps numbers.
  if (auto e = b.Required("未读条数", t.unread_streak_count != 0 ? t.unread_streak_count : t.unread_badge, &c)) return e;
  if (auto e = SetTimeColumn(b, row, "创建时间", t.created_at, t.handled_at, t.failed_at)) return e;
  if (auto e = b.Required("回复内容", t.reply_text, &c)) return e;
  if (auto e = b.Required("失败原因", t.reason, &c)) return e;
  if (auto e = b.Required("同步时间", formatPseudoTime(now), &c)) return e;
  if (auto e = b.Required("同步来源动作", event, &c)) return e;
  if (!account_record_id.empty()) b.Optional("回复账号", Json::array({account_record_id}), &c);
  DropEmpty(row.cells);
  DropEmpty(row.create_only);
  return row;
}

// Finds the task's row by its task id and updates it, or creates it when there is none. Repeated
// syncs of one task therefore go to the same row as long as the search finds it.
Err upsertByLogicalKey(SyncService* service, const std::string& base_id, const tableDescriptor& table,
                       const std::string& key_value, const RowCells& row) {
  auto key_id = requiredFieldID(table, kKeyColumn);
  if (!key_id.ok()) return key_id.error();
  Json lookup = Json::object();
  lookup[*key_id] = key_value;
  auto found = service->FindRecord(base_id, table.id, lookup);
  if (!found.ok()) return base::Wrap("find " + table.name + " record", found.error());
  if (found->has_value()) {
    // A create-only cell still fills a column the row holds no value in (a row created before the
    // value was known); a stored value is never replaced.
    Json cells = row.cells;
    const Json& stored = (*found)->cells;
    for (auto it = row.create_only.begin(); it != row.create_only.end(); ++it) {
      // A column counts as unfilled when it is absent, null, blank text or an empty array. Any
      // other kind of value, such as a number, counts as stored and keeps the create-only cell
      // out.
      const Json* have = stored.is_object() && stored.contains(it.key()) ? &stored[it.key()] : nullptr;
      const bool empty = !have || have->is_null() || (have->is_string() && Blank(have->get<std::string>())) ||
                         (have->is_array() && have->empty());
      if (empty) cells[it.key()] = it.value();
    }
    auto updated = service->UpdateRecord(base_id, table.id, (*found)->record_id, cells);
    if (!updated.ok()) return base::Wrap("update " + table.name + " record", updated.error());
    return nullptr;
  }
  Json cells = row.cells;
  // A new row has nothing to protect, so both groups of cells are sent together.
  for (auto it = row.create_only.begin(); it != row.create_only.end(); ++it) cells[it.key()] = it.value();
  auto created = service->CreateRecord(base_id, table.id, cells);
  if (!created.ok()) return base::Wrap("create " + table.name + " record", created.error());
  return nullptr;
}

// The flow shared by comments and messages. `kind` only words the errors, while `decode`,
// `table_name` and `build` must belong to the same payload type. All argument and payload checks
// come before the first use of the service, so a bad event or an incomplete payload changes
// nothing in the base.
template <typename Payload, typename Decode, typename Build>
Err syncTask(SyncService* service, const std::string& settings_path, const std::string& event, std::string_view raw,
             const ensureSyncFunc& ensure, const nowFunc& now, const char* kind, const char* table_name,
             Decode decode, Build build) {
  if (!service) return base::NewError("sync service is required");
  if (!ensure) return base::NewError("ensure function is required");
  if (event != "scan" && event != "act") {
    return base::NewError(std::string("unsupported ") + kind + " sync event: " + event);
  }
  auto payload = decode(raw);
  if (!payload.ok()) return base::Wrap(std::string("decode ") + kind + " sync payload", payload.error());
  if (payload->account.profile_id.empty()) {
    return base::NewError(std::string(kind) + " sync account.profile_id is required");
  }
  if (payload->task.task_id.empty()) return base::NewError(std::string(kind) + " sync task.task_id is required");
  auto ctx = prepareSyncContext(service, settings_path, ensure);
  if (!ctx.ok()) return ctx.error();
  // The account row has to come first because the task row stores its record id. If a later step
  // fails, this write remains; the next run finds the row again by platform and profile id.
  auto account_id = upsertAccount(service, ctx->base_id, ctx->tables.at(kTableAccounts), payload->account);
  if (!account_id.ok()) return account_id.error();
  // An empty `now` selects the system clock; a given one fixes the value of "同步时间".
  const auto instant = now ? now() : base::SystemClock().now();
  const auto& table = ctx->tables.at(table_name);
  auto row = build(table, *payload, event, *account_id, instant);
  if (!row.ok()) return row.error();
  return upsertByLogicalKey(service, ctx->base_id, table, payload->task.task_id, *row);
}

ensureSyncFunc DefaultEnsure() {
  return [](SyncService* s, const std::string& path, const std::string& name) { return EnsureAITable(s, path, name); };
}

}  // namespace

// Accepts the strict form with "T", seconds and an offset, and returns the instant in UTC. For
// example, "2024-03-01T01:30:00+08:00" becomes 2024-02-29 17:30:00 UTC.
Expected<SyncTime> parseSyncTime(std::string_view value) {
  std::string s = Trim(value);
  if (s.empty()) return base::NewError("empty time value");
  // Rewriting "Z" as an offset leaves the pattern a single form to match. back() is allowed here
  // only because the empty text has already returned.
  if (s.back() == 'Z') s = s.substr(0, s.size() - 1) + "+00:00";
  static const RE2 re(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?([+-])(\d{2}):(\d{2}))");
  int y, mo, d, h, mi, sec, oh, om;
  std::string frac, sign;
  if (!RE2::FullMatch(s, re, &y, &mo, &d, &h, &mi, &sec, &frac, &sign, &oh, &om)) {
    return base::NewError("cannot parse \"" + s + "\" as RFC 3339 time");
  }
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)}, date::day{static_cast<unsigned>(d)}};
  // The pattern checks digits only, so ranges are tested here. ymd.ok() refuses dates such as
  // February 30, and a leap second written as 60 is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59 || oh > 23 || om > 59) {
    return base::NewError("time \"" + s + "\" is out of range");
  }
  using namespace std::chrono;
  auto tp = date::sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec);
  auto offset = hours(oh) + minutes(om);
  // A positive offset means local time is ahead of UTC, so it is subtracted; a negative one is
  // added.
  tp = sign == "+" ? tp - offset : tp + offset;
  return tp;
}

std::string formatPseudoTime(SyncTime t) {
  // floor rounds towards the past for instants before 1970 as well, so seconds are cut, never
  // rounded up: 08:00:59 prints as 08:00.
  return date::format("%Y-%m-%d %H:%M", std::chrono::floor<std::chrono::minutes>(t));
}

std::string formatPseudoTime(std::chrono::system_clock::time_point t) {
  return formatPseudoTime(std::chrono::floor<std::chrono::seconds>(t));
}

std::string formatPseudoTime(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    if (Blank(v)) continue;
    // A candidate that does not parse is passed over like a blank one, and its error is dropped;
    // callers see only an empty result when none is usable.
    auto t = parseSyncTime(v);
    if (t.ok()) return formatPseudoTime(*t);
  }
  return {};
}

std::vector<std::string> filterEmpty(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (!Blank(v)) out.push_back(v);
  }
  return out;
}

// Takes the ensure step and the clock from the caller, so the flow can run without the real ones.
Err syncLinkedInCommentsWithDeps(SyncService* service, const std::string& settings_path, const std::string& event,
                                 std::string_view raw, const ensureSyncFunc& ensure, const nowFunc& now) {
  return syncTask<LinkedInCommentSyncPayload>(service, settings_path, event, raw, ensure, now, "comment",
                                              kTableCommentReplies, DecodeLinkedInCommentSyncPayload,
                                              buildCommentCells);
}

Err syncLinkedInMessagesWithDeps(SyncService* service, const std::string& settings_path, const std::string& event,
                                 std::string_view raw, const ensureSyncFunc& ensure, const nowFunc& now) {
  return syncTask<LinkedInMessageSyncPayload>(service, settings_path, event, raw, ensure, now, "message",
                                              kTableMessageReplies, DecodeLinkedInMessageSyncPayload,
                                              buildMessageCells);
}

Err SyncLinkedInComments(SyncService* service, const std::string& settings_path, const std::string& event,
                         std::string_view raw) {
  // The null clock makes syncTask read the system time.
  return syncLinkedInCommentsWithDeps(service, settings_path, event, raw, DefaultEnsure(), nullptr);
}

Err SyncLinkedInMessages(SyncService* service, const std::string& settings_path, const std::string& event,
                         std::string_view raw) {
  return syncLinkedInMessagesWithDeps(service, settings_path, event, raw, DefaultEnsure(), nullptr);
}

}  // namespace vantelo::dingtalksync
