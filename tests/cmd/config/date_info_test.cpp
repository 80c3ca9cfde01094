/*
 * Checks the date facts built from an optional day, a zone name and a given "now". Passing the
 * clock in as a fixed UTC instant makes the results independent of the day the tests run. A given
 * day is taken as midnight in the zone, and an empty one means "now" seen from there. Tests that
 * change TZ, which the whole process shares, save it and put it back.
 */
#include "cmd/config/date_info.h"

#include <stdlib.h>

#include <date/date.h>

#include "base/strings.h"

#include <gtest/gtest.h>

namespace vantelo::cmd {
namespace {

using std::chrono::system_clock;

// Builds a UTC instant; the zone under test is applied later by BuildDateInfoResult.
system_clock::time_point At(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return date::sys_days{date::year{y} / date::month{m} / date::day{d}} + std::chrono::hours{hh} +
         std::chrono::minutes{mm} + std::chrono::seconds{ss};
}

TEST(DateInfoTest, GivenDayIsMidnightInTheZone) {
  // The clock is set to another year, so the result can only come from the typed day, whose
  // padding is dropped.
  auto r = BuildDateInfoResult(" 2024-02-29 ", "Asia/Shanghai", At(2026, 12, 15, 8, 0, 0));
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(r->date, "2024-02-29");
  EXPECT_EQ(r->timestamp, "2024-02-29T00-00-00");
  EXPECT_EQ(r->year, "2024");
  EXPECT_EQ(r->month, "02");
  EXPECT_EQ(r->day, "29");
  EXPECT_EQ(r->week_of_month, 5);
  EXPECT_EQ(r->timezone, "Asia/Shanghai");
  // The members keep this order and are not sorted. Year, month and day are texts, which keeps the
  // leading zero of "02"; the week is a number.
  EXPECT_EQ(ToJson(*r).dump(),
            R"({"date":"2024-02-29","timestamp":"2024-02-29T00-00-00","year":"2024","month":"02","day":"29","week_of_month":5,"timezone":"Asia/Shanghai"})");
}

TEST(DateInfoTest, NowIsSeenInTheZone) {
  // Shanghai is eight hours ahead, so 18:07:09 on the 7th is 02:07:09 on the 8th there. The date
  // moves on, and with it the week, from 1 to 2.
  const auto now = At(2026, 3, 7, 18, 7, 9);  // UTC
  auto shanghai = BuildDateInfoResult("", "Asia/Shanghai", now);
  ASSERT_TRUE(shanghai.ok());
  EXPECT_EQ(shanghai->timestamp, "2026-03-08T02-07-09");
  EXPECT_EQ(shanghai->week_of_month, 2);
  auto utc = BuildDateInfoResult("", "UTC", now);
  ASSERT_TRUE(utc.ok());
  EXPECT_EQ(utc->timestamp, "2026-03-07T18-07-09");
  EXPECT_EQ(utc->timezone, "UTC");
  // A blank zone name counts as none, and the result names it "Local".
  auto local = BuildDateInfoResult("", "  ", now);
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->timezone, "Local");
}

TEST(DateInfoTest, LocalZoneFollowsTZ) {
  const char* saved = getenv("TZ");
  const std::string old = saved ? saved : "";
  const auto now = At(2026, 3, 7, 18, 7, 9);
  setenv("TZ", "Asia/Shanghai", 1);
  auto shanghai = BuildDateInfoResult("", "", now);
  // An empty TZ is not the same as an unset one: it means UTC, so the time stays at 18:07:09.
  setenv("TZ", "", 1);
  auto empty = BuildDateInfoResult("", "Local", now);
  // Restored before the assertions, because a failing ASSERT returns from the test at once and
  // would leave TZ changed for later ones.
  if (saved) setenv("TZ", old.c_str(), 1); else unsetenv("TZ");
  ASSERT_TRUE(shanghai.ok() && empty.ok());
  EXPECT_EQ(shanghai->timestamp, "2026-03-08T02-07-09");
  EXPECT_EQ(shanghai->timezone, "Local");
  EXPECT_EQ(empty->timestamp, "2026-03-07T18-07-09");
}

TEST(DateInfoTest, AMidnightSkippedByAClockChangeIsTheFirstInstantAfterIt) {
  // Chile moves its clocks from 00:00 to 01:00 on 2024-09-08; the day before is a plain midnight.
  for (auto [day, want] : {std::pair{"2024-09-08", "2024-09-08T01-00-00"}, {"2024-09-07", "2024-09-07T00-00-00"}}) {
    auto r = BuildDateInfoResult(day, "America/Santiago", At(2026, 1, 1, 0, 0, 0));
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(r->timestamp, want);
  }
  // A named zone leaves the process's own TZ as it was.
  const char* saved = getenv("TZ");
  const std::string old = saved ? saved : "";
  // Tokyo is neither the zone asked for nor a likely default, so a change to TZ would show.
  setenv("TZ", "Asia/Tokyo", 1);
  ASSERT_TRUE(BuildDateInfoResult("", "America/Santiago", At(2026, 1, 1, 0, 0, 0)).ok());
  EXPECT_STREQ(getenv("TZ"), "Asia/Tokyo");
  if (saved) setenv("TZ", old.c_str(), 1); else unsetenv("TZ");
}

TEST(DateInfoTest, WeekOfMonthSplit) {
  // The days are the edges of each block. Weeks are counted in sevens from the 1st, whatever the
  // weekday: (7-1)/7+1 is 1, (8-1)/7+1 is 2 and (31-1)/7+1 is 5.
  for (auto [day, week] : std::vector<std::pair<unsigned, int64_t>>{{1, 1}, {7, 1}, {8, 2}, {14, 2}, {15, 3}, {21, 3}, {22, 4}, {28, 4}, {29, 5}, {31, 5}}) {
    EXPECT_EQ(DateInfoWeekOfMonth(day), week) << day;
  }
}

TEST(DateInfoTest, RefusesBadDatesWithTheValueAsTyped) {
  // A day missing from the calendar, single digits, a month out of range, no dashes, text after
  // the date and a word are all refused; none is rolled over to a nearby date.
  for (const char* bad : {"2023-02-29", "2024-2-9", "2024-13-01", "2024-00-10", "20240229", "2024-02-29T00", "tomorrow"}) {
    auto r = BuildDateInfoResult(bad, "UTC", At(2026, 1, 1, 0, 0, 0));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error()->message().rfind(std::string("invalid --date \"") + bad + "\": ", 0), 0u)
        << r.error()->message();
  }
}

TEST(DateInfoTest, ZoneNamesOnly) {
  // "America" is a folder of zones and not a zone. "Asia/../Asia/Shanghai" leads to a real zone
  // when followed as a path, yet it is refused, so finding a file is not enough to accept a name.
  for (const char* bad : {"Mars/Olympus", "America", "../../etc/passwd", "/etc/localtime", "Asia/../Asia/Shanghai", "Asia\\Shanghai", "Asia//Shanghai"}) {
    auto r = BuildDateInfoResult("", bad, At(2026, 1, 1, 0, 0, 0));
    ASSERT_FALSE(r.ok()) << bad;
    // Quoted as the message quotes it, which matters for the name holding a backslash.
    EXPECT_EQ(r.error()->message().rfind("加载时区失败 " + base::QuoteGo(bad) + ": ", 0), 0u)
        << r.error()->message();
  }
}

}  // namespace
}  // namespace vantelo::cmd
