#pragma once
// The glue around every LinkedIn and Facebook command that drives a page: load the settings,
// build the tool runner and a Core, start the managed session, record the tab baseline, check
// that the platform is logged in, run the workflow, and close the session on every way out
// (unless asked to keep the browser open). Also the login commands' page opener and the
// "ERROR:" convention of the platform commands.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/core/browser_run_watch.h"
#include "browser/core/core.h"
#include "browser/core/progress.h"
#include "browser/core/views.h"
#include "cli/cli.h"
#include "cmd/browser/runtime.h"

namespace vantelo::cmd {

/// What a platform needs to tell a logged-in session from a logged-out one.
struct PlatformLoginSpec {
  std::string PlatformKey;
  std::string DisplayName;
  /// A member page; landing elsewhere (or on a login form) means logged out.
  std::string CheckURL;
  std::string LoginURL;
  std::string LoginCommand;
  /// Address parts of login pages (compared without regard to case).
  std::vector<std::string> UnauthURLMarkers;
  /// Texts of login forms; MinSnapshotMarkerHits distinct ones in a snapshot mean logged out.
  std::vector<std::string> UnauthSnapshotMarkers;
  int MinSnapshotMarkerHits = 2;
};

/// The login details of "linkedin" or "facebook" (trimmed, any case); "不支持的平台: <name>" otherwise.
base::Expected<PlatformLoginSpec> platformLoginSpecFor(const std::string& platform);

/// "检测到 <DisplayName> 当前 profile 未登录，请先执行 "<LoginCommand>" 打开登录页面完成登录后重试。"
/// followed by " 当前页面: <url>" when an address was detected.
base::Err loginRequiredError(const PlatformLoginSpec& spec, const std::string& detected_url);

/// The current tab's address from a tab-list (or any) output: the "(current)" tab line, else a
/// "- Page URL:" line, else empty.
std::string extractCurrentPageURL(const std::string& output);
/// Whether any marker occurs in the text (case-insensitive; empty markers skipped).
bool hasAnyCaseInsensitive(const std::string& text, const std::vector<std::string>& markers);
/// How many distinct markers occur in the text (each counts once).
int countCaseInsensitiveHits(const std::string& text, const std::vector<std::string>& markers);

/// Opens the platform's member page and decides whether the session is logged in: a login
/// address in the current tab, or enough login-form texts in the snapshot, is the login-required
/// error. Other errors: "缺少浏览器核心执行器", "不支持的平台: ...", "检测 X 登录态失败: ...",
/// "检测 X 登录态失败: 读取页面快照失败: ...".
base::Err ensurePlatformLoginState(const base::Context& ctx, browser::core::LoginGuardCore* core,
                                   const std::string& platform);

/// A workflow run on the session's Core.
using PlatformAction = std::function<base::Err(browser::core::Core& core)>;

/// Applied to every Core the glue builds, before it is used (tests give it a fake clock). Empty by
/// default: the Core's own defaults (real pauses) apply.
extern std::function<void(browser::core::Core& core)> platformCoreHook;

/// What the session glue takes from the process it runs in: the command's own (commandSessionHooks)
/// or a test's world, whose processes have their own tool, clock and disk.
struct SessionHooks {
  /// Loads the runtime: settings, tool runner, session manager, the session lock's path.
  std::function<base::Expected<BrowserRuntime>(std::ostream& warnings)> load_runtime;
  /// Takes the runtime's session lock and settles an earlier typing, but one of `leave_typing_of`
  /// (lockBrowserSession).
  std::function<base::Expected<base::FileLock>(const BrowserRuntime& runtime, std::ostream& err_out,
                                               const std::string& leave_typing_of)>
      lock;
  /// Applied to every Core before it is used; may be empty.
  std::function<void(browser::core::Core& core)> on_core;
};

/// The command's hooks: browserRuntimeLoader, lockBrowserSession on the real clock and disk, and
/// platformCoreHook, each looked up when it is used (a test may replace them).
SessionHooks commandSessionHooks();

/// Runs `action` in the managed session (see the file comment), holding the session lock from
/// before the first tool run until after the close: another browser command waits for it (see
/// session_lock.h). Prints only warnings and the waiting line on `err_out`; the caller
/// reports the error. With `progress` the session's start, the login check and the close are told
/// there as steps, and the Core hands it to the workflow (Core::StepSink). The Core's runner watches its runs (browserRunWatchOf). Errors: the runtime loader's unchanged,
/// "初始化浏览器会话失败: ...", the login check's, the action's, "关闭浏览器会话失败: ..." (when
/// closing fails after success; after a failure it is only a warning).
base::Err runSocialWithSession(const base::Context& ctx, std::ostream& err_out, const std::string& platform,
                               bool need_browser, bool require_login_check, bool keep_browser_open,
                               const PlatformAction& action, browser::core::Progress* progress = nullptr);
/// The same over the hooks of the process it runs in.
base::Err runSocialWithSession(const SessionHooks& hooks, const base::Context& ctx, std::ostream& err_out,
                               const std::string& platform, bool need_browser, bool require_login_check,
                               bool keep_browser_open, const PlatformAction& action,
                               browser::core::Progress* progress = nullptr);

/// The watch over the tool runs of a Core that runSocialWithSession built (null for another):
/// the queue workflows ask it whether the browser still answered before they file an outcome.
const browser::core::BrowserRunWatch* browserRunWatchOf(const browser::core::Core& page);

/// Ends the tool's session: what the tool still runs for it (a typing whose command was killed)
/// stops with it; an attached browser keeps running. True when the end was confirmed.
using EndToolSession = std::function<bool()>;
/// Runs `fn` holding the browser session's lock without starting a browser, with a way to end the
/// tool's session: for a queue step that must wait until a command that may still be typing into
/// the page has finished, and must not touch the page while an earlier act's typing may go on.
/// An exception thrown on the way is the error. A typing mark of `own_typing` ("comment task
/// <id>") is left for `fn` to settle.
base::Err runWithBrowserToolSessionEnd(std::ostream& err_out, const std::string& own_typing,
                                       const std::function<base::Err(const EndToolSession&)>& fn);
/// The same over the hooks of the process it runs in.
base::Err runWithBrowserToolSessionEnd(const SessionHooks& hooks, std::ostream& err_out, const std::string& own_typing,
                                       const std::function<base::Err(const EndToolSession&)>& fn);

/// runSocialWithSession for LinkedIn / Facebook with the login check, closing afterwards, and
/// the result passed through wrapBrowserCommandError.
base::Err runLinkedInWithSession(const base::Context& ctx, std::ostream& err_out, bool need_browser,
                                 const PlatformAction& action, browser::core::Progress* progress = nullptr);
base::Err runFacebookWithSession(const base::Context& ctx, std::ostream& err_out, bool need_browser,
                                 const PlatformAction& action, browser::core::Progress* progress = nullptr);

/// The platform commands' error convention: nothing stays nothing; an error carrying an exit code
/// is printed as "ERROR: <text>" only when its text is not blank and passes unchanged; any other
/// error is printed and becomes the exit-code error with code 1.
base::Err wrapBrowserCommandError(std::ostream& err_out, const base::Err& err);

/// Opens the platform's login page in the managed session, leaves the browser open for the user
/// and writes the login notice (login_url, message, platform, success) to `out`.
base::Err executePlatformLoginCommand(const base::Context& ctx, std::ostream& out, std::ostream& err_out,
                                      const std::string& platform);

/// Replaceable bodies of `browser linkedin login` and `browser facebook login`.
using LoginCommandFunc = std::function<base::Err(const base::Context& ctx, std::ostream& out, std::ostream& err_out)>;
extern LoginCommandFunc runLinkedInLoginCommand;
extern LoginCommandFunc runFacebookLoginCommand;

/// The run of a platform's `login` command: calls `login` (looked up at each run, so a test may
/// replace it); a failure is "ERROR: <text>" on standard error and the exit-code error with code 1.
cli::RunFunc PlatformLoginRun(const LoginCommandFunc& login);

}  // namespace vantelo::cmd
