#pragma once
// Address helpers of the HTTP layer: form encoding of queries, reading a query back, and the
// parts of an address the transport rules look at.

#include <deque>
#include <map>
#include <optional>
#include <set>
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

/// How much of an address a reader insists on.
///   kStrict:  what a strict address parser refuses is refused: a colon before any scheme (":x",
///             "a b:c" as a relative reference), an escape in the host, and, in a query, a piece
///             holding ";".
///   kLenient: such a text is read the way a browser's address bar would take it.
enum class AddressRule { kStrict, kLenient };

/// Reads the query of an address the way a browser hands it to a page: the pieces whose escapes
/// are broken (and, under kStrict, the ones holding ";") are left out; everything else as
/// ParseQuery.
QueryValues ReadQueryLenient(std::string_view query, AddressRule rule);

/// The first value of `key` in a raw query read by ReadQueryLenient; empty when there is none.
std::string FirstQueryValue(std::string_view query, std::string_view key, AddressRule rule);

/// The parts of an absolute address.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // without brackets for IPv6
  std::string port;    // empty when not given
  std::string path;    // as written (escaped form), may be empty
  std::string query;   // without "?", may be empty
  bool has_query = false;
  /// "scheme://authority" exactly as written (user info and port included).
  std::string origin_text;
  /// Host and port as written, without user info: the end of `origin_text`.
  std::string authority;
  /// "#..." as written, empty when none.
  std::string fragment;
};

/// The scheme a text begins with (a letter, then letters, digits, "+", "-" or ".", then ":"), as
/// written; empty when it begins with none.
std::string SchemeOf(std::string_view text);

/// Splits an absolute address. Fails with "parse \"<url>\": <reason>" when it is not one.
base::Expected<URLParts> ParseURL(const std::string& url);

/// An address, absolute or a reference such as a bare path, split the way a browser's address bar
/// reads one (the post-address readers use it on link targets and copied text).
struct WebAddress {
  std::string scheme;  // lower case; empty when the text has none
  /// The authority without user info, its port included, as written; empty when none.
  std::string host;
  std::string raw_path;  // as written
  std::string path;      // escapes resolved ("+" stays)
  std::string raw_query;  // without "?"
};

/// Nothing for a text with a control character or a broken escape in its path, and for what
/// `rule` refuses. A text with a scheme but no "//" ("mailto:x") has no host and no path.
std::optional<WebAddress> ParseWebAddress(std::string_view text, AddressRule rule);

/// A breadth-first search over a text and the addresses nested in it (query values, escaped
/// copies): the caller pushes what it finds, and takes the next text that `rule` reads.
class AddressSearch {
 public:
  struct Step {
    std::string text;  // trimmed
    WebAddress address;
  };
  AddressSearch(AddressRule rule, std::string first) : rule_(rule), queue_{std::move(first)} {}
  void Push(std::string text) { queue_.push_back(std::move(text)); }
  /// The next queued text, trimmed, that is not blank, was not seen before and reads as an
  /// address; nothing once the queue is empty.
  std::optional<Step> Next();

 private:
  AddressRule rule_;
  std::deque<std::string> queue_;
  std::set<std::string> seen_;
};

/// A path's percent escapes resolved ("+" stays); nothing on a broken escape.
std::optional<std::string> PathUnescape(std::string_view s);

/// An IP address (no name) of 127.0.0.0/8, ::1, or ::ffff:127.x.y.z.
bool IsLoopbackAddress(std::string_view ip);

/// localhost (and names below it) and the loopback addresses 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);

/// Whether a bearer secret may travel to this address: https anywhere, plain http only to a
/// loopback host.
bool IsSecureForSecrets(const URLParts& parts);

}  // namespace vantelo::httpclient
