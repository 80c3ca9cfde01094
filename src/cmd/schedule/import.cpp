// `schedule import`: one create request per row of a content-matrix file.

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <sys/stat.h>

#include "base/context.h"
#include "base/fileio.h"
#include "base/json.h"
#include "base/strings.h"
#include "cmd/schedule/schedule_commands.h"
#include "scheduler/matrix_files.h"
#include "cmd/schedule/fields.h"
#include "cmd/schedule/storage.h"
#include "paths/paths.h"

namespace vantelo::cmd {

namespace {

using Row = std::map<std::string, std::string>;

// A top-level array of objects whose values are texts or null; null (and a null row) read as
// empty. Any other value anywhere fails the whole file.
base::Expected<std::vector<Row>> DecodeMatrixFile(const std::string& bytes) {
  auto doc = base::ParseJson(bytes);
  if (!doc) return doc.error();
  // A file holding just `null` decodes to no rows, which RunImport then refuses as having no
  // records.
  if (doc->is_null()) return std::vector<Row>{};
  if (!doc->is_array()) return base::NewError("content-matrix file must hold a JSON array of objects");
  std::vector<Row> rows;
  for (size_t i = 0; i < doc->size(); ++i) {
    const auto& item = (*doc)[i];
    Row row;
    if (item.is_null()) {
      // The empty row is kept so that later rows still have the number they have in the file, both
      // in errors and in the import's output.
      rows.push_back(row);
      continue;
    }
    if (!item.is_object()) return base::NewError("row " + std::to_string(i + 1) + " is not a JSON object");
    for (const auto& [name, value] : item.items()) {
      if (value.is_null()) {
        row[name] = "";
      } else if (value.is_string()) {
        row[name] = value.get<std::string>();
      } else {
        // Returning here drops the rows decoded so far. As decoding ends before anything is sent,
        // one bad value means that no record is created.
        return base::NewError("row " + std::to_string(i + 1) + ": value of " + base::QuoteGo(name) +
                              " is not a text");
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Builds a record from the Chinese column names. A column missing from the row reads as empty
// text, and fields not assigned here keep their defaults.
storage::ContentMatrix RowToRecord(const Row& row) {
  auto get = [&](const std::string& column) -> std::string {
    auto it = row.find(column);
    return it == row.end() ? "" : it->second;
  };
  storage::ContentMatrix m;
  m.title = get("标题");
  m.publish_platform = NormalizePlatform(get("发布平台"));
  m.content_type = get("内容类型");
  m.target_audience = get("目标受众");
  // Text that ParsePlannedDate cannot read, such as "2026/03/24", leaves the date unset just as an
  // empty column does; the row is still imported.
  if (const std::string date = get("发布计划日期"); !date.empty()) m.publish_date = ParsePlannedDate(date);
  m.content = get("正文");
  m.writing_idea = get("写作思路");
  m.keywords = get("关键词");
  m.publish_region = get("发布地区");
  m.publish_lang = get("发布语言");
  m.hot_topic = get("热点");
  return m;
}

}  // namespace

base::Expected<std::string> FindLatestMatrixFile(const std::string& dir) {
  auto found = scheduler::FindLatestMatrixFile(dir, "");
  // The search can succeed with an empty path, meaning no file matched. That becomes an error here
  // so callers need only one check; a failed search passes through unchanged.
  if (found.ok() && found->empty()) return base::NewError("no matrix files found");
  return found;
}

namespace {

// Checks the whole file first, then sends the rows one at a time and prints a line for each.
base::Err RunImport(cli::Command& cmd, std::string file, bool latest) {
  auto& out = cmd.Out();
  // With --latest a path given by --file is replaced, and the chosen file is printed so the user
  // can see which one was read.
  if (latest) {
    auto dir = paths::JoinFromHome({".zorvik-agent", "social-media", "content-matrix"});
    if (!dir) return base::Wrap("获取目录失败", dir.error());
    auto found = FindLatestMatrixFile(*dir);
    if (!found) return base::Wrap("未找到选题矩阵文件", found.error());
    file = *found;
    out << "使用最新文件: " << file << "\n";
  }
  if (file.empty()) return base::NewError("请指定 --file 或 --latest");
  // The read is bounded by the matrix file size limit, so an oversized file is not loaded whole.
  auto bytes = base::ReadRegularFile(file, scheduler::kMatrixFileMaxBytes);
  if (!bytes) return base::Wrap("读取文件失败", bytes.error());
  auto rows = DecodeMatrixFile(*bytes);
  if (!rows) return base::Wrap("JSON 解析失败", rows.error());
  if (rows->empty()) return base::NewError("文件中没有记录");

  // The store is opened only once the file has proved readable and non-empty, so a bad file fails
  // before any service is involved.
  auto store = newScheduleStorage();
  if (!store) return store.error();

  std::vector<storage::ContentMatrix> records;
  for (const auto& row : *rows) records.push_back(RowToRecord(row));
  int ok = 0;
  int failed = 0;
  // A failed row is counted and the loop goes on, so one refused record does not hold back those
  // after it. Rows already created stay created.
  for (size_t i = 0; i < records.size(); ++i) {
    auto id = (*store)->SaveContentMatrix(base::Context::Background(), &records[i]);
    // The id and the failure come from the service: shown without their control characters.
    if (id) {
      ++ok;
      out << base::ShowControls("  [" + std::to_string(i + 1) + "] 导入成功（ID=" + *id + "）\n");
    } else {
      ++failed;
      out << base::ShowControls("  [" + std::to_string(i + 1) + "] 导入失败（标题=" + records[i].title +
                                "）: " + id.error()->message() + "\n");
    }
  }
  out << "\n共 " << records.size() << " 条，成功 " << ok << "，失败 " << failed << "\n";
  // Row failures show in the lines and counts above, not in the result: three rows with one
  // failure print 2 and 1, and the command still returns no error.
  return nullptr;
}

}  // namespace

void AddScheduleImportCommand(cli::Command& schedule) {
  auto& c = schedule.AddCommand("import", "从 JSON 文件批量导入排期");
  c.long_help =
      "从 JSON 文件批量导入内容矩阵排期。\n\n文件格式为 JSON 数组，每条记录的 key 与表格列名一致：\n"
      "  ID、标题、发布平台、内容类型、目标受众、发布计划日期、状态、\n"
      "  正文、帖子链接、图片链接、写作思路、关键词、发布地区、发布语言、错误信息、热点\n\n"
      "示例:\n  vantelo schedule import --file ./posts.json\n  vantelo schedule import --latest";
  c.Flags().String("file", "", "", "JSON 文件路径");
  c.Flags().Bool("latest", "l", false, "自动使用最新的选题矩阵文件");
  c.run = [](cli::Command& cmd, const std::vector<std::string>&) {
    return RunImport(cmd, cmd.GetString("file"), cmd.GetBool("latest"));
  };
}

}  // namespace vantelo::cmd
