/*
 * Picks the proxy address for a URL, where an empty string means a direct connection. ProxyFor
 * settles loopback and caller-approved hosts first, then hands the URL to ProxyFromEnvironment,
 * which reads the variable for the scheme and lets NoProxyMatches veto it. Nothing is cached: the
 * environment is read again on each call, and Send asks once per redirect hop.
 */
#include "httpclient/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "base/strings.h"
#include "httpclient/url.h"

namespace vantelo::httpclient {

namespace {

std::string Getenv(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  // A variable set to an empty string counts as unset, so the lower-case name still gets its turn.
  if (v && *v) return v;
  v = std::getenv(lower);
  if (v && *v) return v;
  return "";
}

}  // namespace

bool NoProxyMatches(const std::string& no_proxy, const std::string& host_in, const std::string& port) {
  const std::string host = base::ToLowerAscii(host_in);
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = base::ToLowerAscii(base::TrimAsciiSpaceCopy(no_proxy.substr(start, end - start)));
    // Advanced before the checks below, so that each "continue" moves on to the next entry.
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
      // Exactly one colon means name:port; a bare IPv6 address has more and stays whole.
      auto colon = entry.find(':');
      entry_port = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (!entry_port.empty() && entry_port != port) continue;
    if (entry == host) return true;
    // The added dot keeps the match on a label boundary: "example.com" covers "api.example.com"
    // but not "badexample.com".
    std::string domain = entry.front() == '.' ? entry : "." + entry;
    if (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0) {
      return true;
    }
    if (entry.front() == '.' && host == entry.substr(1)) return true;
  }
  return false;
}

std::string ProxyFromEnvironment(const std::string& url) {
  auto parts = ParseURL(url);
  if (!parts || parts->host.empty()) return "";
  std::string proxy;
  if (parts->scheme == "https") {
    proxy = Getenv("HTTPS_PROXY", "https_proxy");
  } else if (parts->scheme == "http") {
    proxy = Getenv("HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty()) return "";
  // Requests to the local machine never use a proxy under the environment's rule either.
  if (base::ToLowerAscii(parts->host) == "localhost" || IsLoopbackAddress(parts->host)) return "";
  std::string port = parts->port;
  // Filled in so that an entry such as "example.com:443" also matches an https URL that names no
  // port.
  if (port.empty()) port = parts->scheme == "https" ? "443" : "80";
  if (NoProxyMatches(Getenv("NO_PROXY", "no_proxy"), parts->host, port)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

std::string ProxyFor(const std::string& url, const DirectHostRule& direct) {
  auto parts = ParseURL(url);
  if (!parts || parts->host.empty()) return "";
  // Wider than the check in ProxyFromEnvironment: "app.localhost" and "localhost." go direct too.
  // An empty `direct` is tested first because calling it would throw.
  if (IsLoopbackHost(parts->host) || (direct && direct(parts->host))) return "";
  return ProxyFromEnvironment(url);
}

}  // namespace vantelo::httpclient
