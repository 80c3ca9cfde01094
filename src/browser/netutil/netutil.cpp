#include "browser/netutil/netutil.h"

#include "base/context_error.h"
#include "base/strings.h"
#include "httpclient/proxy.h"
#include "httpclient/transport.h"
#include "httpclient/url.h"

namespace vantelo::browser::netutil {

namespace {

// The host of the AdsPower local interface (the default base address uses it too).
constexpr const char* kAdsPowerLocalHost = "local.adspower.net";

}  // namespace

const std::set<std::string>& ExtraProxyBypassHosts() {
  static const std::set<std::string> hosts = {kAdsPowerLocalHost};
  return hosts;
}

bool ShouldBypassProxy(const std::string& raw_host) {
  std::string host = base::ToLowerAscii(base::TrimAsciiSpaceCopy(raw_host));
  if (host.empty()) return false;
  if (host == "localhost") return true;
  if (host.size() > 6 && host.compare(host.size() - 6, 6, ".local") == 0) return true;
  if (ExtraProxyBypassHosts().count(host)) return true;
  return httpclient::IsLoopbackAddress(host);
}

std::string ProxyFromEnvironment(const std::string& url) { return httpclient::ProxyFromEnvironment(url); }

std::string ProxyFromEnvironmentWithLocalBypass(const std::string& url) {
  if (url.empty()) return "";
  auto parts = httpclient::ParseURL(url);
  if (!parts || parts->host.empty() || ShouldBypassProxy(parts->host)) return "";
  return httpclient::ProxyFromEnvironment(url);
}

base::Expected<HTTPResponse> HTTPClient::Get(const base::Context& ctx, const std::string& url) const {
  httpclient::Request req;
  req.method = "GET";
  req.url = url;
  req.timeout = timeout_;
  req.direct_hosts = ShouldBypassProxy;
  auto resp = httpclient::Send(ctx, req);
  if (resp) return HTTPResponse{resp->status, std::move(resp->body)};
  const base::Err& err = resp.error();
  // An ended caller context keeps its own error.
  if (base::IsCanceled(err) || base::IsDeadlineExceeded(err)) return err;
  if (base::HasTag(err, "timeout")) {
    auto cause = base::NewTaggedError("context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                                      base::kContextDeadlineTag);
    return base::WrapWithMessage("Get \"" + url + "\": " + cause->message(), cause);
  }
  return base::WrapWithMessage(err->message(), base::NewTaggedError(err->message(), kTransportTag));
}

std::shared_ptr<HTTPClient> NewHTTPClient(std::chrono::milliseconds timeout) {
  return std::make_shared<HTTPClient>(timeout);
}

}  // namespace vantelo::browser::netutil
