/*
 * Runs the HTTP client against local fake servers and checks both what the caller gets back and
 * what went over the wire. A test scripts its routes, builds a client with New, makes the call,
 * then compares the result with the requests the fake recorded. The last argument of New is the
 * number of retries, so a call that keeps failing sends one request more than that. WithWait and
 * WithClock replace the pause between tries, which lets a test count, skip or cancel it. The final
 * test checks the address rule for secrets without any request.
 */
#include "httpclient/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "fakes/flood_server.h"
#include "httpclient/transport.h"
#include "httpclient/url.h"
#include "support/fake_gateway.h"
#include "support/wait_until.h"

namespace vantelo::httpclient {
namespace {

using testing::FakeGateway;
using namespace std::chrono_literals;

base::Context Bg() { return base::Context::Background(); }

TEST(ClientTest, FailedReplyIsTriedTwiceHalfASecondApart) {
  FakeGateway fake;
  // One reply in the list serves every request here: the last entry of a route's list repeats once
  // the earlier ones are used up.
  fake.Route("/api/x", {FakeGateway::Text(404, "not here")});
  // The client's own pause really passes between the tries (a busy machine only stretches it).
  auto c = New(fake.BaseURL(), "", 120, 1);
  auto r = c.Post(Bg(), "/api/x", {.body = "{}"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->message(), "after 1 retries: HTTP 404: not here");
  auto reqs = fake.RequestsTo("/api/x");
  ASSERT_EQ(reqs.size(), 2u);
  double gap = reqs[1]["time"].get<double>() - reqs[0]["time"].get<double>();
  // The times are the fake's own, in seconds; 0.45 leaves 50 ms of slack under the half-second
  // pause.
  EXPECT_GE(gap, 0.45);

  // The pauses it asks for: half a second before the first retry, a second before the next.
  std::vector<std::chrono::milliseconds> pauses;
  // The callback notes the length asked for and then passes it to the real wait, so the retries
  // run as they would without it. It writes to pauses by reference, so pauses has to outlive the
  // client.
  auto counted = New(fake.BaseURL(), "", 120, 2).WithWait([&](const base::Context& ctx, std::chrono::milliseconds d) {
    pauses.push_back(d);
    return WaitWithContext(ctx, d);
  });
  ASSERT_FALSE(counted.Post(Bg(), "/api/x", {.body = "{}"}).ok());
  // Two retries give two pauses: none follows the last failed try.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  // The fake's record runs on across clients: two requests from c plus three from counted make
  // five.
  EXPECT_EQ(fake.RequestsTo("/api/x").size(), 5u);
}

TEST(ClientTest, WithoutAWaitThePausesRunOnTheClientsClock) {
  FakeGateway fake;
  fake.Route("/api/x", {FakeGateway::Text(404, "not here")});
  // A clock whose time moves only when it is slept on: the pauses pass on it, none for real.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
  std::chrono::milliseconds slept{0};
  base::Clock clock;
  // The lambdas share one time point through the pointer, so copies of the clock still agree on
  // the time.
  clock.steady_now = [now] { return *now; };
  // Sleeping has to move the time that steady_now reports; a pause that measured its end on that
  // clock would otherwise never get there. The total in slept is kept apart for the check below.
  clock.sleep = [now, &slept](std::chrono::milliseconds d) {
    slept += d;
    *now += d;
  };
  auto r = New(fake.BaseURL(), "", 120, 2).WithClock(clock).Post(Bg(), "/api/x", {.body = "{}"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->message(), "after 2 retries: HTTP 404: not here");
  // 500 ms before the first retry and 1000 ms before the second.
  EXPECT_EQ(slept, 1500ms);
  EXPECT_EQ(fake.RequestsTo("/api/x").size(), 3u);
}

TEST(ClientTest, StatusBelow400IsSuccessAndBodyIsKeptWhole) {
  FakeGateway fake;
  fake.Route("/empty", {FakeGateway::Text(204, "")});
  fake.Route("/moved", {FakeGateway::Text(304, "")});
  // The first try takes the 500 and the retry takes the 200, so the result must be "ok" alone,
  // with nothing of the failed reply in it.
  fake.Route("/body", {FakeGateway::Text(500, "  spaced body \n"), FakeGateway::Text(200, "ok")});
  auto c = New(fake.BaseURL(), "", 120, 1);
  auto empty = c.Get(Bg(), "/empty");
  ASSERT_TRUE(empty.ok()) << empty.error()->message();
  EXPECT_EQ(*empty, "");
  EXPECT_TRUE(c.Get(Bg(), "/moved").ok());
  auto body = c.Get(Bg(), "/body");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, "ok");
  // The route has already moved past its 500 and stays on the 200, so a client without retries
  // succeeds at once.
  auto none = New(fake.BaseURL(), "", 120, 0).Get(Bg(), "/body");
  ASSERT_TRUE(none.ok());
}

TEST(ClientTest, ZeroRetriesTriesOnceAndStillSaysAfter) {
  FakeGateway fake;
  fake.Route("/x", {FakeGateway::Text(500, "  spaced body \n")});
  auto r = New(fake.BaseURL(), "", 120, 0).Put(Bg(), "/x", {.body = "{\"a\":1}"});
  ASSERT_FALSE(r.ok());
  // The body is quoted untrimmed: the separator's one space and the body's two make three after
  // the colon, and the trailing space and newline stay.
  EXPECT_EQ(r.error()->message(), "after 0 retries: HTTP 500:   spaced body \n");
  auto reqs = fake.RequestsTo("/x");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "PUT");
  EXPECT_EQ(reqs[0]["body"], "{\"a\":1}");
}

TEST(ClientTest, CancelledDuringThePauseGivesTheContextError) {
  FakeGateway fake;
  fake.Route("/x", {FakeGateway::Text(503, "busy")});
  auto ctx = Bg().WithCancel();
  // The cancel comes once the first pause has begun, never by a clock of its own; the pause is
  // the real wait, made far longer than any run so that only the cancel can end it.
  std::mutex mu;
  std::condition_variable cv;
  bool pausing = false;
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate covers the case where the pause begins before this thread waits: pausing is
    // then already true and no notification is needed.
    cv.wait(lock, [&] { return pausing; });
    ctx.Cancel();
  });
  auto c = New(fake.BaseURL(), "", 120, 3).WithWait([&](const base::Context& wait_ctx, std::chrono::milliseconds) {
    {
      // The lock ends with this block, before the long wait. Held any longer, it would keep the
      // canceller from waking, and the cancel would not come until the ten minutes were over.
      std::lock_guard<std::mutex> lock(mu);
      pausing = true;
    }
    cv.notify_all();
    return WaitWithContext(wait_ctx, std::chrono::minutes(10));
  });
  auto start = std::chrono::steady_clock::now();
  auto r = c.Post(ctx, "/x");
  // Join before the first ASSERT: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r.ok());
  // The context's error comes back bare, without the "after N retries" prefix, although three
  // retries were allowed.
  EXPECT_EQ(r.error()->message(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, testing::kHangLimit);
  EXPECT_EQ(fake.RequestsTo("/x").size(), 1u);
}

TEST(ClientTest, DeadlineEndsARunningExchange) {
  FakeGateway fake;
  // The reply comes far later than the deadline could be reached on the busiest machine.
  fake.Route("/slow", {FakeGateway::Delayed(FakeGateway::Text(200, "late"), 120000)});
  auto r = New(fake.BaseURL(), "", 120, 0).Get(Bg().WithTimeout(300ms), "/slow");
  ASSERT_FALSE(r.ok());
  // Only the phrase is looked for, so any text around it may vary.
  EXPECT_NE(r.error()->message().find("context deadline exceeded"), std::string::npos) << r.error()->message();
}

TEST(ClientTest, HeadersAndQuery) {
  FakeGateway fake;
  fake.Route("/q", {FakeGateway::Text(200, "{}")});
  auto c = New(fake.BaseURL(), "tok", 120, 0);
  ASSERT_TRUE(c.Get(Bg(), "/q?a=1", {.query = {{"b", "2"}, {"c", "x y/&"}}}).ok());
  ASSERT_TRUE(c.Get(Bg(), "/q?a=1&z=9", {.query = {{"a", "3"}}}).ok());
  ASSERT_TRUE(c.Post(Bg(), "/q", {.headers = {{"content-type", "text/plain"}, {"authorization", "Bearer other"}},
                                  .body = "hi"}).ok());
  auto reqs = fake.RequestsTo("/q");
  ASSERT_EQ(reqs.size(), 3u);
  // The path's own query comes first and the extra parameters join it, encoded: the space becomes
  // "+", "/" becomes %2F and "&" becomes %26.
  EXPECT_EQ(reqs[0]["raw_query"], "a=1&b=2&c=x+y%2F%26");
  EXPECT_EQ(reqs[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(reqs[0]["headers"]["authorization"], "Bearer tok");
  EXPECT_EQ(reqs[0]["body"], "");
  // A parameter replaces one of the same name in the path: a=1 gives way to a=3, while z=9 stays.
  EXPECT_EQ(reqs[1]["raw_query"], "a=3&z=9");
  EXPECT_EQ(reqs[2]["headers"]["content-type"], "text/plain");
  // A header given by the caller wins over the client's default, the one made from the token
  // included.
  EXPECT_EQ(reqs[2]["headers"]["authorization"], "Bearer other");
}

TEST(ClientTest, RedirectChainStopsAtTenRequestsAndIsRetried) {
  FakeGateway fake;
  fake.Route("/loop", {FakeGateway::Redirect(302, "/loop")});
  auto r = New(fake.BaseURL(), "", 120, 1).Get(Bg(), "/loop");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->message(),
            "after 1 retries: Get \"" + fake.BaseURL() + "/loop\": stopped after 10 redirects");
  // The limit of ten requests holds per try, so the first try and its one retry make twenty.
  EXPECT_EQ(fake.RequestsTo("/loop").size(), 20u);
}

TEST(ClientTest, AuthorizationStaysWithItsHost) {
  FakeGateway fake;
  // The same server under a second name: only the host differs from the base address, so whatever
  // changes at the landing is due to the host alone.
  std::string other = "http://localhost:" + std::to_string(fake.port());
  fake.Route("/same", {FakeGateway::Redirect(307, "/landing")});
  fake.Route("/away", {FakeGateway::Redirect(307, other + "/landing")});
  fake.Route("/landing", {FakeGateway::Text(200, "here")});
  auto c = New(fake.BaseURL(), "secret-token", 120, 0);
  ASSERT_TRUE(c.Post(Bg(), "/same", {.body = "{}"}).ok());
  ASSERT_TRUE(c.Post(Bg(), "/away", {.body = "{}"}).ok());
  auto landed = fake.RequestsTo("/landing");
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_EQ(landed[0]["headers"]["authorization"], "Bearer secret-token");
  EXPECT_EQ(landed[1]["headers"]["host"], "localhost:" + std::to_string(fake.port()));
  EXPECT_FALSE(landed[1]["headers"].contains("authorization"));
}

TEST(ClientTest, SecretIsNeverSentOverPlainHttpToAnotherMachine) {
  // Nothing listens there: a refusal that came from the network would read differently.
  for (const auto& base : {std::string("http://gateway.example.invalid"), std::string("HTTP://10.0.0.1:8080")}) {
    auto r = New(base, "tok", 120, 1).Post(Bg(), "/api", {.body = "{}"});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::HasTag(r.error(), "insecure_transport")) << r.error()->message();
    // Without the retry prefix the refusal is the client's own answer, not the outcome of failed
    // tries.
    EXPECT_EQ(r.error()->message().find("after"), std::string::npos);
    // The client has no token here; an Authorization header passed by the caller counts as a
    // secret just the same.
    auto h = New(base, "", 120, 1).Get(Bg(), "/api", {.headers = {{"Authorization", "Bearer x"}}});
    ASSERT_FALSE(h.ok());
    EXPECT_TRUE(base::HasTag(h.error(), "insecure_transport"));
  }
  // Without a secret a plain-http address is just tried (and fails here without network).
  auto anon = New("http://127.0.0.1:1", "", 120, 0).Get(Bg(), "/api");
  ASSERT_FALSE(anon.ok());
  EXPECT_FALSE(base::HasTag(anon.error(), "insecure_transport"));
  EXPECT_NE(anon.error()->message().find("after 0 retries: Get \"http://127.0.0.1:1/api\": "), std::string::npos);
}

TEST(ClientTest, ProxyFromEnvironmentButLoopbackGoesDirect) {
  FakeGateway proxy;
  FakeGateway target;
  proxy.Route("/", {FakeGateway::Text(200, "via proxy")});
  target.Route("/direct", {FakeGateway::Text(200, "direct")});
  ::setenv("http_proxy", proxy.BaseURL().c_str(), 1);
  auto far = New("http://far.example.invalid", "", 120, 0).Get(Bg(), "/page");
  auto near = New(target.BaseURL(), "", 120, 0).Get(Bg(), "/direct");
  ::unsetenv("http_proxy");
  // The checks come after the variable is removed, so a failed ASSERT can't leave it set for later
  // tests.
  ASSERT_TRUE(near.ok()) << near.error()->message();
  EXPECT_EQ(*near, "direct");
  auto seen = proxy.Requests();
  // One request only: the call to the loopback target did not pass through the proxy.
  ASSERT_EQ(seen.size(), 1u);
  // A proxy is sent the whole address in the request line, not just the path.
  EXPECT_EQ(seen[0]["target"], "http://far.example.invalid/page");
  (void)far;
}

TEST(ClientTest, AReplyHoldsAtMostTheLimitAndSaysSo) {
  struct Case {
    const char* name;
    size_t declared;  // 0: a body without end
    bool ok;
  };
  const Case cases[] = {
      {"a body without end", 0, false},
      {"a declared length above the limit", kMaxReplyBytes + 1, false},
      {"a body of exactly the limit", kMaxReplyBytes, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so its counts start from nothing.
    testing::FloodServer peer(c.declared);
    // Returning true at once means the pause ran its course, and the retry follows without delay.
    auto client = New(peer.BaseURL(), "", 120, 1).WithWait([](const base::Context&, std::chrono::milliseconds) {
      return true;
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = client.Get(Bg(), "/flood");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << r.error()->message();
      EXPECT_EQ(r->size(), kMaxReplyBytes);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()->message(),
              "after 1 retries: Get \"" + peer.BaseURL() + "/flood\": reply body exceeds the limit of 64 MiB");
    EXPECT_TRUE(base::HasTag(r.error(), "reply_too_large"));
    // A reply that is too large is retried like other failures, so two requests arrive.
    EXPECT_EQ(peer.requests(), 2);
    // Cut off near the limit: never much more than it went out, per try.
    EXPECT_LT(peer.bytes_sent(), 2 * (kMaxReplyBytes + (8u << 20)));
  }
}

TEST(ClientTest, ACreateSentOnceClaimsNoRetry) {
  FakeGateway fake;
  fake.Route("/posts", {FakeGateway::Text(500, "internal")});
  auto c = New(fake.BaseURL(), "", 120, 1).WithWait([](const base::Context&, std::chrono::milliseconds) { return true; });
  // A 500 proves that the server got the request, so under this rule there is no second try, which
  // might create the post twice.
  auto once = c.Post(Bg(), "/posts", {.body = "{}", .retry_only_unsent = true});
  ASSERT_FALSE(once.ok());
  EXPECT_EQ(once.error()->message(), "HTTP 500: internal");
  EXPECT_EQ(fake.RequestsTo("/posts").size(), 1u);
  // Without the rule the same failure is retried and says so.
  auto twice = c.Post(Bg(), "/posts", {.body = "{}"});
  EXPECT_EQ(twice.error()->message(), "after 1 retries: HTTP 500: internal");
  // One request from the first call and two from the second.
  EXPECT_EQ(fake.RequestsTo("/posts").size(), 3u);
}

TEST(UrlTest, LoopbackAndSecureRule) {
  struct Case {
    std::string url;
    bool secure;
  } cases[] = {
      {"https://gw.example.com", true},      {"http://127.0.0.1:3000", true}, {"http://127.8.9.1", true},
      {"http://localhost:8080/x", true},     {"http://[::1]:9/x", true},      {"http://gw.example.com", false},
      {"http://127.0.0.1.example.com", false}, {"ftp://127.0.0.1", false},     {"http://0.0.0.0", false},
  };
  for (const auto& c : cases) {
    auto p = ParseURL(c.url);
    // The insecure addresses must parse as well; it is IsSecureForSecrets that turns them down,
    // not the parser.
    ASSERT_TRUE(p.ok()) << c.url;
    EXPECT_EQ(IsSecureForSecrets(*p), c.secure) << c.url;
  }
  EXPECT_FALSE(ParseURL("not a url").ok());
}

}  // namespace
}  // namespace vantelo::httpclient
