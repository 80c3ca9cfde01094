/*
 * Checks addresses in layers and builds the portal page address. ValidateAbsoluteURL trims and
 * tests the general shape; ValidateWebURL and ValidateCallbackURL run it first, then parse its
 * trimmed result for their narrower rules. CallbackEndpointFor goes through ValidateCallbackURL,
 * so its parts already meet the loopback and port rules. BuildPATPortalURL only parses its base,
 * so scheme and host rules have to be applied before it.
 */
#include "oauthpat/urls.h"

#include "base/strings.h"
#include "httpclient/url.h"
#include "paths/paths.h"

namespace vantelo::oauthpat {

base::Expected<std::string> ValidateAbsoluteURL(const std::string& name, const std::string& raw) {
  std::string value = base::TrimSpaceCopy(raw);
  if (value.empty()) return base::NewError(name + " is required");
  // Bytes are read unsigned: as signed char, UTF-8 bytes from 0x80 up would be negative and count
  // as below 0x20.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      return base::Wrap(name + " is invalid",
                        base::NewError("parse \"" + value + "\": invalid control character in URL"));
    }
  }
  std::string scheme = httpclient::SchemeOf(value);
  if (scheme.empty()) {
    // Without a slash the second find gives npos, the largest value, so a colon anywhere then
    // counts as lying in the first segment.
    if (value.find(':') != std::string::npos && value.find(':') < value.find('/')) {
      return base::Wrap(name + " is invalid",
                        base::NewError("parse \"" + value + "\": first path segment in URL cannot contain colon"));
    }
    return base::NewError(name + " scheme is required");
  }
  std::string rest = value.substr(scheme.size() + 1);
  // "mailto:a" leaves "a" after the scheme and colon, so it stops here.
  if (rest.rfind("//", 0) != 0) return base::NewError(name + " host is required");
  auto parts = httpclient::ParseURL(value);
  if (!parts) return base::Wrap(name + " is invalid", parts.error());
  if (parts->host.empty()) return base::NewError(name + " host is required");
  return value;
}

base::Expected<std::string> ValidateWebURL(const std::string& name, const std::string& raw) {
  auto value = ValidateAbsoluteURL(name, raw);
  if (!value) return value;
  auto parts = httpclient::ParseURL(*value);
  if (!parts) return base::Wrap(name + " is invalid", parts.error());
  if (parts->scheme != "http" && parts->scheme != "https") {
    return base::NewError(name + " scheme must be http or https");
  }
  return value;
}

base::Expected<std::string> ValidateCallbackURL(const std::string& raw) {
  auto value = ValidateAbsoluteURL("callback URL", raw);
  if (!value) return value;
  auto parts = httpclient::ParseURL(*value);
  if (!parts) return base::Wrap("callback URL is invalid", parts.error());
  if (parts->path != kCallbackPath) return base::NewError(std::string("callback URL path must be ") + kCallbackPath);
  if (parts->port.empty()) {
    return base::Wrap("callback URL host must include listen port",
                      base::NewError("address " + parts->host + ": missing port in address"));
  }
  // The character set admits numeric addresses only: "localhost" fails on its "l", whatever
  // IsLoopbackHost says, so no name lookup decides where the server listens.
  if (!httpclient::IsLoopbackHost(parts->host) || parts->host.find_first_not_of("0123456789.:abcdefABCDEF") != std::string::npos) {
    return base::NewError("callback URL host must be a loopback address");
  }
  return value;
}

base::Expected<CallbackEndpoint> CallbackEndpointFor(const std::string& callback_url) {
  auto value = ValidateCallbackURL(callback_url);
  if (!value) return value.error();
  auto parts = httpclient::ParseURL(*value);
  if (!parts) return base::Wrap("callback URL is invalid", parts.error());
  CallbackEndpoint ep;
  ep.host = parts->host;
  // std::stoi throws on empty text; ValidateCallbackURL has already refused an empty port.
  ep.port = std::stoi(parts->port);
  bool v6 = ep.host.find(':') != std::string::npos;
  // Brackets keep the address's colons apart from the port's: "::1" with 3000 gives "[::1]:3000".
  ep.listen_address = (v6 ? "[" + ep.host + "]" : ep.host) + ":" + parts->port;
  ep.path = parts->path;
  return ep;
}

base::Expected<std::string> BuildPATPortalURL(const std::string& base_url, const std::map<std::string, std::string>& query) {
  auto parts = httpclient::ParseURL(base_url);
  if (!parts) return parts.error();
  std::string path = paths::Clean(parts->path + "/pats");
  if (path.empty() || path[0] != '/') path = "/" + path;
  httpclient::QueryValues values;
  // A query in the base address is not carried over; its fragment is, appended last without adding
  // a "#".
  for (const auto& [k, v] : query) values[k] = {v};
  // The base's own spelling of scheme and authority is kept.
  std::string out = parts->origin_text + path;
  std::string encoded = httpclient::EncodeQuery(values);
  if (!encoded.empty()) out += "?" + encoded;
  return out + parts->fragment;
}

}  // namespace vantelo::oauthpat
