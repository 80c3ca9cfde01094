#pragma once
// A headless chromium for end-to-end tests, started with a fresh profile and a debugging port,
// and the Playwright tool attached to it under a session name of the test's own. Everything
// started here is ended in the destructor (the tool session closed, chromium asked to close, and
// its process group killed when it does not).

#include <functional>
#include <string>
#include <vector>

#include "browser/core/runner.h"

namespace vantelo::testing {

/// Whether chromium and the pinned Playwright tool are installed (e2e tests skip otherwise).
bool BrowserToolsAvailable();
/// The pinned tool's folder (tools/node_modules/.bin of the source tree).
std::string PlaywrightBinDir();
/// Whether a Chrome answers on the debugging port (/json/version). A port nobody listens on
/// refuses at once; a busy Chrome gets all the time it needs to answer.
bool ChromeAnswers(int port);

class BlackBox;
/// Closes the program's own tool session ("social-browser") of a black-box HOME, which a command
/// or a failed test may leave up. Best effort.
void CloseProgramToolSession(const BlackBox& box);

/// Ends a chromium the way the program ends its own: asks it to close over its DevTools on
/// 127.0.0.1:<port>, and when it took the command, waits (up to the provider's few seconds) until
/// `gone` holds. Gives whether it went; the caller kills what is left.
bool CloseChromium(int port, const std::function<bool()>& gone);

class TestChromium {
 public:
  /// Starts chromium on about:blank with these extra flags; throws when it does not come up.
  explicit TestChromium(const std::vector<std::string>& extra_flags = {});
  ~TestChromium();
  TestChromium(const TestChromium&) = delete;
  TestChromium& operator=(const TestChromium&) = delete;

  int port() const { return port_; }
  std::string CDPURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int pid() const { return pid_; }

  /// Attaches the tool under a fresh session name; gives the name. Throws on failure.
  std::string Attach();
  /// A tool runner like the program's (90 s per run), working in a folder of this browser's own,
  /// with the pinned tool first on PATH. With a log path every run goes through the logging
  /// stand-in and is recorded there (tool_run_log.h).
  browser::core::Runner ToolRunner(const std::string& tool_run_log = "") const;
  /// The runner's working folder.
  const std::string& WorkDir() const { return work_dir_; }

 private:
  int pid_ = 0;
  int port_ = 0;
  std::string profile_dir_;
  std::string work_dir_;
  std::string tmp_dir_;  // TMPDIR of the browser and of the tool runs
  std::vector<std::string> sessions_;
};

}  // namespace vantelo::testing
