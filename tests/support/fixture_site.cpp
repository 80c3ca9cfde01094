/*
 * Answers HTTPS GET and POST requests on a loopback port from a background thread, so a browser
 * can load fake platform pages. Each request loses its port and query string, is logged, and is
 * then answered by the first rule that fits: login state, registered handler, echo page, static
 * file. Tests change handlers and login states while server threads read them, so one mutex in
 * Impl guards both, along with the log. The constructor returns once the accept loop runs, and the
 * destructor stops that loop and joins its thread.
 */
#include "support/fixture_site.h"

#include <httplib.h>

#include <filesystem>
#include <stdexcept>

#include "base/fileio.h"
#include "base/process.h"
#include "support/blackbox.h"
#include "support/wait_until.h"

namespace vantelo::testing {

namespace fs = std::filesystem;

namespace {

struct Certificate {
  std::string cert;
  std::string key;
};

// The certificate's folder, removed when the test process ends.
struct CertificateDir {
  std::string path;
  ~CertificateDir() {
    // The error_code overload reports a failed removal instead of throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// One self-signed certificate per test process, for both hosts.
const Certificate& SiteCertificate() {
  // The folder is declared before the certificate because openssl writes into it. If the lambda
  // throws, `cert` stays uninitialised and the next call runs openssl again in the same folder.
  static const CertificateDir folder{MakeTempDir("vantelo-site-cert-")};
  static const Certificate cert = [] {
    const std::string& dir = folder.path;
    Certificate c{dir + "/cert.pem", dir + "/key.pem"};
    base::ProcessRequest req;
    req.program = "openssl";
    // -nodes leaves the key without a passphrase, so the server can load it without a prompt.
    req.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "7",
                "-subj", "/CN=www.linkedin.com",
                "-addext", "subjectAltName=DNS:www.linkedin.com,DNS:www.facebook.com,DNS:localhost,IP:127.0.0.1",
                "-keyout", c.key, "-out", c.cert};
    req.timeout = kHangLimit;
    auto r = base::RunProcess(req);
    if (r.exit_code != 0) throw std::runtime_error("openssl req failed: " + r.err);
    return c;
  }();
  return cert;
}

// "localhost:8443" becomes "localhost". Handlers and page folders are looked up by the bare host,
// so a port left on would miss both.
std::string StripPort(const std::string& host) {
  auto colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

// Matches anywhere in the host, so subdomains share their platform's login state. An empty result
// exempts the host from login checks.
std::string PlatformOf(const std::string& host) {
  if (host.find("linkedin.com") != std::string::npos) return "linkedin";
  if (host.find("facebook.com") != std::string::npos) return "facebook";
  return "";
}

// The byte is unsigned because a negative value is invalid for isalnum and would index before
// `hex`. "/feed/" becomes "%2Ffeed%2F": '/' is 0x2F, giving digits 2 and 15.
std::string EncodeQueryValue(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Pages anyone may see; everything else on a platform needs a login.
bool IsPublicPath(const std::string& platform, const std::string& path) {
  // Fixture addresses stay reachable in every login state, so posts from page scripts still
  // arrive.
  if (StartsWith(path, "/fixture/")) return true;
  if (platform == "linkedin") {
    return StartsWith(path, "/login") || StartsWith(path, "/uas/") || StartsWith(path, "/checkpoint/");
  }
  return StartsWith(path, "/login");
}

// IsPublicPath must accept whatever this returns, or the login redirect would lead to itself.
std::string LoginPath(const std::string& platform) { return platform == "facebook" ? "/login.php" : "/login"; }

// The static file for a path, or empty when there is none.
std::string FindPage(const std::string& host, const std::string& path) {
  if (path.find("..") != std::string::npos) return "";
  const fs::path root = fs::path(FixtureSite::PagesDir()) / host;
  std::string rel = path.empty() ? "/" : path;
  std::vector<fs::path> tries;
  if (rel.back() == '/') {
    tries.push_back(root / (rel.substr(1) + "index.html"));
  } else {
    // The leading slash is dropped because joining an absolute path would discard `root`. For
    // "/login" the order is "login", "login.html", "login/index.html"; the regular-file test below
    // skips a folder called "login" so the later tries get their turn.
    tries.push_back(root / rel.substr(1));
    tries.push_back(root / (rel.substr(1) + ".html"));
    tries.push_back(root / rel.substr(1) / "index.html");
  }
  for (const auto& p : tries) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return "";
}

// The size checks keep the subtraction from wrapping around on short names, which would make
// substr throw.
std::string ContentType(const std::string& file) {
  if (file.size() >= 5 && file.substr(file.size() - 5) == ".html") return "text/html; charset=utf-8";
  if (file.size() >= 4 && file.substr(file.size() - 4) == ".php") return "text/html; charset=utf-8";
  if (file.size() >= 3 && file.substr(file.size() - 3) == ".js") return "text/javascript";
  if (file.size() >= 4 && file.substr(file.size() - 4) == ".png") return "image/png";
  return "text/plain; charset=utf-8";
}

}  // namespace

struct FixtureSite::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  mutable std::mutex mu;
  // Keyed by host without port and exact path; there is no prefix matching.
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  // A platform with no entry counts as logged in.
  std::map<std::string, LoginState> login;
  std::vector<Request> log;

  Response Serve(const Request& req) {
    Handler handler;
    LoginState state = LoginState::kLoggedIn;
    const std::string platform = PlatformOf(req.host);
    {
      // The handler is copied under the lock but called after it is released. A slow handler then
      // doesn't hold up other requests, and one that calls back into Requests() or Handle()
      // doesn't deadlock.
      std::lock_guard<std::mutex> lock(mu);
      log.push_back(req);
      if (auto it = login.find(platform); it != login.end()) state = it->second;
      if (auto it = handlers.find({req.host, req.path}); it != handlers.end()) handler = it->second;
    }
    if (!platform.empty() && state != LoginState::kLoggedIn && !IsPublicPath(platform, req.path)) {
      if (state == LoginState::kRedirectToLogin) {
        Response r;
        r.status = 302;
        r.location = "https://" + req.host + LoginPath(platform) + "?next=" + EncodeQueryValue(req.path);
        return r;
      }
      return FilePage(req.host, LoginPath(platform));
    }
    if (handler) return handler(req);
    if (req.path == "/fixture/echo") return Echo(req);
    return FilePage(req.host, req.path);
  }

  // Shows what a form posted, so a test can read it back from the page too.
  static Response Echo(const Request& req) {
    // Escaping shows posted markup as text: "a=<1>&b" is written as "a=&lt;1&gt;&amp;b".
    std::string text;
    for (char c : req.body) {
      switch (c) {
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '&': text += "&amp;"; break;
        default: text += c;
      }
    }
    Response r;
    r.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Received</title></head><body>"
             "<h1>Received</h1><p id=\"got\">" + text + "</p></body></html>";
    return r;
  }

  static Response FilePage(const std::string& host, const std::string& path) {
    Response r;
    const std::string file = FindPage(host, path);
    if (file.empty()) {
      r.status = 404;
      r.body = "<!doctype html><title>Not found</title><h1>Not found</h1>";
      return r;
    }
    auto data = base::ReadFile(file);
    r.body = data.ok() ? *data : std::string();
    r.content_type = ContentType(file);
    return r;
  }
};

std::string FixtureSite::PagesDir() { return FakesDir() + "/site"; }

FixtureSite::FixtureSite() : impl_(std::make_unique<Impl>()) {
  const Certificate& cert = SiteCertificate();
  impl_->server = std::make_unique<httplib::SSLServer>(cert.cert.c_str(), cert.key.c_str());
  if (!impl_->server->is_valid()) throw std::runtime_error("fixture site: bad certificate");
  auto dispatch = [this](const httplib::Request& hreq, httplib::Response& hres) {
    Request req{hreq.method, StripPort(hreq.get_header_value("Host")), hreq.path, hreq.body,
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count()};
    Response r = impl_->Serve(req);
    // A location alone makes a redirect: the default status 200 turns into 302, another status is
    // kept, and the body is dropped.
    if (!r.location.empty()) {
      hres.status = r.status == 200 ? 302 : r.status;
      hres.set_header("Location", r.location);
      return;
    }
    hres.status = r.status;
    // Keeps the browser from reusing an earlier copy, so a reload shows the current state.
    hres.set_header("Cache-Control", "no-store");
    hres.set_content(r.body, r.content_type);
  };
  impl_->server->Get(".*", dispatch);
  impl_->server->Post(".*", dispatch);
  // Binding before the thread starts makes the port known to ChromeFlags() and lets a failure
  // throw while there is no thread to join.
  port_ = impl_->server->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fixture site: cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { impl_->server->listen_after_bind(); });
  // The socket already takes connections; the wait is for the accept loop, which alone a stop in
  // the destructor can end.
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FixtureSite::~FixtureSite() {
  // stop() makes listen_after_bind() return. The join must come before the members go, since the
  // thread uses impl_ and destroying a joinable thread ends the process.
  impl_->server->stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> FixtureSite::ChromeFlags() const {
  // Only name resolution is redirected. The browser still sends the real host name, which Serve
  // needs to choose the platform and page folder.
  const std::string p = std::to_string(port_);
  return {"--host-resolver-rules=MAP www.linkedin.com:443 127.0.0.1:" + p + ", MAP www.facebook.com:443 127.0.0.1:" + p +
              ", MAP merchantpool1.linkedin.com:443 127.0.0.1:" + p,
          "--ignore-certificate-errors"};
}

void FixtureSite::Handle(const std::string& host, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handlers[{host, path}] = std::move(handler);
}

void FixtureSite::SetLoginState(const std::string& platform, LoginState state) {
  // Looked up by the names PlatformOf returns; a state stored under another name has no effect.
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->login[platform] = state;
}

std::vector<FixtureSite::Request> FixtureSite::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

std::vector<FixtureSite::Request> FixtureSite::RequestsTo(const std::string& method, const std::string& path) const {
  std::vector<Request> out;
  // Filters a snapshot of the log by method and path only, so requests to different hosts with the
  // same path are returned together.
  for (auto& r : Requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace vantelo::testing
