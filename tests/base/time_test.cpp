// The calendar check under every date reader, and the zones: each checked against the C
// library's own conversion under the same TZ, which is what the program printed before.
#include "base/time.h"

#include <time.h>

#include <vector>

#include <gtest/gtest.h>

#include "browser/platform/linkedin/queue/queue_files.h"
#include "cmd/config/date_info.h"
#include "cmd/schedule/fields.h"
#include "scheduler/import.h"
#include "storage/dingtalk/cells.h"
#include "storage/timepoint.h"
#include "support/scoped_env.h"

namespace vantelo::base {
namespace {

using testing::ScopedEnv;

struct DateCase {
  const char* date;  // YYYY-MM-DD
  bool real;
};
const DateCase kDates[] = {
    {"2024-02-29", true},  {"2025-02-29", false}, {"2000-02-29", true},  {"1900-02-29", false},
    {"2100-02-29", false}, {"2400-02-29", true},  {"2025-02-28", true},  {"2025-04-31", false},
    {"2025-04-30", true},  {"2025-12-31", true},  {"2025-01-32", false}, {"2025-13-01", false},
    {"2025-00-10", false}, {"2025-06-00", false}, {"0001-01-01", true},  {"9999-12-31", true},
};

int Field(const char* date, int from, int n) { return std::stoi(std::string(date + from, static_cast<size_t>(n))); }

TEST(CivilDateTest, OneRuleForEveryMonth) {
  for (const auto& c : kDates) {
    EXPECT_EQ(IsCivilDate(Field(c.date, 0, 4), Field(c.date, 5, 2), Field(c.date, 8, 2)), c.real) << c.date;
  }
  const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(DaysInMonth(2025, m), days[m - 1]) << m;
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_FALSE(IsCivilDate(INT64_MAX, 1, 1));
  EXPECT_FALSE(IsCivilDate(2025, INT64_MIN, 1));
}

TEST(CivilDateTest, DayCountsRoundTrip) {
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(1969, 12, 31), -1);
  EXPECT_EQ(DaysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(DaysFromCivil(1, 1, 1), -719162);
  EXPECT_EQ(DaysFromCivil(2025, 1, 32), DaysFromCivil(2025, 2, 1));  // a day past the end runs on
  for (int64_t d : {-719162LL, -1LL, 0LL, 11016LL, 11017LL, 2932896LL}) {
    const CivilDay c = CivilFromDays(d);
    EXPECT_TRUE(IsCivilDate(c.year, c.month, c.day)) << d;
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), d);
  }
  const CivilDay last = CivilFromDays(2932896);
  EXPECT_EQ(last.year, 9999);
  EXPECT_EQ(last.month, 12);
  EXPECT_EQ(last.day, 31);
}

TEST(CivilDateTest, WallTimesSplitIntoDayAndTimeOfDay) {
  struct Case {
    int64_t wall;
    int y, mo, d, h, mi, s;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},           {86399, 1970, 1, 1, 23, 59, 59},
      {-1, 1969, 12, 31, 23, 59, 59},     {-86400, 1969, 12, 31, 0, 0, 0},
      {-86401, 1969, 12, 30, 23, 59, 59}, {951782400, 2000, 2, 29, 0, 0, 0},
      {-62135596800, 1, 1, 1, 0, 0, 0},   {253402300799, 9999, 12, 31, 23, 59, 59},
  };
  for (const auto& c : cases) {
    const CivilTime t = CivilFromWall(c.wall);
    EXPECT_EQ(std::vector<int>({t.day.year, t.day.month, t.day.day, t.hour, t.minute, t.second}),
              std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s}))
        << c.wall;
  }
}

// Every date reader refuses the same days: the calendar check is theirs in common.
TEST(CivilDateTest, EveryDateReaderRefusesTheSameDays) {
  ScopedEnv tz("TZ", "UTC");
  for (const auto& c : kDates) {
    SCOPED_TRACE(c.date);
    const std::string d = c.date;
    EXPECT_EQ(storage::ParseRFC3339(d + "T00:00:00Z").ok(), c.real);
    EXPECT_EQ(storage::dingtalk::ParseTimeString(d).has_value(), c.real);
    EXPECT_EQ(storage::dingtalk::ParseTimeString(d + " 08:30").has_value(), c.real);
    EXPECT_EQ(browser::platform::linkedin::ParseUTCISO(d + "T00:00:00Z").ok(), c.real);
    EXPECT_EQ(browser::platform::linkedin::ParsePartitionDate(d + ".jsonl").has_value(), c.real);
    EXPECT_EQ(cmd::ParseDateIn(d, storage::Zone::UTC()).ok(), c.real);
    EXPECT_EQ(cmd::ParsePlannedDate(d + " 10:00").has_value(), c.real);
    EXPECT_EQ(cmd::BuildDateInfoResult(d, "UTC", {}).ok(), c.real);
    EXPECT_EQ(!scheduler::ConvertToUTC(d + " 10:00", "UTC").empty(), c.real);
  }
}

