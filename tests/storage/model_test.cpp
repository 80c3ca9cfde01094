/*
 * Checks the storage model on its own, with no backend: its JSON form, its RFC 3339 times, its
 * query options, its column name tables and its start of day. The tests share no state. Where
 * other programs may depend on the exact text, the whole encoded string is compared, so a
 * reordered or renamed field fails as well as a wrong value.
 */
#include "storage/model.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/scoped_env.h"

namespace vantelo::storage {
namespace {

TEST(StorageModelTest, ContentMatrixJsonKeepsFieldOrderAndNullDate) {
  ContentMatrix m;
  m.id = "p1";
  m.title = "<b>&";
  const std::string want =
      R"({"id":"p1","recordId":"","publishPlatform":"","contentType":"","targetAudience":"","publishDate":null,)"
      R"("status":"","content":"","postLink":"","imageLink":"","writingIdea":"","title":"\u003cb\u003e\u0026",)"
      R"("publishRegion":"","publishLang":"","errorMessage":"","hotTopic":"","keywords":""})";
  EXPECT_EQ(base::EncodeJson(ToJson(m), base::JsonForm::kCompact), want);
}

TEST(StorageModelTest, TimesCarryTheirOwnOffsetAndFractionOnlyWhenNotZero) {
  struct Case {
    Time t;
    const char* want;
  };
  // Zone::Fixed takes seconds east of UTC: -5 * 3600 - 1800 is -19800, printed as -05:30. The
  // fraction is given in nanoseconds and loses its trailing zeros, so 500000000 becomes .5.
  const Case cases[] = {
      {Time::FromCivil(2025, 3, 7, 9, 30, 0, 0, Zone::Fixed(8 * 3600)), "2025-03-07T09:30:00+08:00"},
      {Time::FromCivil(2025, 3, 7, 1, 30, 0, 0, Zone::UTC()), "2025-03-07T01:30:00Z"},
      {Time::FromCivil(2025, 3, 7, 1, 30, 0, 500000000, Zone::Fixed(-5 * 3600 - 1800)), "2025-03-07T01:30:00.5-05:30"},
      {Time::FromCivil(2025, 3, 7, 1, 30, 0, 123456789, Zone::UTC()), "2025-03-07T01:30:00.123456789Z"},
  };
  for (const auto& c : cases) {
    ContentMatrix m;
    m.publish_date = c.t;
    EXPECT_EQ(ToJson(m)["publishDate"], c.want);
  }
}

TEST(StorageModelTest, RFC3339ReadsBackWithItsOffset) {
  struct Case {
    const char* text;
    bool ok;
    const char* back;
  };
  // The refused rows each break one rule: a day that does not exist, a space instead of T, no
  // offset, an offset without a colon, no text. The fraction .250 comes back as .25, so reading
  // and writing keeps the instant but not always the spelling.
  const Case cases[] = {
      {"2025-03-07T09:30:00+08:00", true, "2025-03-07T09:30:00+08:00"},
      {"2025-03-07T09:30:00.250Z", true, "2025-03-07T09:30:00.25Z"},
      {"2024-02-29T23:59:59-01:00", true, "2024-02-29T23:59:59-01:00"},
      {"2025-02-29T00:00:00Z", false, ""},
      {"2025-03-07 09:30:00Z", false, ""},
      {"2025-03-07T09:30:00", false, ""},
      {"2025-03-07T09:30:00+0800", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    // Stops the test on a mismatch, so the result below is dereferenced only when it holds a time.
    ASSERT_EQ(t.ok(), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(FormatRFC3339Nano(*t), c.back);
  }
  EXPECT_EQ(ParseRFC3339("x").error()->message(), "parsing time \"x\": cannot parse as RFC 3339");
}

TEST(StorageModelTest, DefaultDailyStatsHasFourPlatformsAndEmptyArrays) {
  // The four platforms are present with zero and the lists are [] rather than null, so a reader
  // needs no check for absent entries.
  const std::string want =
      R"({"posts":{"success_count":0,"failed_count":0,"skipped_count":0,)"
      R"("platform_distribution":{"facebook":0,"linkedin":0,"reddit":0,"youtube":0},"published_post_links":[]},)"
      R"("engagement":{"ai_comment_reply_count":0,"ai_direct_message_start_count":0,"ai_direct_message_round_count":0},)"
      R"("risks_and_events":{"publish_failures":[],"account_risk_warnings":[],"ai_timeout_or_degrade_events":[]},)"
      R"("backlog":{"pending_review_count":0,"scheduled_publish_task_count":0}})";
  EXPECT_EQ(base::EncodeJson(ToJson(DefaultDailyStats()), base::JsonForm::kCompact), want);
}

TEST(StorageModelTest, QueryOptionsApplyInOrderAndKeepTheirOwnCopies) {
  // Options run from left to right and the last one wins: 5, then 50, leaves 50.
  EXPECT_EQ(ApplyQueryOptions({WithLimit(5), WithLimit(50)}).limit, 50);
  QueryParams none = ApplyQueryOptions({});
  EXPECT_EQ(none.limit, 0);
  EXPECT_EQ(none.cursor, "");
  EXPECT_FALSE(none.start_date);
  EXPECT_FALSE(none.end_date);

  Time start = Time::FromUnix(1000);
  Time end = Time::FromUnix(2000);
  QueryOption opt = WithDateRange(start, end);
  // Changing the variables after the option was made must not reach it. An option that held
  // references would give 5 and 6 here instead of 1000 and 2000.
  start = Time::FromUnix(5);
  end = Time::FromUnix(6);
  QueryParams p = ApplyQueryOptions({opt, WithCursor("page:2")});
  EXPECT_EQ(p.start_date->Unix(), 1000);
  EXPECT_EQ(p.end_date->Unix(), 2000);
  EXPECT_EQ(p.cursor, "page:2");
}

TEST(StorageModelTest, ColumnTables) {
  // The model's JSON has 17 fields; recordId is the one without a column, which leaves 16. A new
  // column must be added to both the map and the key list.
  EXPECT_EQ(ContentMatrixFieldNameMap().size(), 16u);
  EXPECT_EQ(ContentMatrixFieldNameMap().count("recordId"), 0u);
  // Keys are case-sensitive: postID exists, postId does not.
  EXPECT_EQ(CommentReplyRecordFieldNames().at("postID"), "发帖ID");
  EXPECT_EQ(CommentReplyRecordFieldNames().count("postId"), 0u);
  EXPECT_EQ(PrivateMessageReplyRecordFieldNames().size(), 6u);
  EXPECT_EQ(ContentMatrixKeys().size(), 16u);
  for (const auto& key : ContentMatrixKeys()) EXPECT_EQ(ContentMatrixFieldNameMap().count(key), 1u) << key;
}

TEST(StorageModelTest, StartOfDayFollowsTheLocalZoneAcrossDaylightSaving) {
  testing::ScopedEnv tz("TZ", "America/New_York");
  // 2025-03-09 is the spring-forward day in New York (02:00 -> 03:00).
  Time noon = Time::FromCivil(2025, 3, 9, 12, 0, 0, 0, Zone::Local());
  // Midnight still has the offset -05:00 though noon has -04:00, so the offset must be worked out
  // for midnight itself. This day lasts 23 hours: 24 hours after its start is 01:00 on the next
  // day, not midnight.
  Time start = StartOfDay(noon);
  EXPECT_EQ(FormatRFC3339(start), "2025-03-09T00:00:00-05:00");
  EXPECT_EQ(FormatRFC3339(noon), "2025-03-09T12:00:00-04:00");
  EXPECT_EQ(FormatRFC3339(start.Add(std::chrono::hours(24))), "2025-03-10T01:00:00-04:00");
}

}  // namespace
}  // namespace vantelo::storage
