// The month report of `schedule stats` over a scripted store, in two time zones, with planned
// posts around midnight.
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/schedule/schedule_commands.h"
#include "schedule_zone.h"

namespace vantelo::cmd {
namespace {

using storage::ContentMatrix;
using storage::Time;
using storage::Zone;

// Only the paged query answers; it hands out `pages` in order and records what it was asked.
class PagedStore : public storage::Storage {
 public:
  // Each page holds its posts and the cursor of the next one; an empty cursor ends the paging.
  // Tests fill this before the call.
  std::vector<storage::ContentPage> pages;
  // One entry for each call. Its size also tells which page comes next, so a store cannot be used
  // for a second report unless this is cleared.
  std::vector<storage::QueryParams> asked;
  base::Err fail_at_page;  // answered instead of the page after the last one given

  base::Expected<storage::ContentPage> QueryContentMatrixWithCursor(const base::Context&, const ContentMatrix&,
                                                                    const std::vector<storage::QueryOption>& opts) override {
    // Recorded before the answer is chosen, so a call that fails is listed too. The options are
    // resolved into plain parameters, which lets tests compare limit, dates and cursor directly.
    asked.push_back(storage::ApplyQueryOptions(opts));
    // The current call is already counted here: with two pages, calls 1 and 2 are served and call
    // 3 gets an error. A collector that did not stop at the empty cursor would fail the test
    // instead of looping.
    if (asked.size() > pages.size()) return fail_at_page ? fail_at_page : base::NewError("no more pages");
    return pages[asked.size() - 1];
  }

// Storage has many methods that the report does not need, and the class must override them to be
// usable. Each answers with an error, so an unexpected call surfaces as a failure. The return type
// may not contain a comma of its own, since the preprocessor would split it there; the parameter
// list may, as it is variadic.
#define VANTELO_UNUSED(ret, name, ...) \
  ret name(__VA_ARGS__) override { return base::NewError("unused"); }
  VANTELO_UNUSED(base::Expected<storage::DailyStats>, GetDailyStats, const base::Context&, const Time&)
  VANTELO_UNUSED(base::Expected<storage::PostContent>, GetPostContent, const base::Context&, const std::string&)
  VANTELO_UNUSED(base::Err, Init, const base::Context&)
  VANTELO_UNUSED(base::Err, MarkAsPublished, const base::Context&, const std::string&, const std::string&)
  VANTELO_UNUSED(base::Expected<std::vector<ContentMatrix>>, QueryContentMatrix, const base::Context&,
                 const ContentMatrix&, const std::vector<storage::QueryOption>&)
  VANTELO_UNUSED(base::Expected<storage::TextMap>, QueryDirectMsg, const base::Context&, const std::string&,
                 const std::string&, const std::string&, const std::string&, const Time&, int64_t)
  VANTELO_UNUSED(base::Expected<storage::TextMap>, QueryMediaAccount, const base::Context&, const std::string&,
                 const std::string&, const std::string&, const std::string&, int64_t)
  VANTELO_UNUSED(base::Expected<storage::TextMap>, QueryReply, const base::Context&, const std::string&,
                 const std::string&, const std::string&, const std::string&, const Time&, const Time&,
                 const std::string&, const std::string&, int64_t)
  VANTELO_UNUSED(base::Expected<std::string>, SaveContentMatrix, const base::Context&, ContentMatrix*)
  VANTELO_UNUSED(base::Expected<std::string>, SaveDirectMsg, const base::Context&, const storage::DirectMsg&)
  VANTELO_UNUSED(base::Err, SaveLead, const base::Context&, const storage::Lead*)
  VANTELO_UNUSED(base::Expected<std::string>, SaveMediaAccount, const base::Context&, const storage::MediaAccount*)
  VANTELO_UNUSED(base::Expected<std::string>, SaveReply, const base::Context&, const storage::Reply&)
  VANTELO_UNUSED(base::Err, UpdateArticle, const base::Context&, const std::string&, const std::string&,
                 const std::string&)
  VANTELO_UNUSED(base::Err, UpdateContentMatrix, const base::Context&, const ContentMatrix*)
  VANTELO_UNUSED(base::Err, UpdateMediaAccountStatus, const base::Context&, const std::string&, const std::string&)
  VANTELO_UNUSED(base::Err, UpdatePublishStatus, const base::Context&, const std::string&, const std::string&)
#undef VANTELO_UNUSED
};

// Sets just the fields that the report reads; the others keep their defaults. The date is optional
// because a post may have no planned time.
ContentMatrix Post(const std::string& id, const std::string& platform, const std::string& status,
                   const std::string& title, std::optional<Time> at) {
  ContentMatrix m;
  m.id = id;
  m.publish_platform = platform;
  m.status = status;
  m.title = title;
  m.publish_date = at;
  return m;
}

Time Utc(int y, int mo, int d, int h, int mi, int s = 0, int64_t ns = 0) {
  return Time::FromCivil(y, mo, d, h, mi, s, ns, Zone::UTC());
}

// Runs the same three steps for each report: the month around now, the collection of all pages,
// the printing. The store is taken by reference so that the caller can check afterwards what it
// was asked.
std::string Report(PagedStore& store, const Time& now) {
  const auto [start, end] = CurrentMonthRange(now);
  auto summary = CollectScheduleStats(base::Context::Background(), store, start, end);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
  // function that returns a string. The code below must therefore cope with a summary that is
  // missing.
  EXPECT_TRUE(summary) << (summary ? "" : summary.error()->message());
  std::ostringstream out;
  // PrintScheduleStats returns an error, so nullptr means success. It gets now for the section on
  // today and start for the month in the heading.
  EXPECT_EQ(PrintScheduleStats(out, summary ? &*summary : nullptr, now, start), nullptr);
  return out.str();
}

// The same five posts, as the content center gives them (UTC), around the midnights of
// 15 April 2026 in Shanghai (+08:00) and Los Angeles (-07:00).
std::vector<ContentMatrix> AroundMidnight() {
  return {
      Post("p1", "LinkedIn", "待发布", "Launch", Utc(2026, 4, 15, 15, 59, 59, 500000000)),  // SH 23:59:59.5, LA 08:59
      Post("p2", "Facebook", "待审核", "", Utc(2026, 4, 15, 16, 0)),   // SH 00:00 on the 16th, LA 09:00
      Post("p3", "LinkedIn", "已发布", "Done", Utc(2026, 4, 15, 6, 0)),  // SH 14:00, LA 23:00 on the 14th
      Post("", "", " 已发布 ", "Blank platform", Utc(2026, 4, 15, 7, 0)),  // SH 15:00, LA 00:00
      Post("p5", "Reddit", "published", "Nothing planned", std::nullopt),
  };
}

TEST(ScheduleStats, ShanghaiMidnight) {
  ScopedTZ tz("Asia/Shanghai");
  PagedStore store;
  auto posts = AroundMidnight();
  // The five posts are split over two pages to show that the counts are added up across them:
  // LinkedIn reaches 2 with p1 from the first page and p3 from the second.
  store.pages = {{{posts[0], posts[1]}, "page:2"}, {{posts[2], posts[3], posts[4]}, ""}};
  const Time now = Time::FromUnix(Utc(2026, 4, 15, 12, 0).Unix(), 0, Zone::Local());  // 20:00 in Shanghai
  // The month groups by status as stored, so " 已发布 " has a row apart from 已发布, while the counts
  // for today ignore the blanks and find 2 published. An empty platform is listed as 未知. Today
  // holds p1, p3 and the post without an id; p2 falls on the 16th. The list prints p1 as 15:59,
  // the clock of its own UTC time, although its day is judged in Shanghai.
  EXPECT_EQ(Report(store, now),
            "\n排期统计（2026-04，共 5 条）\n"
            "\n── 按状态 ──────────────────────\n"
            "  待审核          1\n"
            "  待发布          1\n"
            "  已发布          1\n"
            "   已发布         1\n"
            "  published    1\n"
            "\n── 按平台 ──────────────────────\n"
            "  Facebook     1\n"
            "    待审核        1\n"
            "  LinkedIn     2\n"
            "    待发布        1\n"
            "    已发布        1\n"
            "  Reddit       1\n"
            "    published  1\n"
            "  未知           1\n"
            "     已发布       1\n"
            "\n今日执行（2026-04-15）\n"
            "  计划发布         3\n"
            "  已发布          2\n"
            "  待处理          1\n"
            "  已驳回          0\n"
            "\n── 今日待处理清单 ──────────────\n"
            "  15:59 | LinkedIn   | 待发布      | p1               | Launch\n");
  ASSERT_EQ(store.asked.size(), 2u);
  for (const auto& q : store.asked) {
    EXPECT_EQ(q.limit, 100);
    // Both bounds must be present before they are read below, since dereferencing an empty
    // optional is undefined.
    ASSERT_TRUE(q.start_date && q.end_date);
    // The range runs from the first to the last nanosecond of the local month, both ends included.
    // A bound taken in UTC would lose or gain eight hours of posts at either end.
    EXPECT_EQ(storage::FormatRFC3339Nano(*q.start_date), "2026-04-01T00:00:00+08:00");
    EXPECT_EQ(storage::FormatRFC3339Nano(*q.end_date), "2026-04-30T23:59:59.999999999+08:00");
  }
  EXPECT_EQ(store.asked[0].cursor, "");
  // The cursor is handed back exactly as the store gave it; the first call has an empty one.
  EXPECT_EQ(store.asked[1].cursor, "page:2");
}

TEST(ScheduleStats, LosAngelesMidnight) {
  ScopedTZ tz("America/Los_Angeles");
  PagedStore store;
  auto posts = AroundMidnight();
  store.pages = {{posts, ""}};
  const Time now = Time::FromUnix(Utc(2026, 4, 15, 12, 0).Unix(), 0, Zone::Local());  // 05:00 in Los Angeles
  const std::string report = Report(store, now);
  // p3 (23:00 on the 14th) is not today; the blank-platform post at 00:00 is.
  const std::string today = report.substr(report.find("\n今日执行"));
  // In this zone p1, p2 and the post at 00:00 fall on the 15th. The last one is published despite
  // its blanks, which leaves two pending, listed by time. p2 has no title and gets the （无标题） text.
  EXPECT_EQ(today,
            "\n今日执行（2026-04-15）\n"
            "  计划发布         3\n"
            "  已发布          1\n"
            "  待处理          2\n"
            "  已驳回          0\n"
            "\n── 今日待处理清单 ──────────────\n"
            "  15:59 | LinkedIn   | 待发布      | p1               | Launch\n"
            "  16:00 | Facebook   | 待审核      | p2               | （无标题）\n");
  ASSERT_EQ(store.asked.size(), 1u);
  // The offset is -07:00 because daylight saving time already applies on 1 April there.
  EXPECT_EQ(storage::FormatRFC3339(*store.asked[0].start_date), "2026-04-01T00:00:00-07:00");
}

TEST(ScheduleStats, EmptyMonthAndFailures) {
  ScopedTZ tz("UTC");
  PagedStore store;
  store.pages = {{{}, ""}};
  // December has to end inside its own year, and now lies within the last hour of the month. The
  // platform and status headings stay even with nothing under them, while the pending list gets a
  // sentence of its own.
  EXPECT_EQ(Report(store, Utc(2026, 12, 31, 23, 0)),
            "\n排期统计（2026-12，共 0 条）\n"
            "\n── 按状态 ──────────────────────\n"
            "\n── 按平台 ──────────────────────\n"
            "\n今日执行（2026-12-31）\n"
            "  计划发布         0\n"
            "  已发布          0\n"
            "  待处理          0\n"
            "  已驳回          0\n"
            "\n── 今日待处理清单 ──────────────\n"
            "  今日无待处理排期\n");
  EXPECT_EQ(storage::FormatRFC3339Nano(*store.asked[0].end_date), "2026-12-31T23:59:59.999999999Z");

  PagedStore failing;
  // The first page is good but names a next one that the store does not have, so the second call
  // returns the given error.
  failing.pages = {{{Post("a", "LinkedIn", "待发布", "x", std::nullopt)}, "page:2"}};
  failing.fail_at_page = base::NewError("HTTP 502: bad gateway");
  auto r = CollectScheduleStats(base::Context::Background(), failing, Utc(2026, 4, 1, 0, 0), Utc(2026, 4, 30, 0, 0));
  // The post already collected is not handed out as a partial result: a failure on a later page
  // fails the whole collection. The message keeps the cause behind the 查询失败 prefix.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()->message(), "查询失败: HTTP 502: bad gateway");
}

TEST(ScheduleStats, OrderOfStatusesAndPendingItems) {
  // Known statuses come first in a fixed order, whatever their count. Then come the others by byte
  // value, so Zed (Z is 0x5A) stands before published (p is 0x70), with 未知 at the end.
  EXPECT_EQ(OrderedScheduleStatuses({{"未知", 1}, {"published", 1}, {"未发布", 1}, {"待生成", 1}, {"Zed", 1}}),
            (std::vector<std::string>{"待生成", "未发布", "Zed", "published", "未知"}));
  EXPECT_TRUE(OrderedScheduleStatuses({}).empty());
  const auto at9 = Utc(2026, 4, 1, 9, 0);
  // c is first for its earlier time. a and b share 09:00 and were given as b, a, so the result
  // shows that ties are broken by content and not by input order. z has no time and goes last.
  auto ordered = OrderedScheduleItems({Post("b", "LinkedIn", "待发布", "x", at9), Post("z", "", "", "", std::nullopt),
                                       Post("a", "Facebook", "待发布", "x", at9), Post("c", "Facebook", "待发布", "x", Utc(2026, 4, 1, 8, 0))});
  std::vector<std::string> ids;
  for (const auto& m : ordered) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b", "z"}));
  EXPECT_EQ(FormatScheduleClock(std::nullopt), "--:--");
  // The clock is printed in the zone the time carries, here one hour east of UTC, and both parts
  // have two digits.
  EXPECT_EQ(FormatScheduleClock(Time::FromCivil(2026, 4, 1, 9, 5, 0, 0, Zone::Fixed(3600))), "09:05");
}

}  // namespace
}  // namespace vantelo::cmd
