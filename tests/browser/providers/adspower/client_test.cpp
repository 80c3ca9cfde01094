/*
 * Drives the AdsPower client over loopback HTTP: a test scripts the fake's replies, calls Start,
 * Stop or Active, and compares the endpoint or error text that comes back. The first test looks
 * the other way, at the requests the fake recorded. A reply must be set before the call it
 * answers, and setting the same path again replaces it. IsActive is also fed JSON directly, with
 * no server.
 */
#include "browser/providers/adspower/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_adspower.h"

namespace vantelo::browser::providers::adspower {
namespace {

std::string Text(const base::Err& err) { return err ? err->message() : "<none>"; }

TEST(AdsPowerClientTest, RequestsCarryBasePathQueryAndUserID) {
  testing::FakeAdsPower fake;
  fake.SetEndpoint("ws://127.0.0.1:4444/devtools/browser/abc");
  // The base ends in two slashes and has a query of its own: the slashes must go before
  // /browser/start is appended, and token=t1 must join the call's parameters.
  const std::string base = "http://127.0.0.1:" + std::to_string(fake.port()) + "/custom/api//?token=t1";
  auto client = NewClient(base);
  auto endpoint = client->Start(base::Context::Background(), "u-1");
  ASSERT_TRUE(endpoint.ok()) << Text(endpoint.error());
  EXPECT_EQ(*endpoint, "ws://127.0.0.1:4444/devtools/browser/abc");
  EXPECT_EQ(client->Stop(base::Context::Background(), "u-1"), nullptr);
  // A blank user id sends no user_id at all (the request is what counts here, not the answer).
  (void)client->Stop(base::Context::Background(), "  ");
  // Whole strings are compared, so parameter order matters too: sorted by name, as in ip_tab,
  // open_tabs, token, user_id.
  EXPECT_EQ(fake.Requests(), (std::vector<std::string>{
                                 "/custom/api/browser/start?ip_tab=1&open_tabs=1&token=t1&user_id=u-1",
                                 "/custom/api/browser/stop?token=t1&user_id=u-1",
                                 "/custom/api/browser/stop?token=t1",
                             }));
}

TEST(AdsPowerClientTest, ReplyEnvelopeRules) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* start;  // endpoint or error text
    const char* stop;   // "<none>" or error text
  };
  const Case cases[] = {
      {"text code, no data", 200, R"({"code":"0"})", "AdsPower 启动后未返回可用的 cdp endpoint", "<none>"},
      {"ws object: blank puppeteer, cdp set", 200,
       R"({"code":0,"data":{"ws":{"puppeteer":"  ","cdp":"  ws://h:1/x  "}}})", "ws://h:1/x", "<none>"},
      {"first list wins over ws", 200, R"({"code":0,"data":{"debuggerAddress":"127.0.0.1:9","ws":"ws://w"}})",
       "127.0.0.1:9", "<none>"},
      {"non-text values never count", 200, R"({"code":0,"data":{"cdp_endpoint":5,"ws":{"cdp":7}}})",
       "AdsPower 启动后未返回可用的 cdp endpoint", "<none>"},
      {"error code with msg", 200, R"({"code":-1,"msg":"  profile busy "})", "  profile busy ", "  profile busy "},
      {"error code, blank msg", 200, R"({"code":-1,"msg":" "})", "AdsPower API 请求失败", "AdsPower API 请求失败"},
      {"missing code", 200, R"({"msg":""})", "AdsPower API 请求失败", "AdsPower API 请求失败"},
      {"status 500, success envelope", 500, R"({"code":0,"data":{"ws_endpoint":"ws://e"}})", "ws://e", "<none>"},
  };
  for (const auto& c : cases) {
    testing::FakeAdsPower fake;
    fake.Reply("/browser/start", c.status, c.body);
    // Stop gets the same body but needs no data, so a success reply without an endpoint fails only
    // Start.
    fake.Reply("/browser/stop", c.status, c.body);
    auto client = NewClient(fake.BaseURL());
    auto start = client->Start(base::Context::Background(), "u");
    EXPECT_EQ(start.ok() ? *start : Text(start.error()), c.start) << c.name;
    EXPECT_EQ(Text(client->Stop(base::Context::Background(), "u")), c.stop) << c.name;
  }
}

TEST(AdsPowerClientTest, TransportAndFormatFailures) {
  testing::FakeAdsPower fake;
  fake.Reply("/browser/start", 200, "not json");
  auto bad = NewClient(fake.BaseURL())->Start(base::Context::Background(), "u");
  ASSERT_FALSE(bad.ok());
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // detail after it free.
  EXPECT_EQ(Text(bad.error()).rfind("AdsPower 返回数据格式错误: ", 0), 0u) << Text(bad.error());

  fake.Reply("/browser/start", 200, "[1]");
  bad = NewClient(fake.BaseURL())->Start(base::Context::Background(), "u");
  EXPECT_EQ(Text(bad.error()).rfind("AdsPower 返回数据格式错误: ", 0), 0u) << Text(bad.error());

  auto refused = NewClient("http://127.0.0.1:1/api/v1")->Start(base::Context::Background(), "u");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(Text(refused.error()).rfind("AdsPower 请求失败: ", 0), 0u) << Text(refused.error());

  // NewClient still hands back a client for a bad address; the error surfaces on the call.
  auto invalid = NewClient("::not a url::")->Stop(base::Context::Background(), "u");
  EXPECT_EQ(Text(invalid).rfind("AdsPower API 地址无效: ", 0), 0u) << Text(invalid);
}

TEST(AdsPowerClientTest, ActiveReadsEndpointOrStatus) {
  testing::FakeAdsPower fake;
  auto client = NewClient(fake.BaseURL());
  // Inactive is not an error: the result is ok with an empty endpoint, so callers must check for
  // "" too.
  fake.Reply("/browser/active", 200, R"({"code":0,"data":{"status":"Inactive"}})");
  auto a = client->Active(base::Context::Background(), "u");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, "");
  fake.Reply("/browser/active", 200, R"({"code":0,"data":{"status":" Running "}})");
  a = client->Active(base::Context::Background(), "u");
  EXPECT_EQ(Text(a.error()), "AdsPower profile 已是 Active，但未返回可用的 cdp endpoint");
  fake.Reply("/browser/active", 200, R"({"code":0,"data":{"status":1,"ws":{"puppeteer":"ws://p"}}})");
  a = client->Active(base::Context::Background(), "u");
  EXPECT_EQ(a.ok() ? *a : "", "ws://p");
}

TEST(AdsPowerClientTest, IsActiveValues) {
  using nlohmann::json;
  // Booleans count as they are, 1 counts but 2 does not, text ignores case, and a missing status
  // means inactive.
  EXPECT_TRUE(IsActive(json{{"status", true}}));
  EXPECT_FALSE(IsActive(json{{"status", false}}));
  EXPECT_TRUE(IsActive(json{{"status", 1}}));
  EXPECT_FALSE(IsActive(json{{"status", 2}}));
  EXPECT_TRUE(IsActive(json{{"status", "OPENED"}}));
  EXPECT_FALSE(IsActive(json{{"status", "closed"}}));
  EXPECT_FALSE(IsActive(json::object()));
}

}  // namespace
}  // namespace vantelo::browser::providers::adspower
