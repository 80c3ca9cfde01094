/*
 * Prepares what a browser command runs on and guards its use of the one managed session. Loading
 * reads the settings, makes the owner-only folders, and puts a single runner under both the
 * runtime and its session manager. The lock path comes from the workspace and the session name, so
 * commands that share both wait for each other. Loading has to come before locking, because the
 * lock step needs the runtime's path and its manager. The ready check asks the tool itself, while
 * the held-elsewhere probe looks only at the lock.
 */
#include "cmd/browser/runtime.h"

#include <sys/stat.h>
#include <unistd.h>


#include "base/clock.h"
#include "base/fileio.h"
#include "base/strings.h"
#include "settings/document.h"
#include "settings/resolve_path.h"
#include "settings/social.h"
#include "browser/core/outcome.h"
#include "paths/paths.h"
#include "cmd/browser/errors.h"
#include "browser/session/session_lock.h"
#include "browser/session/typing_mark.h"
#include "output/output.h"

namespace vantelo::cmd {

namespace bc = browser::core;

namespace {

bool HasText(const std::string& s) { return !base::TrimAsciiSpaceCopy(s).empty(); }

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".". A closing
// slash is not dropped, so "/a/b/" gives "/a/b".
std::string ParentDir(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

}  // namespace

std::function<base::Expected<BrowserRuntime>(std::ostream& warnings)> browserRuntimeLoader = loadBrowserRuntime;

std::function<void(std::chrono::milliseconds)> browserReadySleep = base::SystemClock().sleep;

base::Expected<std::string> managedPlaywrightWorkspaceDir() {
  auto home = paths::UserHomeDir();
  if (!home) return home.error();
  return *home + "/.zorvik-agent/browser/workspace";
}

// The tool's working and output folders hold page snapshots and console logs: created owner-only.
// One of our own tree (below ~/.zorvik-agent) that an earlier run made wider is tightened; a
// folder the user chose and made elsewhere keeps its mode.
base::Err ensurePrivateFolder(const std::string& dir) {
  if (auto err = base::MkdirAll(dir, 0700)) return err;
  auto home = paths::UserHomeDir();
  // The slash at the end of the prefix keeps a sibling such as ".zorvik-agent-old" out. Without a
  // home folder nothing can be told to be ours, so the mode stays.
  if (!home || dir.rfind(*home + "/.zorvik-agent/", 0) != 0) return nullptr;
  struct stat st {};
  // A symbolic link fails the directory test because lstat does not follow it; chmod would, and
  // change the link's target. Mode 0755 has bits in 077 and becomes 0700; 0500 has none and is
  // left.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0) {
    ::chmod(dir.c_str(), st.st_mode & 0700);
  }
  return nullptr;
}

base::Err ensureManagedPlaywrightWorkspace(const std::string& workspace_dir, const std::string& config_path) {
  if (auto err = ensurePrivateFolder(workspace_dir)) return err;
  if (auto err = ensurePrivateFolder(ParentDir(config_path))) return err;
  struct stat st {};
  // With lstat even a dangling link counts as present, so the default is not written through it.
  if (::lstat(config_path.c_str(), &st) == 0) return nullptr;  // the user's own file stays as it is
  return base::WriteFileInPlace(config_path, "{}\n", 0644);
}

base::Expected<bc::Runner> newConfiguredBrowserRunner(const settings::Settings& settings) {
  auto output_dir = settings::ResolvePath(settings.playwright_cli.output_dir);
  if (!output_dir) return output_dir.error();
  auto workspace = managedPlaywrightWorkspaceDir();
  if (!workspace) return workspace.error();
  const std::string config_path = *workspace + "/.playwright/cli.config.json";
  if (auto err = ensureManagedPlaywrightWorkspace(*workspace, config_path)) return err;
  // An empty output folder is passed on to the runner as it is; there is nothing to create.
  if (!output_dir->empty()) {
    if (auto err = ensurePrivateFolder(*output_dir)) return err;
  }
  bc::Runner runner;
  runner.OutputDir = *output_dir;
  runner.ConfigPath = config_path;
  runner.WorkDir = *workspace;
  // A setting of 30 gives 30 seconds, while 0 or -5 gives the default.
  runner.Timeout = settings.playwright_cli.timeout_sec > 0
                       ? std::chrono::nanoseconds(std::chrono::seconds(settings.playwright_cli.timeout_sec))
                       : std::chrono::nanoseconds(kDefaultPlaywrightTimeout);
  return runner;
}

base::Expected<BrowserRuntime> loadBrowserRuntime(std::ostream& warnings) {
  auto path = settings::DefaultSocialMediaSettingsPath();
  if (!path) return path.error();
  auto doc = settings::Document::Load(*path);
  if (!doc) return doc.error();
  auto settings = settings::LoadBrowserSettings(*doc);
  if (!settings) return settings.error();
  auto runner = newConfiguredBrowserRunner(*settings);
  if (!runner) return runner.error();
  BrowserRuntime rt;
  rt.settings = *settings;
  // The runtime and the manager share this one read-only runner, so both use the same folders and
  // time limit.
  rt.runner = std::make_shared<const bc::Runner>(*runner);
  browser::providers::localchrome::ProviderOptions chrome;
  // Only the address is handed over: the caller's stream must outlive the provider's use of it.
  chrome.warnings = &warnings;
  rt.manager = browser::session::NewManager(rt.runner, nullptr, browser::providers::localchrome::NewProvider(chrome));
  // A failed lookup here does not fail the load; it leaves the lock path empty.
  if (auto workspace = managedPlaywrightWorkspaceDir()) {
    rt.session_lock_path = browser::session::browserSessionLockPath(*workspace, rt.manager->SessionName());
  }
  return rt;
}

std::function<bool()> browserSessionHeldElsewhereProbe() {
  // Finds the workspace anew at each call and needs no runtime. It sees the loader's lock only
  // while the manager's session name equals this constant.
  return [] {
    auto workspace = managedPlaywrightWorkspaceDir();
    if (!workspace) return false;
    return browser::session::browserSessionHeldElsewhere(
        browser::session::browserSessionLockPath(*workspace, browser::session::kSessionName));
  };
}

bool isManagedBrowserSessionMissing(const bc::Result& result, const base::Err& err) {
  return bc::ToolSessionNotOpen(result, err);
}

base::Expected<bool> managedBrowserSessionReady(const base::Context& ctx, const bc::CommandRunner& runner) {
  constexpr int kAttempts = 5;
  base::Err last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto [result, err] =
        runner.Run(ctx, bc::Command{{std::string("-s=") + browser::session::kSessionName}, "tab-list", {}, {}, ""});
    if (!err) return true;
    // Not open is a definite answer, so it ends the loop at once instead of being retried.
    if (isManagedBrowserSessionMissing(result, err)) return false;
    last = err;
    // No pause follows the fifth failure: the pauses add at most 4 x 2 = 8 seconds to the runs'
    // own time.
    if (attempt < kAttempts) browserReadySleep(std::chrono::seconds(2));
  }
  // Reaching this point means each attempt failed, so an error is set.
  return last;
}

