/*
 * Runs the code that wraps a browser action in a session, from loading the runtime to closing the
 * tool session and stopping Chrome, against scripted tool replies. The fixture swaps two global
 * hooks: browserRuntimeLoader hands out a runtime whose runner feeds a ScriptedRunner and whose
 * manager uses a fake Chrome, and platformCoreHook removes the waits. Tests script the replies
 * first, run a session or a whole command, then read the recorded calls, the stopped ports and the
 * text gathered in err_. The last tests check the login check, the address extraction and the
 * error wrapping directly, without the fixture.
 */
#include "cmd/browser/platform_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "browser/providers/localchrome/provider.h"
#include "browser/session/session.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/runtime.h"
#include "cmd/commands.h"
#include "support/blackbox.h"
#include "support/scoped_env.h"
#include "support/scripted_runner.h"
#include "support/tool_output.h"

namespace vantelo::cmd {
namespace {

namespace core = browser::core;
namespace out = testing::tool_output;
using testing::ScriptedRunner;
using testing::ToolFail;
using testing::ToolOk;

const base::Context kCtx = base::Context::Background();

// Stands in for the Chrome provider without starting a process. AttachOrLaunch reports port 9333,
// and Stop records the port it is handed, so a test that finds 9333 in stopped_ports knows that
// the session information travelled from the start through to the stop.
class FakeChrome : public browser::providers::localchrome::Provider {
 public:
  base::Expected<browser::providers::localchrome::SessionInfo> AttachOrLaunch(
      const base::Context&, const settings::Settings&) override {
    ++launches;
    return browser::providers::localchrome::SessionInfo{9333, "http://127.0.0.1:9333", true};
  }
  base::Err Stop(const base::Context&, const browser::providers::localchrome::SessionInfo& info) override {
    stopped_ports.push_back(info.Port);
    return nullptr;
  }
  int launches = 0;
  std::vector<int> stopped_ports;
};

// The whole glue over a scripted tool and a fake Chrome: the session manager, the Core and the
// login check are the real ones.
class PlatformSessionTest : public ::testing::Test {
 protected:
  // Both hooks are globals and the loader captures this fixture, so TearDown must put them back
  // before the fixture is gone. The loader is saved first for that reason.
  void SetUp() override {
    saved_loader_ = browserRuntimeLoader;
    browserRuntimeLoader = [this](std::ostream&) -> base::Expected<BrowserRuntime> {
      ++loads_;
      BrowserRuntime rt;
      auto runner = std::make_shared<core::Runner>();
      // The pointer is copied at load time, so a runtime keeps the tool it was loaded with, while
      // a test that replaces tool_ gets the new one at the next load.
      auto tool = tool_;
      runner->exec = [tool](const base::Context& ctx, const core::ExecRequest& req) {
        core::Command c;
        size_t i = 0;
        while (i < req.Args.size() && req.Args[i].rfind("-s=", 0) == 0) c.PrefixArgs.push_back(req.Args[i++]);
        // at() throws if the list holds nothing after the prefixes, where plain indexing would
        // read past the end.
        c.Name = req.Args.at(i++);
        c.Args.assign(req.Args.begin() + static_cast<long>(i), req.Args.end());
        return tool->Run(ctx, c);
      };
      rt.runner = runner;
      rt.manager = browser::session::NewManager(rt.runner, nullptr, chrome_);
      return rt;
    };
    // Pauses return at once, so polling and retries in the Core cost no real time.
    platformCoreHook = [](core::Core& c) { c.Sleep = [](core::Millis) {}; };
  }
  void TearDown() override {
    browserRuntimeLoader = saved_loader_;
    platformCoreHook = nullptr;
  }

  // The browser shows `url` with `snapshot`; the tool session is open.
  void Page(const std::string& url, const std::string& snapshot) {
    // The "(current)" mark matters: it is the tab from which the login check takes the page
    // address.
    tool_->On("tab-list", {ToolOk("### Result\n- 0: (current) [Page](" + url + ")\n")});
    tool_->On("snapshot", {ToolOk(snapshot)});
  }
  // Looks at the name alone, so a call counts whatever its arguments were and whether or not it
  // succeeded.
  bool Ran(const std::string& name) const {
    for (const auto& c : tool_->calls()) {
      if (c.Name == name) return true;
    }
    return false;
  }

