/*
 * Finds, starts and closes a Chrome on this machine through its DevTools port on the loopback
 * address. Probe is the common step: Launch repeats it after starting the process until the
 * browser answers, and Close uses it to learn the path for the close command. Finding nobody on
 * the port is an ordinary Probe result, not an error, which is what lets Launch go on polling.
 * Waiting goes through the injected clock and checks the context throughout.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/context_error.h"
#include "base/json.h"
#include "base/process.h"
#include "browser/netutil/netutil.h"
#include "browser/providers/localchrome/devtools.h"
#include "browser/providers/localchrome/provider.h"
#include "httpclient/url.h"

namespace vantelo::browser::providers::localchrome {

bool IsPortAvailable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket the port cannot be tested, so it is reported as not available.
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The range test must come before bind. The cast above turns 65536 into 0, and binding port 0
  // succeeds on a port the system picks, which would make an impossible number look free.
  bool ok = port > 0 && port < 65536 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

namespace {

// Sleeps `d`, or less when the context ends first; gives the context's error then.
base::Err SleepContext(const base::Context& ctx, const base::Clock& clock, std::chrono::milliseconds d) {
  const auto until = clock.steady_now() + d;
  while (clock.steady_now() < until) {
    if (auto err = base::ContextError(ctx)) return err;
    auto left = until - clock.steady_now();
    // Sleeping in slices of at most 20 ms lets a cancel be noticed soon: a 200 ms wait takes about
    // ten. Rounding up keeps a rest below 1 ms from becoming a zero sleep that spins.
    clock.sleep(std::chrono::ceil<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20))));
  }
  // Catches a context that ended during the last slice.
  return base::ContextError(ctx);
}

class SystemChromeController final : public ChromeController {
 public:
  SystemChromeController(std::shared_ptr<const base::ProcessRunner> processes, base::Clock clock)
      : http_(netutil::NewHTTPClient(std::chrono::milliseconds(500))),
        processes_(std::move(processes)),
        clock_(std::move(clock)) {}

  // Has three results: an error when the request was cancelled or timed out, a blank result when
  // no usable DevTools endpoint answers, and a live one with the endpoint.
  base::Expected<ProbeResult> Probe(const base::Context& ctx, int port) override {
    auto resp = http_->Get(ctx, "http://127.0.0.1:" + std::to_string(port) + "/json/version");
    if (!resp) {
      const auto& err = resp.error();
      if (base::IsCanceled(err) || base::IsDeadlineExceeded(err)) return err;
      return ProbeResult{};  // refused, reset, unreachable: nobody there
    }
    // Another program may hold the port, so a different status, bad JSON or a missing endpoint all
    // mean "no Chrome here".
    if (resp->Status != 200) return ProbeResult{};
    std::string endpoint;
    auto body = base::ParseJson(resp->Body);
    if (!body) return ProbeResult{};
    if (body->is_object() && body->contains("webSocketDebuggerUrl") && (*body)["webSocketDebuggerUrl"].is_string()) {
      endpoint = (*body)["webSocketDebuggerUrl"].get<std::string>();
    }
    if (endpoint.empty()) return ProbeResult{};
    return ProbeResult{SessionInfo{port, endpoint, true, {}}, true};
  }

  base::Err Close(const base::Context& ctx, int port) override {
    auto probe = Probe(ctx, port);
    if (!probe) return probe.error();
    if (!probe->Alive) return base::NewError("no Chrome answers on 127.0.0.1:" + std::to_string(port));
    // Only the address's path is taken: the connection goes to 127.0.0.1:<port>, where the probe
    // reached the browser, whatever host the browser names.
    auto parts = httpclient::ParseURL(probe->Info.CDPEndpoint);
    if (!parts) return parts.error();
    // The query has to travel with the path, since it is part of the address the browser gave.
    const std::string target = parts->path + (parts->has_query ? "?" + parts->query : "");
    constexpr int kCommandId = 1;
    // The id is passed twice because DevTools replies repeat the id of the command they answer.
    return SendBrowserCommand(ctx, port, target, BrowserCloseMessage(kCommandId), kCommandId);
  }

  base::Expected<SessionInfo> Launch(const base::Context& ctx, const LaunchRequest& req) override {
    // Checked before anything is started, so an ended context leaves no new process behind.
    if (auto err = base::ContextError(ctx)) return err;
    // With another listener on the port, the probes below could find that one and report it as the
    // browser started here.
    if (!IsPortAvailable(req.Port)) return ErrPortConflict();
    base::ProcessRequest pr;
    pr.program = req.AppPath;
    // The last two flags keep Chrome's first-run and default-browser prompts away.
    pr.args = {"--remote-debugging-port=" + std::to_string(req.Port), "--user-data-dir=" + req.UserDataDir,
               "--profile-directory=" + req.ProfileDirectory, "--no-first-run", "--no-default-browser-check"};
    // StartDetached reaps the process from a waiter thread of its own.
    auto pid = base::ProcessesOrSystem(processes_).Start(pr);
    if (!pid) return base::Wrap("启动 local Chrome 失败", pid.error());
    // Polls for up to ten seconds, because the process exists well before its DevTools port
    // answers.
    const auto give_up = clock_.steady_now() + std::chrono::seconds(10);
    while (clock_.steady_now() < give_up) {
      auto probe = Probe(ctx, req.Port);
      if (probe && probe->Alive) {
        SessionInfo info = probe->Info;
        // Probe describes whatever it finds; this browser was started by this call.
        info.Reused = false;
        return info;
      }
      if (!probe) {
        if (base::IsCanceled(probe.error())) return probe.error();
        // A deadline error also comes from a slow single request. Only when the context itself is
        // done does it end the launch; otherwise polling goes on.
        if (base::IsDeadlineExceeded(probe.error()) && ctx.Done()) return probe.error();
      }
      if (auto err = SleepContext(ctx, clock_, std::chrono::milliseconds(200))) return err;
    }
    return base::NewError("启动 local Chrome 后未发现可 attach 实例");
  }

 private:
  std::shared_ptr<netutil::HTTPClient> http_;
  std::shared_ptr<const base::ProcessRunner> processes_;
  base::Clock clock_;
};

}  // namespace

std::shared_ptr<ChromeController> NewSystemChromeController(std::shared_ptr<const base::ProcessRunner> processes,
                                                            base::Clock clock) {
  // Each function is filled in separately, so a caller may replace just one; calling an empty
  // std::function would throw.
  if (!clock.sleep) clock.sleep = base::SystemClock().sleep;
  if (!clock.steady_now) clock.steady_now = base::SystemClock().steady_now;
  return std::make_shared<SystemChromeController>(std::move(processes), std::move(clock));
}

}  // namespace vantelo::browser::providers::localchrome
