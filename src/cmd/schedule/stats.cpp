// `schedule stats`: the month's content plan by status and platform, and today's execution.

#include <algorithm>
#include <ostream>

#include "base/context.h"
#include "base/strings.h"
#include "base/time.h"
#include "cmd/schedule/schedule_commands.h"
#include "cmd/schedule/fields.h"
#include "cmd/schedule/storage.h"
#include "storage/pager.h"

namespace vantelo::cmd {

// A replaceable clock, so that a test can run the command at a fixed date.
std::function<storage::Time()> dtScheduleNow = [] { return storage::Now(); };
std::ostream* stdOutWriter = nullptr;

namespace {

// The order here is the display order. A status missing from the list is still reported, but after
// these.
const std::vector<std::string>& KnownStatuses() {
  static const std::vector<std::string> s = {"待生成", "待审核", "待发布", "已驳回",
                                             "已发布", "发布失败", "生成失败", "未发布"};
  return s;
}

// Blank text counts as missing, and other text comes back trimmed: " Facebook " gives "Facebook",
// three spaces give the fallback.
std::string OrDefault(const std::string& text, const char* fallback) {
  std::string t = base::TrimSpaceCopy(text);
  return t.empty() ? fallback : t;
}

}  // namespace

std::pair<storage::Time, storage::Time> CurrentMonthRange(storage::Time now) {
  if (now.IsZero()) now = storage::Now();
  const auto c = now.ToCivil();
  const auto start = storage::Time::FromCivil(c.year, c.month, 1, 0, 0, 0, 0, now.zone());
  // December rolls over into the next year: for any time in 2026-12 the next month starts at
  // 2027-01-01 00:00.
  const int next_year = c.month == 12 ? c.year + 1 : c.year;
  const int next_month = c.month == 12 ? 1 : c.month + 1;
  const auto next = storage::Time::FromCivil(next_year, next_month, 1, 0, 0, 0, 0, now.zone());
  // One nanosecond before the next month's start is the last instant of this one, found without
  // knowing the month's length. The end is therefore inclusive, as IsScheduledWithin treats it.
  return {start, next.Add(std::chrono::nanoseconds(-1))};
}

std::pair<storage::Time, storage::Time> CurrentDayRange(storage::Time now) {
  if (now.IsZero()) now = storage::Now();
  const auto c = now.ToCivil();
  const auto start = storage::Time::FromCivil(c.year, c.month, c.day, 0, 0, 0, 0, now.zone());
  int y = c.year, m = c.month, d = c.day + 1;
  // The next day is found by the calendar, not by adding 24 hours, so a day that a clock change
  // makes shorter or longer still ends where the next begins. From 2026-12-31, d is 32 and becomes
  // 1, m goes to 13 and becomes 1, and y becomes 2027.
  if (d > base::DaysInMonth(y, m)) {
    d = 1;
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  const auto next = storage::Time::FromCivil(y, m, d, 0, 0, 0, 0, now.zone());
  return {start, next.Add(std::chrono::nanoseconds(-1))};
}

// Both ends belong to the range, and an absent time is outside it, so an undated post does not
// count for today.
bool IsScheduledWithin(const std::optional<storage::Time>& t, const storage::Time& start, const storage::Time& end) {
  return t && !(*t < start) && !(*t > end);
}

base::Expected<ScheduleStatsSummary> CollectScheduleStats(const base::Context& ctx, storage::Storage& store,
                                                          const storage::Time& start, const storage::Time& end) {
  ScheduleStatsSummary s;
  auto items = storage::CollectPages<storage::ContentMatrix>(
      [&](const std::string& cursor, size_t) -> base::Expected<storage::PageOf<storage::ContentMatrix>> {
        // The page size stays at 100 for each request, so a cursor is used with the size it was
        // issued for. Unlike the query command, this call gives CollectPages no limit.
        std::vector<storage::QueryOption> opts{storage::WithLimit(100), storage::WithDateRange(start, end)};
        if (!cursor.empty()) opts.push_back(storage::WithCursor(cursor));
        auto page = store.QueryContentMatrixWithCursor(ctx, storage::ContentMatrix{}, opts);
        if (!page) return page.error();
        return storage::PageOf<storage::ContentMatrix>{std::move(page->items), page->next_cursor, page->total};
      },
      storage::ContentMatrixIdentity);
  if (!items) return base::Wrap("查询失败", items.error());
  for (auto& m : *items) {
    // Records without a platform or status are counted under 未知 rather than skipped, so the counts
    // in by_platform and in by_status each add up to the total.
    const std::string platform = m.publish_platform.empty() ? "未知" : m.publish_platform;
    const std::string status = m.status.empty() ? "未知" : m.status;
    s.by_platform[platform]++;
    s.by_status[status]++;
    // Two Facebook posts at 待发布 and one at 已发布 give by_platform 3 for Facebook, and 2 and 1 here.
    // A missing counter starts at zero through operator[].
    s.by_platform_status[platform][status]++;
    // The move must come last: platform and status are read from the record before it is given
    // away.
    s.items.push_back(std::move(m));
  }
  // Counted from the records gathered, not taken from the total in the service's pages, so it
  // agrees with the counters above.
  s.total = static_cast<int64_t>(s.items.size());
  return s;
}

TodayScheduleView BuildTodayScheduleView(const std::vector<storage::ContentMatrix>& items, const storage::Time& now) {
  TodayScheduleView v;
  const auto [start, end] = CurrentDayRange(now);
  for (const auto& m : items) {
    if (!IsScheduledWithin(m.publish_date, start, end)) continue;
    v.planned_total++;
    // Trimmed so that a status with stray spaces still matches the two names below.
    const std::string status = base::TrimSpaceCopy(m.status);
    if (status == "已发布") {
      v.published_total++;
    } else if (status == "已驳回") {
      v.rejected_total++;
    } else {
      // Whatever is neither published nor rejected is pending, including failed and unknown
      // statuses. The three counters therefore add up to planned_total, and pending_items has
      // pending_total entries.
      v.pending_total++;
      v.pending_items.push_back(m);
    }
  }
  return v;
}

std::vector<std::string> OrderedScheduleStatuses(const std::map<std::string, int64_t>& counts) {
  std::vector<std::string> out;
  // The fixed list is walked first, then the map for names the list lacks. Counts for 未发布, 待发布 and
  // "foo" come out as 待发布, 未发布, "foo".
  for (const auto& s : KnownStatuses()) {
    if (counts.count(s)) out.push_back(s);
  }
  for (const auto& [s, n] : counts) {  // std::map: ascending byte order
    if (std::find(KnownStatuses().begin(), KnownStatuses().end(), s) == KnownStatuses().end()) out.push_back(s);
  }
  return out;
}

std::string FormatScheduleClock(const std::optional<storage::Time>& t) {
  if (!t) return "--:--";
  // The clock starts at index 11, after the ten characters of the date and one separator. This
  // relies on the layout of FormatDateMinute, since substr throws on a text shorter than 11.
  return storage::FormatDateMinute(*t).substr(11);
}

std::vector<storage::ContentMatrix> OrderedScheduleItems(const std::vector<storage::ContentMatrix>& items) {
  // The keys are computed once per item, not at each comparison. `item` points into the caller's
  // vector, which must stay unchanged until the copies at the end are made.
  struct Keyed {
    storage::Time at;
    std::string platform, status, title, id;
    const storage::ContentMatrix* item;
  };
  const auto never = storage::Time::FromCivil(9999, 12, 31, 23, 59, 59, 0, storage::Zone::Local());
  std::vector<Keyed> keyed;
  for (const auto& m : items) {
    keyed.push_back({m.publish_date ? *m.publish_date : never, OrDefault(m.publish_platform, "未知"),
                     OrDefault(m.status, "未知"), OrDefault(m.title, "（无标题）"), OrDefault(m.id, "-"), &m});
  }
  // Items at the same time are compared by platform, then status, title and id; where all of these
  // match, the stable sort keeps the input order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.at != b.at) return a.at < b.at;
    return std::tie(a.platform, a.status, a.title, a.id) < std::tie(b.platform, b.status, b.title, b.id);
  });
  std::vector<storage::ContentMatrix> out;
  for (const auto& k : keyed) out.push_back(*k.item);
  return out;
}

