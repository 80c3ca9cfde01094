#include "base/strings.h"
#include "httpclient/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace vantelo::httpclient {

namespace {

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
      if (i + 2 >= s.size()) {
        return base::NewError("invalid URL escape \"" + std::string(s.substr(i)) + "\"");
      }
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return base::NewError("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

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

base::Expected<QueryValues> ParseQuery(std::string_view query) {
  QueryValues out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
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

base::Expected<URLParts> ParseURL(const std::string& url) {
  auto fail = [&](const std::string& why) -> base::Expected<URLParts> {
    return base::NewError("parse \"" + url + "\": " + why);
  };
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return fail("missing protocol scheme");
  std::string scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return fail("first path segment in URL cannot contain colon");
  for (unsigned char c : scheme) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return fail("first path segment in URL cannot contain colon");
  }
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return fail("invalid control character in URL");
  }
  URLParts parts;
  parts.scheme = base::ToLowerAscii(scheme);
  std::string rest = url.substr(colon + 1);
  if (rest.rfind("//", 0) != 0) return fail("missing host");
  rest = rest.substr(2);
  size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  std::string tail = end == std::string::npos ? "" : rest.substr(end);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return fail("missing ']' in host");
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
  size_t hash = tail.find('#');
  if (hash != std::string::npos) tail = tail.substr(0, hash);
  size_t q = tail.find('?');
  if (q != std::string::npos) {
    parts.path = tail.substr(0, q);
    parts.query = tail.substr(q + 1);
    parts.has_query = true;
  } else {
    parts.path = tail;
  }
  return parts;
}

bool IsLoopbackHost(std::string_view host_view) {
  std::string host = base::ToLowerAscii(std::string(host_view));
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost") return true;
  if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    static const in6_addr kLoop = IN6ADDR_LOOPBACK_INIT;
    if (std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(kLoop.s6_addr))) return true;
    // ::ffff:127.x.x.x
    bool mapped = std::all_of(v6.s6_addr, v6.s6_addr + 10, [](uint8_t b) { return b == 0; }) &&
                  v6.s6_addr[10] == 0xff && v6.s6_addr[11] == 0xff;
    return mapped && v6.s6_addr[12] == 127;
  }
  return false;
}

bool IsSecureForSecrets(const URLParts& parts) {
  if (parts.scheme == "https") return true;
  return parts.scheme == "http" && IsLoopbackHost(parts.host);
}

}  // namespace vantelo::httpclient