// The C library's offset under the TZ in force, for comparison.
int LibcOffset(int64_t t) {
  ::tzset();
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  ::localtime_r(&tt, &tm);
  return static_cast<int>(tm.tm_gmtoff);
}

// The C library's instant of a wall time (mktime, with the daylight-saving flag as given).
int64_t LibcFromWall(int y, int mo, int d, int h, int mi, int isdst) {
  ::tzset();
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = isdst;
  return static_cast<int64_t>(::mktime(&tm));
}

TEST(TimeZoneTest, LocalFollowsTZAsTheCLibraryDoes) {
  // Instants on both sides of daylight-saving changes in 2024 and far from them, and summers and
  // winters past 2037, where a zone file's closing rule holds.
  const int64_t instants[] = {0,          1710054000, 1710054060, 1730613599,  1730613600,   1719792000,
                              1704067200, -2208988800, 2224051200, 2539584000, 4102444800, 4118000000,
                              253402300799};
  for (const char* zone : {"UTC", "Asia/Shanghai", ":Asia/Tokyo", "America/New_York", "Europe/London",
                           "America/Santiago", "/usr/share/zoneinfo/Australia/Sydney", "", "CST-8", "UTC0",
                           "<+0530>-5:30", "EST5", "Not/AZone", "EST5EDT,M3.2.0,M11.1.0",
                           "AEST-10AEDT,M10.1.0,M4.1.0/3", "<-04>4<-03>,M9.1.6/24,M4.1.6/24"}) {
    ScopedEnv tz("TZ", zone);
    for (int64_t t : instants) {
      EXPECT_EQ(TimeZone::Local().OffsetAt(t), LibcOffset(t)) << zone << " at " << t;
    }
  }
}

// A skipped wall time is read as mktime reads it when left to choose; a time shown twice is the
// earlier instant, the one of daylight-saving time (mktime left to choose gives either, by what
// it converted before).
TEST(TimeZoneTest, WallTimesInGapsAndOverlaps) {
  struct Case {
    const char* zone;
    int y, mo, d, h, mi;
    int isdst;  // the flag mktime is given for the instant wanted
  };
  const Case cases[] = {
      {"America/New_York", 2024, 3, 10, 2, 30, -1},  // skipped
      {"America/New_York", 2024, 11, 3, 1, 30, 1},   // shown twice
      {"America/New_York", 2024, 7, 1, 12, 0, -1},   // plain
      {"America/Santiago", 2024, 9, 8, 0, 0, -1},    // a skipped midnight
      {"America/Santiago", 2024, 4, 6, 23, 30, 1},   // shown twice
      {"Europe/London", 2024, 3, 31, 1, 15, -1},     // skipped
      {"Europe/London", 2024, 10, 27, 1, 15, 1},     // shown twice
      {"Asia/Shanghai", 1999, 12, 31, 23, 59, -1},
      {"America/New_York", 2050, 7, 1, 12, 0, -1},   // past the file's last change
      {"America/New_York", 2050, 3, 13, 2, 30, -1},  // skipped, by the closing rule
      {"America/New_York", 2050, 11, 6, 1, 30, 1},   // shown twice, by the closing rule
      {"Australia/Sydney", 2099, 1, 15, 9, 0, -1},
  };
  for (const auto& c : cases) {
    ScopedEnv tz("TZ", c.zone);
    const int64_t wall = DaysFromCivil(c.y, c.mo, c.d) * 86400 + c.h * 3600 + c.mi * 60;
    EXPECT_EQ(TimeZone::Local().FromWall(wall), LibcFromWall(c.y, c.mo, c.d, c.h, c.mi, c.isdst))
        << c.zone << " " << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi;
  }
}

TEST(TimeZoneTest, NamedZonesComeFromTheZoneDatabase) {
  auto shanghai = TimeZone::Named("Asia/Shanghai");
  ASSERT_TRUE(shanghai.has_value());
  EXPECT_EQ(shanghai->OffsetAt(0), 8 * 3600);
  auto posix = TimeZone::Named("posix/Asia/Shanghai");
  ASSERT_TRUE(posix.has_value());
  EXPECT_EQ(posix->OffsetAt(1700000000), 8 * 3600);
  for (const char* unknown : {"", "America", "Mars/Olympus", "posix/", "Asia/Shanghai/"}) {
    EXPECT_FALSE(TimeZone::Named(unknown).has_value()) << unknown;
  }
  EXPECT_EQ(TimeZone::Fixed(-3600).OffsetAt(123), -3600);
  EXPECT_EQ(TimeZone::Fixed(-3600).FromWall(0), 3600);
  EXPECT_EQ(TimeZone::UTC().FromWall(42), 42);
}

}  // namespace
}  // namespace vantelo::base
