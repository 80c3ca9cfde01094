// Platform and status forms, strict dates, and the field selection of the content-plan commands.
#include "cmd/schedule/fields.h"

#include <gtest/gtest.h>

#include "schedule_zone.h"

namespace vantelo::cmd {
namespace {

TEST(ScheduleFields, NormalizePlatform) {
  // Names known to the program get their own spelling, as in "LINKEDIN" to "LinkedIn". Others get
  // a capital first letter and small ones after it, also outside ASCII: "ÄPFEL" becomes "Äpfel".
  // Blanks alone give "".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"LINKEDIN", "LinkedIn"}, {" tiktok ", "TikTok"}, {"youtube", "YouTube"}, {"xing", "Xing"},
      {"XING", "Xing"},         {"my platform", "My platform"}, {"领英", "领英"}, {"ÄPFEL", "Äpfel"},
      {"", ""},                 {" \t ", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizePlatform(in), want) << in;
  EXPECT_EQ(NormalizeScheduleStatus(" 已发布 "), "已发布");
}

TEST(ScheduleFields, StrictLocalDates) {
  ScopedTZ tz("Asia/Shanghai");
  auto d = ParseLocalDate("2026-04-01");
  ASSERT_TRUE(d);
  EXPECT_EQ(storage::FormatRFC3339(*d), "2026-04-01T00:00:00+08:00");
  // 1775001600 is midnight UTC of that day; midnight in Shanghai comes eight hours earlier.
  EXPECT_EQ(d->Unix(), 1775001600 - 8 * 3600);
  // 2024 is a leap year, while the same day in 2026 is among the rejected texts. Those also show
  // that nothing is trimmed and that months and days need two digits.
  ASSERT_TRUE(ParseLocalDate("2024-02-29"));
  for (const char* bad : {"2026-4-1", "2026-04-31", "2026-02-29", "2026-13-01", "2026-04-01 ", " 2026-04-01",
                          "2026/04/01", "20260401", "", "2026-04-01 09:30"}) {
    EXPECT_FALSE(ParseLocalDate(bad)) << bad;
  }
}

TEST(ScheduleFields, PlannedDatesOfTheMatrixFile) {
  // This zone changes its offset in the year, so the April cases expect -04:00 and the January one
  // -05:00.
  ScopedTZ tz("America/New_York");
  struct Case {
    const char* text;
    const char* want;  // RFC 3339, or "" for no date
  };
  const std::vector<Case> cases = {
      {"2026-04-01 09:30", "2026-04-01T09:30:00-04:00"},
      {"2026-01-15 23:59", "2026-01-15T23:59:00-05:00"},
      {"2026-04-01", "2026-04-01T00:00:00-04:00"},
      {"2026/04/01", ""},
      {"2026-04-01 09:30:00", ""},
      {"2026-04-01T09:30", ""},
      {"2026-04-01 24:00", ""},
      {"2026-04-01 9:30", ""},
      {"tomorrow", ""},
  };
  for (const auto& c : cases) {
    auto t = ParsePlannedDate(c.text);
    EXPECT_EQ(t ? storage::FormatRFC3339(*t) : "", c.want) << c.text;
  }
}

TEST(ScheduleFields, SelectNamesKeysAndColumns) {
  struct Case {
    const char* text;
    std::set<std::string> want;
  };
  // Keys and column titles both lead to the key, and naming a field twice gives it once. Unknown
  // names are dropped without an error, and "Title" is unknown because case counts.
  const std::vector<Case> cases = {
      {"title, 状态 ,备注,nosuchfield", {"title", "status", "errorMessage"}},
      {"ID,发布平台,,", {"id", "publishPlatform"}},
      {"nosuchfield", {}},
      {"Title", {}},
      {"平台", {}},
      {"recordId", {}},
      {"", {}},
      {"publishDate,发布计划日期", {"publishDate"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSelectFields(c.text), c.want) << c.text;
}

TEST(ScheduleFields, PrintedAndPickedValues) {
  storage::ContentMatrix post;
  post.title = "新品";
  // An empty known field prints "-", an unknown one prints "". In JSON the missing date is null.
  EXPECT_EQ(GetContentMatrixFieldValue("content", post), "-");
  EXPECT_EQ(GetContentMatrixFieldValue("publishDate", post), "-");
  EXPECT_EQ(GetContentMatrixFieldValue("title", post), "新品");
  EXPECT_EQ(GetContentMatrixFieldValue("recordId", post), "");
  EXPECT_EQ(PickContentMatrixFields({"publishDate", "title"}, post).dump(), R"({"publishDate":null,"title":"新品"})");

  // A time keeps the offset the content center gave it.
  post.publish_date = storage::Time::FromCivil(2026, 4, 1, 9, 30, 0, 500000000, storage::Zone::Fixed(8 * 3600));
  post.content = "body";
  EXPECT_EQ(GetContentMatrixFieldValue("publishDate", post), "2026-04-01 09:30");
  EXPECT_EQ(GetContentMatrixFieldValue("content", post), "body");
  EXPECT_EQ(PickContentMatrixFields({"publishDate"}, post).dump(), R"({"publishDate":"2026-04-01T09:30:00.5+08:00"})");
}

}  // namespace
}  // namespace vantelo::cmd
