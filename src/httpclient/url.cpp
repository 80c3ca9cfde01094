/*
 * Splits addresses into parts, and encodes and decodes their queries and paths. SchemeEnd and
 * SplitHierarchy do the cutting for two readers: ParseURL, which demands a scheme and an authority
 * and explains its failures, and ParseWebAddress, which also takes relative addresses and just
 * gives nothing on failure. Queries likewise have a reader that fails on a bad escape and lenient
 * ones that skip the piece. The loopback checks at the end work on a host already split off, and
 * decide where secrets may travel in plain text.
 */
#include "base/strings.h"
#include "httpclient/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace vantelo::httpclient {

namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 0x7F can have.
bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. "a b&c" gives
// "a+b%26c"; QueryUnescape reverses it.
std::string QueryEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

base::Expected<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both hex digits must be present: "%4" fails here, while "%41" passes and gives 4 * 16 + 1
      // = 65, the letter "A".
      if (i + 2 >= s.size()) {
        return base::NewError("invalid URL escape \"" + std::string(s.substr(i)) + "\"");
      }
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return base::NewError("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own step passes the last character of the escape.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A key with several values is repeated ("k=1&k=2"), an empty value still gets its "=", and a key
// with an empty list leaves no trace.
std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    std::string k = QueryEscape(key);
    for (const auto& v : list) {
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

// One bad escape fails the whole query, unlike ReadQueryLenient. Empty pieces are dropped and a
// key without "=" gets an empty value: "a=1&&b" gives a = "1" and b = "".
base::Expected<QueryValues> ParseQuery(std::string_view query) {
  QueryValues out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      // Only the first "=" separates, so "a=b=c" has the value "b=c". Without one, `eq` is npos
      // and the key is the whole piece.
      size_t eq = piece.find('=');
      auto key = QueryUnescape(piece.substr(0, eq));
      if (!key) return key.error();
      std::string value;
      if (eq != std::string_view::npos) {
        auto v = QueryUnescape(piece.substr(eq + 1));
        if (!v) return v.error();
        value = *v;
      }
      out[*key].push_back(value);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

namespace {

bool HasControlCharacter(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The position of the colon that ends a scheme at the start of `s` (a letter, then letters,
// digits, "+", "-" or "."); npos when `s` does not begin with one.
size_t SchemeEnd(std::string_view s) {
  // A digit, slash or other sign in first place rules out a scheme, as does a slash before the
  // colon: "a/b:c" has none.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return std::string_view::npos;
  for (size_t i = 1; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::string_view::npos;
  }
  return std::string_view::npos;
}

// What follows the scheme's colon, in its parts: "//authority", the path, "?query", "#fragment".
struct Hierarchy {
  bool has_authority = false;
  std::string_view raw_authority;  // with user info
  std::string_view authority;      // without it
  std::string_view path;
  // True for a bare "?" as well, where `query` is empty.
  bool has_query = false;
  std::string_view query;
  std::string_view fragment;  // with its "#"
};

Hierarchy SplitHierarchy(std::string_view rest) {
  Hierarchy h;
  // The order of the cuts matters: a "?" or "/" after the "#" belongs to the fragment, and a "/"
  // after the "?" to the query. "//u@h:80/a?x=1#f?y" gives fragment "#f?y", query "x=1", authority
  // "h:80" and path "/a".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    h.fragment = rest.substr(hash);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    h.query = rest.substr(q + 1);
    h.has_query = true;
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    h.has_authority = true;
    h.raw_authority = rest.substr(0, slash);
    h.authority = h.raw_authority;
    // The last "@" ends the user info, so an "@" within it does not become part of the host.
    if (auto at = h.authority.rfind('@'); at != std::string_view::npos) h.authority = h.authority.substr(at + 1);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  h.path = rest;
  return h;
}

// Calls `take(key, value)` for every readable piece of a raw query.
template <typename Take>
void ForEachQueryPiece(std::string_view query, AddressRule rule, Take take) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // Tested on the raw piece, before decoding: an escaped "%3B" is still accepted under the
    // strict rule.
    if (rule == AddressRule::kStrict && piece.find(';') != std::string_view::npos) continue;
    const size_t eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    if (!key) continue;
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!value) continue;
    // `take` returns false to end the walk early, as FirstQueryValue does once it has its match.
    if (!take(*key, *value)) return;
  }
}

}  // namespace

QueryValues ReadQueryLenient(std::string_view query, AddressRule rule) {
  QueryValues out;
  ForEachQueryPiece(query, rule, [&](const std::string& k, const std::string& v) {
    out[k].push_back(v);
    return true;
  });
  return out;
}

// Compares `key` with decoded keys. A missing key and a key with an empty value both give an empty
// string.
std::string FirstQueryValue(std::string_view query, std::string_view key, AddressRule rule) {
  std::string found;
  ForEachQueryPiece(query, rule, [&](const std::string& k, const std::string& v) {
    if (k != key) return true;
    found = v;
    return false;
  });
  return found;
}

// Differs from QueryUnescape in leaving "+" as it is, since a plus stands for a space only in
// queries. A broken escape gives nullopt.
std::optional<std::string> PathUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexValue(s[i + 1]);
    const int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Keeps the case of the text, so callers comparing schemes must fold it themselves. "localhost:80"
// yields "localhost", because the form alone decides.
std::string SchemeOf(std::string_view text) {
  const size_t end = SchemeEnd(text);
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end));
}

