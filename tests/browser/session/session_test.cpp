/*
 * Checks how a browser session is started, reused, recovered, closed and stopped, with the
 * command-line tool, local Chrome and AdsPower replaced by in-memory fakes. A test queues answers
 * in the fakes, calls the manager or the session it returned, then compares the fakes' logs with
 * the exact calls expected. Start first probes with tab-list, and that answer decides whether a
 * local session is reused, attached or given up. Each fake keeps its own log, so order is checked
 * within one fake and not between two.
 */
#include "browser/session/session.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "settings/settings.h"

namespace vantelo::browser::session {
namespace {

using core::Command;
using core::Result;

// Records every tool run as one line and answers from queued errors per action; a run prints the
// action's output with its number ("attach 2" for the second attach), and a failed run also the
// error's text on standard error, as the tool prints what went wrong, with exit code 1.
struct ScriptedRunner : core::CommandRunner {
  // Run is const, so what it records and consumes has to be mutable.
  mutable std::vector<std::string> log;
  // The last text in a queue is never removed and answers every later run: {"first", ""} fails
  // once and then succeeds for good, while {kNotOpen} fails each time. An action with no queue
  // succeeds.
  mutable std::map<std::string, std::deque<std::string>> errors;  // action -> error texts ("" = success)
  mutable std::map<std::string, int> runs;
  core::RunOutcome Run(const base::Context&, const Command& cmd) const override {
    std::string line;
    for (const auto& a : cmd.PrefixArgs) line += a + " ";
    line += cmd.Name;
    for (const auto& a : cmd.Args) line += " " + a;
    log.push_back(line);
    Result printed;
    // Counted before the outcome is chosen, so failed runs use up a number too: after one failed
    // attach the next prints "attach 2".
    printed.Stdout = cmd.Name + " " + std::to_string(++runs[cmd.Name]);
    auto& q = errors[cmd.Name];
    if (q.empty()) return {printed, nullptr};
    std::string text = q.front();
    if (q.size() > 1) q.pop_front();
    if (text.empty()) return {printed, nullptr};
    printed.Stderr = text;
    printed.ExitCode = 1;
    return {printed, base::NewError(text)};
  }
};

// As a queued error this text also lands on standard error, and that copy is what marks the
// session as not open; the same words in the error alone would not.
const char* kNotOpen = "命令执行失败，退出码 1: The browser 'social-browser' is NOT OPEN, please run open first";

// Hands out the queued browsers in order and repeats the last one, so a single entry also serves
// the relaunch during recovery. The queue must hold an entry before AttachOrLaunch runs, since
// front() on an empty deque is undefined.
struct FakeLocal : providers::localchrome::Provider {
  std::vector<std::string> log;
  std::deque<base::Expected<SessionInfo>> infos;
  base::Err stop_err;
  base::Expected<SessionInfo> AttachOrLaunch(const base::Context&, const settings::Settings&) override {
    log.push_back("attach-or-launch");
    auto r = infos.front();
    if (infos.size() > 1) infos.pop_front();
    return r;
  }
  base::Err Stop(const base::Context&, const SessionInfo& info) override {
    log.push_back("stop " + std::to_string(info.Port));
    return stop_err;
  }
};

// Logs starts and stops by profile id. The endpoint's mixed-case LocalHost lets a test see that
// the address is normalized before it reaches the attach command.
struct FakeAds : providers::adspower::Client {
  std::vector<std::string> log;
  std::string endpoint = "ws://LocalHost:5555/devtools/browser/ads";
  base::Expected<std::string> Active(const base::Context&, const std::string&) override { return std::string(); }
  base::Expected<std::string> Start(const base::Context&, const std::string& id) override {
    log.push_back("start " + id);
    return endpoint;
  }
  base::Err Stop(const base::Context&, const std::string& id) override {
    log.push_back("stop " + id);
    return nullptr;
  }
};

// The fakes are shared with the manager, so a test can still script them and read their logs after
// Start. The manager must stay the last member: members are initialized in declaration order and
// it is built from the other three.
struct Parts {
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  std::shared_ptr<FakeLocal> local = std::make_shared<FakeLocal>();
  std::shared_ptr<FakeAds> ads = std::make_shared<FakeAds>();
  std::unique_ptr<Manager> manager = NewManager(runner, ads, local);
};

// The provider and user id are padded, and the provider is in capitals, so tests using these
// settings also need both trimmed and the provider matched without regard to case; the logs then
// show plain "u1".
settings::Settings Ads(const std::string& user_id = "u1") {
  auto s = settings::DefaultBrowserSettings();
  s.provider = "  ADSPOWER ";
  s.adspower.user_id = " " + user_id + " ";
  return s;
}

TEST(NormalizeCDPEndpointTest, LocalhostBecomesLoopbackAddress) {
  // Surrounding blanks are trimmed, and blank input gives an empty string. Without a scheme,
  // "localhost:9222" is not taken as an address and stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {" ws://LOCALHOST:9222/devtools/browser/x?y=1 ", "ws://127.0.0.1:9222/devtools/browser/x?y=1"},
      {"http://localhost/json", "http://127.0.0.1/json"},
      {"ws://127.0.0.1:9/x", "ws://127.0.0.1:9/x"},
      {"ws://example.com:9/x", "ws://example.com:9/x"},
      {"localhost:9222", "localhost:9222"},
      {"not a url at all", "not a url at all"},
      {"  ", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeCDPEndpoint(in), want) << in;
}

// Two things must hold together: the run returned an error, and the printed output has the tool's
// words, in upper or lower case. A timeout with no output fails the second, and a null error fails
// the first whatever was printed.
TEST(SessionNotOpenTest, RecognisesTheToolsWords) {
  auto failed = [](const std::string& out) {
    Result r;
    r.Stdout = out;
    r.ExitCode = 1;
    return r;
  };
  const base::Err err = base::NewError("命令执行失败，退出码 1: ...");
  EXPECT_TRUE(IsSessionNotOpenError(failed("The browser 'social-browser' is NOT OPEN, please run open first"), err));
  EXPECT_TRUE(IsSessionNotOpenError(failed("x: Unsupported command: tab-list"), err));
  EXPECT_TRUE(IsSessionNotOpenError(failed("please RUN OPEN FIRST"), err));
  EXPECT_FALSE(IsSessionNotOpenError(failed(""), base::NewError("命令执行超时")));
  EXPECT_FALSE(IsSessionNotOpenError(failed("The browser 'social-browser' is not open"), nullptr));
  // The runner's message is ours: its words alone say nothing of the tool's session.
  EXPECT_FALSE(IsSessionNotOpenError(Result{}, base::NewError(kNotOpen)));
}

// A successful probe means no attach is run, yet the local provider is still asked for its
// browser, which is where LocalInfo gets its port.
TEST(ManagerStartTest, LocalOpenSessionIsReusedWithoutAttach) {
  Parts p;
  p.local->infos = {SessionInfo{19422, "ws://127.0.0.1:19422/devtools/browser/a", true}};
  auto s = p.manager->Start(base::Context::Background(), settings::DefaultBrowserSettings());
  ASSERT_TRUE(s.ok()) << s.error()->message();
  EXPECT_EQ((*s)->Provider(), "local-chrome");
  EXPECT_EQ((*s)->LocalInfo().Port, 19422);
  EXPECT_EQ((*s)->PrefixArgs(), std::vector<std::string>{"-s=social-browser"});
  EXPECT_EQ(p.runner->log, std::vector<std::string>{"-s=social-browser tab-list"});
  EXPECT_EQ(p.local->log, std::vector<std::string>{"attach-or-launch"});
}

// The first attach fails, so the tool's session is closed, Chrome on 19422 is stopped and a new
// one is asked for. The second attach goes to 19423, and the session must report that port, not
// the first.
TEST(ManagerStartTest, LocalNotOpenAttachesAndRecoversOnce) {
  Parts p;
  p.runner->errors["tab-list"] = {kNotOpen};
  p.runner->errors["attach"] = {"命令执行失败，退出码 1: connect ECONNREFUSED", ""};
  p.local->infos = {SessionInfo{19422, "ws://localhost:19422/a", true}, SessionInfo{19423, "ws://127.0.0.1:19423/b", false}};
  auto s = p.manager->Start(base::Context::Background(), settings::DefaultBrowserSettings());
  ASSERT_TRUE(s.ok()) << s.error()->message();
  EXPECT_EQ((*s)->LocalInfo().Port, 19423);
  EXPECT_EQ(p.runner->log, (std::vector<std::string>{
                               "-s=social-browser tab-list",
                               "attach --cdp ws://127.0.0.1:19422/a --session social-browser",
                               "-s=social-browser close",
                               "attach --cdp ws://127.0.0.1:19423/b --session social-browser",
                           }));
  EXPECT_EQ(p.local->log, (std::vector<std::string>{"attach-or-launch", "stop 19422", "attach-or-launch"}));
}

// Each block breaks a different step: the second attach, the relaunch, and an empty endpoint. When
// both attaches fail, the later error, "second", is the one reported.
TEST(ManagerStartTest, LocalRecoveryFailuresNameTheirStep) {
  Parts p;
  p.runner->errors["tab-list"] = {kNotOpen};
  p.runner->errors["attach"] = {"first", "second"};
  p.local->infos = {SessionInfo{19422, "ws://a", true}};
  auto s = p.manager->Start(base::Context::Background(), settings::DefaultBrowserSettings());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error()->message(), "attach 本地浏览器会话失败，恢复后重试仍失败: second");

