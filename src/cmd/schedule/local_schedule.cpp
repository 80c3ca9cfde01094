/*
 * Runs the schedule commands against a local database: import from a matrix file, query,
 * statistics and status change. Each command's run function is built by WithDB, which opens the
 * database, calls the handler with it and closes it before returning, so a handler must not keep
 * the reference. The handlers read their flags by name from the command, call the scheduler module
 * for the data and do the printing themselves. They share no state beyond the database.
 */
#include "cmd/schedule/local_schedule.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <ostream>
#include <set>

#include "base/columns.h"
#include "base/json.h"
#include "base/log.h"
#include "scheduler/import.h"
#include "scheduler/matrix_files.h"
#include "scheduler/schedule_db.h"

namespace vantelo::cmd {
namespace {

namespace sch = scheduler;

// Matched exactly, so "Published" is refused. RunUpdate's error text lists the same words
// separately; change both together.
const std::set<std::string> kValidStatuses = {"pending", "scheduled", "publishing", "published", "failed", "cancelled"};

/// Opens the schedule database for one command and closes it on every way out.
base::Err WithScheduleDB(const std::function<base::Err(sch::DB&)>& body) {
  auto db = sch::InitDB("");
  if (!db) return base::Wrap("数据库初始化失败", db.error());
  base::Err result = body(**db);
  // A failed close is only logged, so it neither hides the error of `body` nor turns a finished
  // command into a failure.
  if (auto e = (*db)->Close()) base::log::Warn("关闭排期数据库连接失败", {{"err", e->message()}});
  return result;
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Shortens a stored time for the table: 16 bytes is a time to the minute, 19 one with seconds.
// Both lose the year, so "2026-03-24 09:30:00" becomes "03-24 09:30", eleven characters in a
// column of twelve. Other lengths are printed unchanged.
std::string ShortTime(const std::optional<std::string>& t) {
  if (!t) return "-";
  if (t->size() == 16 || t->size() == 19) return t->substr(5, 5) + " " + t->substr(11, 5);
  return *t;
}

std::string ShortTitle(const std::string& title) {
  // The limit counts bytes, not characters: 16 three-byte characters take 48 bytes and are shown
  // whole, 17 take 51 and are cut. The cut respects character boundaries, so no broken UTF-8 is
  // printed.
  if (title.size() <= 50) return title;
  return std::string(base::CutAtRuneBoundary(title, 50)) + "...";
}

base::Json RowJson(const sch::ContentSchedule& r) {
  // Keeps an absent value apart from an empty one: absent becomes null, while empty text stays "".
  auto opt = [](const std::optional<std::string>& v) { return v ? base::Json(*v) : base::Json(nullptr); };
  base::Json o = base::Json::object();
  o["audience"] = r.audience;
  o["channel"] = r.channel;
  o["content_type"] = r.content_type;
  o["id"] = r.id;
  o["keywords"] = r.keywords;
  o["matrix_id"] = r.matrix_id;
  o["publish_date"] = opt(r.publish_date);
  o["publish_date_utc"] = opt(r.publish_date_utc);
  o["status"] = r.status;
  o["target_region"] = r.target_region;
  o["target_timezone"] = opt(r.target_timezone);
  o["title"] = r.title;
  return o;
}

// Prints one record in full. A missing planned time or zone gets a placeholder, while the lines
// for the UTC time and the reuse source are left out when there is none.
void PrintDetail(std::ostream& out, const sch::ContentSchedule& r) {
  const std::string rule = Repeat('=', 60);
  out << "\n" << rule << "\n";
  out << "ID: " << r.id << " | Matrix ID: " << r.matrix_id << "\n";
  out << rule << "\n";
  out << "标题: " << r.title << "\n";
  out << "平台: " << r.channel << " | 类型: " << r.content_type << "\n";
  out << "状态: " << r.status << "\n";
  out << "发布时间: " << r.publish_date.value_or("未排期") << " (" << r.target_timezone.value_or("无时区") << ")\n";
  if (r.publish_date_utc) out << "   UTC 时间: " << *r.publish_date_utc << "\n";
  out << "目标区域: " << r.target_region << "\n";
  out << "受众: " << r.audience << "\n";
  out << "关键词: " << r.keywords << "\n";
  out << "\n写作方法:\n   " << r.writing_approach << "\n";
  out << "\n来源: " << r.reference_source << "\n";
  if (r.reuse_from) out << "复用自: #" << *r.reuse_from << "\n";
  out << "文件: " << r.source_file << "\n";
  out << rule << "\n";
}

void PrintTable(std::ostream& out, const std::vector<sch::ContentSchedule>& rows, const sch::QueryOptions& q) {
  // With no rows the message stands alone, without the range, filter and header lines.
  if (rows.empty()) {
    out << "\n没有找到符合条件的记录\n";
    return;
  }
  // These are the bounds the query ran with, after RunQuery completed bare dates. With only --from
  // 2026-03-24 the line shows "2026-03-24 00:00" and nothing after the tilde.
  if (q.use_time_range) out << "\n时间: " << q.time_from << " ~ " << q.time_to << "\n";
  std::vector<std::string> filters;
  if (!q.channel.empty()) filters.push_back("平台=" + q.channel);
  if (!q.status.empty()) filters.push_back("状态=" + q.status);
  if (!q.target_region.empty()) filters.push_back("区域=" + q.target_region);
  if (!q.enterprise.empty()) filters.push_back("企业=" + q.enterprise);
  if (!filters.empty()) {
    out << "过滤: ";
    for (size_t i = 0; i < filters.size(); ++i) out << (i ? ", " : "") << filters[i];
    out << "\n";
  }
  // The widths here must match those of the row loop below, or the columns no longer line up. The
  // title comes last and needs no padding.
  out << "\n" << base::PadLeft("ID", 4) << " | " << base::PadRight("平台", 8) << " | " << base::PadRight("状态", 10)
      << " | " << base::PadRight("发布时间", 12) << " | " << "标题" << "\n";
  out << Repeat('-', 80) << "\n";
  for (const auto& r : rows) {
    out << base::PadLeft(std::to_string(r.id), 4) << " | " << base::PadRight(r.channel, 8) << " | "
        << base::PadRight(r.status, 10) << " | " << base::PadRight(ShortTime(r.publish_date), 12) << " | "
        << ShortTitle(r.title) << "\n";
  }
  out << "\n共 " << rows.size() << " 条记录\n";
}

// Picks the file, imports it, prints the result and then counts the stored rows as a check.
base::Err RunImport(cli::Command& cmd, sch::DB& db) {
  auto& out = cmd.Out();
  base::log::Info("初始化数据库...");
  const std::string dir = cmd.GetString("dir");
  const std::string enterprise = cmd.GetString("enterprise");
  std::string file;
  // With --latest the --file flag is never read; the folder and enterprise flags narrow the search
  // instead.
  if (cmd.GetBool("latest")) {
    auto found = sch::FindLatestMatrixFile(dir, enterprise);
    if (!found) {
      base::log::Error("未找到选题矩阵 JSON 文件");
      // The search terms go to the log only when given; the returned message stays the same either
      // way.
      if (!dir.empty()) base::log::Info("搜索目录", {{"dir", dir}});
      if (!enterprise.empty()) base::log::Info("企业过滤", {{"enterprise", enterprise}});
      return base::NewError("未找到选题矩阵文件");
    }
    file = *found;
    base::log::Info("找到最新文件", {{"path", file}});
  } else {
    file = cmd.GetString("file");
    if (file.empty()) return base::NewError("请指定 --latest 或 --file 参数");
    struct stat st {};
    // Only a file that does not exist is reported here. Any other stat failure falls through, and
    // the import meets it when it opens the file.
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return base::NewError("文件不存在: " + file);
  }
  base::log::Info("导入数据", {{"file", file}});
  // The last argument is the opposite of --append: true by default, false when the user asks to
  // keep the existing records.
  auto result = sch::ImportFromJSON(db, file, enterprise, !cmd.GetBool("append"));
  if (!result) return base::Wrap("导入失败", result.error());

  out << "\n导入结果:\n";
  out << "   成功: " << result->success << " 条\n";
  if (result->skipped > 0) out << "   跳过: " << result->skipped << " 条\n";
  if (!result->errors.empty()) {
    out << "   错误: " << result->errors.size() << " 条\n";
    // At most five messages are printed. With eight errors the line after them reports three more;
    // its test for more than five also keeps the unsigned subtraction from wrapping.
    for (size_t i = 0; i < result->errors.size() && i < 5; ++i) out << "      - " << result->errors[i] << "\n";
    if (result->errors.size() > 5) out << "      ... 还有 " << result->errors.size() - 5 << " 个错误\n";
  }
  out << "   企业: " << result->enterprise << "\n";

  out << "\n验证导入结果...\n";
  auto count_of = [&](const std::string& e) {
    auto n = sch::GetCount(db, e);
    // A failed count reads as zero. For the enterprise this leads to the failed check below
    // instead of an error that would end the command.
    return n ? *n : int64_t{0};
  };
  // Counts under the enterprise name the import reports, which need not be the text of the flag,
  // for instance when the flag was left empty.
  const int64_t enterprise_rows = count_of(result->enterprise);
  const int64_t all_rows = count_of("");
  // Both are needed: rows from an earlier import could make the count positive although this run
  // stored none.
  if (result->success <= 0 || enterprise_rows <= 0) {
    out << "   验证失败: 无记录\n";
  } else {
    out << "   验证通过: 企业 " << enterprise_rows << " 条, 数据库总计 " << all_rows << " 条\n";
  }
  // Comes last so that the summary and the check are printed even for an import with errors, while
  // the command still fails.
  if (!result->errors.empty()) return base::NewError("导入有错误");
  return nullptr;
}

base::Err RunQuery(cli::Command& cmd, sch::DB& db) {
  auto& out = cmd.Out();
  const int64_t id = cmd.GetInt("id");
  // An id takes precedence over every filter and over --json: the record is printed as detail
  // text. Zero, the flag's default, and negative numbers mean a list query.
  if (id > 0) {
    auto row = sch::GetContentByID(db, id);
    if (!row) return base::NewError("未找到 ID=" + std::to_string(id) + " 的记录");
    PrintDetail(out, *row);
    return nullptr;
  }
  sch::QueryOptions q;
  // This is the scheduler module's own function, not the one of the same name in this namespace.
  q.channel = sch::NormalizePlatform(cmd.GetString("platform"));
  q.status = cmd.GetString("status");
  q.target_region = cmd.GetString("region");
  q.enterprise = cmd.GetString("enterprise");
  q.limit = cmd.GetInt("limit");
  const std::string from = cmd.GetString("from");
  const std::string to = cmd.GetString("to");
  // One bound is enough to switch the range on; the other is then passed as empty text.
  if (!from.empty() || !to.empty()) {
    q.use_time_range = true;
    // Ten bytes means a bare date, which is widened to cover the whole day: from and to both
    // "2026-03-24" become "2026-03-24 00:00" and "2026-03-24 23:59". Text of any other length is
    // passed on as typed.
    q.time_from = from.size() == 10 ? from + " 00:00" : from;
    q.time_to = to.size() == 10 ? to + " 23:59" : to;
  }
  // --orderby is accepted and changes nothing: rows always come by planned time.
  auto rows = sch::QueryContent(db, q);
  if (!rows) return base::Wrap("查询失败", rows.error());
  // Leaves before PrintTable, so an empty result is printed as an empty JSON array and not as a
  // message.
  if (cmd.GetBool("json")) {
    base::Json list = base::Json::array();
    for (const auto& r : *rows) list.push_back(RowJson(r));
    out << base::EncodeJson(list, base::JsonForm::kIndentedFile);
    return nullptr;
  }
  PrintTable(out, *rows, q);
  return nullptr;
}

// Prints the total, then a table by platform and one by status; each table is left out when it has
// no rows.
base::Err RunStats(cli::Command& cmd, sch::DB& db) {
  auto& out = cmd.Out();
  auto stats = sch::GetStats(db, cmd.GetString("enterprise"));
  if (!stats) return base::Wrap("获取统计失败", stats.error());
  out << "\n数据库统计\n";
  out << "   总计: " << stats->total << " 条\n\n";
  if (!stats->by_channel.empty()) {
    out << "按平台统计:\n";
    out << "   " << base::PadRight("平台", 10) << " " << base::PadRight("状态", 12) << " " << base::PadLeft("数量", 6)
        << "\n";
    out << "   " << Repeat('-', 30) << "\n";
    // Remembers the platforms in the order they first appear, because iterating the map would sort
    // them by name.
    std::vector<std::string> order;
    // Holds pointers into `stats->by_channel`, which stay valid because that vector is not changed
    // while they are in use.
    std::map<std::string, std::vector<const sch::StatusCount*>> groups;
    for (const auto& c : stats->by_channel) {
      // Must come before the next line, where operator[] creates the group and would make the
      // platform look already seen.
      if (!groups.count(c.channel)) order.push_back(c.channel);
      groups[c.channel].push_back(&c);
    }
    for (const auto& channel : order) {
      bool first = true;
      for (const auto* c : groups[channel]) {
        // The platform name is printed on the first row of its group only, and blank padding keeps
        // the later rows aligned.
        out << "   " << base::PadRight(first ? channel : "", 10) << " " << base::PadRight(c->status, 12) << " "
            << base::PadLeft(std::to_string(c->count), 6) << "\n";
        first = false;
      }
    }
  }
  if (!stats->by_status.empty()) {
    out << "\n按状态统计:\n";
    out << "   " << base::PadRight("状态", 12) << " " << base::PadLeft("数量", 6) << "\n";
    out << "   " << Repeat('-', 21) << "\n";
    for (const auto& c : stats->by_status) {
      out << "   " << base::PadRight(c.status, 12) << " " << base::PadLeft(std::to_string(c.count), 6) << "\n";
    }
  }
  return nullptr;
}

base::Err RunUpdate(cli::Command& cmd, sch::DB& db) {
  const std::string status = cmd.GetString("status");
  // The status is checked before the update is issued, so an unknown word never reaches the table.
  // The database is already open at this point and is closed by the wrapper.
  if (!kValidStatuses.count(status)) {
    return base::NewError("无效的状态: " + status +
                          "。有效状态: pending, scheduled, publishing, published, failed, cancelled");
  }
  const int64_t id = cmd.GetInt("id");
  if (auto e = sch::UpdateStatus(db, id, status)) return base::Wrap("更新状态失败", e);
  cmd.Out() << "更新成功：ID " << id << " -> 状态 " << status << "\n";
  return nullptr;
}

// Adapts a handler to the command's run signature. The outer lambda copies the function pointer,
// since it is called long after WithDB has returned. The inner one may capture by reference,
// because WithScheduleDB calls it before returning.
cli::RunFunc WithDB(base::Err (*fn)(cli::Command&, sch::DB&)) {
  return [fn](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    return WithScheduleDB([&](sch::DB& db) { return fn(cmd, db); });
  };
}

}  // namespace

// Builds the group and its four subcommands. The handlers look the flags up by these names, so
// renaming a flag here means changing the handler too.
void AddLocalScheduleCommands(cli::Command& parent) {
  auto& group = parent.AddCommand("schedule", "社交媒体排期管理");
  group.long_help =
      "管理社交媒体内容发布排期。\n\n环境变量:\n  SOCIAL_MEDIA_DB_PATH   数据库路径（默认 "
      "~/.razereve/workspace/output/social-media/data/social_media.sqlite）\n\n子命令:\n  import   "
      "从选题矩阵 JSON 文件导入排期数据\n  query    查询排期（支持时间、平台、状态等过滤）\n  stats    "
      "显示数据库统计信息\n  update   更新排期状态\n\n使用 \"vantelo schedule <command> --help\" 查看子命令的详细参数。";

  auto& import = group.AddCommand("import", "从选题矩阵导入排期");
  import.long_help =
      "从选题矩阵 JSON 文件导入排期到数据库。\n\n示例:\n  # 从最新选题矩阵导入\n  vantelo schedule import "
      "--latest\n\n  # 从指定文件导入\n  vantelo schedule import --file ./matrix.json\n\n  # 指定企业导入\n  "
      "vantelo schedule import --latest --enterprise \"某公司\"";
  import.Flags().Bool("latest", "l", false, "从最新的选题矩阵 JSON 文件导入");
  import.Flags().String("file", "f", "", "从指定的 JSON 文件导入");
  import.Flags().String("dir", "d", "", "选题矩阵输出目录");
  import.Flags().String("enterprise", "e", "", "企业名称");
  import.Flags().Bool("append", "a", false, "追加模式（不删除已存在的记录）");
  import.run = WithDB(RunImport);

  auto& query = group.AddCommand("query", "查询排期");
  query.long_help =
      "查询排期，支持多种过滤条件。\n\n参数:\n  --from        开始时间（YYYY-MM-DD 或 YYYY-MM-DD HH:mm）\n  --to      "
      "    结束时间\n  --platform    平台过滤 (LinkedIn/YouTube/Facebook/Reddit)\n  --status      状态过滤 "
      "(pending/scheduled/publishing/published/failed/cancelled)\n  --enterprise  企业过滤\n  --id          "
      "查询指定 ID 详情\n  --limit       限制返回数量（默认 50）\n  --json        输出 JSON 格式\n\n示例:\n  # "
      "查询所有排期（默认最多 50 条）\n  vantelo schedule query\n\n  # 查询指定时间范围\n  vantelo schedule query "
      "--from \"2026-03-24\" --to \"2026-03-25\"\n\n  # 按平台过滤\n  vantelo schedule query --platform "
      "LinkedIn\n\n  # 组合过滤\n  vantelo schedule query --from \"2026-03-24\" --platform LinkedIn --status "
      "待发布\n\n  # 查看详情\n  vantelo schedule query --id 123";
  query.Flags().String("from", "", "", "开始时间（YYYY-MM-DD 或 YYYY-MM-DD HH:mm）");
  query.Flags().String("to", "", "", "结束时间");
  query.Flags().String("platform", "p", "", "按平台过滤 (LinkedIn/YouTube/Facebook/Reddit)");
  query.Flags().String("status", "s", "", "按状态过滤 (pending/scheduled/publishing/published/failed/cancelled)");
  query.Flags().String("region", "r", "", "按目标区域过滤");
  query.Flags().String("enterprise", "e", "", "按企业过滤");
  // The default 0 is what RunQuery takes as "no id given", so it must stay below 1.
  query.Flags().Int("id", "", 0, "查询指定 ID 详情");
  // Applies to list queries only; a lookup by id returns before the limit is read.
  query.Flags().Int("limit", "n", 50, "限制返回数量");
  query.Flags().String("orderby", "", "", "排序字段");
  query.Flags().Bool("json", "j", false, "输出 JSON 格式");
  query.run = WithDB(RunQuery);

  auto& stats = group.AddCommand("stats", "显示统计信息");
  stats.long_help =
      "显示排期数据库的统计信息。\n\n示例:\n  # 显示全部统计\n  vantelo schedule stats\n\n  # 显示指定企业的统计\n  "
      "vantelo schedule stats --enterprise \"某公司\"";
  stats.Flags().String("enterprise", "e", "", "按企业过滤");
  stats.run = WithDB(RunStats);

  auto& update = group.AddCommand("update", "更新排期状态");
  update.long_help = "更新排期状态。\n\n示例:\n  # 更新指定 ID 的状态\n  vantelo schedule update --id 123 --status published";
  update.Flags().Int("id", "", 0, "排期 ID（必填）");
  update.Flags().String("status", "s", "", "状态（必填）");
  // Both flags are required because their defaults, 0 and empty text, do not name a record or a
  // valid status.
  update.Flags().MarkRequired("id");
  update.Flags().MarkRequired("status");
  update.run = WithDB(RunUpdate);
}

}  // namespace vantelo::cmd
