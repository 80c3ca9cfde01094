#pragma once
// One HTTP exchange over libcurl: the request goes out, redirects are followed up to a chain of
// `max_requests` requests, and the whole reply body comes back. The environment's proxy variables
// are honoured by the rule of proxy.h (loopback addresses always go direct); TLS is verified against the
// system's trusted roots; only http and https are spoken, also on redirects. Redirects are followed
// hop by hop: the "Authorization" header never follows one to another address or from https to
// http; 301/302/303 continue as a GET without body; a 307 or 308 that would carry the body or the
// credentials to plain http (from https, or off loopback) fails ("refusing to follow redirect ...",
// tag "insecure_redirect") before a second request. A reply body is held up to kMaxReplyBytes. A header holding a control character is
// refused (tag "invalid_header"), so nothing can add header lines of its own.

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/context_error.h"
#include "base/error.h"
#include "httpclient/proxy.h"

namespace vantelo::httpclient {

struct Request {
  std::string method = "GET";
  std::string url;
  /// Sent as given, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  /// A request without body when false.
  bool has_body = false;
  std::string body;
  /// Limit of the whole exchange (connecting, redirects, reading the body); zero: none.
  std::chrono::milliseconds timeout{0};
  /// Longest redirect chain, in requests; the last one answering with a redirect again fails
  /// with "stopped after N redirects".
  int max_requests = 10;
  /// Hosts beyond the loopback ones that go direct, whatever proxy the environment names.
  DirectHostRule direct_hosts;
};

struct Response {
  int status = 0;
  std::string body;
  /// Where the chain ended.
  std::string final_url;
};

/// The most a reply body may hold, also as a declared Content-Length: far above any real reply of
/// the services, so that a peer sending without end is cut off with a clear failure (tag
/// "reply_too_large") instead of filling the memory.
inline constexpr size_t kMaxReplyBytes = size_t{64} << 20;

/// The tag of a failure that happened before anything reached the server (no connection).
inline constexpr const char* kNotSentTag = "not_sent";

/// Sends one request. Failures read `<Method> "<url>": <reason>` ("Post", "Get", ...); an ended
/// context gives base::ContextError's text as its reason, with its tag.
base::Expected<Response> Send(const base::Context& ctx, const Request& request);

/// Refuses a header whose name is empty or holds a colon or a control character, or whose value
/// holds a control character other than tab (tag "invalid_header"); the value is never quoted.
base::Err CheckHeaderLines(const std::vector<std::pair<std::string, std::string>>& headers);

/// "Post" for "POST": how failed requests name their method.
std::string MethodWord(const std::string& method);

}  // namespace vantelo::httpclient