base::Err PrintScheduleStats(std::ostream& out, const ScheduleStatsSummary* summary, const storage::Time& now,
                             const storage::Time& month_start) {
  // A null summary is printed as an empty one: headings, a total of 0 and zeros for today, with no
  // status or platform lines.
  const ScheduleStatsSummary empty;
  const ScheduleStatsSummary& s = summary ? *summary : empty;
  // Platforms, statuses, ids and titles come from the service: shown so that no control
  // sequence among them reaches the terminal.
  auto line = [&](const std::string& text) -> bool {
    out << base::ShowControls(text);
    return static_cast<bool>(out);
  };
  auto fail = [] { return base::NewError("write schedule stats: output stream failed"); };

  // The first seven characters of the date are year and month: 2026-04-01 gives 2026-04.
  if (!line("\n排期统计（" + storage::FormatDate(month_start).substr(0, 7) + "，共 " + std::to_string(s.total) +
            " 条）\n")) {
    return fail();
  }
  if (!line("\n── 按状态 " + BoxRule(22) + "\n")) return fail();
  for (const auto& st : OrderedScheduleStatuses(s.by_status)) {
    // at() cannot throw here, because the statuses were taken from the keys of the same map.
    if (!line("  " + base::PadRight(st, 12) + " " + std::to_string(s.by_status.at(st)) + "\n")) return fail();
  }
  if (!line("\n── 按平台 " + BoxRule(22) + "\n")) return fail();
  for (const auto& [platform, n] : s.by_platform) {
    if (!line("  " + base::PadRight(platform, 12) + " " + std::to_string(n) + "\n")) return fail();
    // A summary filled by other code may count a platform without a breakdown; its own line is
    // then printed alone.
    auto it = s.by_platform_status.find(platform);
    if (it == s.by_platform_status.end()) continue;
    for (const auto& st : OrderedScheduleStatuses(it->second)) {
      if (!line("    " + base::PadRight(st, 10) + " " + std::to_string(it->second.at(st)) + "\n")) return fail();
    }
  }
  // Today's figures come from the items already gathered, with no second request. They are
  // complete only if the summary's range covers the day of `now`, as the month range of the
  // command does.
  const auto today = BuildTodayScheduleView(s.items, now);
  if (!line("\n今日执行（" + storage::FormatDate(CurrentDayRange(now).first) + "）\n")) {
    return fail();
  }
  for (const auto& [label, n] : {std::pair{"计划发布", today.planned_total}, std::pair{"已发布", today.published_total},
                                 std::pair{"待处理", today.pending_total}, std::pair{"已驳回", today.rejected_total}}) {
    if (!line("  " + base::PadRight(label, 12) + " " + std::to_string(n) + "\n")) return fail();
  }
  if (!line("\n── 今日待处理清单 " + BoxRule(14) + "\n")) return fail();
  if (today.pending_items.empty()) {
    if (!line("  今日无待处理排期\n")) return fail();
    return nullptr;
  }
  for (const auto& m : OrderedScheduleItems(today.pending_items)) {
    // The fallbacks are the ones OrderedScheduleItems sorts by, so the printed order agrees with
    // the printed text.
    if (!line("  " + base::PadRight(FormatScheduleClock(m.publish_date), 5) + " | " +
              base::PadRight(OrDefault(m.publish_platform, "未知"), 10) + " | " +
              base::PadRight(OrDefault(m.status, "未知"), 8) + " | " + base::PadRight(OrDefault(m.id, "-"), 16) +
              " | " + OrDefault(m.title, "（无标题）") + "\n")) {
      return fail();
    }
  }
  return nullptr;
}

void AddScheduleStatsCommand(cli::Command& schedule) {
  auto& c = schedule.AddCommand("stats", "统计排期数据");
  c.long_help = "统计当月内容矩阵按平台、按状态的数量分布。";
  c.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    auto store = newScheduleStorage();
    if (!store) return store.error();
    // The clock is read once for the month range, the heading and today's section, so a run that
    // crosses midnight cannot mix two dates.
    const auto now = dtScheduleNow();
    const auto [start, end] = CurrentMonthRange(now);
    auto summary = CollectScheduleStats(base::Context::Background(), **store, start, end);
    if (!summary) return summary.error();
    std::ostream& out = stdOutWriter ? *stdOutWriter : cmd.Out();
    return PrintScheduleStats(out, &*summary, now, start);
  };
}

}  // namespace vantelo::cmd
