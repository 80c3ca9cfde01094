/*
 * Runs a short-lived HTTP listener that receives a login redirect and passes its code to a waiting
 * thread. Start binds on the calling thread, then runs the accept loop on serving_; httplib's
 * threads call Handle, which checks path and state and fills slot_, and WaitForDelivery empties
 * it. mu_ guards slot_, taken_ and closed_, and cv_ signals a filled slot. Close has to stop the
 * loop and join the thread before the object goes, since the handler holds a raw pointer to it.
 */
#include "oauthpat/callback_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/strings.h"

namespace vantelo::oauthpat {

namespace {

// Works in a single pass, so the "&" of an entity just written is not escaped again: "a&b" becomes
// "a&amp;b". A NUL, which HTML does not allow, becomes the UTF-8 bytes of U+FFFD.
std::string EscapeHTML(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The class attribute takes only the two known variants; anything else falls back to "failure".
std::string VariantClass(const std::string& v) { return v == "success" ? "success" : "failure"; }

const char* kPageStyle = R"CSS(
*{box-sizing:border-box;margin:0;padding:0}
body{min-height:100vh;display:flex;align-items:center;justify-content:center;padding:24px;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI","PingFang SC","Microsoft YaHei",sans-serif;color:#1f2937}
body.success{--accent:#2563eb;--accent-2:#60a5fa;--accent-soft:#dbeafe;background:linear-gradient(135deg,#eff6ff 0%,#dbeafe 100%)}
body.failure{--accent:#ea580c;--accent-2:#fb923c;--accent-soft:#ffedd5;background:linear-gradient(135deg,#fff7ed 0%,#ffedd5 100%)}
.card{position:relative;overflow:hidden;width:100%;max-width:560px;padding:32px;border-radius:28px;background:rgba(255,255,255,.78);backdrop-filter:blur(18px);-webkit-backdrop-filter:blur(18px);box-shadow:0 24px 60px rgba(15,23,42,.12);animation:rise 420ms ease-out both}
.card::after{content:"";position:absolute;right:-60px;bottom:-60px;width:180px;height:180px;border-radius:50%;background:var(--accent-soft);opacity:.8;pointer-events:none}
.badge{display:inline-flex;align-items:center;gap:8px;padding:6px 14px;border-radius:999px;background:var(--accent-soft);color:var(--accent);font-size:13px;font-weight:600}
.badge .dot{width:8px;height:8px;border-radius:50%;background:var(--accent)}
.icon{display:flex;align-items:center;justify-content:center;width:76px;height:76px;margin:24px 0 20px;border-radius:22px;background:linear-gradient(135deg,var(--accent),var(--accent-2));color:#fff;font-size:38px;font-weight:700}
h1{font-size:28px;line-height:1.3;margin-bottom:12px}
.lead{font-size:17px;line-height:1.6;color:#374151;margin-bottom:16px}
ul{list-style:none;display:grid;gap:8px;margin-bottom:16px}
li{position:relative;padding-left:18px;font-size:15px;line-height:1.6;color:#4b5563}
li::before{content:"";position:absolute;left:0;top:.62em;width:6px;height:6px;border-radius:50%;background:var(--accent)}
.footer{font-size:13px;color:#6b7280}
@keyframes rise{from{opacity:0;transform:translateY(10px)}to{opacity:1;transform:translateY(0)}}
@media (max-width:640px){.card{padding:24px;border-radius:22px}.icon{width:60px;height:60px;font-size:30px;border-radius:18px}.lead{font-size:15px}}
)CSS";

}  // namespace

base::Err PlainTCPListen(httplib::Server& server, const std::string& network, const std::string& address) {
  if (network != "tcp") return base::NewError("listen " + network + " " + address + ": unknown network");
  // The last colon counts, as an IPv6 host has colons of its own: "[::1]:3000" splits into "[::1]"
  // and 3000, and the brackets come off below to leave the bare "::1".
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return base::NewError("listen tcp " + address + ": missing port in address");
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = std::atoi(address.c_str() + colon + 1);
  // Plain address reuse only: never share the port with a socket that already listens on it.
  server.set_socket_options([](socket_t sock) {
    // Lets a new login bind the port while connections of an earlier one are still in TIME_WAIT.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Cleared first, so that a failure that sets no errno, such as an unresolved host name, is not
  // reported with a leftover cause.
  errno = 0;
  if (!server.bind_to_port(host, port)) {
    int e = errno;
    std::string why = e ? std::strerror(e) : "cannot listen";
    if (e == EADDRINUSE) why = "address already in use";
    return base::NewError("listen tcp " + address + ": bind: " + why);
  }
  return nullptr;
}

// Built on first use and kept until the program ends, so the reference stays valid; the language
// builds it once even when several server threads ask together.
const CallbackPageData& CallbackSuccessPage() {
  static const CallbackPageData page{"success", "OAuth 回调成功", "登录已完成", "终端正在自动完成登录。",
                                     {"可以关闭此页面，或切回终端查看结果。"}, ""};
  return page;
}

const CallbackPageData& CallbackFailurePage() {
  static const CallbackPageData page{"failure", "OAuth 回调异常", "登录未完成", "回调未被终端接收。",
                                     {"关闭此页面，回到终端重新登录。"}, ""};
  return page;
}

std::string RenderCallbackPage(const CallbackPageData& d) {
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // The style goes in unescaped: entities are not decoded inside a style element, so escaped
  // quotes would break the CSS.
  html += "<title>" + EscapeHTML(d.title) + "</title>\n<style>" + kPageStyle + "</style>\n</head>\n";
  html += "<body class=\"" + VariantClass(d.variant) + "\">\n";
  html += "<main class=\"card\" role=\"status\" aria-live=\"polite\">\n";
  html += "<div class=\"badge\"><span class=\"dot\"></span>" + EscapeHTML(d.eyebrow) + "</div>\n";
  // Same test as in VariantClass, so an unknown variant gets the "!" along with the failure
  // colours.
  html += std::string("<div class=\"icon\" aria-hidden=\"true\">") + (d.variant == "success" ? "&#10003;" : "!") + "</div>\n";
  html += "<h1>" + EscapeHTML(d.title) + "</h1>\n";
  html += "<p class=\"lead\">" + EscapeHTML(d.lead) + "</p>\n<ul>\n";
  for (const auto& tip : d.tips) html += "<li>" + EscapeHTML(tip) + "</li>\n";
  html += "</ul>\n<p class=\"footer\">" + EscapeHTML(d.footer) + "</p>\n</main>\n</body>\n</html>\n";
  return html;
}

base::Err ErrCallbackTimeout() { return base::NewTaggedError("oauth callback timeout", kCallbackTimeoutTag); }
bool IsCallbackUnavailable(const base::Err& err) { return base::HasTag(err, kCallbackUnavailableTag); }
bool IsCallbackTimeout(const base::Err& err) { return base::HasTag(err, kCallbackTimeoutTag); }

CallbackServer::CallbackServer(LoginSession session, std::string path)
    : session_(std::move(session)), path_(std::move(path)), server_(std::make_unique<httplib::Server>()) {}

// Dropped: a destructor has no one to tell, and the listener goes with the server either way.
CallbackServer::~CallbackServer() { (void)Close(); }

base::Expected<std::unique_ptr<CallbackServer>> CallbackServer::Start(const LoginSession& session,
                                                                     const std::string& listen_address,
                                                                     const std::string& callback_path,
                                                                     const ListenFunc& listen) {
  // make_unique cannot reach the private constructor. If listening fails below, cs is destroyed on
  // return, and its Close skips the join because no thread was started.
  std::unique_ptr<CallbackServer> cs(new CallbackServer(session, callback_path));
  httplib::Server& svr = *cs->server_;
  // One request per connection and short socket waits, so that closing never lingers.
  svr.set_keep_alive_max_count(1);
  svr.set_read_timeout(std::chrono::seconds(1));
  svr.set_write_timeout(std::chrono::seconds(1));
  CallbackServer* self = cs.get();
  // Runs before httplib's routing and answers each request it gets, so no routes are registered
  // and an unknown path ends in Handle's 400 page. A missing parameter becomes an empty string,
  // which Handle refuses like a blank one.
  svr.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    int status = 400;
    std::string page;
    std::string code = req.has_param("delivery_code") ? req.get_param_value("delivery_code") : "";
    std::string state = req.has_param("state") ? req.get_param_value("state") : "";
    self->Handle(req.path, code, state, &status, &page);
    res.status = status;
    res.set_content(page, "text/html; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto listen_fn = listen ? listen : ListenFunc(PlainTCPListen);
  // Binding happens here and not on the serving thread, so a busy port reaches the caller as an
  // error before a browser is sent to it.
  if (auto e = listen_fn(svr, "tcp", listen_address)) {
    return base::NewTaggedError("oauth callback server unavailable: " + e->message(), kCallbackUnavailableTag);
  }
  cs->serving_ = std::thread([self] {
    self->server_->listen_after_bind();
    // Also reached when the loop fails to start, which lets the wait below end even though
    // is_running never turns true.
    self->loop_over_ = true;
  });
  // Stopping only reaches a server that already runs its accept loop: a stop that came before it
  // would leave the loop running and the close waiting for it for ever.
  while (!svr.is_running() && !cs->loop_over_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return cs;
}

void CallbackServer::Handle(const std::string& path, const std::string& code_raw, const std::string& state_raw,
                            int* status, std::string* page) {
  std::string code = base::TrimSpaceCopy(code_raw);
  std::string state = base::TrimSpaceCopy(state_raw);
  // The state ties the redirect to this login: a request without the value sent to the portal
  // cannot deliver a code. Refused requests leave the slot alone, so the real redirect can still
  // come afterwards.
  if (path != path_ || code.empty() || state.empty() || state != session_.state) {
    *status = 400;
    *page = RenderCallbackPage(CallbackFailurePage());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!slot_ && !taken_) slot_ = code;  // a second code while one waits, or after one was taken, is dropped
  }
  cv_.notify_all();
  *status = 200;
  *page = RenderCallbackPage(CallbackSuccessPage());
}

// The predicate is tested before sleeping, so a code that came before this call is returned at
// once. Emptying the slot and setting taken_ happen under one lock, so Handle cannot queue another
// code in between. After a success a further call runs into its timeout; after a timeout a late
// code can still be fetched.
base::Expected<std::string> CallbackServer::WaitForDelivery(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [this] { return slot_.has_value(); })) return ErrCallbackTimeout();
  std::string code = *slot_;
  slot_.reset();
  taken_ = true;
  return code;
}

base::Err CallbackServer::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second call, such as the destructor's after an explicit Close, ends here.
    if (closed_) return nullptr;
    closed_ = true;
  }
  // mu_ is released by now: a handler under way needs it in Handle, and the join waits for that
  // handler, so holding it here would deadlock.
  if (server_) server_->stop();
  if (serving_.joinable()) serving_.join();
  return nullptr;
}

}  // namespace vantelo::oauthpat
