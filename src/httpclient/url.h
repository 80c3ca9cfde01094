#pragma once
// Address helpers of the HTTP layer: form encoding of queries, reading a query back, and the
// parts of an address the transport rules look at.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantelo::httpclient {

/// Query values: a key may carry several values, in the order given.
using QueryValues = std::map<std::string, std::vector<std::string>>;

/// Form escaping of one query component: unreserved characters stay, a blank becomes "+", every
/// other byte is "%XX" with upper-case hex digits.
std::string QueryEscape(std::string_view s);
/// Reverses QueryEscape ("+" is a blank). Fails on a broken "%" escape.
base::Expected<std::string> QueryUnescape(std::string_view s);
/// "k=v&k2=v2" with the keys in ascending byte order and each key's values in their order.
std::string EncodeQuery(const QueryValues& values);
/// Reads "a=1&b=2&a=3"; empty pieces are skipped, a piece without "=" has the empty value.
base::Expected<QueryValues> ParseQuery(std::string_view query);

/// The parts of an absolute address.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // without brackets for IPv6
  std::string port;    // empty when not given
  std::string path;    // as written (escaped form), may be empty
  std::string query;   // without "?", may be empty
  bool has_query = false;
};

/// Splits an absolute address. Fails with "parse \"<url>\": <reason>" when it is not one.
base::Expected<URLParts> ParseURL(const std::string& url);

/// localhost (and names below it) and the loopback addresses 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);

/// Whether a bearer secret may travel to this address: https anywhere, plain http only to a
/// loopback host.
bool IsSecureForSecrets(const URLParts& parts);

}  // namespace vantelo::httpclient
