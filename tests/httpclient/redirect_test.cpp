// Redirects and header lines: what each hop carries, and what never leaves the program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "httpclient/client.h"
#include "httpclient/transport.h"
#include "support/fake_gateway.h"

namespace vantelo::httpclient {
namespace {

using testing::FakeGateway;

base::Context Bg() { return base::Context::Background(); }

// Sets http_proxy for one scope: a request that leaves for another machine would reach it.
class ProxyEnv {
 public:
  // The variable belongs to the whole process, and an existing value is overwritten.
  explicit ProxyEnv(const std::string& url) { ::setenv("http_proxy", url.c_str(), 1); }
  // Removes the variable rather than bringing back an earlier value, so two of these must not be
  // nested. It also runs when a failed ASSERT leaves the test early.
  ~ProxyEnv() { ::unsetenv("http_proxy"); }
};

TEST(RedirectTest, EachHopCarriesWhatItMay) {
  struct Case {
    std::string name;
    int status;
    std::string to;          // relative: the same stand-in; "other": the same port as "localhost"
    std::string method;      // the second request's
    std::string body;        // the second request's
    bool authorization;      // the second request carries the token
  };
  // 307 and 308 repeat the request as it was, while 301, 302 and 303 turn the POST into a GET
  // without a body. Whether the token goes along depends on the host alone, not on the status.
  const Case cases[] = {
      {"307 keeps method, body and token on the same address", 307, "/landing", "POST", "{\"a\":1}", true},
      {"308 the same", 308, "/landing", "POST", "{\"a\":1}", true},
      {"302 continues as GET without body", 302, "/landing", "GET", "", true},
      {"303 continues as GET without body", 303, "/landing", "GET", "", true},
      {"301 continues as GET without body", 301, "/landing", "GET", "", true},
      {"another host never sees the token", 307, "other", "POST", "{\"a\":1}", false},
      {"nor on a 302", 302, "other", "GET", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGateway fake;
    // "localhost" reaches the same fake by another name, so both hops end up in one record while
    // the client sees a change of host.
    const std::string to = c.to == "other" ? "http://localhost:" + std::to_string(fake.port()) + "/landing" : c.to;
    fake.Route("/start", {FakeGateway::Redirect(c.status, to)});
    fake.Route("/landing", {FakeGateway::Text(200, "here")});
    auto r = New(fake.BaseURL(), "rzv_secret", 30, 0).Post(Bg(), "/start", {.body = "{\"a\":1}"});
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(*r, "here");
    auto landed = fake.RequestsTo("/landing");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0]["method"], c.method);
    EXPECT_EQ(landed[0]["body"], c.body);
    EXPECT_EQ(landed[0]["headers"].contains("authorization"), c.authorization);
    // The value is compared only where the header is expected; the line above has already checked
    // that it is absent elsewhere.
    if (c.authorization) EXPECT_EQ(landed[0]["headers"]["authorization"], "Bearer rzv_secret");
  }
}

TEST(RedirectTest, A307ToPlainHttpOffLoopbackFailsBeforeASecondRequest) {
  FakeGateway fake;
  // Stands at the way out: a request for gateway.example.com would go through this proxy and show
  // up in its record, so an empty record proves that no second hop was sent.
  FakeGateway proxy;
  proxy.Route("/landing", {FakeGateway::Text(200, "leaked")});
  // Declared after the proxy and so destroyed before it: the variable never points to a server
  // that is gone.
  ProxyEnv env(proxy.BaseURL());
  // These two statuses would send the body again, which is why the hop is refused and not merely
  // stripped of its token.
  for (int status : {307, 308}) {
    fake.Route("/start", {FakeGateway::Redirect(status, "http://gateway.example.com/landing")});
    auto r = New(fake.BaseURL(), "rzv_secret", 30, 0).Post(Bg(), "/start", {.body = "{\"a\":1}"});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::HasTag(r.error(), "insecure_redirect")) << r.error()->message();
    // The error names the first address as the request and the refused one as the target, so a
    // reader can tell which hop failed.
    EXPECT_EQ(r.error()->message(), "after 0 retries: Post \"" + fake.BaseURL() + "/start\": refusing to follow redirect " +
                                        std::to_string(status) +
                                        " to http://gateway.example.com/landing: the request's body and credentials "
                                        "may not travel over plain http");
  }
  // One request for each of the two statuses; with no retries, neither is repeated.
  EXPECT_EQ(fake.RequestsTo("/start").size(), 2u);
  EXPECT_TRUE(proxy.Requests().empty()) << nlohmann::json(proxy.Requests()).dump();

  // A 302 there goes on as a bare GET: no body, no token.
  fake.Route("/start", {FakeGateway::Redirect(302, "http://gateway.example.com/landing")});
  auto r = New(fake.BaseURL(), "rzv_secret", 30, 0).Post(Bg(), "/start", {.body = "{\"a\":1}"});
  ASSERT_TRUE(r.ok()) << r.error()->message();
  // The text is just the proxy's scripted reply; getting it shows that the GET was allowed to
  // leave.
  EXPECT_EQ(*r, "leaked");
  auto seen = proxy.Requests();
  // Still the first entry in the record, since the refused hops above added none.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["target"], "http://gateway.example.com/landing");
  EXPECT_EQ(seen[0]["body"], "");
  EXPECT_FALSE(seen[0]["headers"].contains("authorization"));
}

TEST(RedirectTest, NoHeaderLineHoldsAControlCharacter) {
  FakeGateway fake;
  fake.Route("/api", {FakeGateway::Text(200, "ok")});
  struct Case {
    std::string token;
    std::map<std::string, std::string> headers;
  };
  // The rows put the bad character in the token, in a header's value and in its name. The token
  // with a NUL is built with its length, 7, because a plain literal would end at the NUL after
  // five characters. A colon is no control character, but it would end the name early, so it is
  // refused too.
  const Case cases[] = {
      {"rzv_a\r\nX-Injected: 1", {}},
      {"rzv_a\nX-Injected: 1", {}},
      {std::string("rzv_a\0b", 7), {}},
      {"", {{"Authorization", "Bearer rzv_a\rX-Injected: 1"}}},
      {"", {{"X-Trace", "a\nb"}}},
      {"", {{"X-Bad\r\nName", "v"}}},
      {"", {{"X:Colon", "v"}}},
  };
  for (const auto& c : cases) {
    auto r = New(fake.BaseURL(), c.token, 30, 1).Get(Bg(), "/api", {.headers = c.headers});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::HasTag(r.error(), "invalid_header")) << r.error()->message();
    EXPECT_EQ(r.error()->message().find("X-Injected"), std::string::npos) << "the value is never echoed";
  }
  // The refusal comes before anything is sent: the fake saw no request from any of the rows.
  EXPECT_TRUE(fake.Requests().empty());
  // A tab inside a value is allowed by HTTP and passes.
  ASSERT_TRUE(New(fake.BaseURL(), "", 30, 0).Get(Bg(), "/api", {.headers = {{"X-Trace", "a\tb"}}}).ok());
}

}  // namespace
}  // namespace vantelo::httpclient
