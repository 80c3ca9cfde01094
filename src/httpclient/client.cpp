/*
 * Sends HTTP requests with a bearer token, default headers and retries. Get, Post and Put all go
 * through Do, which checks the headers and the transport once, then calls Attempt until one try
 * succeeds or the retries run out. Attempt builds the address and the request, sends it and turns
 * error statuses into errors. The request methods are const, and the With functions return changed
 * copies, so a configured client is never altered by them.
 */
#include "httpclient/client.h"

#include <cctype>
#include <vector>

#include "httpclient/transport.h"
#include "httpclient/url.h"

namespace vantelo::httpclient {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Compares canonical names, so "content-type" replaces "Content-Type" instead of adding a second
// header.
void SetHeader(Headers& headers, const std::string& name, const std::string& value) {
  std::string key = CanonicalHeaderKey(name);
  for (auto& h : headers) {
    if (h.first == key) {
      h.second = value;
      return;
    }
  }
  headers.emplace_back(key, value);
}

// Later calls win: headers from the options are set last and can override both the content type
// and the token.
Headers BuildHeaders(const std::string& token, const RequestOpts& opts) {
  Headers headers;
  SetHeader(headers, "Content-Type", "application/json");
  if (!token.empty()) SetHeader(headers, "Authorization", "Bearer " + token);
  for (const auto& [k, v] : opts.headers) SetHeader(headers, k, v);
  return headers;
}

// The exact comparison is enough because SetHeader has already put every name in canonical form.
bool CarriesSecret(const Headers& headers) {
  for (const auto& [k, v] : headers) {
    if (k == "Authorization" && !v.empty()) return true;
  }
  return false;
}

/// The address with the request's query entries set on the query it already carries.
base::Expected<std::string> BuildAddress(const std::string& base_url, const std::string& path, const RequestOpts& opts) {
  std::string address = base_url + path;
  if (opts.query.empty()) return address;
  std::string fragment;
  // The fragment is cut off first, since a '?' behind '#' belongs to the fragment and does not
  // start a query.
  size_t hash = address.find('#');
  if (hash != std::string::npos) {
    fragment = address.substr(hash);
    address = address.substr(0, hash);
  }
  std::string existing;
  size_t q = address.find('?');
  if (q != std::string::npos) {
    existing = address.substr(q + 1);
    address = address.substr(0, q);
  }
  auto values = ParseQuery(existing);
  if (!values) return base::Wrap("parse \"" + base_url + path + "\"", values.error());
  // Replaces every earlier value of the key: "/a?x=1&x=2#f" with x=3 gives "/a?x=3#f".
  for (const auto& [k, v] : opts.query) (*values)[k] = {v};
  return address + "?" + EncodeQuery(*values) + fragment;
}

}  // namespace

// "x-request-id" becomes "X-Request-Id". A name with a character outside the allowed set, such as
// a space, is returned unchanged.
std::string CanonicalHeaderKey(const std::string& name) {
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)) {
      return name;
    }
  }
  std::string out = name;
  bool upper = true;
  for (auto& ch : out) {
    // The ctype functions need a value in the unsigned char range; a negative char would be
    // undefined behaviour.
    unsigned char c = static_cast<unsigned char>(ch);
    ch = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
    upper = ch == '-';
  }
  return out;
}

// Sleeps in slices of at most 10 ms, so a cancellation is noticed after about one slice. It is
// checked before the deadline, so a finished context gives false even for a zero delay.
bool WaitWithContext(const base::Context& ctx, std::chrono::milliseconds delay, const base::Clock& clock) {
  auto until = clock.steady_now() + delay;
  while (true) {
    if (ctx.Done()) return false;
    auto now = clock.steady_now();
    if (now >= until) return true;
    auto slice = std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(10));
    // Rounding up keeps a remainder below one millisecond from becoming a zero sleep and a busy
    // loop.
    clock.sleep(std::chrono::ceil<std::chrono::milliseconds>(slice));
  }
}

bool WaitWithContext(const base::Context& ctx, std::chrono::milliseconds delay) {
  return WaitWithContext(ctx, delay, base::SystemClock());
}

// Zero and negative timeouts are both stored as zero.
Client::Client(std::string base_url, std::string token, int timeout_sec, int max_retries)
    : base_url_(std::move(base_url)),
      token_(std::move(token)),
      max_retries_(max_retries),
      timeout_(std::chrono::seconds(timeout_sec > 0 ? timeout_sec : 0)) {}