  Parts q;
  q.runner->errors["tab-list"] = {kNotOpen};
  q.runner->errors["attach"] = {"first"};
  q.local->infos = {SessionInfo{19422, "ws://a", true}, base::NewError("launch broke")};
  s = q.manager->Start(base::Context::Background(), settings::DefaultBrowserSettings());
  EXPECT_EQ(s.error()->message(), "attach 本地浏览器会话失败，恢复浏览器失败: launch broke");

  Parts r;
  r.runner->errors["tab-list"] = {kNotOpen};
  // No attach error is queued here, so the failure can come only from the empty endpoint.
  r.local->infos = {SessionInfo{19422, "", true}};
  s = r.manager->Start(base::Context::Background(), settings::DefaultBrowserSettings());
  EXPECT_EQ(s.error()->message(), "local Chrome 未返回可用的 cdp endpoint");
}

// An error that does not say the session is closed, such as a missing executable, must not lead to
// a launch: the probe stays the sole tool run and no browser is touched.
TEST(ManagerStartTest, ProbeFailureOtherThanNotOpenEndsStart) {
  Parts p;
  p.runner->errors["tab-list"] = {"命令执行失败，退出码 -1: exec: \"playwright-cli\": executable file not found in $PATH"};
  auto s = p.manager->Start(base::Context::Background(), settings::DefaultBrowserSettings());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error()->message().find("executable file not found"), std::string::npos);
  EXPECT_EQ(p.runner->log.size(), 1u);
  EXPECT_TRUE(p.local->log.empty());
}