void writeBrowserCommandOutput(std::ostream& out, std::ostream& err, const bc::Result& result,
                               bool out_is_terminal) {
  if (HasText(result.Stdout)) {
    // A page's text (a title, a message) may hold terminal controls: a terminal shows them
    // escaped, a script reading a pipe gets the bytes.
    out << (out_is_terminal ? base::TerminalSafe(result.Stdout) : result.Stdout);
    out.flush();
  }
  if (HasText(result.Stderr)) {
    err << base::TerminalSafe(result.Stderr);
    err.flush();
  }
}

base::Expected<base::FileLock> lockBrowserSession(const BrowserRuntime& runtime, std::ostream& err_out,
                                                  const std::string& leave_typing_of, const base::Clock& clock,
                                                  base::Disk* disk) {
  const std::string name = runtime.manager ? runtime.manager->SessionName() : std::string(browser::session::kSessionName);
  auto lock = browser::session::acquireBrowserSessionLock(runtime.session_lock_path, name, err_out, clock);
  // Without the lock the leftover typing is not touched, since another command may own it.
  if (!lock) return lock;
  // A killed act's typing may still be running: nothing touches the page before it is stopped.
  browser::session::BrowserTypingSettle hooks;
  // Runs on a background context, so no caller's cancellation cuts the close short. It reports
  // true only when a manager exists and its close gave no error.
  hooks.end_tool_session = [&]() -> bool {
    return runtime.manager && !runtime.manager->CloseManagedSession(base::Context::Background());
  };
  hooks.clock = clock;
  hooks.disk = disk;
  browser::session::settleBrowserTyping(runtime.session_lock_path, err_out, hooks, leave_typing_of);
  return lock;
}

base::Err reportBrowserCommandError(cli::Command& cmd, const base::Err& err) {
  output::PrintErrorLine(cmd.Err(), err ? err->message() : std::string());
  return BrowserExitCodeError(1);
}

}  // namespace vantelo::cmd
