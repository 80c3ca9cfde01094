#pragma once
// This folder: the `browser` group (start, close, stop and the passthrough commands) and what the
// `linkedin` and `facebook` groups stand on: the runtime loader, the session lock, the session glue.
//
// What the browser commands share: the configured tool runner, the runtime loader (settings,
// runner, session manager) behind a replaceable hook, the patient ready probe, and the copy of a
// tool result to the command's streams.

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/disk.h"
#include "base/error.h"
#include "base/file_lock.h"
#include "browser/core/runner.h"
#include "browser/session/session.h"
#include "cli/cli.h"
#include "settings/settings.h"

namespace vantelo::cmd {

/// The tool's default time limit per run.
inline constexpr std::chrono::seconds kDefaultPlaywrightTimeout{90};

/// "managed browser session is not running, run \"vantelo browser start\" first".
inline constexpr const char* kSessionNotRunningHint =
    "managed browser session is not running, run \"vantelo browser start\" first";

/// ~/.zorvik-agent/browser/workspace; the home-folder lookup's error unchanged.
base::Expected<std::string> managedPlaywrightWorkspaceDir();
/// A queue store's `browser_held_elsewhere`: whether another command holds the managed browser
/// session's lock now (false when the workspace cannot be found).
std::function<bool()> browserSessionHeldElsewhereProbe();
/// Creates the workspace and the configuration file's folder (0755) and, when the configuration
/// file is missing, writes "{}\n" to it (0644). An existing file is never touched.
base::Err ensureManagedPlaywrightWorkspace(const std::string& workspace_dir, const std::string& config_path);
/// The runner every command uses: output folder from `playwright_cli.output_dir`, the managed
/// workspace as working folder, its `.playwright/cli.config.json`, and `timeout_sec` (90 s when
/// zero or below).
base::Expected<browser::core::Runner> newConfiguredBrowserRunner(const settings::Settings& settings);

/// One command's browser runtime.
struct BrowserRuntime {
  settings::Settings settings;
  std::shared_ptr<const browser::core::Runner> runner;
  std::unique_ptr<browser::session::Manager> manager;
  /// The session lock every browser command holds (session_lock.h); empty: none (a
  /// runtime a test builds for itself).
  std::string session_lock_path;
};

/// Settings from the default settings file, the configured runner, a Manager over that runner
/// with the default local Chrome provider (its warnings on `warnings`), and the session lock of
/// the managed workspace. Errors unchanged.
base::Expected<BrowserRuntime> loadBrowserRuntime(std::ostream& warnings);
/// Replaceable loader used by `browser start` and the passthrough commands; the command passes
/// its error stream.
extern std::function<base::Expected<BrowserRuntime>(std::ostream& warnings)> browserRuntimeLoader;

/// Pause between ready-probe attempts (replaceable for tests).
extern std::function<void(std::chrono::milliseconds)> browserReadySleep;

/// Whether a failed run is the tool's answer that it has no open session of that name
/// (core::ToolSessionNotOpen): read from the run's result, never from the error's text.
bool isManagedBrowserSessionMissing(const browser::core::Result& result, const base::Err& err);

/// Asks the tool up to five times, 2 s apart, whether the managed session is open. A not-open
/// answer is (false, no error); other failures are retried and the last one is given back.
base::Expected<bool> managedBrowserSessionReady(const base::Context& ctx, const browser::core::CommandRunner& runner);

/// Copies a tool result: stdout to `out` and stderr to `err`, each only when it holds more than
/// white space. Standard error shows its controls escaped (base::TerminalSafe); so does standard
/// output when `out_is_terminal`, else it is copied exactly as received.
void writeBrowserCommandOutput(std::ostream& out, std::ostream& err, const browser::core::Result& result,
                               bool out_is_terminal);

/// Prints "ERROR: <err>" on the command's error stream and gives the exit-code error (code 1).
base::Err reportBrowserCommandError(cli::Command& cmd, const base::Err& err);

/// Takes the runtime's session lock for the rest of the command (session_lock.h), telling
/// `err_out` when it has to wait; then stops (or waits for) a typing an earlier, killed act left
/// running, except one marked as `leave_typing_of`, which the caller settles itself (typing_mark.h).
/// The wait is measured and slept on `clock`, the typing mark read and removed on `disk`.
base::Expected<base::FileLock> lockBrowserSession(const BrowserRuntime& runtime, std::ostream& err_out,
                                                  const std::string& leave_typing_of = "",
                                                  const base::Clock& clock = base::SystemClock(),
                                                  base::Disk* disk = base::RealDisk());

/// The 27 passthrough commands, added to the `browser` group (atomic.cpp).
void AddBrowserAtomicCommands(cli::Command& browser);

}  // namespace vantelo::cmd