base::Expected<URLParts> ParseURL(const std::string& url) {
  auto fail = [&](const std::string& why) -> base::Expected<URLParts> {
    return base::NewError("parse \"" + url + "\": " + why);
  };
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return fail("missing protocol scheme");
  if (SchemeEnd(url) != colon) return fail("first path segment in URL cannot contain colon");
  if (HasControlCharacter(url)) return fail("invalid control character in URL");
  URLParts parts;
  parts.scheme = base::ToLowerAscii(url.substr(0, colon));
  const Hierarchy h = SplitHierarchy(std::string_view(url).substr(colon + 1));
  if (!h.has_authority) return fail("missing host");
  const std::string authority(h.authority);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return fail("missing ']' in host");
    // The host is stored without brackets, the form inet_pton needs in IsLoopbackAddress:
    // "[::1]:8080" gives "::1" and "8080".
    parts.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("invalid port after host");
      parts.port = after.substr(1);
    }
  } else {
    size_t pc = authority.rfind(':');
    if (pc != std::string::npos) {
      parts.port = authority.substr(pc + 1);
      parts.host = authority.substr(0, pc);
    } else {
      parts.host = authority;
    }
  }
  for (unsigned char c : parts.port) {
    if (!std::isdigit(c)) return fail("invalid port \":" + parts.port + "\" after host");
  }
  parts.path = std::string(h.path);
  parts.query = std::string(h.query);
  parts.has_query = h.has_query;
  parts.origin_text = url.substr(0, colon + 3 + h.raw_authority.size());
  parts.authority = authority;
  parts.fragment = std::string(h.fragment);
  return parts;
}

// Scheme and host may both be missing, so "/a?b=1" is readable. The strict rule also refuses a "%"
// in the authority and a first segment such as "1a:b", whose colon ends no valid scheme.
std::optional<WebAddress> ParseWebAddress(std::string_view text, AddressRule rule) {
  if (HasControlCharacter(text)) return std::nullopt;
  const bool strict = rule == AddressRule::kStrict;
  // A colon before anything else can be no scheme.
  if (strict && text.starts_with(":")) return std::nullopt;
  WebAddress a;
  std::string_view rest = text;
  if (const size_t end = SchemeEnd(text); end != std::string_view::npos) {
    a.scheme = base::ToLowerAscii(std::string(text.substr(0, end)));
    rest = text.substr(end + 1);
  }
  const Hierarchy h = SplitHierarchy(rest);
  std::string_view path = h.path;
  if (h.has_authority) {
    if (strict && h.authority.find('%') != std::string_view::npos) return std::nullopt;
    // Unlike URLParts::host, this keeps the port and any IPv6 brackets.
    a.host = std::string(h.authority);
  } else if (!a.scheme.empty() && !path.starts_with("/")) {
    path = {};  // an opaque address ("mailto:..."): no path
  } else if (strict && a.scheme.empty() && !path.starts_with("/")) {
    // A relative path whose first segment holds a colon is ambiguous with a scheme.
    if (path.substr(0, path.find('/')).find(':') != std::string_view::npos) return std::nullopt;
  }
  // A broken escape in the path refuses the address under either rule. Both forms are kept because
  // decoding loses information: "%2F" becomes an ordinary slash.
  auto decoded = PathUnescape(path);
  if (!decoded) return std::nullopt;
  a.raw_path = std::string(path);
  a.path = std::move(*decoded);
  a.raw_query = std::string(h.query);
  return a;
}

std::optional<AddressSearch::Step> AddressSearch::Next() {
  while (!queue_.empty()) {
    std::string text = base::TrimSpaceCopy(queue_.front());
    queue_.pop_front();
    // The text is recorded before it is parsed, so an unreadable one is not tried again either.
    // Duplicates are judged on the trimmed text, not on the parsed address.
    if (text.empty() || !seen_.insert(text).second) continue;
    auto address = ParseWebAddress(text, rule_);
    if (!address) continue;
    return Step{std::move(text), std::move(*address)};
  }
  return std::nullopt;
}

bool IsLoopbackAddress(std::string_view ip_view) {
  // inet_pton needs a terminated string, which a view does not promise. Names are not resolved:
  // anything but a literal address gives false.
  const std::string ip(ip_view);
  in_addr v4{};
  if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    static const in6_addr kLoop = IN6ADDR_LOOPBACK_INIT;
    if (std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(kLoop.s6_addr))) return true;
    // ::ffff:127.x.x.x
    bool mapped = std::all_of(v6.s6_addr, v6.s6_addr + 10, [](uint8_t b) { return b == 0; }) &&
                  v6.s6_addr[10] == 0xff && v6.s6_addr[11] == 0xff;
    // Byte 12 is the first octet of the embedded IPv4 address.
    return mapped && v6.s6_addr[12] == 127;
  }
  return false;
}

bool IsLoopbackHost(std::string_view host_view) {
  std::string host = base::ToLowerAscii(std::string(host_view));
  // A fully qualified name may end in a dot, so "localhost." is the same host.
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost") return true;
  // ".localhost" has 10 characters; the host must be longer, so at least one character stands
  // before it.
  if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) return true;
  return IsLoopbackAddress(host);
}

// Expects the lower-case scheme that ParseURL produces. Send applies it to each redirect target,
// and a false answer makes it drop the "Authorization" header or refuse a 307 or 308.
bool IsSecureForSecrets(const URLParts& parts) {
  if (parts.scheme == "https") return true;
  return parts.scheme == "http" && IsLoopbackHost(parts.host);
}

}  // namespace vantelo::httpclient
