/*
 * Walks a login through its stages: a session of state, verifier and challenge goes into a portal
 * URL, the answer comes back to a loopback HTTP server, and the delivered code is exchanged
 * together with the verifier for a token. The session ties the stages together, since the callback
 * is matched by its state and the exchange must present the verifier behind the challenge in the
 * URL. A manual variant reads a pasted token instead of running the server. The full login test
 * plays both outside parties itself: a fake gateway answers the exchange and a thread stands in
 * for the browser.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "httpclient/url.h"
#include "oauthpat/callback_server.h"
#include "oauthpat/pkce.h"
#include "oauthpat/service.h"
#include "oauthpat/urls.h"
#include "support/fake_gateway.h"
#include "support/wait_until.h"

namespace vantelo::oauthpat {
namespace {

using testing::FakeGateway;
using namespace std::chrono_literals;

TEST(PkceTest, ChallengeMatchesTheRfc7636Example) {
  // The challenge is the SHA-256 digest of the verifier's text in unpadded base64url, so a fixed
  // pair catches a wrong alphabet, leftover padding or hashing of decoded bytes.
  EXPECT_EQ(CodeChallengeForVerifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkceTest, SessionsAreFreshAndDrawnFromTheAlphabet) {
  auto a = NewLoginSession();
  auto b = NewLoginSession();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->state, b->state);
  EXPECT_NE(a->code_verifier, b->code_verifier);
  std::string alphabet = kRandomAlphabet;
  // With 64 symbols each character carries exactly 6 bits, and the 256 values of a byte spread
  // evenly over them, 4 to a symbol.
  ASSERT_EQ(alphabet.size(), 64u);
  for (const auto* s : {&a->state, &a->code_verifier, &b->state, &b->code_verifier}) {
    EXPECT_EQ(s->find_first_not_of(alphabet), std::string::npos) << *s;
  }
  EXPECT_EQ(a->state.size(), 24u);
  EXPECT_EQ(a->code_verifier.size(), 64u);
  // A SHA-256 digest has 256 bits; at 6 bits a character that takes 43 characters, with no padding
  // sign.
  EXPECT_EQ(a->code_challenge.size(), 43u);
  EXPECT_EQ(a->code_challenge, CodeChallengeForVerifier(a->code_verifier));
  // A zero length is refused rather than answered with an empty string, which would make a state
  // or verifier that anybody could match.
  EXPECT_EQ(RandomString(0).error()->message(), "oauth random string length must be positive");
}

// Builds a service whose base URL is fixed. Any resolver already set in extra is overwritten; the
// other settings pass through.
Service MakeService(const std::string& base, ServiceConfig extra = {}) {
  // The base is captured by value because callers pass temporaries, such as portal.BaseURL() +
  // "/", that are gone before the resolver runs.
  extra.oauth_base_url = [base]() -> base::Expected<std::string> { return base; };
  return New(std::move(extra));
}

TEST(PortalUrlTest, CallbackPageCarriesTheSessionInKeyOrder) {
  auto svc = MakeService("https://portal.example.com/base/");
  // The verifier and challenge must be a true pair here, because the URL builder recomputes the
  // challenge and refuses a mismatch.
  LoginSession s{"st4te", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"};
  auto url = svc.CallbackPATPortalURL(s);
  ASSERT_TRUE(url.ok()) << url.error()->message();
  // The base path is kept and its trailing slash does not double. With no callback_url configured,
  // the address on port 3000 is used. The verifier is absent from the URL: it stays local until
  // the exchange.
  EXPECT_EQ(*url,
            "https://portal.example.com/base/pats?callback_uri=http%3A%2F%2F127.0.0.1%3A3000%2Fcallback&client_id=razereve"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&state=st4te");
  // Only the last character changes, M (12, binary 001100) to N (13, binary 001101). 43 characters
  // hold 258 bits for a 256-bit digest, so the changed bit is one of the two spare ones: a lenient
  // decoder would see equal digests, while comparing the text does not.
  s.code_challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cN";
  EXPECT_EQ(svc.CallbackPATPortalURL(s).error()->message(), "oauth code challenge does not match code verifier");
  // Presence is checked before the pair is compared: "v" and "c" do not match either, yet the
  // missing field is what gets reported. A verifier of blanks counts as missing.
  EXPECT_EQ(svc.CallbackPATPortalURL({"", "v", "c"}).error()->message(), "oauth state is required");
  EXPECT_EQ(svc.CallbackPATPortalURL({"s", " ", "c"}).error()->message(), "oauth code verifier is required");
  EXPECT_EQ(svc.CallbackPATPortalURL({"s", "v", ""}).error()->message(), "oauth code challenge is required");

  EXPECT_EQ(*MakeService("https://portal.example.com").ManualPATPortalURL(), "https://portal.example.com/pats?client_id=razereve");
  // Dot segments and repeated slashes in the base path are cleaned before "pats" is appended, so
  // /a/./b// becomes /a/b/pats.
  EXPECT_EQ(*MakeService("http://127.0.0.1:9/a/./b//").ManualPATPortalURL(), "http://127.0.0.1:9/a/b/pats?client_id=razereve");
}

TEST(PortalUrlTest, BaseAddressChecks) {
  struct Case {
    std::string base;
    std::string error;
  } cases[] = {
      {"", "oauth base URL is required"},
      {"portal.example.com", "oauth base URL scheme is required"},
      {"https:///pats", "oauth base URL host is required"},
      {"mailto:someone", "oauth base URL host is required"},
      {"file://host/x", "oauth base URL scheme must be http or https"},
      {"javascript://x/%0aalert(1)", "oauth base URL scheme must be http or https"},
  };
  for (const auto& c : cases) {
    auto r = MakeService(c.base).ManualPATPortalURL();
    ASSERT_FALSE(r.ok()) << c.base;
    EXPECT_EQ(r.error()->message(), c.error) << c.base;
  }
  // MakeService would set a resolver, so New is called directly to leave it out.
  EXPECT_EQ(New({}).ManualPATPortalURL().error()->message(), "oauth base URL resolver is required");
}

TEST(PortalUrlTest, CallbackAddressChecks) {
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  } cases[] = {
      {"http://127.0.0.1:3000/callback", ""},
      {"http://[::1]:3000/callback", ""},
      {"http://127.0.0.1/callback", "callback URL host must include listen port: address 127.0.0.1: missing port in address"},
      {"http://127.0.0.1:3000/other", "callback URL path must be /callback"},
      {"http://127.0.0.1:3000/callback/", "callback URL path must be /callback"},
      {"http://127.0.0.1:3000", "callback URL path must be /callback"},
      {"http://0.0.0.0:3000/callback", "callback URL host must be a loopback address"},
      {"http://192.168.1.5:3000/callback", "callback URL host must be a loopback address"},
  };
  for (const auto& c : cases) {
    auto r = ValidateCallbackURL(c.url);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // touched for an accepted address.
      EXPECT_TRUE(r.ok()) << c.url << ": " << r.error()->message();
    } else {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error()->message(), c.error);
    }
  }
}

// Binds any free loopback port and reports it.
ListenFunc AnyPort(int* port) {
  // The network and address arguments are ignored. The pointer is kept by the returned function,
  // so the int must outlive every call of it.
  return [port](httplib::Server& svr, const std::string&, const std::string&) -> base::Err {
    *port = svr.bind_to_any_port("127.0.0.1");
    // The library reports a failed bind with a negative port, which is turned into an error here.
    return *port > 0 ? nullptr : base::NewError("bind failed");
  };
}

TEST(CallbackServerTest, AcceptsTheRightStateOnceAndRefusesEverythingElse) {
  LoginSession s{"the-state", "v", "c"};
  int port = 0;
  // The listen function runs inside Start, so port is already filled in when the client below is
  // built. The address text has no effect, because AnyPort does not read it.
  auto srv = CallbackServer::Start(s, "127.0.0.1:0", "/callback", AnyPort(&port));
  ASSERT_TRUE(srv.ok()) << srv.error()->message();
  httplib::Client cli("127.0.0.1", port);
  auto wrong = cli.Get("/callback?delivery_code=abc&state=other");
  // A result converts to true when any response arrived, whatever its status; the status is
  // checked separately.
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_NE(wrong->body.find("登录未完成"), std::string::npos);
  EXPECT_EQ(wrong->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The right state and a code are not enough on another path. Browsers ask for the icon on their
  // own, so such a request must not count as the callback.
  auto icon = cli.Get("/favicon.ico?delivery_code=abc&state=the-state");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 400);
  // The state matches but there is no code. Like the two refusals before it, this must leave the
  // server still waiting, or the good request below would come too late.
  auto missing = cli.Get("/callback?state=the-state");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  // POST is accepted as well as GET, and the code is URL-decoded before it is trimmed:
  // "%20%20code-1%20" arrives as "code-1".
  auto good = cli.Post("/callback?delivery_code=%20%20code-1%20&state=the-state", "", "text/plain");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_NE(good->body.find("登录已完成"), std::string::npos);
  // A repeated callback, such as a page reload, still sees a success status although its code is
  // not used.
  auto second = cli.Get("/callback?delivery_code=code-2&state=the-state");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  // The code was handed over before the page answered; the wait only guards against a hang.
  auto code = (*srv)->WaitForDelivery(testing::kHangLimit);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, "code-1");
  // The second code was dropped, and nothing after the first is handed over.
  ASSERT_TRUE(cli.Get("/callback?delivery_code=code-3&state=the-state"));
  // The first wait consumed the only delivery, so this one has to run out. The short limit keeps
  // the test quick.
  auto none = (*srv)->WaitForDelivery(50ms);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(IsCallbackTimeout(none.error()));
  EXPECT_EQ(none.error()->message(), "oauth callback timeout");
  EXPECT_EQ((*srv)->Close(), nullptr);
}

TEST(CallbackServerTest, ListenFailureIsRecognisable) {
  LoginSession s{"s", "v", "c"};
  // Stands in for a taken port without opening a socket, so the result does not depend on what
  // runs on port 3000.
  auto fail = [](httplib::Server&, const std::string&, const std::string&) -> base::Err {
    return base::NewError("listen tcp 127.0.0.1:3000: bind: address already in use");
  };
  auto srv = CallbackServer::Start(s, "127.0.0.1:3000", "/callback", fail);
  ASSERT_FALSE(srv.ok());
  // Callers tell this failure apart through the predicate, not the text; the cause is still
  // appended to the message in full.
  EXPECT_TRUE(IsCallbackUnavailable(srv.error()));
  EXPECT_EQ(srv.error()->message(),
            "oauth callback server unavailable: listen tcp 127.0.0.1:3000: bind: address already in use");
}

TEST(CallbackServerTest, PlainListenNeverSharesAPortThatIsTaken) {
  httplib::Server holder;
  int port = holder.bind_to_any_port("127.0.0.1");  // the library's own default: port sharing on
  ASSERT_GT(port, 0);
  // If this server also asked for port sharing, Linux could let both bind, and a callback might
  // reach the wrong process. The plain listener has to fail instead.
  httplib::Server second;
  auto e = PlainTCPListen(second, "tcp", "127.0.0.1:" + std::to_string(port));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
}

TEST(CallbackServerTest, PageEscapesItsValues) {
  // Each value tries to break out of a different place: the first out of the body's class
  // attribute, the third out of the title, the list entry out of the page text.
  CallbackPageData d{"success\" onload=\"x", "<b>", "T&C", "lead", {"<script>alert(1)</script>"}, ""};
  std::string html = RenderCallbackPage(d);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(html.find("<title>T&amp;C</title>"), std::string::npos);
  // The class is not escaped but replaced: this unknown value, though it begins with "success",
  // falls back to "failure".
  EXPECT_NE(html.find("<body class=\"failure\">"), std::string::npos);
}

// Lets the kernel choose a loopback port and returns its number. The socket is closed again
// because the server under test has to bind that port itself.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves sin_port at 0, which asks bind for any free port; getsockname then overwrites
  // addr with the real one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The kernel stores the port in network byte order.
  return ntohs(addr.sin_port);
}

TEST(CallbackLoginTest, FullLoginExchangesTheCodeWithTheVerifier) {
  FakeGateway portal;
  // The blanks around the token check that it is trimmed before use, as the result is compared
  // without them.
  portal.Route("POST /v1/pats/exchange", {FakeGateway::Json(200, {{"token", "  rzv_exchanged  "}})});
  int port = FreePort();
  std::string opened;
  // Declared outside the callback so that the thread can be joined after the login returns.
  std::thread caller;
  ServiceConfig cfg;
  cfg.callback_url = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  // Plays the browser. It captures locals by reference, which holds because CallbackLogin calls it
  // before returning.
  cfg.open_url = [&](const std::string& url) -> base::Err {
    opened = url;
    auto q = url.substr(url.find('?') + 1);
    auto values = httpclient::ParseQuery(q);
    std::string state = (*values)["state"][0];
    // The requests run on their own thread so that open_url returns at once, as a real launcher
    // would, and the login can go on to wait. Port and state are copied because the callback's
    // locals are gone by then.
    caller = std::thread([port, state] {
      httplib::Client cli("127.0.0.1", port);
      cli.Get("/favicon.ico");
      cli.Get(("/callback?delivery_code=dc-1&state=" + state).c_str());
    });
    // Failing to open a browser does not end the login: the error is printed with a hint and the
    // wait for the callback goes on.
    return base::NewError("no browser here");
  };
  auto svc = MakeService(portal.BaseURL() + "/", cfg);
  std::ostringstream err;
  auto pat = svc.CallbackLogin(&err);
  // Join before any ASSERT: a failed one returns from the test, and destroying a joinable thread
  // ends the process. The thread may not exist if the login failed before opening the URL.
  if (caller.joinable()) caller.join();
  ASSERT_TRUE(pat.ok()) << pat.error()->message();
  EXPECT_EQ(*pat, "rzv_exchanged");
  // The link is printed before the attempt to open it, so it can still be copied when that fails.
  // 120s is the wait used when cfg.timeout is left unset.
  EXPECT_EQ(err.str(), "请访问以下链接完成登录：\n" + opened + "\n请在浏览器完成登录，最长等待 120s\n"
                       "如果 PAT 已达上限，需要先 revoke 旧 PAT，请回到终端重新打开上面的链接进入页面；不要继续停留在 revoke 后跳转出来的新页面。\n"
                       "自动打开浏览器失败，请手动复制上面的链接继续：no browser here\n");
  auto ex = portal.RequestsTo("/v1/pats/exchange");
  ASSERT_EQ(ex.size(), 1u);
  auto body = nlohmann::json::parse(ex[0]["body"].get<std::string>());
  EXPECT_EQ(body["delivery_code"], "dc-1");
  auto q = httpclient::ParseQuery(opened.substr(opened.find('?') + 1));
  // Hashing the verifier that was sent gives the challenge from the opened URL, which proves both
  // came from one session.
  EXPECT_EQ(CodeChallengeForVerifier(body["code_verifier"]), (*q)["code_challenge"][0]);
  EXPECT_EQ(ex[0]["headers"]["content-type"], "application/json");
  // The code and verifier are the only proof the exchange carries; there is no token yet to
  // authorize with.
  EXPECT_FALSE(ex[0]["headers"].contains("authorization"));
  // The server is gone once the login returned.
  httplib::Client after("127.0.0.1", port);
  after.set_connection_timeout(1);
  // A false result means no response at all. A server still running would answer even this
  // request, with status 400.
  EXPECT_FALSE(after.Get("/callback"));
}

TEST(CallbackLoginTest, NoCallbackInTimeIsTheTimeoutError) {
  ServiceConfig cfg;
  cfg.callback_url = "http://127.0.0.1:" + std::to_string(FreePort()) + "/callback";
  cfg.open_url = [](const std::string&) -> base::Err { return nullptr; };
  // No request is ever made to the callback address, so the wait runs its full length. The null
  // stream below also shows that the messages are optional.
  cfg.timeout = 150ms;
  auto pat = MakeService("https://portal.example.com", cfg).CallbackLogin(nullptr);
  ASSERT_FALSE(pat.ok());
  EXPECT_TRUE(IsCallbackTimeout(pat.error())) << "[" << pat.error()->message() << "]";
}

// The service is reused while the gateway's reply changes. A redirect is reported, not followed; a
// blank body leaves just the status in the message; and the token with a NUL is built with its
// length, 7, since a plain literal would end at "rzv_a".
TEST(ExchangeTest, FailuresOfTheExchange) {
  FakeGateway portal;
  auto svc = MakeService(portal.BaseURL());
  struct Case {
    nlohmann::json reply;
    std::string error;
  } cases[] = {
      {FakeGateway::Text(409, "   \n"), "exchange PAT delivery failed with status 409"},
      {FakeGateway::Text(302, " moved "), "exchange PAT delivery failed with status 302: moved"},
      {FakeGateway::Json(200, {{"token", "abc_123"}}), "PAT 必须以 rzv_ 开头"},
      {FakeGateway::Json(200, {{"token", "  "}}), "delivery exchange response missing token"},
      {FakeGateway::Text(200, "not json"), "decode delivery exchange response: "},
      {FakeGateway::Json(200, {{"token", "rzv_a\r\nX-Injected: 1"}}), "PAT 不能包含控制字符"},
      {FakeGateway::Json(200, {{"token", std::string("rzv_a\0b", 7)}}), "PAT 不能包含控制字符"},
      {FakeGateway::Text(200, std::string(20000, '[')), "decode delivery exchange response: JSON nested deeper"},
  };
  for (const auto& c : cases) {
    portal.Route("POST /v1/pats/exchange", {c.reply});
    // The extra slashes must be dropped, or the request would miss the route.
    auto r = svc.ExchangePATDelivery(portal.BaseURL() + "//", "code", "verifier");
    ASSERT_FALSE(r.ok()) << c.error;
    // Only the start is compared, since decoding errors go on with details that are not pinned
    // here.
    EXPECT_EQ(r.error()->message().substr(0, c.error.size()), c.error);
  }
  // The gateway's record runs across all the cases: 8 replies, 8 requests. A delivery code is
  // meant for one use, so a failed exchange is not repeated.
  EXPECT_EQ(portal.RequestsTo("/v1/pats/exchange").size(), 8u);  // never retried
  // Slashes and blanks are stripped before the check, which leaves nothing of " / ".
  EXPECT_EQ(svc.ExchangePATDelivery(" / ", "c", "v").error()->message(), "oauth base URL is required");
  EXPECT_EQ(svc.ExchangePATDelivery("https://p", " ", "v").error()->message(), "delivery code is required");
  EXPECT_EQ(svc.ExchangePATDelivery("https://p", "c", "").error()->message(), "code verifier is required");
  // Names under .invalid never resolve, so the tag shows that the plain http address was refused,
  // not that a lookup failed.
  auto plain = svc.ExchangePATDelivery("http://portal.example.invalid", "c", "v");
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(base::HasTag(plain.error(), "insecure_transport"));
}

// Only the first line is read and trimmed, so "rest" is ignored. The end of input also ends a
// line, and empty input becomes the empty-token error rather than a read error.
TEST(ManualLoginTest, ReadsOnePastedLine) {
  auto svc = MakeService("https://portal.example.com", {.open_url = [](const std::string&) -> base::Err { return nullptr; }});
  struct Case {
    std::string input;
    std::string pat;
    std::string error;
  } cases[] = {
      {"  rzv_abc  \nrest", "rzv_abc", ""},
      {"rzv_last-line-without-break", "rzv_last-line-without-break", ""},
      {"", "", "PAT 不能为空"},
      {"xyz_nope\n", "", "PAT 必须以 rzv_ 开头"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream err;
    auto r = svc.ManualLogin(&in, &err);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error()->message();
      EXPECT_EQ(r->pat, c.pat);
      EXPECT_EQ(r->portal_url, "https://portal.example.com/pats?client_id=razereve");
      // The prompt has no line feed after it, so the pasted token appears on the same line.
      EXPECT_EQ(err.str(), "请访问以下链接获取 PAT：\nhttps://portal.example.com/pats?client_id=razereve\n请输入 PAT: ");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error()->message(), c.error);
    }
  }
}

}  // namespace
}  // namespace vantelo::oauthpat
