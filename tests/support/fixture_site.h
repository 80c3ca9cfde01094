#pragma once
// A small HTTPS site on 127.0.0.1 that stands in for LinkedIn and Facebook in end-to-end tests.
// Chromium reaches it at the real addresses (https://www.linkedin.com/feed/ ...) through
// ChromeFlags(): host-resolver rules that map both hosts to our port, and
// --ignore-certificate-errors for the self-signed certificate made at start.
//
// Pages are static files under tests/fakes/site/<host>/<path> (a path "/a/" is served from
// "a/index.html", "/a" from "a", "a.html" or "a/index.html"). Tests add dynamic handlers, switch
// a platform to logged out, and read what pages posted back (the request log).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantelo::testing {

class FixtureSite {
 public:
  struct Request {
    std::string method;
    std::string host;
    std::string path;
    std::string body;
    /// When it arrived, in milliseconds since the epoch.
    long long at_ms = 0;
  };
  struct Response {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    /// Set for a redirect (status 302 unless given).
    std::string location;
  };
  using Handler = std::function<Response(const Request&)>;

  /// How a platform's pages answer someone who is not logged in.
  enum class LoginState {
    kLoggedIn,
    /// Member pages redirect to the platform's login address.
    kRedirectToLogin,
    /// Member pages show the login form at their own address.
    kLoginWall,
  };

  /// Starts serving; throws when the certificate or the listening socket cannot be made.
  FixtureSite();
  ~FixtureSite();
  FixtureSite(const FixtureSite&) = delete;
  FixtureSite& operator=(const FixtureSite&) = delete;

  int port() const { return port_; }
  /// Extra chromium flags that send www.linkedin.com and www.facebook.com here.
  std::vector<std::string> ChromeFlags() const;

  /// Serves `path` on `host` (e.g. "www.linkedin.com", "/feed/") from a function; wins over files.
  void Handle(const std::string& host, const std::string& path, Handler handler);
  /// Logged-in state of "linkedin" or "facebook".
  void SetLoginState(const std::string& platform, LoginState state);
  /// Every request served so far, in order.
  std::vector<Request> Requests() const;
  /// The requests with this method and path.
  std::vector<Request> RequestsTo(const std::string& method, const std::string& path) const;

  /// The folder of the static pages.
  static std::string PagesDir();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vantelo::testing
