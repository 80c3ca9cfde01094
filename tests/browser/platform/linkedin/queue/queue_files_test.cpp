/*
 * Pins the helpers for queue files: text for UTC instants, dates in partition file names,
 * expansion of root paths, the retention cutoff and plain text from JSON values. Instants are
 * built by At and compared at microsecond precision, so the parser must keep fractions that the
 * formatter cuts. Partition dates and the cutoff are both whole UTC days, which makes them
 * directly comparable. The path test changes HOME for the whole process and puts it back at its
 * end.
 */
#include "browser/platform/linkedin/queue/queue_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>

namespace vantelo::browser::platform::linkedin {
namespace {

using namespace std::chrono;

QueueTime At(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int micros = 0) {
  return time_point_cast<microseconds>(sys_days{year{y} / month{m} / day{d}}) + hours{hh} + minutes{mm} +
         seconds{ss} + microseconds{micros};
}

TEST(QueueTimeText, FormatCutsToWholeSecondsInUTC) {
  EXPECT_EQ(FormatUTCISO(At(2026, 3, 5, 9, 7, 2, 999999)), "2026-03-05T09:07:02Z");
  // Rounding instead of cutting would carry this instant into 2000-01-01T00:00:00Z.
  EXPECT_EQ(FormatUTCISO(At(1999, 12, 31, 23, 59, 59, 500000)), "1999-12-31T23:59:59Z");
  // The nanosecond system clock form gives the same text.
  system_clock::time_point sys = sys_days{year{2026} / 12 / 15} + hours{8} + nanoseconds{999999999};
  EXPECT_EQ(FormatUTCISO(sys), "2026-12-15T08:00:00Z");
}

// The offset is subtracted from the local time: 23:30 at -02:00 is 01:30 the next day, and 01:00
// at +05:30 is 19:30 the day before. Text with no zone is read as UTC, and blanks around the text
// are ignored.
TEST(QueueTimeText, ParseAcceptsZonesFractionsAndZoneless) {
  struct Case {
    const char* text;
    QueueTime want;
  } cases[] = {
      {"2026-03-05T09:07:02Z", At(2026, 3, 5, 9, 7, 2)},
      {"  2026-03-05T09:07:02Z\n", At(2026, 3, 5, 9, 7, 2)},
      {"2026-03-05T09:07:02.250Z", At(2026, 3, 5, 9, 7, 2, 250000)},
      {"2026-03-05T09:07:02", At(2026, 3, 5, 9, 7, 2)},
      {"2026-03-05T09:07:02.5", At(2026, 3, 5, 9, 7, 2, 500000)},
      {"2026-03-05T23:30:00-02:00", At(2026, 3, 6, 1, 30, 0)},
      {"2026-03-05T01:00:00+05:30", At(2026, 3, 4, 19, 30, 0)},
      {"0001-01-01T00:00:00Z", At(1, 1, 1)},
  };
  for (const auto& c : cases) {
    auto t = ParseUTCISO(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error()->message();
    EXPECT_EQ(*t, c.want) << c.text;
  }
}

TEST(QueueTimeText, ParseRejectsOtherForms) {
  EXPECT_EQ(ParseUTCISO("").error()->message(), "empty timestamp");
  EXPECT_EQ(ParseUTCISO(" \t ").error()->message(), "empty timestamp");
  // Some of these have the right shape but name no real time, such as 30 February or hour 24;
  // others break the shape, such as an offset without its colon or text after the Z.
  for (const char* bad : {"2026-03-05", "2026-03-05 09:07:02Z", "2026-02-30T00:00:00Z", "2026-03-05T24:00:00Z",
                          "2026-03-05T09:07:02+0200", "2026-03-05T09:07:02Zjunk", "yesterday", "2026-3-5T09:07:02Z"}) {
    auto t = ParseUTCISO(bad);
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_EQ(t.error()->message(), std::string("invalid timestamp: ") + bad);
  }
  // The message quotes the text as it was given, blanks included.
  EXPECT_EQ(ParseUTCISO(" nope ").error()->message(), "invalid timestamp:  nope ");
}

TEST(PartitionNames, OnlyRealDatesWithTheJsonlExtension) {
  auto day = ParsePartitionDate("2026-03-05.jsonl");
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(*day, sys_days{year{2026} / 3 / 5});
  EXPECT_TRUE(ParsePartitionDate("2024-02-29.jsonl").has_value());
  EXPECT_TRUE(ParsePartitionDate("state/handled/2024-02-29.jsonl").has_value());
  for (const char* name : {"2026-3-05.jsonl", "2026-03-5.jsonl", "notes.jsonl", "2026-03-05.json", "2026-02-30.jsonl",
                           "2025-02-29.jsonl", "2026-03-05.jsonl.bak", "2026-03-05", "x2026-03-05.jsonl",
                           "2026-03-05.JSONL"}) {
    EXPECT_FALSE(ParsePartitionDate(name).has_value()) << name;
  }
}

TEST(RootExpansion, TildeFormsRelativeAndAbsolute) {
  const char* old_home = getenv("HOME");
  // Copied at once, since setenv can invalidate the pointer getenv returned.
  std::string saved = old_home ? old_home : "";
  setenv("HOME", "/home/tester/", 1);
  EXPECT_EQ(*ExpandUserPath("~"), "/home/tester");
  EXPECT_EQ(*ExpandUserPath("~/q/comments/"), "/home/tester/q/comments");
  // A name right after the tilde is a path under HOME, not another user's home as in a shell.
  EXPECT_EQ(*ExpandUserPath("~x"), "/home/tester/x");
  EXPECT_EQ(*ExpandUserPath("~\\x"), "/home/tester/x");
  EXPECT_EQ(*ExpandUserPath("/var//tmp/./a/../b/"), "/var/tmp/b");
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(*ExpandUserPath("rel/dir"), std::string(cwd) + "/rel/dir");
  EXPECT_EQ(*ExpandUserPath(""), std::string(cwd));
  // An unset HOME goes back to unset, since an empty value is a different state.
  if (old_home) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

TEST(RetentionCutoff, CountsCalendarDaysFromTheUTCDay) {
  // 30 days at 10:00 on the 31st of a 31-day month: the cutoff is the 1st, so the 1st stays and
  // the last day of the month before goes.
  EXPECT_EQ(RetentionCutoff(At(2026, 3, 31, 10), 30), sys_days{year{2026} / 3 / 1});
  // The time of day plays no part: one second into 1 March, one day back is still 28 February.
  EXPECT_EQ(RetentionCutoff(At(2026, 3, 1, 0, 0, 1), 1), sys_days{year{2026} / 2 / 28});
  // Absurd retentions stay clear of overflow and keep everything.
  EXPECT_LT(RetentionCutoff(At(2026, 3, 1), INT64_MAX), sys_days{year{0} / 1 / 1});
}

TEST(ContextAccessors, TextFormsOfJsonValues) {
  base::Json three = 3, yes = true, no = false, text = "  hi  ", half = 2.5, null_value = nullptr;
  base::Json obj = {{"b", 1}, {"a", "<x>"}};
  base::Json list = base::Json::array({1, {{"k", 1}}, "s", {{"k", 2}}});
  EXPECT_EQ(PayloadString(&three), "3");
  EXPECT_EQ(PayloadString(&yes), "true");
  EXPECT_EQ(PayloadString(&no), "false");
  EXPECT_EQ(PayloadString(&text), "hi");
  EXPECT_EQ(PayloadString(&half), "2.5");
  EXPECT_EQ(PayloadString(&null_value), "");
  EXPECT_EQ(PayloadString(nullptr), "");
  // Objects become compact JSON with sorted keys, a before b though b was listed first, and <
  // stays unescaped.
  EXPECT_EQ(PayloadString(&obj), "{\"a\":\"<x>\",\"b\":1}");
  EXPECT_EQ(PayloadMap(&obj), &obj);
  EXPECT_EQ(PayloadMap(&list), nullptr);
  auto maps = PayloadSliceMap(&list);
  ASSERT_EQ(maps.size(), 2u);
  // Only the objects in the list are kept, in order: 1 and "s" are skipped, so maps[1] is the
  // list's fourth element, with k = 2.
  EXPECT_EQ((*maps[1])["k"], 2);
  EXPECT_TRUE(PayloadSliceMap(&obj).empty());
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
