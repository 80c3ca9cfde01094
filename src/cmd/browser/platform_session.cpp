/*
 * Runs platform actions in the managed browser session and turns their failures into printed
 * messages and exit codes. An action passes through runSocialWithSession, which loads the runtime,
 * takes the session lock, starts the session, checks the login if asked, calls the action with a
 * Core and closes the session unless told to keep it. The LinkedIn and Facebook wrappers switch
 * the login check on and hand the result to wrapBrowserCommandError; the login commands skip the
 * check, open the login page and leave the session open. SessionHooks supplies the runtime, the
 * lock and a callback on the Core, so the same flow also runs with substitutes.
 */
#include "cmd/browser/platform_session.h"

#include <re2/re2.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "base/strings.h"
#include "base/unicode.h"
#include "browser/core/browser_run_watch.h"
#include "browser/core/hosts.h"
#include "browser/core/text.h"
#include "browser/session/session.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/runtime.h"
#include "cmd/write_json.h"
#include "output/output.h"

namespace vantelo::cmd {

namespace core = browser::core;

namespace {

// Captures the address of the current tab in a tab listing. From the line "- 1: (current)
// [Home](about:blank)" it takes "about:blank"; lines without "(current)" do not match. The (?m)
// flag lets ^ and $ match at each line of a longer output.
const RE2& CurrentTabURLPattern() {
  static const RE2 re(R"((?m)^-\s+\d+:\s*\(current\)\s*\[[^\]]*]\(([^)]+)\)\s*$)");
  return re;
}

// The second form an address can take in tool output: "- Page URL: about:blank" gives
// "about:blank".
const RE2& PageURLPattern() {
  static const RE2 re(R"((?m)^-\s+Page URL:\s*(\S+)\s*$)");
  return re;
}

// Its value is not used. Initialising it calls both functions, so the patterns are compiled during
// static initialisation and not in the middle of a command.
[[maybe_unused]] const bool kPatternsBuilt = (CurrentTabURLPattern(), PageURLPattern(), true);

std::string Https(const std::string& host, const std::string& path) { return "https://" + host + path; }

// Whether the error or one it wraps offers an exit code.
bool CarriesExitCode(const base::Err& err) {
  // A null error carries no code, which also covers a null entry among the causes during the
  // recursion.
  if (!err) return false;
  if (err->own_exit_code()) return true;
  for (const auto& cause : err->causes()) {
    if (CarriesExitCode(cause)) return true;
  }
  return false;
}

// The login check as a step: the platform and the page it opens.
void TellLoginCheck(core::Core& page, const std::string& platform) {
  // For an unsupported platform no step is shown; the login check that follows reports that error.
  if (auto spec = platformLoginSpecFor(platform)) {
    page.Steps().Step("检查 " + spec->DisplayName + " 登录状态: 打开 " + spec->CheckURL);
  }
}

// Runs one step; an exception it throws becomes its error.
base::Err Guarded(const std::function<base::Err()>& step) {
  // Since no exception leaves this function, callers can place cleanup after it as ordinary code
  // and treat a throw like a returned error.
  try {
    return step();
  } catch (const std::exception& e) {
    return base::NewError(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    return base::NewError("unexpected failure");
  }
}

}  // namespace

// Empty by default. When set, it receives the Core before the action or the session start.
std::function<void(core::Core&)> platformCoreHook;

SessionHooks commandSessionHooks() {
  SessionHooks hooks;
  hooks.load_runtime = [](std::ostream& warnings) { return browserRuntimeLoader(warnings); };
  hooks.lock = [](const BrowserRuntime& runtime, std::ostream& err_out, const std::string& leave_typing_of) {
    return lockBrowserSession(runtime, err_out, leave_typing_of);
  };
  hooks.on_core = [](core::Core& page) {
    // The global is read when the hook runs, not when the hooks are built, so a later assignment
    // still takes effect.
    if (platformCoreHook) platformCoreHook(page);
  };
  return hooks;
}

base::Expected<PlatformLoginSpec> platformLoginSpecFor(const std::string& platform) {
  // Case and surrounding spaces do not matter: " LinkedIn " becomes "linkedin".
  const std::string key = base::ToLowerUnicode(base::TrimAsciiSpaceCopy(platform));
  PlatformLoginSpec spec;
  if (key == "linkedin") {
    const std::string domain = core::kLinkedInDomain;
    spec.PlatformKey = "linkedin";
    spec.DisplayName = "LinkedIn";
    spec.CheckURL = Https(core::kLinkedInWebHost, "/feed/");
    spec.LoginURL = Https(core::kLinkedInWebHost, "/login");
    spec.LoginCommand = "vantelo browser linkedin login";
    // These are searched for as parts of the current address, and a single match is enough to call
    // the profile logged out.
    spec.UnauthURLMarkers = {domain + "/login", domain + "/uas/login", "/checkpoint/lg/login"};
    // Page phrases in English and Chinese, because the snapshot shows the site in the profile's
    // language. They are compared without regard to case.
    spec.UnauthSnapshotMarkers = {"sign in", "email or phone", "continue with google", "join now", "忘记密码", "立即加入"};
  } else if (key == "facebook") {
    const std::string domain = core::kFacebookDomain;
    spec.PlatformKey = "facebook";
    spec.DisplayName = "Facebook";
    spec.CheckURL = Https(core::kFacebookWebHost, "/messages");
    spec.LoginURL = Https(core::kFacebookWebHost, "/login");
    spec.LoginCommand = "vantelo browser facebook login";
    spec.UnauthURLMarkers = {domain + "/login.php", domain + "/login/"};
    spec.UnauthSnapshotMarkers = {"log into facebook", "email or mobile number", "create new account",
                                  "登录 facebook",     "邮箱或手机号",           "创建新帐户"};
  } else {
    return base::NewError("不支持的平台: " + platform);
  }
  // Two different phrases must appear before a snapshot counts as logged out, so a lone "join now"
  // in a feed does not trigger it.
  spec.MinSnapshotMarkerHits = 2;
  return spec;
}

base::Err loginRequiredError(const PlatformLoginSpec& spec, const std::string& detected_url) {
  std::string text = "检测到 " + spec.DisplayName + " 当前 profile 未登录，请先执行 \"" + spec.LoginCommand +
                     "\" 打开登录页面完成登录后重试。";
  const std::string url = base::TrimAsciiSpaceCopy(detected_url);
  // The address can be empty when none was found in the tool output; the message then ends with
  // the advice.
  if (!url.empty()) text += " 当前页面: " + url;
  return base::NewError(std::move(text));
}

std::string extractCurrentPageURL(const std::string& output) {
  std::string url;
  // The tab listing is tried first and the page line second. With neither present the result is
  // empty, which callers treat as an unknown address.
  if (RE2::PartialMatch(output, CurrentTabURLPattern(), &url)) return base::TrimAsciiSpaceCopy(url);
  if (RE2::PartialMatch(output, PageURLPattern(), &url)) return base::TrimAsciiSpaceCopy(url);
  return "";
}

// Counts distinct markers, not occurrences. For the text "Sign in or sign in" and the markers
// "sign in", "Sign In" and "join now" the result is 1: the second marker is a duplicate after
// lowering and the third is absent.
int countCaseInsensitiveHits(const std::string& text, const std::vector<std::string>& markers) {
  const std::string lower = base::ToLowerUnicode(text);
  int hits = 0;
  std::vector<std::string> seen;
  for (const auto& m : markers) {
    // An empty marker would be found in every text and raise the count for nothing.
    if (m.empty()) continue;
    const std::string lm = base::ToLowerUnicode(m);
    if (std::find(seen.begin(), seen.end(), lm) != seen.end()) continue;
    seen.push_back(lm);
    if (lower.find(lm) != std::string::npos) ++hits;
  }
  return hits;
}

bool hasAnyCaseInsensitive(const std::string& text, const std::vector<std::string>& markers) {
  return countCaseInsensitiveHits(text, markers) > 0;
}

// Opens the platform's check page and looks for signs of a logged-out profile, first in the
// address and then in the page text. Success means that no such sign was found. The browser stays
// on the check page afterwards.
base::Err ensurePlatformLoginState(const base::Context& ctx, core::LoginGuardCore* guard, const std::string& platform) {
  if (guard == nullptr) return base::NewError("缺少浏览器核心执行器");
  auto spec = platformLoginSpecFor(platform);
  if (!spec) return spec.error();
  const std::string failed = "检测 " + spec->DisplayName + " 登录态失败";
  if (auto err = guard->Navigate(ctx, spec->CheckURL)) return base::Wrap(failed, err);
  // Only the output of the listing is used. If it yields no address, the URL test below finds
  // nothing and the snapshot decides.
  const std::string url = extractCurrentPageURL(guard->RunCommand(ctx, "tab-list", {}, false).first);
  // Done first because a redirect to a login address settles the question without reading the
  // page.
  if (hasAnyCaseInsensitive(url, spec->UnauthURLMarkers)) return loginRequiredError(*spec, url);
  auto [snapshot, err] = guard->Snapshot(ctx);
  if (err) return base::Wrap(failed + ": 读取页面快照失败", err);
  // With a minimum of 2, a page showing "Sign in" and "Join now" is logged out, while one showing
  // just "Sign in" passes.
  if (countCaseInsensitiveHits(snapshot, spec->UnauthSnapshotMarkers) >= spec->MinSnapshotMarkerHits) {
    return loginRequiredError(*spec, url);
  }
  return nullptr;
}

base::Err runSocialWithSession(const base::Context& ctx, std::ostream& err_out, const std::string& platform,
                               bool need_browser, bool require_login_check, bool keep_browser_open,
                               const PlatformAction& action, core::Progress* progress) {
  // Supplies the hooks that the real commands use; the overload below does the work.
  return runSocialWithSession(commandSessionHooks(), ctx, err_out, platform, need_browser, require_login_check,
                              keep_browser_open, action, progress);
}

base::Err runSocialWithSession(const SessionHooks& hooks, const base::Context& ctx, std::ostream& err_out,
                               const std::string& platform, bool need_browser, bool require_login_check,
                               bool keep_browser_open, const PlatformAction& action, core::Progress* progress) {
  // Every step, from loading the runtime on, turns an exception it throws into its error, so the
  // caller reports it like any other failure; once the session is up it is closed on every way out.
  std::optional<BrowserRuntime> runtime;
  if (auto err = Guarded([&]() -> base::Err {
        auto loaded = hooks.load_runtime(err_out);
        if (!loaded) return loaded.error();
        runtime.emplace(std::move(*loaded));
        return nullptr;
      })) {
    return err;
  }
  // Held from before the first tool run until after the close (the end of this function).
  std::optional<base::FileLock> lock;
  if (auto err = Guarded([&]() -> base::Err {
        auto held = hooks.lock(*runtime, err_out, "");
        if (!held) return held.error();
        lock.emplace(std::move(*held));
        return nullptr;
      })) {
    return err;
  }
  core::Core page;
  // The Core's tool runs go through this wrapper, which browserRunWatchOf can later recover from
  // the Core.
  auto watch = std::make_shared<core::BrowserRunWatch>(*runtime->runner);
  page.Runner = watch;
  page.StepSink = progress;
  if (hooks.on_core) hooks.on_core(page);
  // Without a browser the runtime is still loaded and the lock still held, but no session is
  // started, checked or closed. An empty action counts as success.
  if (!need_browser) return Guarded([&] { return action ? action(page) : nullptr; });

  // Declared after the lock, so on every return it is destroyed before the lock is released.
  std::unique_ptr<browser::session::Session> session;
  page.Steps().Step("启动浏览器会话");
  if (auto err = Guarded([&]() -> base::Err {
        auto started = runtime->manager->Start(ctx, runtime->settings);
        if (!started) return started.error();
        session = std::move(*started);
        return nullptr;
      })) {
    return base::Wrap("初始化浏览器会话失败", err);
  }
  // Must be set before the first tool run below, so that those runs address this session.
  page.PrefixArgs = {"-s=" + runtime->manager->SessionName()};

  // The outcome is kept instead of returned, so the close below also happens after a failed login
  // check, a failed action or an exception.
  base::Err result = Guarded([&]() -> base::Err {
    // What the session start printed already shows the tabs: the baseline needs no run of its own.
    page.NoteToolOutput(session->StartAction(), session->StartOutput());
    // A missing tab baseline is only a warning; the login check and the action still run.
    if (auto err = page.CaptureTabBaseline(ctx)) {
      err_out << "WARNING: 捕获初始 tab 快照失败: " << base::TerminalSafe(err->message()) << "\n";
      err_out.flush();
    }
    if (require_login_check) {
      TellLoginCheck(page, platform);
      if (auto err = ensurePlatformLoginState(ctx, &page, platform)) return err;
      // The page the command starts on was just read: its first reader gets that snapshot.
      page.HoldSnapshotForNextRead();
    }
    watch->Reset();  // what the workflow reads is judged by its own runs
    return action ? action(page) : nullptr;
  });

  if (!keep_browser_open) {
    page.Steps().Step("关闭浏览器会话");
    // The first failure wins: if the action already failed, a close failure is only a warning and
    // the action's error is returned. After a successful action the close failure becomes the
    // result.
    if (auto err = Guarded([&] { return session->Close(ctx); })) {
      if (result) {
        err_out << "WARNING: 关闭浏览器会话失败: " << base::TerminalSafe(err->message()) << "\n";
        err_out.flush();
      } else {
        result = base::Wrap("关闭浏览器会话失败", err);
      }
    }
  }
  return result;
}

// Gives null when the Core has no runner or one of another type, so callers must check the result.
const core::BrowserRunWatch* browserRunWatchOf(const core::Core& page) {
  return dynamic_cast<const core::BrowserRunWatch*>(page.Runner.get());
}

base::Err runWithBrowserToolSessionEnd(std::ostream& err_out, const std::string& own_typing,
                                       const std::function<base::Err(const EndToolSession&)>& fn) {
  return runWithBrowserToolSessionEnd(commandSessionHooks(), err_out, own_typing, fn);
}

// Lets fn work under the session lock without starting a session, and hands it a function that
// ends the tool session when fn chooses. The lock is released once fn has returned.
base::Err runWithBrowserToolSessionEnd(const SessionHooks& hooks, std::ostream& err_out, const std::string& own_typing,
                                       const std::function<base::Err(const EndToolSession&)>& fn) {
  return Guarded([&]() -> base::Err {
    auto runtime = hooks.load_runtime(err_out);
    if (!runtime) return runtime.error();
    auto lock = hooks.lock(*runtime, err_out, own_typing);
    if (!lock) return lock.error();
    // It refers to local variables, so fn must not keep it beyond its own return.
    // CloseManagedSession returns a null error on success, hence the negation: true means closed,
    // false means no manager or a failed close.
    const EndToolSession end = [&]() -> bool {
      if (!runtime->manager) return false;
      // The tool answers once its session server has let the browser go; a session that is not
      // open runs nothing either.
      return !runtime->manager->CloseManagedSession(base::Context::Background());
    };
    return fn(end);
  });
}

base::Err wrapBrowserCommandError(std::ostream& err_out, const base::Err& err) {
  if (!err) return nullptr;
  // An error with its own exit code is returned as it is, so the code survives. Its text is
  // printed unless blank, which keeps BrowserExitCodeError, whose message was already shown, from
  // adding an empty line.
  if (CarriesExitCode(err)) {
    if (!base::TrimAsciiSpaceCopy(err->message()).empty()) {
      output::PrintErrorLine(err_out, err->message());
    }
    return err;
  }
  // An error without a code is printed here and replaced by one with empty text and code 1, so it
  // is not reported twice.
  output::PrintErrorLine(err_out, err->message());
  return BrowserExitCodeError(1);
}

base::Err runLinkedInWithSession(const base::Context& ctx, std::ostream& err_out, bool need_browser,
                                 const PlatformAction& action, core::Progress* progress) {
  // The two fixed flags ask for the login check and for closing the session afterwards. Errors
  // come back already printed, so callers should not print them again.
  return wrapBrowserCommandError(
      err_out, runSocialWithSession(ctx, err_out, "linkedin", need_browser, true, false, action, progress));
}

base::Err runFacebookWithSession(const base::Context& ctx, std::ostream& err_out, bool need_browser,
                                 const PlatformAction& action, core::Progress* progress) {
  // Uses the same fixed flags as the LinkedIn wrapper; only the platform key differs.
  return wrapBrowserCommandError(
      err_out, runSocialWithSession(ctx, err_out, "facebook", need_browser, true, false, action, progress));
}

base::Err executePlatformLoginCommand(const base::Context& ctx, std::ostream& out, std::ostream& err_out,
                                      const std::string& platform) {
  // Resolved before the session is touched, so an unsupported platform fails without starting a
  // browser.
  auto spec = platformLoginSpecFor(platform);
  if (!spec) return spec.error();
  // The flags ask for a browser, no login check and an open session at the end. The check would
  // turn away exactly the user who needs to log in, and closing would take the page away before
  // they could.
  return runSocialWithSession(ctx, err_out, platform, true, false, true, [&](core::Core& page) -> base::Err {
    if (auto err = page.Navigate(ctx, spec->LoginURL)) {
      return base::Wrap("打开 " + spec->DisplayName + " 登录页面失败", err);
    }
    base::Ordered notice = base::Ordered::object();
    notice["login_url"] = spec->LoginURL;
    notice["message"] = spec->DisplayName + " 登录页面已打开，请在浏览器完成登录后重新执行原命令。";
    notice["platform"] = spec->PlatformKey;
    // Success means that the login page was opened; the command does not wait for the user to
    // finish.
    notice["success"] = true;
    return WriteJSON(out, notice);
  });
}

// A variable rather than a function, so it can be reassigned; PlatformLoginRun picks up the new
// value.
LoginCommandFunc runLinkedInLoginCommand = [](const base::Context& ctx, std::ostream& out, std::ostream& err_out) {
  return executePlatformLoginCommand(ctx, out, err_out, "linkedin");
};

LoginCommandFunc runFacebookLoginCommand = [](const base::Context& ctx, std::ostream& out, std::ostream& err_out) {
  return executePlatformLoginCommand(ctx, out, err_out, "facebook");
};

cli::RunFunc PlatformLoginRun(const LoginCommandFunc& login) {
  // Captured by reference: a later assignment to the variable takes effect, but the object passed
  // in must outlive the command, so a temporary must not be given.
  return [&login](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    // The message is printed here and the exit code is 1 for every failure, whatever code the
    // error itself carried.
    if (auto err = login(base::Context::Background(), cmd.Out(), cmd.Err())) {
      output::PrintErrorLine(cmd.Err(), err->message());
      return BrowserExitCodeError(1);
    }
    return nullptr;
  };
}

}  // namespace vantelo::cmd
