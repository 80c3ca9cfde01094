// The daily operations report of the DingTalk store: the content-matrix table, and where they
// exist the comment-reply and message-reply tables, read whole and counted.

#include <cmath>
#include <set>

#include "base/strings.h"
#include "storage/dailystats.h"
#include "storage/dingtalk/cells.h"
#include "storage/dingtalk/store.h"

namespace vantelo::storage::dingtalk {

namespace {

using base::Json;
using base::TrimSpaceCopy;

// Pairs a table with the base it was found in, since a reply table may lie in another base than
// the content matrix.
struct StatsTable {
  std::string base_id;
  std::string table_id;
  dt::Table table;
  std::map<std::string, std::string> field_ids;  // trimmed column name -> field id (last wins)
};

StatsTable BuildStatsTable(const std::string& base_id, const dt::Table& table) {
  StatsTable t{base_id, table.table_id, table, {}};
  for (const auto& f : table.fields) t.field_ids[TrimSpaceCopy(f.field_name)] = f.field_id;
  return t;
}

// A missing column gives an empty id, which CellAt turns into empty text, so an absent column
// reads like an empty cell instead of failing the report.
std::string FieldID(const StatsTable& t, const std::string& column) {
  auto it = t.field_ids.find(column);
  return it == t.field_ids.end() ? "" : it->second;
}

std::string CellAt(const dt::Record& r, const std::string& field_id) {
  if (field_id.empty() || !r.cells.is_object()) return "";
  auto it = r.cells.find(field_id);
  if (it == r.cells.end()) return "";
  return StringifyCell(*it);
}

}  // namespace

// Init runs first because RecordToMatrix needs the field mapping. The content matrix is required,
// but an absent reply table merely leaves its counts at their defaults. A failed request ends the
// whole report, so no partial figures are returned.
base::Expected<DailyStats> DingTalkStorageImpl::GetDailyStats(const base::Context& ctx, const Time& report_date) {
  if (auto e = Init(ctx)) return e;
  DailyStats stats = DefaultDailyStats();
  const StatsWindows w = ResolveStatsWindows(report_date);

  auto find_by_name = [&](const std::string& base_id,
                          const std::string& name) -> base::Expected<std::optional<StatsTable>> {
    // Keeps two outcomes apart: a failed request is an error, while an absent table is an empty
    // optional that the caller may accept.
    auto found = FindTableByName(base_id, name);
    if (!found) return found.error();
    if (!*found) return std::optional<StatsTable>();
    return std::optional<StatsTable>(BuildStatsTable(base_id, **found));
  };

  // The content-matrix table.
  const std::string base_id = TrimSpaceCopy(config_.base_id);
  const std::string table_id = TrimSpaceCopy(config_.table_id);
  if (base_id.empty()) return base::NewError("未初始化数据表");
  std::optional<StatsTable> matrix;
  if (!table_id.empty()) {
    auto table = service_->GetTable(base_id, table_id);
    if (!table) return base::Wrap("获取内容矩阵失败", table.error());
    matrix = BuildStatsTable(base_id, *table);
  } else {
    auto found = find_by_name(base_id, "内容矩阵");
    if (!found) return found.error();
    if (!*found) return base::NewError("未找到内容矩阵");
    matrix = **found;
  }
  // The request carries no date filter: all rows are read, and ClassifyPosts gets the windows to
  // sort them by.
  auto records = QueryAllRecords(*service_, matrix->base_id, matrix->table_id);
  if (!records) return base::Wrap("查询内容矩阵失败", records.error());
  std::vector<ContentMatrix> posts;
  for (const auto& r : *records) posts.push_back(RecordToMatrix(r));
  ClassifyPosts(posts, w, stats);

  // The reply tables, looked for in the configured base and then in the reply base.
  auto find_reply_table = [&](const std::string& name,
                              const std::string& reply_base) -> base::Expected<std::optional<StatsTable>> {
    // Bases are compared after trimming, so a reply base equal to the configured one is not
    // searched twice.
    std::set<std::string> tried;
    for (const auto& candidate : {config_.base_id, reply_base}) {
      const std::string b = TrimSpaceCopy(candidate);
      if (b.empty() || !tried.insert(b).second) continue;
      auto found = find_by_name(b, name);
      // A failed lookup stops the search; the next base is tried only when the table is really
      // absent.
      if (!found) return found.error();
      if (*found) return found;
    }
    return std::optional<StatsTable>();
  };

  // Gives the row's time if its status counts as replied, else nothing. A replied row with no
  // usable time in the given columns is also left out, since it cannot be placed in a day.
  auto replied_at = [&](const StatsTable& t, const dt::Record& r,
                        const std::vector<std::string>& time_columns) -> std::optional<Time> {
    if (ClassifyStatus(CellAt(r, FieldID(t, "回复状态"))) != StatusClass::kReplied) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& c : time_columns) ids.push_back(FieldID(t, c));
    return FirstRecordTime(r, ids);
  };

  auto comments = find_reply_table("评论回复", base_id_);
  if (!comments) return comments.error();
  if (*comments) {
    auto rows = QueryAllRecords(*service_, (*comments)->base_id, (*comments)->table_id);
    if (!rows) return base::Wrap("查询评论回复失败", rows.error());
    for (const auto& r : *rows) {
      auto t = replied_at(**comments, r, {"评论时间", "同步时间"});
      // Counts rows, not distinct comments or authors.
      if (t && WithinWindow(*t, w.day_start, w.day_end)) ++stats.engagement.ai_comment_reply_count;
    }
  }

  auto messages = find_reply_table("私信回复", private_message_base_id_);
  if (!messages) return messages.error();
  // Messages come last, so without their table the report can be returned as it stands, with posts
  // and comments already counted.
  if (!*messages) return stats;
  auto rows = QueryAllRecords(*service_, (*messages)->base_id, (*messages)->table_id);
  if (!rows) return base::Wrap("查询私信回复失败", rows.error());
  std::set<std::string> conversations;
  for (const auto& r : *rows) {
    const StatsTable& t = **messages;
    auto at = replied_at(t, r, {"创建时间", "同步时间"});
    if (!at || !WithinWindow(*at, w.day_start, w.day_end)) continue;
    ++stats.engagement.ai_direct_message_round_count;
    // The link identifies a conversation best; sender, local task id and record id are fallbacks
    // in that order. A row with only its record id therefore counts as a conversation of its own.
    conversations.insert(Coalesce({CellAt(r, FieldID(t, "会话链接")), CellAt(r, FieldID(t, "发送人")),
                                   CellAt(r, FieldID(t, "本地任务ID")), r.record_id}));
  }
  // Three replies under one link and one under another give 4 rounds but 2 started conversations.
  stats.engagement.ai_direct_message_start_count = static_cast<int64_t>(conversations.size());
  return stats;
}

}  // namespace vantelo::storage::dingtalk