// Unlike local Chrome, a session that is already open is not reused: it is closed, the profile is
// stopped and started, and the tool attaches to the new endpoint.
TEST(ManagerStartTest, AdsPowerRestartsTheProfileAndAttachesEvenWhenOpen) {
  Parts p;
  auto s = p.manager->Start(base::Context::Background(), Ads());
  ASSERT_TRUE(s.ok()) << s.error()->message();
  EXPECT_EQ((*s)->Provider(), "adspower");
  EXPECT_EQ(p.runner->log, (std::vector<std::string>{
                               "-s=social-browser tab-list",
                               "-s=social-browser close",
                               "attach --cdp ws://127.0.0.1:5555/devtools/browser/ads --session social-browser",
                           }));
  EXPECT_EQ(p.ads->log, (std::vector<std::string>{"stop u1", "start u1"}));

  // The enabled flag selects AdsPower even though the provider keeps its default. A user id of
  // blanks counts as missing, for Start and StopProvider alike.
  auto enabled = settings::DefaultBrowserSettings();
  enabled.adspower.enabled = true;
  enabled.adspower.user_id = " ";
  Parts q;
  auto blank = q.manager->Start(base::Context::Background(), enabled);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error()->message(), "缺少 AdsPower user_id");
  EXPECT_EQ(q.manager->StopProvider(base::Context::Background(), enabled)->message(), "缺少 AdsPower user_id");
}

// The numbers tell runs of one action apart: after a failed first attach the session must hold
// "attach 2", not the output of the failed run or of the probe.
TEST(ManagerStartTest, TheSessionKeepsWhatTheToolPrintedLast) {
  struct Case {
    std::string name;
    settings::Settings settings;
    std::map<std::string, std::deque<std::string>> errors;
    std::string action, output;
  };
  const std::vector<Case> cases = {
      {"open session reused", settings::DefaultBrowserSettings(), {}, "tab-list", "tab-list 1"},
      {"attached", settings::DefaultBrowserSettings(), {{"tab-list", {kNotOpen}}}, "attach", "attach 1"},
      {"attached after recovery", settings::DefaultBrowserSettings(),
       {{"tab-list", {kNotOpen}}, {"attach", {"first", ""}}}, "attach", "attach 2"},
      {"AdsPower attached anew", Ads(), {}, "attach", "attach 1"},
  };
  for (const auto& c : cases) {
    Parts p;
    p.local->infos = {SessionInfo{19422, "ws://a", true}};
    p.runner->errors = c.errors;
    auto s = p.manager->Start(base::Context::Background(), c.settings);
    ASSERT_TRUE(s.ok()) << c.name;
    EXPECT_EQ((*s)->StartAction(), c.action) << c.name;
    EXPECT_EQ((*s)->StartOutput(), c.output) << c.name;
  }
}

