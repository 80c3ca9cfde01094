#pragma once
// The HTTP client of every gateway call: a fixed base address, an optional bearer token, a retry
// loop with growing pauses, and the error text for failed replies. Immutable after New and safe to
// use from several threads at once.
//
// A bearer secret (the client's token or an "Authorization" header of a request) is sent only over
// https, or over plain http to a loopback address; any other plain-http address is refused before
// a request goes out.

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace vantelo::httpclient {

/// What one request adds.
struct RequestOpts {
  /// Set after the client's own headers, replacing them (names compared in canonical form).
  std::map<std::string, std::string> headers;
  /// Set on the address's query, each entry replacing all earlier values of its key.
  std::map<std::string, std::string> query;
  /// Empty: a request without body.
  std::string body;
  /// Repeat a failed try only when the request never reached the server (the connection could
  /// not be made), so a create is never filed twice after a time-out or a server error. A
  /// failure that is not repeated for this reason is given as it is ("HTTP 500: ...", or after
  /// earlier retries "after <n> retries: ..." with the retries really made).
  bool retry_only_unsent = false;
};

/// Waits `delay` or until `ctx` ends; false when the context ended first.
using WaitFunc = std::function<bool(const base::Context& ctx, std::chrono::milliseconds delay)>;

class Client {
 public:
  Client(std::string base_url, std::string token, int timeout_sec, int max_retries);

  base::Expected<std::string> Get(const base::Context& ctx, const std::string& path, const RequestOpts& opts = {}) const;
  base::Expected<std::string> Post(const base::Context& ctx, const std::string& path, const RequestOpts& opts = {}) const;
  base::Expected<std::string> Put(const base::Context& ctx, const std::string& path, const RequestOpts& opts = {}) const;

  /// The retry loop: max_retries + 1 tries, try n (n >= 1) after n x 500 ms. All tries failed:
  /// "after <max_retries> retries: <last error>". The context ending during a pause gives its own
  /// error at once.
  base::Expected<std::string> Do(const base::Context& ctx, const std::string& method, const std::string& path,
                                 const RequestOpts& opts) const;
  /// One exchange: a status below 400 gives the body; 400 and above is "HTTP <code>: <body>".
  base::Expected<std::string> Attempt(const base::Context& ctx, const std::string& method, const std::string& path,
                                      const RequestOpts& opts) const;

  /// A copy that sends `token` as its bearer token (empty: none).
  Client WithToken(std::string token) const;
  /// A copy that pauses between tries through `wait` (tests).
  Client WithWait(WaitFunc wait) const;
  /// A copy whose pauses between tries, without a `wait`, run on `clock`.
  Client WithClock(base::Clock clock) const;

  const std::string& base_url() const { return base_url_; }
  int max_retries() const { return max_retries_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::string base_url_;
  std::string token_;
  int max_retries_;
  std::chrono::milliseconds timeout_;
  // Empty: WaitWithContext on clock_.
  WaitFunc wait_;
  base::Clock clock_ = base::SystemClock();
};

/// Stores the base address and the token unchanged; the whole-exchange limit is `timeout_sec`
/// seconds (zero or less: no limit).
Client New(std::string base_url, std::string token, int timeout_sec, int max_retries);

/// Waiting on `clock` that ends early when the context ends.
bool WaitWithContext(const base::Context& ctx, std::chrono::milliseconds delay, const base::Clock& clock);
/// Real waiting that ends early when the context ends.
bool WaitWithContext(const base::Context& ctx, std::chrono::milliseconds delay);

/// "content-type" -> "Content-Type".
std::string CanonicalHeaderKey(const std::string& name);

}  // namespace vantelo::httpclient