  std::shared_ptr<ScriptedRunner> tool_ = std::make_shared<ScriptedRunner>();
  std::shared_ptr<FakeChrome> chrome_ = std::make_shared<FakeChrome>();
  decltype(browserRuntimeLoader) saved_loader_;
  // Counts runtime loads, which lets a test show that a command was refused before it touched the
  // browser.
  int loads_ = 0;
  std::ostringstream err_;
};

// The normal path: the session is already open, the login check passes, the action runs, and then
// the session is closed and Chrome stopped, with nothing printed.
TEST_F(PlatformSessionTest, LoggedInRunsTheActionBoundToTheSessionThenStopsChrome) {
  Page("https://www.linkedin.com/feed/", out::kLinkedInFeedSnapshot);
  bool ran = false;
  auto err = runLinkedInWithSession(kCtx, err_, true, [&](core::Core& page) -> base::Err {
    ran = true;
    EXPECT_EQ(page.PrefixArgs, (std::vector<std::string>{"-s=social-browser"}));
    EXPECT_TRUE(page.Baseline().Captured);
    return nullptr;
  });
  EXPECT_FALSE(err) << err->message();
  EXPECT_TRUE(ran);
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(Ran("close"));
  EXPECT_EQ(chrome_->stopped_ports, (std::vector<int>{9333}));
  // Every call must name the managed session, the closing one included; a call without the prefix
  // would not be tied to it.
  for (const auto& c : tool_->calls()) {
    EXPECT_EQ(c.PrefixArgs, (std::vector<std::string>{"-s=social-browser"})) << c.Name;
  }
  // Only the login check navigates here, since the action does nothing with the page. A second
  // entry would mean that the wrapper opened a page of its own.
  std::vector<std::string> gotos;
  for (const auto& t : tool_->Trace()) {
    if (t.rfind("goto", 0) == 0) gotos.push_back(t);
  }
  EXPECT_EQ(gotos, (std::vector<std::string>{"goto -- https://www.linkedin.com/feed/"}));
}

// The address already contains the login path, so the check decides from the tab list. The action
// must not run, and the error line quotes the full address with its query.
TEST_F(PlatformSessionTest, LoginPageAddressMeansLoggedOutWithoutSnapshot) {
  Page("https://www.linkedin.com/login?next=%2Ffeed%2F", out::kLinkedInLoginSnapshot);
  bool ran = false;
  auto err = runLinkedInWithSession(kCtx, err_, true, [&](core::Core&) -> base::Err {
    ran = true;
    return nullptr;
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(base::ExitCodeForError(err), 1);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(Ran("snapshot"));
  EXPECT_EQ(err_.str(),
            "ERROR: 检测到 LinkedIn 当前 profile 未登录，请先执行 \"vantelo browser linkedin login\" "
            "打开登录页面完成登录后重试。 当前页面: https://www.linkedin.com/login?next=%2Ffeed%2F\n");
  // Closed and stopped before the error came back.
  EXPECT_TRUE(Ran("close"));
  EXPECT_EQ(chrome_->stopped_ports, (std::vector<int>{9333}));
}

// The address is the one members see, so only the content of the snapshot can give the logged-out
// state away. Unlike the platform wrappers, runSocialWithSession returns its error without
// printing it, so the test reads the message from the error.
TEST_F(PlatformSessionTest, LoginFormAtTheMemberAddressMeansLoggedOut) {
  Page("https://www.facebook.com/messages", out::kFacebookLoginSnapshot);
  auto err = runSocialWithSession(kCtx, err_, "facebook", true, true, false, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "检测到 Facebook 当前 profile 未登录，请先执行 \"vantelo browser facebook login\" "
            "打开登录页面完成登录后重试。 当前页面: https://www.facebook.com/messages");
  // An unreadable tab list gives no address and no suffix.
  tool_->On("tab-list", {ToolOk("### Result\n")});
  tool_->On("snapshot", {ToolOk(out::kFacebookLoginSnapshot)});
  err = runSocialWithSession(kCtx, err_, "facebook", true, true, false, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message().find(" 当前页面: "), std::string::npos);
}

// An exit code error from the action keeps its code, so 2 stays 2, but code 0 becomes 1 because a
// returned error must not look like success. Neither prints anything, which is why err_ needs no
// clearing before the third run, where a plain error gives code 1 and one ERROR line.
TEST_F(PlatformSessionTest, ExitCodesOfTheAction) {
  Page("https://www.facebook.com/messages", out::kFacebookMessagesSnapshot);
  auto err = runFacebookWithSession(kCtx, err_, true, [](core::Core&) { return BrowserExitCodeError(2); });
  EXPECT_EQ(base::ExitCodeForError(err), 2);
  err = runFacebookWithSession(kCtx, err_, true, [](core::Core&) { return BrowserExitCodeError(0); });
  EXPECT_EQ(base::ExitCodeForError(err), 1);
  EXPECT_EQ(err_.str(), "");
  err = runFacebookWithSession(kCtx, err_, true, [](core::Core&) { return base::NewError("reply_not_found"); });
  EXPECT_EQ(base::ExitCodeForError(err), 1);
  EXPECT_EQ(err_.str(), "ERROR: reply_not_found\n");
}

// The exception must be caught inside the session's scope and turned into an error. If it passed
// through, the close and the Chrome stop checked at the end could be skipped.
TEST_F(PlatformSessionTest, ThrowingActionStillClosesTheSessionAndStopsChrome) {
  Page("https://www.linkedin.com/feed/", out::kLinkedInFeedSnapshot);
  auto err = runLinkedInWithSession(kCtx, err_, true, [](core::Core&) -> base::Err {
    throw std::runtime_error("card list ran out");
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(base::ExitCodeForError(err), 1);
  EXPECT_EQ(err_.str(), "ERROR: unexpected failure: card list ran out\n");
  EXPECT_TRUE(Ran("close"));
  EXPECT_EQ(chrome_->stopped_ports, (std::vector<int>{9333}));
}

// The first failure wins. When the action has failed, its error is returned and the failing close
// is only a warning; when nothing failed earlier, the failing close becomes the result.
TEST_F(PlatformSessionTest, FailingCloseAfterFailureWarnsAfterSuccessFails) {
  Page("https://www.facebook.com/messages", out::kFacebookMessagesSnapshot);
  tool_->On("close", {ToolFail("### Error\nError: daemon gone")});
  auto err = runSocialWithSession(kCtx, err_, "facebook", true, true, false,
                                  [](core::Core&) { return base::NewError("action broke"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "action broke");
  EXPECT_EQ(err_.str().rfind("WARNING: 关闭浏览器会话失败: ", 0), 0u) << err_.str();
  // The search starts at index 1, past the warning just matched at index 0, so this proves that
  // there is exactly one.
  EXPECT_EQ(err_.str().find("WARNING", 1), std::string::npos);

  // With no action nothing fails before the close. err_ still holds the warning of the first run,
  // so the check is on the returned error.
  err = runSocialWithSession(kCtx, err_, "facebook", true, true, false, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message().rfind("关闭浏览器会话失败: 命令执行失败", 0), 0u) << err->message();
}

// The three tab-list replies are used in order: the probe finds no session, the baseline fails,
// and the login check reads the member address. The action still runs, but sees a baseline that is
// not captured.
TEST_F(PlatformSessionTest, BaselineFailureIsOnlyAWarning) {
  tool_->On("snapshot", {ToolOk(out::kFacebookMessagesSnapshot)});
  // The session is attached anew by an attach that printed nothing of the page, so the baseline
  // asks for the tabs; that list fails, the rest succeed.
  tool_->On("tab-list", {ToolFail("The browser 'social-browser' is not open, please run open first"),
                         ToolFail("### Error\nError: boom"),
                         ToolOk("### Result\n- 0: (current) [M](https://www.facebook.com/messages)\n")});
  bool ran = false;
  auto err = runSocialWithSession(kCtx, err_, "facebook", true, true, false, [&](core::Core& page) -> base::Err {
    ran = true;
    EXPECT_FALSE(page.Baseline().Captured);
    return nullptr;
  });
  EXPECT_FALSE(err);
  EXPECT_TRUE(ran);
  EXPECT_EQ(err_.str(), "WARNING: 捕获初始 tab 快照失败: 命令执行失败，退出码 1: ### Error\nError: boom\n");
}

// Compares the exact sequence of tool runs, with " | " where the action's own work begins. In the
// attached case the names are tab-list, attach, goto and snapshot, so before_action is 4 and the
// bar goes before the name at index 4, the action's goto. An extra probe, tab listing or snapshot
// would change the string.
TEST_F(PlatformSessionTest, TheSessionStartAndTheLoginCheckAskNothingTwice) {
  struct Case {
    std::string name;
    std::vector<testing::ToolReply> probes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"attached", {ToolFail("The browser 'social-browser' is not open, please run open first")},
       "tab-list attach goto snapshot | goto close"},
      // The open session's probe is the baseline.
      {"already open", {ToolOk(out::kTabListOne)}, "tab-list goto snapshot | goto close"},
  };
  for (const auto& c : cases) {
    // A new runner for each case starts with no recorded calls. It must be set before the session
    // starts, because the loader copies tool_ when it runs.
    tool_ = std::make_shared<ScriptedRunner>();
    tool_->On("tab-list", c.probes);
    tool_->On("attach", {ToolOk(out::kAttachOneTab)});
    tool_->On("goto", {ToolOk(out::kGotoFeed)});
    tool_->On("snapshot", {ToolOk(out::kLinkedInFeedSnapshot)});
    size_t before_action = 0;
    auto err = runLinkedInWithSession(kCtx, err_, true, [&](core::Core& page) -> base::Err {
      EXPECT_TRUE(page.Baseline().Captured);
      // The workflow reads the page the login check left it on, then opens its own.
      EXPECT_EQ(page.Snapshot(kCtx).first, out::kLinkedInFeedSnapshot);
      // Taken after the Snapshot call above, so a snapshot that went to the tool again would show
      // as a second "snapshot" before the bar.
      before_action = tool_->calls().size();
      return page.Navigate(kCtx, "https://www.linkedin.com/notifications/");
    });
    EXPECT_FALSE(err) << c.name;
    std::string seen;
    const auto names = tool_->Names();
    for (size_t i = 0; i < names.size(); ++i) seen += (i == 0 ? "" : i == before_action ? " | " : " ") + names[i];
    EXPECT_EQ(seen, c.want) << c.name;
  }
}

// A session that cannot be attached is reported with the session-start prefix and no page is
// opened. A loader error comes back as it is, without that prefix.
TEST_F(PlatformSessionTest, StartFailureAndLoaderFailure) {
  tool_->On("tab-list", {ToolFail("The browser 'social-browser' is not open, please run open first")});
  tool_->On("attach", {ToolFail("### Error\nError: connect ECONNREFUSED")});
  auto err = runSocialWithSession(kCtx, err_, "linkedin", true, true, false, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message().rfind("初始化浏览器会话失败: ", 0), 0u) << err->message();
  EXPECT_FALSE(Ran("goto"));

  browserRuntimeLoader = [](std::ostream&) { return base::Expected<BrowserRuntime>(base::NewError("failed to load settings")); };
  err = runSocialWithSession(kCtx, err_, "linkedin", true, true, false, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "failed to load settings");
}

// An exception anywhere from the runtime's loading to the session's start is the glue's error,
// like any failure there: nothing escapes the caller's report.
TEST_F(PlatformSessionTest, ThrowsBeforeTheWorkflowAreErrors) {
  // Kept because the loader is replaced below, and the last step needs the scripted one that SetUp
  // installed.
  const auto scripted_loader = browserRuntimeLoader;
  // Throws from inside the tool run, at the probe, which is the first thing the session start asks
  // for. The attach must therefore never happen.
  tool_->OnCall("tab-list", [](const core::Command&) -> testing::ToolReply {
    throw std::runtime_error("tab list unreadable");
  });
  auto err = runLinkedInWithSession(kCtx, err_, true, [](core::Core&) { return base::Err(); });
  EXPECT_EQ(base::ExitCodeForError(err), 1);
  EXPECT_EQ(err_.str(), "ERROR: 初始化浏览器会话失败: unexpected failure: tab list unreadable\n");
  EXPECT_FALSE(Ran("attach"));

  // err_ gathers text over the whole test, so it is emptied before the next exact comparison.
  err_.str("");
  browserRuntimeLoader = [](std::ostream&) -> base::Expected<BrowserRuntime> { throw std::runtime_error("settings vanished"); };
  err = runFacebookWithSession(kCtx, err_, true, nullptr);
  EXPECT_EQ(base::ExitCodeForError(err), 1);
  EXPECT_EQ(err_.str(), "ERROR: unexpected failure: settings vanished\n");
  // This entry point loads the runtime too, and must turn the loader's exception into a returned
  // error even though its callback would succeed.
  err = runWithBrowserToolSessionEnd(err_, "", [](const EndToolSession&) { return base::Err(); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "unexpected failure: settings vanished");
  // A command that needs no browser still reports what its own step threw.
  browserRuntimeLoader = scripted_loader;
  // The first flag is false here, so the action runs without a browser session. It throws a
  // logic_error, where the other steps throw runtime_error, and gets the same "unexpected failure"
  // wording without the session-start prefix.
  err = runSocialWithSession(kCtx, err_, "linkedin", false, true, false, [](core::Core&) -> base::Err {
    throw std::logic_error("queue index torn");
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "unexpected failure: queue index torn");
}

// Every browser command whose session start throws prints its one "ERROR:" line, nothing on
// standard output, and exits 1: the whole command tree, as the program runs it.
TEST_F(PlatformSessionTest, EveryBrowserCommandReportsAThrowingStart) {
  // Commands run from the full tree may read files under the home directory, so HOME points to an
  // empty one for the length of the test.
  const std::string home = testing::MakeTempDir("vantelo-throwing-start-");
  testing::ScopedEnv home_env("HOME", home.c_str());
  tool_->OnCall("tab-list", [](const core::Command&) -> testing::ToolReply {
    throw std::runtime_error("tab list unreadable");
  });
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Commands that go through the platform session code carry its two prefixes, while start and
  // snapshot print the exception text directly. The expected strings are whole, so a second line
  // would fail the test.
  const std::string in_glue = "ERROR: 初始化浏览器会话失败: unexpected failure: tab list unreadable\n";
  const std::vector<Case> cases = {
      {{"browser", "start"}, "ERROR: tab list unreadable\n"},
      {{"browser", "snapshot"}, "ERROR: tab list unreadable\n"},
      {{"browser", "linkedin", "comments", "scan"}, in_glue},
      {{"browser", "linkedin", "messages", "scan"}, in_glue},
      {{"browser", "linkedin", "messages", "--fetch"}, in_glue},
      {{"browser", "linkedin", "post", "--text", "hello"}, in_glue},
      {{"browser", "linkedin", "login"}, in_glue},
      {{"browser", "facebook", "login"}, in_glue},
      {{"browser", "facebook", "comments", "list"}, in_glue},
      {{"browser", "facebook", "messages", "unread"}, in_glue},
      {{"browser", "facebook", "post", "--text", "hello"}, in_glue},
  };
  for (const auto& c : cases) {
    // Each case gets its own command tree, so parsed flags and streams cannot carry over from the
    // case before.
    auto root = NewRootCommand();
    std::ostringstream out, err;
    root->SetIO({&out, &err, nullptr});
    const int code = base::ExitCodeForError(cli::Execute(*root, c.args));
    // Joins the words of the command so that a failed check shows which case it belongs to.
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(code, 1) << line;
    EXPECT_EQ(out.str(), "") << line;
    EXPECT_EQ(err.str(), c.err) << line;
  }
  std::filesystem::remove_all(home);
}

// A result that cannot be written is a failure the caller is told of, not a silent exit 1.
TEST_F(PlatformSessionTest, AStartWhoseResultCannotBeWrittenSaysSo) {
  // The session is reported open, so the start itself works and the write is the only step left to
  // fail.
  tool_->On("tab-list", {ToolOk(out::kTabListOne)});
  auto root = NewRootCommand();
  std::ostringstream closed, err;
  // A stream with badbit set refuses all output, which imitates a standard output that can no
  // longer be written.
  closed.setstate(std::ios::badbit);
  root->SetIO({&closed, &err, nullptr});
  EXPECT_EQ(base::ExitCodeForError(cli::Execute(*root, {"browser", "start"})), 1);
  EXPECT_EQ(err.str(), "ERROR: write result: output stream failed\n");
}

// Login must leave the browser to the user, so a successful run neither closes the session nor
// stops Chrome, unlike the other session runs. It also skips the login check, which would fail on
// the very page it opens.
TEST_F(PlatformSessionTest, LoginCommandPrintsNoticeAndLeavesBrowserOpen) {
  Page("https://www.linkedin.com/login", out::kLinkedInLoginSnapshot);
  std::ostringstream notice;
  ASSERT_FALSE(executePlatformLoginCommand(kCtx, notice, err_, "linkedin"));
  EXPECT_EQ(notice.str(),
            "{\n"
            "  \"login_url\": \"https://www.linkedin.com/login\",\n"
            "  \"message\": \"LinkedIn 登录页面已打开，请在浏览器完成登录后重新执行原命令。\",\n"
            "  \"platform\": \"linkedin\",\n"
            "  \"success\": true\n"
            "}\n");
  EXPECT_FALSE(Ran("close"));
  EXPECT_TRUE(chrome_->stopped_ports.empty());
  EXPECT_FALSE(Ran("snapshot"));  // no login check

  // The name is given as "Facebook" and still accepted, so the platform is matched without regard
  // to case.
  tool_->On("goto", {ToolFail("### Error\nError: net::ERR_CONNECTION_REFUSED")});
  auto err = executePlatformLoginCommand(kCtx, notice, err_, "Facebook");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message().rfind("打开 Facebook 登录页面失败: ", 0), 0u) << err->message();

  const int loads = loads_;
  // The message quotes the name as typed, with its outer spaces, which is why two spaces follow
  // the colon.
  err = executePlatformLoginCommand(kCtx, notice, err_, " Twitter ");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "不支持的平台:  Twitter ");
  EXPECT_EQ(loads_, loads);  // refused before any browser work
}

// A login guard with canned answers.
class CannedGuard : public core::LoginGuardCore {
 public:
  // The address is recorded before the canned error is returned, so a failed navigation still
  // counts as a visit.
  base::Err Navigate(const base::Context&, const std::string& url) override {
    visited.push_back(url);
    return navigate_err;
  }
  // Answers with the same tab list whatever command is asked for.
  core::TextResult RunCommand(const base::Context&, const std::string&, const std::vector<std::string>&,
                              bool) override {
    return {tabs, nullptr};
  }
  core::TextResult Snapshot(const base::Context&) override {
    // Counted so that a test can show the address alone settled the matter and no snapshot was
    // read.
    ++snapshots;
    return {snapshot, snapshot_err};
  }
  std::vector<std::string> visited;
  base::Err navigate_err, snapshot_err;
  // A member address by default, so the address check passes and the snapshot decides unless a
  // test sets other tabs.
  std::string tabs = "- 0: (current) [Feed](https://www.linkedin.com/feed/)";
  std::string snapshot;
  int snapshots = 0;
};

// It takes two different markers to mean logged out, compared without regard to case. "Sign in"
// three times is still one marker and passes, while "Sign In" with "Join now" makes two. One
// marker alone may stand on a member page, and an empty snapshot counts as logged in.
TEST(EnsurePlatformLoginStateTest, MarkerCounting) {
  struct Case {
    std::string snapshot;
    bool logged_out;
  };
  const std::vector<Case> cases = {
      {"- button \"SIGN IN to another account\"", false},
      {"- link \"Sign in\"\n- link \"Sign in\"\n- text: sign in", false},  // one marker, many times
      {"- link \"Sign In\"\n- link \"Join now\"", true},
      {"- text: 忘记密码\n- link \"立即加入\"", true},
      {"", false},
  };
  for (const auto& c : cases) {
    CannedGuard g;
    g.snapshot = c.snapshot;
    auto err = ensurePlatformLoginState(kCtx, &g, "linkedin");
    EXPECT_EQ(static_cast<bool>(err), c.logged_out) << c.snapshot;
    EXPECT_EQ(g.visited, (std::vector<std::string>{"https://www.linkedin.com/feed/"}));
  }
}

// Each failure names the step that broke. A missing core and an unknown platform are refused
// outright, while later errors are wrapped under the platform's display name, so " FACEBOOK " is
// trimmed and shown as "Facebook". A snapshot error gets a second, inner prefix.
TEST(EnsurePlatformLoginStateTest, Failures) {
  EXPECT_EQ(ensurePlatformLoginState(kCtx, nullptr, "linkedin")->message(), "缺少浏览器核心执行器");
  CannedGuard g;
  EXPECT_EQ(ensurePlatformLoginState(kCtx, &g, "myspace")->message(), "不支持的平台: myspace");
  g.navigate_err = base::NewError("命令执行超时");
  EXPECT_EQ(ensurePlatformLoginState(kCtx, &g, "LinkedIn")->message(), "检测 LinkedIn 登录态失败: 命令执行超时");
  CannedGuard s;
  s.snapshot_err = base::NewError("命令执行失败，退出码 1: 无详细输出");
  EXPECT_EQ(ensurePlatformLoginState(kCtx, &s, " FACEBOOK ")->message(),
            "检测 Facebook 登录态失败: 读取页面快照失败: 命令执行失败，退出码 1: 无详细输出");
  // The checkpoint login address is caught by the address alone.
  CannedGuard cp;
  cp.tabs = "### Result\n- 0: (current) [x](https://www.linkedin.com/checkpoint/lg/login?x=1)";
  // The canned snapshot is empty and would pass as logged in, so the error can only come from the
  // address.
  EXPECT_TRUE(ensurePlatformLoginState(kCtx, &cp, "linkedin"));
  EXPECT_EQ(cp.snapshots, 0);
}

TEST(ExtractCurrentPageURLTest, Forms) {
  EXPECT_EQ(extractCurrentPageURL(out::kTabListThree), "https://www.linkedin.com/fixture/upload.html");
  EXPECT_EQ(extractCurrentPageURL(out::kLinkedInFeedSnapshot), "https://www.linkedin.com/feed/");
  EXPECT_EQ(extractCurrentPageURL("- 0: [a](https://x/)\n- 1: (current) [b](https://y/)"), "https://y/");
  EXPECT_EQ(extractCurrentPageURL("nothing here"), "");
}

// No error stays no error. A silent exit code error comes back as it was with nothing printed, and
// one with a message is printed and also returned as it was, even when wrapped. A plain error is
// printed and replaced by one with code 1 and an empty message, so a caller that prints messages
// has nothing left to repeat.
TEST(WrapBrowserCommandErrorTest, Table) {
  std::ostringstream e;
  EXPECT_FALSE(wrapBrowserCommandError(e, nullptr));
  auto quiet = BrowserExitCodeError(3);
  EXPECT_EQ(wrapBrowserCommandError(e, quiet), quiet);
  EXPECT_EQ(e.str(), "");
  auto loud = base::Wrap("outer", base::NewExitCodeError("inner", 4));
  EXPECT_EQ(wrapBrowserCommandError(e, loud), loud);
  EXPECT_EQ(e.str(), "ERROR: outer: inner\n");
  e.str("");
  auto plain = wrapBrowserCommandError(e, base::NewError("boom"));
  EXPECT_EQ(base::ExitCodeForError(plain), 1);
  EXPECT_EQ(plain->message(), "");
  EXPECT_EQ(e.str(), "ERROR: boom\n");
}

}  // namespace
}  // namespace vantelo::cmd
