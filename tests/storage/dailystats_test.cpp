/*
 * Checks the daily report on posts: which time windows it covers, how status texts are sorted into
 * counts, and how posts are fetched page by page. The first tests call the window and
 * classification functions directly, in the order a report needs them: resolve the windows, start
 * from the default stats, then classify into them. The fixture's tests run GetDailyStats against a
 * fake content centre and also look at the requests it received. Day limits follow the zone of the
 * report time, so tests that use the local zone set TZ first.
 */
#include "storage/dailystats.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/json.h"
#include "fakes/fake_content_center.h"
#include "storage/pallora/pallora.h"
#include "support/scoped_env.h"

namespace vantelo::storage {
namespace {

// A fixed offset keeps the expected times independent of the TZ of the machine that runs the
// tests.
const Zone kCST = Zone::Fixed(8 * 3600);

// Passing nullopt as the time makes a post without a publish date, which the backlog rules treat
// differently by status.
ContentMatrix Post(const std::string& id, const std::string& platform, const std::string& status,
                   std::optional<Time> when, const std::string& link = "", const std::string& error = "") {
  ContentMatrix m;
  m.id = id;
  m.publish_platform = platform;
  m.status = status;
  m.publish_date = when;
  m.post_link = link;
  m.error_message = error;
  return m;
}

TEST(StorageDailyStatsTest, ClassifiesThePostsOfTheDay) {
  const Time report = Time::FromCivil(2026, 4, 1, 15, 0, 0, 0, kCST);
  const StatsWindows w = ResolveStatsWindows(report);
  auto at = [](int day, int h, int m) { return Time::FromCivil(2026, 4, day, h, m, 0, 0, kCST); };
  // With an empty id the failure entry takes record_id as its account_id, and with no error
  // message its reason is the status as written, FAILED.
  ContentMatrix by_record = Post("", " Twitter ", "FAILED", at(1, 10, 0));
  by_record.record_id = "rec-9";
  // The two backlogs have different limits. Posts waiting for review count when undated (j) or any
  // days ahead (k, l), but not when dated before the report day (m), which gives 3. Scheduled
  // posts need a date inside the backlog window, so n and o count, while p, exactly on its end,
  // and the undated q do not, which gives 2.
  const std::vector<ContentMatrix> posts = {
      Post("a", "领英", " Published ", at(1, 0, 0), "  https://l/1  "),
      Post("b", "LinkedIn", "已发布", at(1, 8, 0), "https://l/1"),
      Post("c", "Twitter", "published", at(1, 9, 0), "https://t/1"),
      Post("d", "facebook", "已发布", at(2, 0, 0), "https://late"),  // next midnight: not the day
      Post("e", "Facebook", "发布失败", at(1, 10, 0)),
      Post("f", "脸书", "failed", at(1, 10, 0), "", " token expired "),
      by_record,
      Post("g", "reddit", "Cancelled", at(1, 11, 0)),
      Post("h", "reddit", "未发布", at(1, 12, 0)),
      Post("i", "reddit", "draft", at(1, 12, 0)),
      Post("j", "", "待审核", std::nullopt),
      Post("k", "", "pending_review", at(3, 12, 0)),
      Post("l", "", "review_pending", at(8, 12, 0)),
      Post("m", "", "待审核", Time::FromCivil(2026, 3, 31, 12, 0, 0, 0, kCST)),  // the day before
      Post("n", "", "scheduled", at(2, 0, 0)),
      Post("o", "", "待发布", at(2, 23, 59)),
      Post("p", "", "已排程", at(3, 0, 0)),  // past the backlog window
      Post("q", "", "scheduled", std::nullopt),
  };
  DailyStats stats = DefaultDailyStats();
  ClassifyPosts(posts, w, stats);
  // Comparing the encoded text also fixes the member order and the empty arrays. Posts a and b
  // both count for linkedin, since 领英 is taken as the same platform, and their links become one
  // after trimming. Post c raises success_count to 3 but Twitter has no entry in the distribution,
  // so the entries there add up to 2.
  EXPECT_EQ(base::EncodeJson(ToJson(stats), base::JsonForm::kCompact),
            R"({"posts":{"success_count":3,"failed_count":3,"skipped_count":2,)"
            R"("platform_distribution":{"facebook":0,"linkedin":2,"reddit":0,"youtube":0},)"
            R"("published_post_links":["https://l/1","https://t/1"]},)"
            R"("engagement":{"ai_comment_reply_count":0,"ai_direct_message_start_count":0,"ai_direct_message_round_count":0},)"
            R"("risks_and_events":{"publish_failures":[)"
            R"({"platform":"Facebook","account_id":"e","reason":"发布失败","occurred_at":"2026-04-01 10:00"},)"
            R"({"platform":"Facebook","account_id":"f","reason":"token expired","occurred_at":"2026-04-01 10:00"},)"
            R"({"platform":"Twitter","account_id":"rec-9","reason":"FAILED","occurred_at":"2026-04-01 10:00"}],)"
            R"("account_risk_warnings":[],"ai_timeout_or_degrade_events":[]},)"
            R"("backlog":{"pending_review_count":3,"scheduled_publish_task_count":2}})");
}

TEST(StorageDailyStatsTest, WindowsAreExactDaysInTheReportZone) {
  // Has to come before Zone::Local() is used, because the expected offsets are those of New York.
  testing::ScopedEnv tz("TZ", "America/New_York");
  // 2026-03-08: clocks go from 02:00 to 03:00 in New York.
  const Time report = Time::FromCivil(2026, 3, 8, 12, 0, 0, 0, Zone::Local());
  // Each limit is a fixed number of hours after local midnight, 24 for the day and 48 for the
  // backlog. This calendar day has only 23 hours, so both ends land at 01:00 instead of midnight.
  const StatsWindows w = ResolveStatsWindows(report);
  EXPECT_EQ(FormatRFC3339(w.day_start), "2026-03-08T00:00:00-05:00");
  EXPECT_EQ(FormatRFC3339(w.day_end), "2026-03-09T01:00:00-04:00");
  EXPECT_EQ(FormatRFC3339(w.backlog_end), "2026-03-10T01:00:00-04:00");

  // A fixed offset has no such shift.
  const StatsWindows fixed = ResolveStatsWindows(Time::FromCivil(2026, 3, 8, 23, 59, 0, 0, kCST));
  EXPECT_EQ(FormatRFC3339(fixed.day_start), "2026-03-08T00:00:00+08:00");
  EXPECT_EQ(FormatRFC3339(fixed.backlog_end), "2026-03-10T00:00:00+08:00");
}

TEST(StorageDailyStatsTest, ZeroReportTimeMeansToday) {
  testing::ScopedEnv tz("TZ", "Asia/Tokyo");
  auto saved = Now;
  // The current time comes from a replaceable function, which makes the zero-time case
  // predictable. It is put back straight after the call because other tests share it.
  Now = [] { return Time::FromCivil(2026, 7, 1, 23, 30, 0, 0, Zone::Local()); };
  const StatsWindows w = ResolveStatsWindows(Time());
  Now = saved;
  EXPECT_EQ(FormatRFC3339(w.day_start), "2026-07-01T00:00:00+09:00");
}

class StorageDailyStatsCenterTest : public ::testing::Test {
 protected:
  // Each call builds a new storage, but all of them talk to the one fake, which holds the posts
  // and the request log.
  std::unique_ptr<pallora::Storage> Store() {
    auto s = std::make_unique<pallora::Storage>(httpclient::New(fake.BaseURL(), "", 10, 1), "pat");
    // The replacement wait returns at once, so code that pauses between calls costs the tests no
    // time.
    s->SetWait([](const base::Context&, std::chrono::milliseconds) { return true; });
    return s;
  }
  testing::FakeContentCenter fake;
  base::Context ctx = base::Context::Background();
};

TEST_F(StorageDailyStatsCenterTest, AsksForThreeDaysInPagesOfAHundred) {
  testing::ScopedEnv tz("TZ", "America/New_York");
  // 150 posts need two pages of 100. The links repeat every three posts, so the link list shrinks
  // to 3 while the success count stays at 150.
  for (int i = 0; i < 150; ++i) {
    fake.AddPost({{"publish_platform", "LinkedIn"},
                  {"status", "已发布"},
                  {"publish_date", "2026-03-08T10:00:00-04:00"},
                  {"post_url", "https://l/" + std::to_string(i % 3)}});
  }
  // Published after 01:00 of the next calendar day: outside the 24 hours of the report day.
  fake.AddPost({{"publish_platform", "LinkedIn"}, {"status", "已发布"}, {"publish_date", "2026-03-09T01:30:00-04:00"}});
  // The same moment as the post above, but a scheduled one counts: 01:30 on the 9th is past the
  // day's end and still before the backlog's end at 01:00 on the 10th.
  fake.AddPost({{"status", "scheduled"}, {"publish_date", "2026-03-09T01:30:00-04:00"}});
  // One minute before the report day starts, so it must not count.
  fake.AddPost({{"status", "已发布"}, {"publish_date", "2026-03-07T23:59:00-05:00"}});

  auto stats = Store()->GetDailyStats(ctx, Time::FromCivil(2026, 3, 8, 9, 0, 0, 0, Zone::Local()));
  ASSERT_TRUE(stats.ok()) << stats.error()->message();
  EXPECT_EQ(stats->posts.success_count, 150);
  EXPECT_EQ(stats->posts.platform_distribution["linkedin"], 150);
  EXPECT_EQ(stats->posts.published_post_links, (std::vector<std::string>{"https://l/0", "https://l/1", "https://l/2"}));
  EXPECT_EQ(stats->backlog.scheduled_publish_task_count, 1);
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The query can only name whole dates, so it asks for each calendar day the windows touch, the
  // 8th to the 10th. The exact limits are applied to the posts afterwards.
  EXPECT_EQ(reqs[0].raw_query, "page=1&page_size=100&scheduled_end_date=2026-03-10&scheduled_start_date=2026-03-08");
  EXPECT_EQ(reqs[1].raw_query, "page=2&page_size=100&scheduled_end_date=2026-03-10&scheduled_start_date=2026-03-08");
}

TEST_F(StorageDailyStatsCenterTest, PagingStopsOnABrokenServer) {
  for (int i = 0; i < 5; ++i) fake.AddPost({{"status", "已发布"}, {"publish_date", "2026-04-01T10:00:00+08:00"}});
  const Time report = Time::FromCivil(2026, 4, 1, 9, 0, 0, 0, kCST);

  // Ignores the page number and claims there is always more: stops when a page brings nothing new.
  fake.IgnorePage(true);
  // The second page returns the same five posts, so nothing is new and paging ends after two
  // requests. The count of 5 shows that repeats are not added again.
  fake.ReportTotal(1000000);
  auto stats = Store()->GetDailyStats(ctx, report);
  ASSERT_TRUE(stats.ok()) << stats.error()->message();
  EXPECT_EQ(stats->posts.success_count, 5);
  EXPECT_EQ(fake.Requests().size(), 2u);

  // Pages that repeat the same cursor: stops at the repeat.
  fake.ClearRequests();
  fake.IgnorePage(false);
  fake.ReportTotal(-1);
  const std::string path = testing::FakeContentCenter::kPostsPath;
  // Each reply carries a different id, so the stop for a page without new posts cannot apply here,
  // and only the repeated page number can end the loop.
  auto page = [](const std::string& id, int n) {
    return R"({"code":0,"data":{"items":[{"id":")" + id + R"(","status":"已发布","publish_date":"2026-04-01T10:00:00+08:00"}],"total":99,"page":)" +
           std::to_string(n) + R"(,"page_size":1}})";
  };
  fake.Queue("GET " + path, {{200, page("x", 1)}, {200, page("y", 1)}, {200, page("z", 1)}});
  stats = Store()->GetDailyStats(ctx, report);
  ASSERT_TRUE(stats.ok());
  // The post y is still counted, because the items of the repeating page are taken before paging
  // stops. The third reply is never asked for.
  EXPECT_EQ(stats->posts.success_count, 2);
  EXPECT_EQ(fake.Requests().size(), 2u);
}

TEST_F(StorageDailyStatsCenterTest, APageFailureEndsTheReport) {
  // The HTTP status is 200 and only the code in the body reports the failure, which must end the
  // report instead of yielding partial figures.
  fake.Queue("GET " + std::string(testing::FakeContentCenter::kPostsPath), {{200, R"({"code":3,"message":"no"})"}});
  auto stats = Store()->GetDailyStats(ctx, Time::FromUnix(1700000000));
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error()->message(), "查询日报帖子失败: 业务错误(code=3): no");
}

TEST_F(StorageDailyStatsCenterTest, AnEmptyPlanGivesTheDefaultReport) {
  auto stats = Store()->GetDailyStats(ctx, Time::FromUnix(1700000000));
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(base::EncodeJson(ToJson(*stats), base::JsonForm::kCompact),
            base::EncodeJson(ToJson(DefaultDailyStats()), base::JsonForm::kCompact));
}

}  // namespace
}  // namespace vantelo::storage
