// The debug record of each request: method, host, path, status and time, and nothing that may be
// a secret (the token, the query, user info in the address, the body).
#include <gtest/gtest.h>

#include "base/log.h"
#include "httpclient/client.h"
#include "httpclient/transport.h"
#include "support/captured_log.h"
#include "support/fake_gateway.h"

namespace vantelo::httpclient {
namespace {

using testing::CapturedLog;
using testing::FakeGateway;

TEST(TransportDebugTest, EachRequestOfAChainWithoutItsSecrets) {
  FakeGateway fake;
  fake.Route("/start/7", {FakeGateway::Redirect(302, "/landing?code=c_secret")});
  fake.Route("/landing", {FakeGateway::Text(200, "here")});
  const std::string host = "127.0.0.1:" + std::to_string(fake.port());
  std::vector<std::string> lines;
  {
    CapturedLog log(base::log::Level::kDebug);
    auto r = New(fake.BaseURL(), "rzv_token_secret", 30, 0)
                 .Post(base::Context::Background(), "/start/7",
                       {.headers = {{"X-Api-Key", "k_secret"}}, .query = {{"access_token", "q_secret"}},
                        .body = "{\"password\":\"b_secret\"}"});
    ASSERT_TRUE(r.ok()) << r.error()->message();
    // User info in the address is not part of the host.
    Request with_user;
    with_user.url = "http://user:u_secret@" + host + "/landing?x=q_secret#frag_secret";
    ASSERT_TRUE(Send(base::Context::Background(), with_user).ok());
    lines = log.Lines();
  }
  ASSERT_EQ(lines.size(), 3u);
  const std::string want[] = {
      " level=DEBUG msg=\"http request\" method=POST host=" + host + " path=/start/7 status=302 duration=",
      " level=DEBUG msg=\"http request\" method=GET host=" + host + " path=/landing status=200 duration=",
      " level=DEBUG msg=\"http request\" method=GET host=" + host + " path=/landing status=200 duration=",
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(want[i]), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].back(), 's') << lines[i];  // "...ms"
    EXPECT_EQ(lines[i].find("secret"), std::string::npos) << lines[i];
  }
}

TEST(TransportDebugTest, AFailedRequestSaysHowAndNothingBelowDebug) {
  // A port nobody listens on: the fake's, once it is gone.
  int port = 0;
  {
    FakeGateway gone;
    port = gone.port();
  }
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/x?token=q_secret";
  {
    CapturedLog log(base::log::Level::kInfo);
    EXPECT_FALSE(Send(base::Context::Background(), req).ok());
    EXPECT_TRUE(log.Lines().empty());
  }
  CapturedLog log(base::log::Level::kDebug);
  EXPECT_FALSE(Send(base::Context::Background(), req).ok());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" method=GET host=127.0.0.1:" + std::to_string(port) + " path=/x status=not_sent duration="),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("secret"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vantelo::httpclient
