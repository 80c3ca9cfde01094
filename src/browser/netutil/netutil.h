#pragma once
// HTTP clients of the browser runtime and the rule of which hosts never go through a proxy: the
// local machine (localhost, *.local, loopback addresses) and the AdsPower local interface.

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace vantelo::browser::netutil {

/// Host names that bypass the proxy besides the local ones: the AdsPower local interface's host.
const std::set<std::string>& ExtraProxyBypassHosts();

/// True for "localhost" (any case), names ending in ".local", the extra hosts, and loopback
/// addresses (127.0.0.0/8, ::1). The host is trimmed and lower-cased first; empty: false.
bool ShouldBypassProxy(const std::string& host);

/// The proxy for a request to `url`: empty (none) when the address has no host or its host
/// bypasses; otherwise what the environment names (HTTPS_PROXY/https_proxy for https,
/// HTTP_PROXY/http_proxy for http, minus NO_PROXY/no_proxy), or empty.
std::string ProxyFromEnvironmentWithLocalBypass(const std::string& url);

/// The environment's own proxy rule for `url` (no local bypass of ours); "" for none.
std::string ProxyFromEnvironment(const std::string& url);

struct HTTPResponse {
  int Status = 0;
  std::string Body;
};

/// A small GET client whose every request is limited to `timeout` and whose proxy is chosen by
/// ProxyFromEnvironmentWithLocalBypass.
class HTTPClient {
 public:
  explicit HTTPClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  virtual ~HTTPClient() = default;
  /// Failures read `Get "<url>": <reason>`. An ended caller context, and the client's own limit,
  /// give an error tagged base::kContextCanceledTag / base::kContextDeadlineTag; other transport
  /// failures carry the tag kTransportTag.
  virtual base::Expected<HTTPResponse> Get(const base::Context& ctx, const std::string& url) const;
  std::chrono::milliseconds Timeout() const { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
};

inline constexpr const char* kTransportTag = "http_transport";

std::shared_ptr<HTTPClient> NewHTTPClient(std::chrono::milliseconds timeout);

}  // namespace vantelo::browser::netutil
