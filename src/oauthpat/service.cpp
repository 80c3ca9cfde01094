/*
 * Obtains a personal access token in two ways. CallbackLogin makes a session, starts a local
 * callback server, sends the user to the portal, waits for the delivery code and trades it for the
 * token; ManualLogin shows the portal link and reads a pasted token. Both write their prompts to
 * the error stream, where a failed write ends the login, and both carry on when the browser cannot
 * be opened. Either way the token passes ValidatePATToken before it is returned.
 */
#include "oauthpat/service.h"

#include <istream>
#include <map>
#include <ostream>
#include <sstream>

#include "base/json.h"
#include "base/platform.h"
#include "base/strings.h"
#include "httpclient/transport.h"
#include "httpclient/url.h"
#include "oauthpat/urls.h"

namespace vantelo::oauthpat {

namespace {

// Reports each character as written. A stream with no buffer at all would go bad on the first
// write, and WriteText would then fail the login.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

std::ostream& NormalizedWriter(std::ostream* err) {
  static NullBuffer buffer;
  static std::ostream discard(&buffer);
  return err ? *err : discard;
}

// A null input reads as end of file at once, which ReadPATToken turns into the empty-token error.
std::istream& NormalizedReader(std::istream* in) {
  static std::istringstream empty;
  return in ? *in : empty;
}

base::Err WriteText(std::ostream& out, const std::string& text) {
  out << text;
  // Flushed so that a prompt shows before the program waits for an answer, and so that a write
  // error held back by buffering shows up in the test below.
  out.flush();
  if (!out) return base::NewError("write error output: stream failed");
  return nullptr;
}

}  // namespace

// Not const: a replacement counts for each Service built afterwards without its own
// callback_listen, since the constructor copies the value.
ListenFunc DefaultCallbackListen = PlainTCPListen;

base::Err OpenBrowser(const std::string& target) { return base::OpenURLInBrowser(target); }

// Blank texts, unset functions and a timeout of zero or less fall back to defaults; the base URL
// resolver has none, and its absence shows first in ResolveBaseURL.
Service::Service(ServiceConfig c)
    : client_id_(base::TrimSpaceCopy(c.client_id)),
      oauth_base_url_(std::move(c.oauth_base_url)),
      callback_url_(base::TrimSpaceCopy(c.callback_url)),
      callback_listen_(c.callback_listen ? std::move(c.callback_listen) : DefaultCallbackListen),
      open_url_(c.open_url ? std::move(c.open_url) : OpenURLFunc(OpenBrowser)),
      timeout_(c.timeout.count() > 0 ? c.timeout : std::chrono::milliseconds(kDefaultTimeout)) {
  if (client_id_.empty()) client_id_ = kDefaultClientID;
  if (callback_url_.empty()) callback_url_ = kDefaultCallbackURL;
}

Service New(ServiceConfig config) { return Service(std::move(config)); }

base::Expected<LoginSession> Service::NewLoginSession() const { return oauthpat::NewLoginSession(); }

// Asks the resolver anew on each call, so CallbackLogin resolves twice: for the portal link and
// again before the exchange.
base::Expected<std::string> Service::ResolveBaseURL() const {
  if (!oauth_base_url_) return base::NewError("oauth base URL resolver is required");
  auto raw = oauth_base_url_();
  if (!raw) return raw.error();
  return ValidateWebURL("oauth base URL", *raw);
}

base::Expected<std::string> Service::ManualPATPortalURL() const {
  auto base = ResolveBaseURL();
  if (!base) return base;
  return BuildPATPortalURL(*base, {{"client_id", client_id_}});
}

base::Expected<std::string> Service::CallbackPATPortalURL(const LoginSession& s) const {
  if (base::TrimSpaceCopy(s.state).empty()) return base::NewError("oauth state is required");
  std::string verifier = base::TrimSpaceCopy(s.code_verifier);
  if (verifier.empty()) return base::NewError("oauth code verifier is required");
  std::string challenge = base::TrimSpaceCopy(s.code_challenge);
  if (challenge.empty()) return base::NewError("oauth code challenge is required");
  // Recomputed because a mismatched pair would otherwise show only at the end, when the exchange
  // sends a verifier that does not fit the challenge given to the portal.
  if (challenge != CodeChallengeForVerifier(verifier)) {
    return base::NewError("oauth code challenge does not match code verifier");
  }
  auto base = ResolveBaseURL();
  if (!base) return base;
  auto callback = ValidateCallbackURL(callback_url_);
  if (!callback) return callback;
  return BuildPATPortalURL(*base, {{"client_id", client_id_},
                                   {"callback_uri", *callback},
                                   {"state", s.state},
                                   {"code_challenge", s.code_challenge},
                                   {"code_challenge_method", "S256"}});
}

base::Expected<std::string> Service::CallbackLogin(std::ostream* err_stream) const {
  std::ostream& err = NormalizedWriter(err_stream);
  auto session = NewLoginSession();
  if (!session) return session.error();
  auto portal = CallbackPATPortalURL(*session);
  if (!portal) return portal.error();
  auto endpoint = CallbackEndpointFor(callback_url_);
  if (!endpoint) return endpoint.error();
  // The listener has to be up before the link is printed or opened, as the portal may redirect
  // soon after.
  auto server = CallbackServer::Start(*session, endpoint->listen_address, endpoint->path, callback_listen_);
  if (!server) return server.error();
  // From here on the server is closed on every way out (its destructor), after the exchange too.
  std::unique_ptr<CallbackServer> srv = std::move(*server);

  // Whole seconds for the message only, rounded down: 2500 ms shows as 2s, while the wait below
  // uses the full value.
  int seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count());
  if (auto e = WriteText(err, "请访问以下链接完成登录：\n" + *portal + "\n")) return e;
  if (auto e = WriteText(err, "请在浏览器完成登录，最长等待 " + std::to_string(seconds) + "s\n")) return e;
  if (auto e = WriteText(err, "如果 PAT 已达上限，需要先 revoke 旧 PAT，请回到终端重新打开上面的链接进入页面；"
                              "不要继续停留在 revoke 后跳转出来的新页面。\n")) {
    return e;
  }
  // Not fatal: the link is already printed, so the user can still open it by hand.
  if (auto open_err = open_url_(*portal)) {
    if (auto e = WriteText(err, "自动打开浏览器失败，请手动复制上面的链接继续：" + open_err->message() + "\n")) return e;
  }
  // The limit counts from here, after the browser call returned; the exchange gets a timeout_ of
  // its own.
  auto code = srv->WaitForDelivery(timeout_);
  if (!code) return code.error();
  auto base = ResolveBaseURL();
  if (!base) return base.error();
  auto pat = ExchangePATDelivery(*base, *code, session->code_verifier);
  // Dropped: the token is already exchanged; a listener that will not close goes with the
  // process, and its error would only hide the token.
  (void)srv->Close();
  return pat;
}

