/*
 * Starts a real headless chromium for a test, connects the Playwright tool to it and takes both
 * down again. The constructor launches the browser and learns its port from the profile folder;
 * Attach and ToolRunner then run the tool against that browser with a shared environment and
 * working folder. Teardown runs in a fixed order: tool sessions, browser, folders. The free
 * functions do the same kind of closing for browsers and sessions that the program under test
 * started itself.
 */
#include "support/chromium.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "base/fileio.h"
#include "base/process.h"
#include "browser/providers/localchrome/provider.h"
#include "support/blackbox.h"
#include "support/tool_run_log.h"
#include "support/wait_until.h"

namespace vantelo::testing {

namespace fs = std::filesystem;

namespace {

std::string ToolPath() { return PlaywrightBinDir() + ":/usr/local/bin:/usr/bin:/bin"; }

// The tool's environment: its temporary folder (its sockets, its downloads) is the browser's own.
std::vector<std::string> ToolEnv(const std::string& tmp_dir) {
  // HOME is not set here, unlike in CloseProgramToolSession, where the tool must find a session
  // made under the box's HOME.
  return {"PATH=" + ToolPath(), "NO_UPDATE_NOTIFIER=1", "TMPDIR=" + tmp_dir};
}

}  // namespace

void CloseProgramToolSession(const BlackBox& box) {
  base::ProcessRequest close;
  close.program = PlaywrightBinDir() + "/playwright-cli";
  close.args = {"-s=social-browser", "close"};
  // HOME and TMPDIR have to be those of the box's runs, since the tool's sockets lie in that
  // temporary folder; with others it would look for the session elsewhere.
  close.env = {"HOME=" + box.home(), "TMPDIR=" + box.TempDir(), "NO_UPDATE_NOTIFIER=1"};
  close.dir = box.Path(".zorvik-agent/browser/workspace");
  close.timeout = std::chrono::seconds(30);
  // The result is dropped on purpose: having no session to close is an ordinary case.
  base::RunProcess(close);
}

std::string PlaywrightBinDir() { return std::string(VANTELO_SOURCE_DIR) + "/tools/node_modules/.bin"; }

bool ChromeAnswers(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(std::chrono::seconds(30));
  c.set_read_timeout(std::chrono::seconds(60));
  auto res = c.Get("/json/version");
  // The result is empty when the connection or the read failed, so it is tested before the status
  // is read.
  return res && res->status == 200;
}

bool CloseChromium(int port, const std::function<bool()>& gone) {
  namespace lc = browser::providers::localchrome;
  // Without a port there is nobody to ask, so the answer is simply whether the browser is gone
  // already.
  if (port <= 0) return gone();
  const base::Context ask = base::Context::Background().WithTimeout(lc::kCloseAskBudget);
  // When the request failed, waiting would gain nothing; the caller gets the present state at once
  // and can go on to kill.
  if (lc::NewSystemChromeController()->Close(ask, port) != nullptr) return gone();
  return WaitUntil(gone, std::chrono::duration_cast<std::chrono::milliseconds>(lc::kCloseWait),
                   std::chrono::milliseconds(50));
}

bool BrowserToolsAvailable() {
  return ::access("/usr/bin/chromium", X_OK) == 0 && ::access((PlaywrightBinDir() + "/playwright-cli").c_str(), X_OK) == 0;
}

TestChromium::TestChromium(const std::vector<std::string>& extra_flags)
    : profile_dir_(MakeTempDir("vantelo-chromium-")),
      work_dir_(MakeTempDir("vantelo-pwcli-")),
      tmp_dir_(MakeTempDir("vantelo-chromium-tmp-")) {
  base::ProcessRequest req;
  req.program = "/usr/bin/chromium";
  // Chromium keeps folders of its own in TMPDIR (org.chromium.Chromium.*), left behind when it is
  // killed: they go with this browser's folder.
  req.env = {"TMPDIR=" + tmp_dir_};
  // Port 0 lets chromium pick a free port, so several test browsers can run side by side. Extra
  // flags follow these, and the page address comes last.
  req.args = {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
              "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
              "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
              "--user-data-dir=" + profile_dir_};
  req.args.insert(req.args.end(), extra_flags.begin(), extra_flags.end());
  req.args.push_back("about:blank");
  auto pid = base::StartDetached(req);
  if (!pid) throw std::runtime_error("cannot start chromium: " + pid.error()->message());
  pid_ = *pid;
  // Chromium writes the port it chose into the profile folder.
  const bool up = WaitUntil([&] {
    auto text = base::ReadFile(profile_dir_ + "/DevToolsActivePort");
    // atoi stops at the first character that is not a digit, so a file beginning "41235" and a
    // line feed gives 41235. Until a positive number is read, port_ stays 0 and the polling goes
    // on.
    if (text.ok() && !text->empty()) port_ = std::atoi(text->c_str());
    return port_ > 0;
  }, kHangLimit, std::chrono::milliseconds(50));
  // A constructor that throws never gets its destructor run, so the browser must be killed here.
  // The negative id addresses the whole process group, helper processes included.
  if (up) return;
  ::kill(-pid_, SIGKILL);
  throw std::runtime_error("chromium did not open its debugging port");
}

TestChromium::~TestChromium() {
  // Sessions close while the browser is still up, and before work_dir_ and tmp_dir_, which the
  // close command uses, are removed.
  for (const auto& name : sessions_) {
    base::ProcessRequest req;
    req.program = PlaywrightBinDir() + "/playwright-cli";
    req.args = {"-s=" + name, "close"};
    req.env = ToolEnv(tmp_dir_);
    req.dir = work_dir_;
    req.timeout = std::chrono::seconds(60);
    base::RunProcess(req);
  }
  if (pid_ > 0) {
    // Asked to close, it writes its profile and removes its own temporary folders; what does not
    // go is killed. The folders go only once nothing of the browser is left to write into them.
    auto gone = [this] { return ::kill(-pid_, 0) != 0; };
    if (!CloseChromium(port_, gone)) ::kill(-pid_, SIGKILL);
    WaitUntil(gone);
  }
  std::error_code ec;
  fs::remove_all(profile_dir_, ec);
  fs::remove_all(work_dir_, ec);
  fs::remove_all(tmp_dir_, ec);
}

std::string TestChromium::Attach() {
  // Process id and port together keep parallel test processes and browsers apart: process 4120
  // with port 39517 gives "vantelo-test-4120-39517".
  const std::string name = "vantelo-test-" + std::to_string(::getpid()) + "-" + std::to_string(port_);
  base::ProcessRequest req;
  req.program = PlaywrightBinDir() + "/playwright-cli";
  req.args = {"attach", "--cdp", CDPURL(), "--session", name};
  req.env = ToolEnv(tmp_dir_);
  req.dir = work_dir_;
  req.timeout = std::chrono::seconds(90);
  auto r = base::RunProcess(req);
  if (r.exit_code != 0) throw std::runtime_error("attach failed: " + r.out + r.err);
  // Recorded only after a successful attach, so the destructor closes just the sessions that came
  // up.
  sessions_.push_back(name);
  return name;
}

browser::core::Runner TestChromium::ToolRunner(const std::string& tool_run_log) const {
  browser::core::Runner runner;
  runner.Timeout = std::chrono::seconds(90);
  runner.WorkDir = work_dir_;
  // The lambda holds copies of both paths, not `this`. The folders themselves still go with the
  // browser, so the runner is of use only while this object lives.
  runner.exec = [tool_run_log, tmp_dir = tmp_dir_](const base::Context& ctx, const browser::core::ExecRequest& req) {
    browser::core::ExecRequest with_path = req;
    std::vector<std::string> env = ToolEnv(tmp_dir);
    if (tool_run_log.empty()) {
      with_path.Binary = PlaywrightBinDir() + "/playwright-cli";
    } else {
      with_path.Binary = ToolRunLogDir() + "/playwright-cli";
      env.push_back("VANTELO_TOOL_RUN_LOG=" + tool_run_log);
    }
    with_path.Env.insert(with_path.Env.begin(), env.begin(), env.end());
    return browser::core::Execute(ctx, with_path);
  };
  return runner;
}

}  // namespace vantelo::testing
