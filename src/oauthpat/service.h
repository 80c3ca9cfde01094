#pragma once
// The PAT login service: a callback login through the portal's page and a loopback server, or a
// manual login where the user pastes the PAT. It knows nothing of files; every text for the user
// goes to the error stream the caller passes, so standard output stays free for results.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>

#include "base/error.h"
#include "oauthpat/callback_server.h"
#include "oauthpat/pat_token.h"
#include "oauthpat/pkce.h"

namespace vantelo::oauthpat {

inline constexpr const char* kDefaultClientID = "razereve";
inline constexpr std::chrono::seconds kDefaultTimeout{120};

using BaseURLResolver = std::function<base::Expected<std::string>()>;
using OpenURLFunc = std::function<base::Err(const std::string& address)>;

struct ServiceConfig {
  std::string client_id;          // trimmed; blank: "razereve"
  BaseURLResolver oauth_base_url; // none: every operation that needs the portal fails
  std::string callback_url;       // trimmed; blank: http://127.0.0.1:3000/callback
  ListenFunc callback_listen;     // none: DefaultCallbackListen
  OpenURLFunc open_url;           // none: OpenBrowser
  std::chrono::milliseconds timeout{0};  // not above zero: 120 s
};

/// The default listen function, replaceable.
extern ListenFunc DefaultCallbackListen;

/// Opens an address in the default browser without waiting (rundll32 url.dll,FileProtocolHandler
/// on Windows, the system's opener elsewhere); only a failure to start the opener is an error.
base::Err OpenBrowser(const std::string& target);

struct ManualLoginResult {
  std::string pat;
  std::string portal_url;
};

class Service {
 public:
  explicit Service(ServiceConfig config);

  base::Expected<LoginSession> NewLoginSession() const;
  /// The portal page with only client_id.
  base::Expected<std::string> ManualPATPortalURL() const;
  /// The portal page with callback_uri, client_id, code_challenge, code_challenge_method "S256"
  /// and state, after checking that the session is whole and its challenge fits its verifier.
  base::Expected<std::string> CallbackPATPortalURL(const LoginSession& session) const;

  /// The whole callback login; gives the PAT. A server that cannot listen gives an error that
  /// IsCallbackUnavailable recognises; no code in time gives ErrCallbackTimeout.
  base::Expected<std::string> CallbackLogin(std::ostream* err) const;
  /// Prints the portal page, opens it, reads one pasted line and checks it with ValidatePATToken.
  base::Expected<ManualLoginResult> ManualLogin(std::istream* in, std::ostream* err) const;
  /// POST <base>/v1/pats/exchange with the delivery code and the verifier; gives the checked PAT.
  base::Expected<std::string> ExchangePATDelivery(const std::string& base_url, const std::string& delivery_code,
                                                  const std::string& code_verifier) const;

  const std::string& ClientIDValue() const { return client_id_; }
  const std::string& CallbackURLValue() const { return callback_url_; }
  std::chrono::milliseconds TimeoutValue() const { return timeout_; }

 private:
  base::Expected<std::string> ResolveBaseURL() const;

  std::string client_id_;
  BaseURLResolver oauth_base_url_;
  std::string callback_url_;
  ListenFunc callback_listen_;
  OpenURLFunc open_url_;
  std::chrono::milliseconds timeout_;
};

Service New(ServiceConfig config);

/// Reads one line (the end of input ends it too), trims it and checks it with ValidatePATToken.
/// Writes the prompt "请输入 PAT: " first. Errors: "读取 PAT 失败: <cause>", the check's messages.
base::Expected<std::string> ReadPATToken(std::istream& in, std::ostream& err);

}  // namespace vantelo::oauthpat
