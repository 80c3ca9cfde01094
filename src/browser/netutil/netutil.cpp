#include "browser/netutil/netutil.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "base/context_error.h"
#include "base/strings.h"

namespace vantelo::browser::netutil {

namespace {

// The host of the AdsPower local interface (the default base address uses it too).
constexpr const char* kAdsPowerLocalHost = "local.adspower.net";

bool IsLoopbackIP(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // IPv4-mapped loopback (::ffff:127.x.y.z).
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

bool SplitUrl(const std::string& url, UrlParts& out) {
  CURLU* h = curl_url();
  if (!h) return false;
  bool ok = curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  auto get = [&](CURLUPart part) {
    char* v = nullptr;
    std::string s;
    if (curl_url_get(h, part, &v, 0) == CURLUE_OK && v) s = v;
    curl_free(v);
    return s;
  };
  if (ok) {
    out.scheme = base::ToLowerAscii(get(CURLUPART_SCHEME));
    out.host = get(CURLUPART_HOST);
    if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
      out.host = out.host.substr(1, out.host.size() - 2);
    }
    out.port = get(CURLUPART_PORT);
  }
  curl_url_cleanup(h);
  return ok;
}

std::string Getenv(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v && *v) return v;
  v = std::getenv(lower);
  if (v && *v) return v;
  return "";
}

// NO_PROXY: "*" for every host; otherwise comma-separated names (a leading dot or none both cover
// the name and its subdomains), IP addresses and CIDR ranges, each optionally with a port.
bool NoProxyMatches(const std::string& no_proxy, const std::string& host_in, const std::string& port) {
  const std::string host = base::ToLowerAscii(host_in);
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = base::ToLowerAscii(base::TrimAsciiSpaceCopy(no_proxy.substr(start, end - start)));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // CIDR.
    if (auto slash = entry.find('/'); slash != std::string::npos) {
      std::string net = entry.substr(0, slash);
      int bits = std::atoi(entry.substr(slash + 1).c_str());
      in_addr a{}, n{};
      if (inet_pton(AF_INET, net.c_str(), &n) == 1 && inet_pton(AF_INET, host.c_str(), &a) == 1 && bits >= 0 &&
          bits <= 32) {
        uint32_t mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
        if ((ntohl(a.s_addr) & mask) == (ntohl(n.s_addr) & mask)) return true;
      }
      continue;
    }
    std::string entry_port;
    if (entry.front() == '[') {
      auto close = entry.find(']');
      if (close != std::string::npos) {
        if (close + 1 < entry.size() && entry[close + 1] == ':') entry_port = entry.substr(close + 2);
        entry = entry.substr(1, close - 1);
      }
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      auto colon = entry.find(':');
      entry_port = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (!entry_port.empty() && entry_port != port) continue;
    if (entry == host) return true;
    std::string domain = entry.front() == '.' ? entry : "." + entry;
    if (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0) {
      return true;
    }
    if (entry.front() == '.' && host == entry.substr(1)) return true;
  }
  return false;
}

std::once_flag g_curl_once;

struct Transfer {
  const base::Context* ctx;
  std::string body;
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * n);
  return size * n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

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
  return IsLoopbackIP(host);
}

std::string ProxyFromEnvironment(const std::string& url) {
  UrlParts parts;
  if (!SplitUrl(url, parts) || parts.host.empty()) return "";
  std::string proxy;
  if (parts.scheme == "https") {
    proxy = Getenv("HTTPS_PROXY", "https_proxy");
  } else if (parts.scheme == "http") {
    proxy = Getenv("HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty()) return "";
  // Requests to the local machine never use a proxy under the environment's rule either.
  if (base::ToLowerAscii(parts.host) == "localhost" || IsLoopbackIP(parts.host)) return "";
  std::string port = parts.port;
  if (port.empty()) port = parts.scheme == "https" ? "443" : "80";
  if (NoProxyMatches(Getenv("NO_PROXY", "no_proxy"), parts.host, port)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

std::string ProxyFromEnvironmentWithLocalBypass(const std::string& url) {
  UrlParts parts;
  if (url.empty() || !SplitUrl(url, parts) || parts.host.empty()) return "";
  if (ShouldBypassProxy(parts.host)) return "";
  return ProxyFromEnvironment(url);
}

base::Expected<HTTPResponse> HTTPClient::Get(const base::Context& ctx, const std::string& url) const {
  const std::string prefix = "Get \"" + url + "\": ";
  if (auto err = base::ContextError(ctx)) return base::WrapWithMessage(prefix + err->message(), err);
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return base::NewTaggedError(prefix + "cannot create transfer", kTransportTag);
  Transfer t{&ctx, {}};
  long limit_ms = static_cast<long>(timeout_.count());
  bool ctx_limits = false;
  if (auto left = ctx.Remaining()) {
    long left_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(*left).count()) + 1;
    if (limit_ms <= 0 || left_ms < limit_ms) {
      limit_ms = left_ms;
      ctx_limits = true;
    }
  }
  const std::string proxy = ProxyFromEnvironmentWithLocalBypass(url);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());  // "" means: no proxy at all
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  if (limit_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limit_ms);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc == CURLE_OK) return HTTPResponse{static_cast<int>(status), std::move(t.body)};
  if (auto err = base::ContextError(ctx)) return base::WrapWithMessage(prefix + err->message(), err);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    auto cause = base::NewTaggedError(ctx_limits ? "context deadline exceeded"
                                                 : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                                      base::kContextDeadlineTag);
    return base::WrapWithMessage(prefix + cause->message(), cause);
  }
  std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return base::NewTaggedError(prefix + reason, kTransportTag);
}

std::shared_ptr<HTTPClient> NewHTTPClient(std::chrono::milliseconds timeout) {
  return std::make_shared<HTTPClient>(timeout);
}

}  // namespace vantelo::browser::netutil
