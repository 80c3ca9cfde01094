// Black-box runs of `stats`, the daily report, against the loopback stand-in of the gateway,
// which answers as the content center and records every request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/blackbox.h"
#include "support/fake_gateway.h"

namespace vantelo::cmd {
namespace {

using nlohmann::json;
using testing::BlackBox;
using testing::FakeGateway;

constexpr const char* kPosts = "/api/quisp/pallora/posts";

// One page of the post list as the content center answers it.
json Page(const std::vector<json>& items, int page, int page_size, int total) {
  return FakeGateway::Json(200, {{"code", 0},
                                 {"message", "ok"},
                                 {"data", {{"items", items}, {"page", page}, {"page_size", page_size}, {"total", total}}}});
}

// A query value of a recorded request ("<absent>" when not sent).
std::string Q(const json& req, const std::string& key) {
  if (!req["query"].contains(key)) return "<absent>";
  return req["query"][key][0];
}

TEST(StatsBlackBox, DailyReportInTwoZones) {
  // One published post at 16:30 UTC on 15 April: 00:30 on the 16th in Shanghai, 09:30 on the
  // 15th in Los Angeles.
  const json post = {{"id", "p1"},
                     {"title", "t"},
                     {"publish_platform", "LinkedIn"},
                     {"content_type", "图文"},
                     {"publish_date", "2026-04-15T16:30:00Z"},
                     {"status", "已发布"},
                     {"content", ""},
                     {"post_url", " https://www.linkedin.com/feed/update/1 "},
                     {"image_url", ""},
                     {"error_message", ""}};
  const json replies = Page({post}, 1, 100, 1);
  struct Case {
    const char* zone;
    int success;
    const char* end_date;
  };
  for (const auto& c : {Case{"Asia/Shanghai", 0, "2026-04-17"}, Case{"America/Los_Angeles", 1, "2026-04-17"}}) {
    FakeGateway fake;
    BlackBox box;
    box.Setenv("QUISP_GATEWAY_BASE_URL", fake.BaseURL());
    box.Setenv("TZ", c.zone);
    box.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"pat_token": "rzv_pat"}})", 0600);
    fake.Route("GET " + std::string(kPosts), {replies});
    auto r = box.Run({"stats", "--date", " 2026-04-15 ", "--settings", "/nowhere", "--dws-path", "/nowhere"});
    ASSERT_EQ(r.exit_code, 0) << c.zone << r.err;
    json out = json::parse(r.out);
    EXPECT_EQ(out["success"], true);
    EXPECT_EQ(out["data"]["posts"]["success_count"], c.success) << c.zone;
    EXPECT_EQ(out["data"]["posts"]["platform_distribution"]["linkedin"], c.success) << c.zone;
    auto reqs = fake.RequestsTo(kPosts);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(Q(reqs[0], "scheduled_start_date"), "2026-04-15") << c.zone;
    EXPECT_EQ(Q(reqs[0], "scheduled_end_date"), c.end_date) << c.zone;
  }
}

TEST(StatsBlackBox, DailyReportRefusals) {
  FakeGateway fake;
  BlackBox box;
  box.Setenv("QUISP_GATEWAY_BASE_URL", fake.BaseURL());
  box.Setenv("TZ", "Asia/Shanghai");
  box.WriteFile(BlackBox::kSettingsRel, R"({"oauth": {"pat_token": " rzv_pat "}})", 0600);
  auto bad = box.Run({"stats", "--date", "2026/04/01"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err.rfind("Error: invalid --date \"2026/04/01\": ", 0), 0u) << bad.err;
  auto extra = box.Run({"stats", "today"});
  EXPECT_EQ(extra.exit_code, 1);
  EXPECT_EQ(extra.err.rfind("Error: unknown command \"today\" for \"vantelo stats\"\n", 0), 0u) << extra.err;
  box.WriteFile(BlackBox::kSettingsRel, R"({})", 0600);
  auto no_pat = box.Run({"stats"});
  EXPECT_EQ(no_pat.exit_code, 1);
  EXPECT_EQ(no_pat.err.rfind("Error: 未配置 PAT，请先执行 vantelo auth login\n", 0), 0u) << no_pat.err;
  EXPECT_TRUE(fake.Requests().empty());
}

}  // namespace
}  // namespace vantelo::cmd
