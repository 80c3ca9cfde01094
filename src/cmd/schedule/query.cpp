// `schedule query`: planned posts of the content center, filtered, paged up to --limit, printed
// as labelled blocks or JSON.

#include <algorithm>
#include <ostream>

#include "base/context.h"
#include "base/json.h"
#include "base/strings.h"
#include "cmd/schedule/schedule_commands.h"
#include "cmd/schedule/fields.h"
#include "cmd/schedule/storage.h"
#include "storage/pager.h"

namespace vantelo::cmd {

namespace {

// The largest page one request asks for; a bigger --limit is met by several requests.
constexpr int64_t kMaxPageSize = 100;

// The page size of a last, smaller request that still continues right after `collected`
// records: the smallest divisor of the full page size that covers what is lacking, so the page
// number lands on a boundary the earlier pages reached. 0 when none fits.
int64_t TailPageSize(int64_t collected, int64_t lacking) {
  // The sizes ascend, so the first match is the smallest. With 100 collected and 30 lacking, 50 is
  // the first that covers 30 and divides 100; the next request is then page 3 of 50, which starts
  // at record 101.
  for (int64_t p : {1, 2, 4, 5, 10, 20, 25, 50, 100}) {
    if (p >= lacking && collected % p == 0) return p;
  }
  // Reached, for example, with 130 collected and 60 lacking: 100 alone is large enough, and it
  // does not divide 130.
  return 0;
}

struct QueryFlags {
  std::string from, to, platform, status, id, select;
  int64_t limit = 20;
  bool json = false;
};

// The rows are filtered once, before the posts are walked. They keep the order of
// SchedulePrintRows, whatever order --select named them in, and an empty selection keeps every
// row.
base::Err PrintText(std::ostream& out, const std::vector<storage::ContentMatrix>& posts,
                    const std::set<std::string>& selection) {
  std::vector<ScheduleFieldRow> rows;
  for (const auto& row : SchedulePrintRows()) {
    if (selection.empty() || selection.count(row.key)) rows.push_back(row);
  }
  for (size_t i = 0; i < posts.size(); ++i) {
    out << BoxRule(3) << " [" << (i + 1) << "] " << BoxRule(31) << "\n";
    for (const auto& row : rows) {
      out << "  " << base::PadRight(row.label + ":", 10) << " "
          << base::ShowControls(GetContentMatrixFieldValue(row.key, posts[i])) << "\n";
    }
  }
  out << "\n共 " << posts.size() << " 条记录\n";
  return nullptr;
}

base::Err PrintJSON(std::ostream& out, const std::vector<storage::ContentMatrix>& posts,
                    const std::set<std::string>& selection) {
  base::JsonStyle style;
  style.indent = "  ";
  style.escape_html = true;
  style.final_newline = true;
  // A selection builds each object from the picked fields; without one the whole record goes
  // through storage::ToJson. The two lists are of different JSON types, so the branches cannot
  // share one.
  if (!selection.empty()) {
    base::Json list = base::Json::array();
    for (const auto& p : posts) list.push_back(PickContentMatrixFields(selection, p));
    out << base::EncodeJson(list, style);
  } else {
    base::Ordered list = base::Ordered::array();
    for (const auto& p : posts) list.push_back(storage::ToJson(p));
    out << base::EncodeJson(list, style);
  }
  // A stream that failed during the write stays failed, so one test after the encoded text is
  // enough.
  if (!out) return base::Wrap("JSON 序列化失败", base::NewError("write to standard output failed"));
  return nullptr;
}

// The store is opened before the dates are parsed, so a store error is reported ahead of a
// malformed date.
base::Err RunQuery(cli::Command& cmd, const QueryFlags& f) {
  auto store = newScheduleStorage();
  if (!store) return store.error();

  storage::ContentMatrix filter;
  filter.id = f.id;
  filter.publish_platform = NormalizePlatform(f.platform);
  filter.status = NormalizeScheduleStatus(f.status);

  std::optional<std::pair<storage::Time, storage::Time>> range;
  // The range needs both dates; with one alone, neither is parsed and no range is sent.
  if (!f.from.empty() && !f.to.empty()) {
    auto from = ParseLocalDate(f.from);
    if (!from) return base::Wrap("--from 格式无效，应为 YYYY-MM-DD", from.error());
    auto to = ParseLocalDate(f.to);
    if (!to) return base::Wrap("--to 格式无效，应为 YYYY-MM-DD", to.error());
    // The parsed date stands for the start of that day, so 23:59:59 is added to take in the day
    // itself: --to 2026-04-30 reaches to 2026-04-30 23:59:59.
    range = std::pair{*from, to->Add(std::chrono::hours(23) + std::chrono::minutes(59) + std::chrono::seconds(59))};
  }

  // A negative limit must not be cast directly, because size_t would turn it into a huge count.
  const size_t limit = f.limit > 0 ? static_cast<size_t>(f.limit) : 0;
  auto collected = storage::CollectPages<storage::ContentMatrix>(
      [&](const std::string& cursor, size_t have) -> base::Expected<storage::PageOf<storage::ContentMatrix>> {
        const int64_t done = static_cast<int64_t>(have);
        const int64_t lacking = f.limit - done;
        // With nothing collected yet, the size is the limit capped at 100: --limit 20 asks for 20,
        // --limit 250 asks for 100.
        int64_t page_size = std::min(lacking, kMaxPageSize);
        std::string page_cursor = cursor;
        // With --limit 250 and full pages, the second request has 150 lacking and takes 100 by the
        // given cursor. The third has 200 done and 50 lacking, so it becomes page 5 of size 50,
        // records 201 to 250.
        if (done > 0 && lacking < kMaxPageSize) {
          // A last request for fewer records than a full page: name the page that starts right
          // after what is collected, in the smaller page size.
          if (int64_t tail = TailPageSize(done, lacking); tail > 0) {
            page_size = tail;
            // Page numbers count from 1, hence the added one. The division leaves no remainder,
            // because TailPageSize accepted just a size that divides `done`.
            page_cursor = "page:" + std::to_string(done / tail + 1);
          } else {
            // No smaller size fits, so the cursor received is kept. A page number means the same
            // records only at the same page size, so the full size goes with it.
            page_size = kMaxPageSize;
          }
        } else if (done > 0) {
          page_size = kMaxPageSize;
        }
        std::vector<storage::QueryOption> opts{storage::WithLimit(page_size)};
        if (range) opts.push_back(storage::WithDateRange(range->first, range->second));
        if (!page_cursor.empty()) opts.push_back(storage::WithCursor(page_cursor));
        auto page = (*store)->QueryContentMatrixWithCursor(base::Context::Background(), filter, opts);
        if (!page) return page.error();
        return storage::PageOf<storage::ContentMatrix>{std::move(page->items), page->next_cursor, page->total};
      },
      storage::ContentMatrixIdentity, limit);
  if (!collected) return base::Wrap("查询失败", collected.error());
  const auto& posts = *collected;

  auto& out = cmd.Out();
  // This test comes before --json is looked at, so an empty result gives the same sentence in both
  // output forms.
  if (posts.empty()) {
    out << "没有找到符合条件的记录\n";
    return nullptr;
  }
  const auto selection = ParseSelectFields(f.select);
  if (f.json) return PrintJSON(out, posts, selection);
  return PrintText(out, posts, selection);
}

}  // namespace

void AddScheduleQueryCommand(cli::Command& schedule) {
  auto& c = schedule.AddCommand("query", "查询排期");
  c.long_help =
      "查询Pallora中的排期，支持多种过滤条件。\n\n示例:\n  # 查询所有排期（默认 20 条）\n  vantelo schedule query\n\n"
      "  # 按时间范围查询\n  vantelo schedule query --from 2026-04-01 --to 2026-04-30\n\n"
      "  # 按平台和状态过滤\n  vantelo schedule query --platform Facebook --status 待发布\n\n"
      "  # 按 ID 查询\n  vantelo schedule query --id fb_111111";
  c.Flags().String("from", "", "", "开始日期（YYYY-MM-DD）");
  c.Flags().String("to", "", "", "结束日期（YYYY-MM-DD）");
  c.Flags().String("platform", "p", "", "平台过滤（如 Facebook、LinkedIn）");
  c.Flags().String("status", "s", "", "状态过滤（待生成/待审核/待发布/已驳回/已发布/发布失败/生成失败/未发布）");
  c.Flags().String("id", "", "", "按 ID 查询");
  // The default of 20 also stands in QueryFlags, but this one decides: the handler overwrites
  // f.limit with the flag's value.
  c.Flags().Int("limit", "n", 20, "限制返回数量");
  c.Flags().Bool("json", "j", false, "以 JSON 格式输出");
  c.Flags().String("select", "", "",
                   "只返回指定字段，逗号分隔（支持字段名或中文名，如 id,title,status 或 ID,标题,状态）");
  c.run = [](cli::Command& cmd, const std::vector<std::string>&) {
    QueryFlags f;
    f.from = cmd.GetString("from");
    f.to = cmd.GetString("to");
    f.platform = cmd.GetString("platform");
    f.status = cmd.GetString("status");
    f.id = cmd.GetString("id");
    f.limit = cmd.GetInt("limit");
    f.json = cmd.GetBool("json");
    f.select = cmd.GetString("select");
    return RunQuery(cmd, f);
  };
}

}  // namespace vantelo::cmd