base::Expected<std::string> ReadPATToken(std::istream& in, std::ostream& err) {
  if (auto e = WriteText(err, "请输入 PAT: ")) return e;
  std::string line;
  // Reads one line only. At end of input the text stays empty and fails validation, while a last
  // line without a newline is still read; bad() singles out real read errors.
  std::getline(in, line);
  if (in.bad()) return base::Wrap("读取 PAT 失败", base::NewError("read standard input: I/O error"));
  std::string token = base::TrimSpaceCopy(line);
  if (auto e = ValidatePATToken(token)) return e;
  return token;
}

base::Expected<ManualLoginResult> Service::ManualLogin(std::istream* in_stream, std::ostream* err_stream) const {
  std::ostream& err = NormalizedWriter(err_stream);
  std::istream& in = NormalizedReader(in_stream);
  auto portal = ManualPATPortalURL();
  if (!portal) return portal.error();
  if (auto e = WriteText(err, "请访问以下链接获取 PAT：\n" + *portal + "\n")) return e;
  if (auto open_err = open_url_(*portal)) {
    if (auto e = WriteText(err, "自动打开浏览器失败，请手动复制上面的链接继续：" + open_err->message() + "\n")) return e;
  }
  auto token = ReadPATToken(in, err);
  if (!token) return token.error();
  return ManualLoginResult{*token, *portal};
}

base::Expected<std::string> Service::ExchangePATDelivery(const std::string& base_url, const std::string& delivery_code,
                                                         const std::string& code_verifier) const {
  std::string base = base::TrimSpaceCopy(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return base::NewError("oauth base URL is required");
  if (base::TrimSpaceCopy(delivery_code).empty()) return base::NewError("delivery code is required");
  if (base::TrimSpaceCopy(code_verifier).empty()) return base::NewError("code verifier is required");

  base::Json body = {{"code_verifier", code_verifier}, {"delivery_code", delivery_code}};
  httpclient::Request req;
  req.method = "POST";
  req.url = base + "/v1/pats/exchange";
  // Parsed from the final text, so the transport check below looks at the very address the request
  // is given.
  auto parts = httpclient::ParseURL(req.url);
  if (!parts) return base::Wrap("create delivery exchange request", parts.error());
  // The reply carries the PAT itself: never over plain http to another machine.
  if (!httpclient::IsSecureForSecrets(*parts)) {
    return base::Wrap("exchange PAT delivery",
                      base::NewTaggedError("refusing plain http to " + parts->host +
                                               ": the reply carries the access token (use https; plain http only for loopback addresses)",
                                           "insecure_transport"));
  }
  req.headers = {{"Content-Type", "application/json"}};
  req.has_body = true;
  req.body = base::EncodeJson(body, base::JsonForm::kCompact);
  req.timeout = timeout_;
  auto reply = httpclient::Send(base::Context::Background(), req);
  if (!reply) return base::Wrap("exchange PAT delivery", reply.error());
  if (reply->status < 200 || reply->status > 299) {
    std::string text = "exchange PAT delivery failed with status " + std::to_string(reply->status);
    std::string trimmed = base::TrimSpaceCopy(reply->body);
    if (!trimmed.empty()) text += ": " + trimmed;
    return base::NewError(text);
  }
  auto decoded = base::ParseJsonMembers(reply->body, {"token"});
  if (!decoded) return base::Wrap("decode delivery exchange response", decoded.error());
  if (!decoded->is_object()) {
    return base::Wrap("decode delivery exchange response", base::NewError("reply is not a JSON object"));
  }
  std::string token;
  // A missing or null token stays empty and gets the "missing token" error below; a value of
  // another type, such as 42, is a decoding error.
  if (decoded->contains("token")) {
    const auto& t = (*decoded)["token"];
    if (t.is_string()) {
      token = t.get<std::string>();
    } else if (!t.is_null()) {
      return base::Wrap("decode delivery exchange response", base::NewError("token is not a string"));
    }
  }
  token = base::TrimSpaceCopy(token);
  if (token.empty()) return base::NewError("delivery exchange response missing token");
  // The same check as for typed tokens: one without the prefix or with a control character inside
  // is refused here, before a caller can put it in a header.
  if (auto e = ValidatePATToken(token)) return e;
  return token;
}

}  // namespace vantelo::oauthpat
