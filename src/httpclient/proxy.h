#pragma once
// Which proxy a request takes: the environment's proxy variables (HTTPS_PROXY/https_proxy for
// https, HTTP_PROXY/http_proxy for http, minus the hosts NO_PROXY/no_proxy names), except that the
// local machine always goes direct. Every HTTP request of the program is routed by this rule.

#include <functional>
#include <string>

namespace vantelo::httpclient {

/// Hosts beyond the loopback ones that a client sends direct (given the host without port and
/// without IPv6 brackets).
using DirectHostRule = std::function<bool(const std::string& host)>;

/// The environment's proxy for `url`, with a scheme ("http://" when the variable names none);
/// empty for none: an address without host, a host that is "localhost" or a loopback address, a
/// scheme other than http and https, an unset variable, or a host NO_PROXY names.
std::string ProxyFromEnvironment(const std::string& url);

/// The proxy for `url`: none for loopback hosts (localhost, names below it, loopback addresses)
/// and for hosts `direct` accepts, else ProxyFromEnvironment.
std::string ProxyFor(const std::string& url, const DirectHostRule& direct);

/// NO_PROXY: "*" for every host; otherwise comma-separated names (a leading dot or none both cover
/// the name and its subdomains), IP addresses and IPv4 CIDR ranges, each optionally with a port.
bool NoProxyMatches(const std::string& no_proxy, const std::string& host, const std::string& port);

}  // namespace vantelo::httpclient
