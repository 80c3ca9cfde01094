#pragma once
// Address checks of the login service and the portal page address.

#include <map>
#include <string>

#include "base/error.h"

namespace vantelo::oauthpat {

/// The default callback address of the loopback login server.
inline constexpr const char* kDefaultCallbackURL = "http://127.0.0.1:3000/callback";
inline constexpr const char* kCallbackPath = "/callback";

/// Trims the text; errors (each with `name`): "%s is required", "%s is invalid: <cause>",
/// "%s scheme is required", "%s host is required". Gives the trimmed text.
base::Expected<std::string> ValidateAbsoluteURL(const std::string& name, const std::string& raw);

/// ValidateAbsoluteURL plus: only http and https ("%s scheme must be http or https").
base::Expected<std::string> ValidateWebURL(const std::string& name, const std::string& raw);

/// The callback address: absolute, path exactly "/callback" ("callback URL path must be
/// /callback"), a host with a port ("callback URL host must include listen port: <cause>"), and
/// the host a loopback address ("callback URL host must be a loopback address"), so the login
/// server never listens beyond this machine.
base::Expected<std::string> ValidateCallbackURL(const std::string& raw);

/// Where the callback server listens and which path it answers.
struct CallbackEndpoint {
  std::string host;  // "127.0.0.1" (IPv6 without brackets)
  int port = 0;
  std::string listen_address;  // "127.0.0.1:3000"
  std::string path;            // "/callback"
};
base::Expected<CallbackEndpoint> CallbackEndpointFor(const std::string& callback_url);

/// The base address with its path joined with "pats" (slash-path rules: one slash between, dot
/// segments and duplicate slashes cleaned) and the query set to `query` in form encoding, keys in
/// ascending order.
base::Expected<std::string> BuildPATPortalURL(const std::string& base_url, const std::map<std::string, std::string>& query);

}  // namespace vantelo::oauthpat