Client New(std::string base_url, std::string token, int timeout_sec, int max_retries) {
  return Client(std::move(base_url), std::move(token), timeout_sec, max_retries);
}

Client Client::WithToken(std::string token) const {
  Client copy = *this;
  copy.token_ = std::move(token);
  return copy;
}

// Replaces the whole pause between tries; the client's clock is then no longer used for it.
Client Client::WithWait(WaitFunc wait) const {
  Client copy = *this;
  copy.wait_ = std::move(wait);
  return copy;
}

Client Client::WithClock(base::Clock clock) const {
  Client copy = *this;
  copy.clock_ = std::move(clock);
  return copy;
}

base::Expected<std::string> Client::Get(const base::Context& ctx, const std::string& path, const RequestOpts& opts) const {
  return Do(ctx, "GET", path, opts);
}
base::Expected<std::string> Client::Post(const base::Context& ctx, const std::string& path, const RequestOpts& opts) const {
  return Do(ctx, "POST", path, opts);
}
base::Expected<std::string> Client::Put(const base::Context& ctx, const std::string& path, const RequestOpts& opts) const {
  return Do(ctx, "PUT", path, opts);
}

// Makes at most max_retries_ + 1 tries, pausing 500 ms longer each time: with 3 retries the pauses
// are 500, 1000 and 1500 ms. A wait that reports false ends the call with the context's error, not
// with that of the last try.
base::Expected<std::string> Client::Do(const base::Context& ctx, const std::string& method, const std::string& path,
                                       const RequestOpts& opts) const {
  // Nothing a retry could mend: refuse before the first try. A header line stays one line.
  const Headers headers = BuildHeaders(token_, opts);
  if (auto e = CheckHeaderLines(headers)) return e;
  // A secret never goes out over plain http to another machine.
  if (CarriesSecret(headers)) {
    // The query is left out, as it has no bearing on the scheme or host being checked.
    auto parts = ParseURL(base_url_ + path);
    if (parts && !IsSecureForSecrets(*parts)) {
      return base::NewTaggedError("refusing to send the access token over plain http to " + parts->host +
                                      ": use an https address (plain http is allowed only for loopback addresses)",
                                  "insecure_transport");
    }
  }
  base::Err last;
  for (int n = 0; n <= max_retries_; ++n) {
    if (n > 0) {
      const std::chrono::milliseconds pause(500 * n);
      if (!(wait_ ? wait_(ctx, pause) : WaitWithContext(ctx, pause, clock_))) return base::ContextError(ctx);
    }
    auto body = Attempt(ctx, method, path, opts);
    if (body) return body;
    last = body.error();
    // With this option, only a failure tagged as not sent is tried again, so a request that may
    // have reached the server is not repeated. On the last try the check is skipped, and the
    // general message below applies.
    if (opts.retry_only_unsent && !base::HasTag(last, kNotSentTag) && n < max_retries_) {
      // Not repeated by design: say what happened, and claim no retry that was never made.
      return n == 0 ? last : base::Wrap("after " + std::to_string(n) + " retries", last);
    }
  }
  return base::Wrap("after " + std::to_string(max_retries_) + " retries", last);
}

// Makes one try and builds the request afresh from the unchanged options, so each retry sends the
// same thing.
base::Expected<std::string> Client::Attempt(const base::Context& ctx, const std::string& method, const std::string& path,
                                            const RequestOpts& opts) const {
  auto address = BuildAddress(base_url_, path, opts);
  if (!address) return address.error();
  Request req;
  req.method = method;
  req.url = *address;
  req.headers = BuildHeaders(token_, opts);
  // An empty body counts as no body at all.
  req.has_body = !opts.body.empty();
  req.body = opts.body;
  req.timeout = timeout_;
  auto reply = Send(ctx, req);
  if (!reply) return reply.error();
  // Any status from 400 up is an error carrying the reply's text, so Do treats it like a failed
  // connection and may retry it.
  if (reply->status >= 400) {
    return base::NewError("HTTP " + std::to_string(reply->status) + ": " + reply->body);
  }
  return std::move(reply->body);
}

}  // namespace vantelo::httpclient
