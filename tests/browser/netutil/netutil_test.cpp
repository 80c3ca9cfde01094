/*
 * Checks which addresses skip the proxy and how the probes' HTTP client reports success and
 * failure. The first tests pass hosts and URLs straight to the proxy rules. The later ones send
 * requests from NewHTTPClient to loopback peers: a fake service, a refused port, a flooding server
 * and a slow one. Failures are told apart by tag or kind and also by message text, so a change of
 * wording breaks these tests too.
 */
#include "browser/netutil/netutil.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "base/context_error.h"
#include "fakes/fake_adspower.h"
#include "fakes/flood_server.h"
#include "httpclient/transport.h"
#include "support/scoped_env.h"

namespace vantelo::browser::netutil {
namespace {

using namespace std::chrono_literals;

TEST(ShouldBypassProxyTest, LocalHostsBypass) {
  struct Case {
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"localhost", true},      {" LocalHost ", true},   {"printer.local", true}, {"LOCAL.ADSPOWER.NET", true},
      {"127.0.0.1", true},      {"127.255.3.4", true},   {"::1", true},           {"", false},
      {"10.0.0.1", false},      {"192.168.1.2", false},  {"128.0.0.1", false},    {"example.com", false},
      {"notlocal", false},      {"localhost.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ShouldBypassProxy(c.host), c.want) << c.host;
}

class ProxyEnvTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so this member is constructed before the body sets
  // its own variables and destroyed after it.
  vantelo::testing::ScopedUnsetEnv env_{vantelo::testing::kProxyVariables};
};

TEST_F(ProxyEnvTest, EnvironmentRuleWithLocalBypass) {
  ::setenv("HTTPS_PROXY", "proxy.corp:3128", 1);
  ::setenv("http_proxy", "http://plain.corp:8080", 1);
  ::setenv("NO_PROXY", "internal.corp,.skip.me,10.1.0.0/16", 1);
  EXPECT_EQ(ProxyFromEnvironmentWithLocalBypass("https://api.example.com/x"), "http://proxy.corp:3128");
  EXPECT_EQ(ProxyFromEnvironmentWithLocalBypass("http://api.example.com/x"), "http://plain.corp:8080");
  EXPECT_EQ(ProxyFromEnvironmentWithLocalBypass("https://internal.corp/"), "");
  EXPECT_EQ(ProxyFromEnvironmentWithLocalBypass("https://a.skip.me/"), "");
  EXPECT_EQ(ProxyFromEnvironmentWithLocalBypass("http://10.1.2.3/"), "");
  // Ours: local names, loopback and the AdsPower host never go through the proxy.
  EXPECT_EQ(ProxyFromEnvironmentWithLocalBypass("http://local.adspower.net:50325/api/v1"), "");
  EXPECT_EQ(ProxyFromEnvironmentWithLocalBypass("http://box.local/"), "");
  // The brackets and the port have to come off before the host can be recognised as ::1.
  EXPECT_EQ(ProxyFromEnvironmentWithLocalBypass("http://[::1]:9222/json/version"), "");
  EXPECT_EQ(ProxyFromEnvironmentWithLocalBypass("http://127.0.0.1:9222/json/version"), "");
  EXPECT_EQ(ProxyFromEnvironmentWithLocalBypass(""), "");
  // The environment's own rule keeps its view of .local names.
  EXPECT_EQ(ProxyFromEnvironment("http://box.local/"), "http://plain.corp:8080");
}

// Both spellings name a proxy on port 1, where no listener is expected, so a request sent through
// it would fail. Status 200 therefore shows that the client connected directly.
TEST_F(ProxyEnvTest, LoopbackRequestsGoDirectEvenWithADeadProxy) {
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  testing::FakeAdsPower fake;
  auto client = NewHTTPClient(2s);
  auto resp = client->Get(base::Context::Background(), fake.BaseURL() + "/browser/stop?user_id=u");
  ASSERT_TRUE(resp.ok()) << resp.error()->message();
  EXPECT_EQ(resp->Status, 200);
  EXPECT_NE(resp->Body.find("success"), std::string::npos);
}

TEST(HTTPClientTest, RefusedConnectionIsATransportErrorAndAnEndedContextIsItsOwn) {
  auto client = NewHTTPClient(500ms);
  auto refused = client->Get(base::Context::Background(), "http://127.0.0.1:1/json/version");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::HasTag(refused.error(), kTransportTag));
  // Only the prefix is compared, as the reason after it comes from the system.
  EXPECT_EQ(refused.error()->message().rfind("Get \"http://127.0.0.1:1/json/version\": ", 0), 0u);

  auto cancelled = base::Context::Background().WithCancel();
  cancelled.Cancel();
  // This port would refuse as well, so the cancellation has to win over the connection error.
  auto got = client->Get(cancelled, "http://127.0.0.1:1/");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::IsCanceled(got.error()));
}

// The probes share the HTTP layer's cap on a reply: a peer that sends without end, or declares more
// than the cap, is cut off with a transport error instead of filling the memory.
TEST(HTTPClientTest, ReplyAboveTheCapIsATransportError) {
  for (size_t declared : {size_t{0}, httpclient::kMaxReplyBytes + 1}) {
    SCOPED_TRACE(declared);
    vantelo::testing::FloodServer peer(declared);
    // The limit is long so that the size cap, not the timer, ends the call.
    auto client = NewHTTPClient(60s);
    auto got = client->Get(base::Context::Background(), peer.BaseURL() + "/json/version");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::HasTag(got.error(), kTransportTag));
    EXPECT_EQ(got.error()->message(),
              "Get \"" + peer.BaseURL() + "/json/version\": reply body exceeds the limit of 64 MiB");
    // The peer may have pushed some data into socket buffers before it notices the close, hence 8
    // MiB of slack: less than 72 MiB in all.
    EXPECT_LT(peer.bytes_sent(), httpclient::kMaxReplyBytes + (8u << 20));
  }
}

// The client's own limit keeps its wording, so the local Chrome probe reads as before.
TEST(HTTPClientTest, OwnTimeLimitIsADeadline) {
  httplib::Server slow;
  slow.Get("/json/version", [](const httplib::Request&, httplib::Response& res) {
    // Five times the client's 200 ms, so the limit runs out before any header is sent.
    std::this_thread::sleep_for(1s);
    res.set_content("{}", "application/json");
  });
  const int port = slow.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { slow.listen_after_bind(); });
  while (!slow.is_running()) std::this_thread::sleep_for(1ms);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/json/version";
  auto got = NewHTTPClient(200ms)->Get(base::Context::Background(), url);
  // Stop and join come before the assertions: a failing ASSERT returns at once, and destroying a
  // thread that is still joinable ends the whole process.
  slow.stop();
  serving.join();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::IsDeadlineExceeded(got.error()));
  EXPECT_EQ(got.error()->message(),
            "Get \"" + url + "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
}

}  // namespace
}  // namespace vantelo::browser::netutil