// A failed close leaves the session unclosed and Chrome running, so the call can be repeated. The
// second call succeeds and stops Chrome on 19422; the third does nothing, which is why the logs
// end with two closes and one stop.
TEST(SessionCloseTest, ClosesEvenWhenTheBrowserWentAwayAndOnlyOnce) {
  Parts p;
  p.local->infos = {SessionInfo{19422, "ws://a", true}};
  auto s = p.manager->Start(base::Context::Background(), settings::DefaultBrowserSettings());
  ASSERT_TRUE(s.ok());
  // Drops the probe made by Start, so the final comparison sees just the runs made by Close.
  p.runner->log.clear();
  // The browser went away: the close is sent all the same, without asking first.
  p.runner->errors["tab-list"] = {kNotOpen};
  p.runner->errors["close"] = {"命令执行失败，退出码 1: socket hang up", ""};
  auto err = (*s)->Close(base::Context::Background());
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE((*s)->Closed());
  EXPECT_TRUE(p.local->log.size() == 1) << "the Chrome must not be stopped when the close failed";
  EXPECT_EQ((*s)->Close(base::Context::Background()), nullptr);
  EXPECT_TRUE((*s)->Closed());
  EXPECT_EQ((*s)->Close(base::Context::Background()), nullptr);
  EXPECT_EQ(p.runner->log, (std::vector<std::string>{"-s=social-browser close", "-s=social-browser close"}));
  EXPECT_EQ(p.local->log, (std::vector<std::string>{"attach-or-launch", "stop 19422"}));
}

TEST(SessionCloseTest, StopStopsTheAdsPowerProfileCloseLeavesIt) {
  Parts p;
  auto s = p.manager->Start(base::Context::Background(), Ads());
  ASSERT_TRUE(s.ok());
  // Start itself logs "stop u1" and "start u1", so without clearing the log the stop made by Stop
  // could not be told from the earlier one.
  p.ads->log.clear();
  EXPECT_EQ((*s)->Stop(base::Context::Background()), nullptr);
  EXPECT_EQ(p.ads->log, std::vector<std::string>{"stop u1"});

  Parts q;
  auto t = q.manager->Start(base::Context::Background(), Ads());
  q.ads->log.clear();
  EXPECT_EQ((*t)->Close(base::Context::Background()), nullptr);
  EXPECT_TRUE(q.ads->log.empty());
}

// Closing without a session object sends close directly, with no probe, and counts the tool's "is
// not open" answer as success. StopProvider reaches AdsPower only when the settings select it.
TEST(ManagerTest, CloseManagedSessionAndStopProvider) {
  Parts p;
  p.runner->errors["tab-list"] = {kNotOpen};
  p.runner->errors["close"] = {"Browser 'social-browser' is not open."};
  EXPECT_EQ(p.manager->CloseManagedSession(base::Context::Background()), nullptr);
  EXPECT_EQ(p.runner->log, (std::vector<std::string>{"-s=social-browser close"}));
  EXPECT_EQ(p.manager->StopProvider(base::Context::Background(), settings::DefaultBrowserSettings()), nullptr);
  EXPECT_TRUE(p.ads->log.empty());
  EXPECT_EQ(p.manager->StopProvider(base::Context::Background(), Ads()), nullptr);
  EXPECT_EQ(p.ads->log, std::vector<std::string>{"stop u1"});

  // With no runner there is nothing to close, so that call succeeds, while Start must report the
  // missing runner before it uses the AdsPower client, which is null here as well.
  Manager no_runner(nullptr, nullptr, nullptr);
  EXPECT_EQ(no_runner.CloseManagedSession(base::Context::Background()), nullptr);
  EXPECT_EQ(no_runner.Start(base::Context::Background(), Ads()).error()->message(), "缺少 playwright runner");
  EXPECT_TRUE(PrefixArgs(nullptr).empty());
}

}  // namespace
}  // namespace vantelo::browser::session
