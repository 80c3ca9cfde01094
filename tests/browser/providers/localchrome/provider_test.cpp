/*
 * Runs the local Chrome provider against a fake browser controller: resolving settings, expanding
 * paths, attaching or launching, cloning the profile, and stopping. ProviderOptions carries the
 * replaceable parts, such as the process listing, the listener check, the environment and the
 * clock, so no browser runs and waits can pass in simulated time. Attaching probes the ports of
 * Chromes already listed, then the candidates, and launches only when none can be reused; stopping
 * asks for a close and then ends the owned processes. The tests compare the exact order of probes,
 * launches, checks and kills, while profile cloning works on real temporary folders.
 */
#include "browser/providers/localchrome/provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/context_error.h"
#include "settings/settings.h"
#include "support/blackbox.h"

namespace vantelo::browser::providers::localchrome {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers from two maps keyed by port and logs probes and launches in order. A successful launch
// does not add its port to alive, so a later probe of that port still finds nothing.
class FakeController : public ChromeController {
 public:
  std::map<int, std::string> alive;      // port -> endpoint
  std::map<int, base::Err> launch_errs;  // port -> error of Launch
  std::vector<std::string> calls;
  base::Expected<SessionInfo> Launch(const base::Context&, const LaunchRequest& req) override {
    calls.push_back("launch " + std::to_string(req.Port) + " " + req.AppPath + " " + req.UserDataDir + " " +
                    req.ProfileDirectory);
    // The attempt is logged before this lookup, so refused launches show up in the expected calls
    // too.
    if (auto it = launch_errs.find(req.Port); it != launch_errs.end()) return it->second;
    return SessionInfo{req.Port, "ws://127.0.0.1:" + std::to_string(req.Port) + "/devtools/browser/new", false};
  }
  base::Expected<ProbeResult> Probe(const base::Context&, int port) override {
    calls.push_back("probe " + std::to_string(port));
    // The flag inside the session marks it as reused, whereas Launch sets it to false. A silent
    // port gives an empty result and not an error.
    if (auto it = alive.find(port); it != alive.end()) return ProbeResult{SessionInfo{port, it->second, true}, true};
    return ProbeResult{};
  }
  /// What a Chrome that took the close command does (nothing: it does not close); the close of a
  /// port where nothing answers fails, as the system's does.
  std::function<base::Err(const base::Context&, int port)> close;
  base::Err Close(const base::Context& ctx, int port) override {
    // A test's own hook replaces the default completely. The default accepts the command for a
    // live port yet leaves the port alive, like a browser that ignores the request.
    if (close) return close(ctx, port);
    if (!alive.count(port)) return base::NewError("no Chrome answers on 127.0.0.1:" + std::to_string(port));
    return nullptr;
  }
};

// The options capture this object by pointer, so it has to outlive any provider built from them.
// In return, a change to running, env or the controller's maps affects a provider that already
// exists.
struct Fixture {
  std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
  std::vector<int> running;
  std::ostringstream warnings;
  std::map<std::string, std::string> env;
  ProviderOptions Options() {
    ProviderOptions o;
    o.controller = controller;
    // The folder asked for is ignored: running is the answer whatever the settings say, so
    // ownership plays no part in tests that keep this default.
    o.discover_ports = [this](const std::string&) { return running; };
    // The listing succeeds and is empty, which is not the same as one that cannot be read; the
    // latter leads to a warning.
    o.list_processes = [] { return base::Expected<std::vector<ChromeProcess>>(std::vector<ChromeProcess>{}); };
    // The fake controller's Chromes answer from no real socket: their listeners are ours.
    o.check_listener = [](int, const std::string&) { return ListenerCheck{ListenerOwner::kOurs, nullptr}; };
    o.warnings = &warnings;
    // A fixed system name gives the Linux defaults on any host, hence /usr/bin/google-chrome in
    // the expected launches.
    o.goos = "linux";
    o.getenv = [this](const std::string& n) -> std::optional<std::string> {
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return o;
  }
};

// Port 0 leaves the choice to the defaults: the attach tests pass it and see candidates from 19422
// on.
settings::Settings LocalSettings(const std::string& user_data_dir, int port = 0) {
  settings::Settings s = settings::DefaultBrowserSettings();
  s.local_chrome.user_data_dir = user_data_dir;
  s.local_chrome.remote_debugging_port = port;
  return s;
}

TEST(ResolveLocalChromeTest, DefaultsPerSystemAndSettings) {
  std::map<std::string, std::string> env = {
      {"ProgramFiles", "C:/Program Files"}, {"LOCALAPPDATA", "C:/Users/u/AppData/Local"}, {"HOME", "/home/u"}};
  auto getenv = [&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto win = ResolveLocalChromeSettings(settings::DefaultBrowserSettings(), "windows", getenv);
  ASSERT_TRUE(win.ok());
  EXPECT_EQ(win->AppPath, "C:/Program Files/Google/Chrome/Application/chrome.exe");
  EXPECT_EQ(win->UserDataDir, "C:/Users/u/AppData/Local/Google/Chrome-Social/User Data");
  EXPECT_EQ(win->ProfileDirectory, "Default");
  // The port comes from the defaults, and the candidates are that port and the three after it,
  // 19422 to 19425.
  EXPECT_EQ(win->RemoteDebuggingPort, 19422);
  EXPECT_EQ(CandidatePorts(win->RemoteDebuggingPort), (std::vector<int>{19422, 19423, 19424, 19425}));

  settings::Settings s = settings::DefaultBrowserSettings();
  s.local_chrome.app_path = "$HOME/bin/chrome";
  // The tilde means the home folder even without a slash, so this becomes /home/u/social and not
  // the home of a user named social.
  s.local_chrome.user_data_dir = "~social";
  s.local_chrome.profile_directory = "Profile 2";
  s.local_chrome.remote_debugging_port = 9222;
  auto lin = ResolveLocalChromeSettings(s, "linux", getenv);
  ASSERT_TRUE(lin.ok());
  EXPECT_EQ(lin->AppPath, "/home/u/bin/chrome");
  // The source of the clone stays at the system default although the target folder was changed;
  // the two are resolved separately.
  EXPECT_EQ(lin->SourceRootDir, "/home/u/.config/google-chrome");
  EXPECT_EQ(lin->UserDataDir, "/home/u/social");
  EXPECT_EQ(lin->ProfileDirectory, "Profile 2");
  EXPECT_EQ(lin->RemoteDebuggingPort, 9222);

  // The lookup holds env by reference, so it sees the removal. The Linux default paths start with
  // ~ and cannot be resolved without HOME, which must be an error and not a path with the tilde
  // left in.
  env.erase("HOME");
  auto no_home = ResolveLocalChromeSettings(settings::DefaultBrowserSettings(), "linux", getenv);
  ASSERT_FALSE(no_home.ok());
  // rfind with position 0 tests only the beginning of the message, so the cause after it may vary.
  EXPECT_EQ(no_home.error()->message().rfind("解析用户目录失败: ", 0), 0u);
}

TEST(ExpandTest, DollarThenPercentForms) {
  // P holds the text %A%, which makes the order of the two passes visible: $P becomes %A% and then
  // x. With the percent pass first, %A% would remain.
  std::map<std::string, std::string> env = {{"A", "x"}, {"HOME", "/h"}, {"P", "%A%"}};
  auto getenv = [&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // An unset variable becomes empty, but text that is no valid percent form stays: "%a b%", "%%"
  // and "50%" are unchanged. On the dollar side "$-" is consumed as an unset one-character name,
  // giving "ab", an unclosed "${A" loses only its opening, and a lone "$" stays.
  const std::pair<const char*, const char*> cases[] = {
      {"$A/${A}/%A%", "x/x/x"}, {"%UNSET%/y", "/y"},     {"%a b%", "%a b%"},   {"%%", "%%"},
      {"50%", "50%"},           {"$P", "x"},             {"${}z", "z"},        {"$", "$"},
      {"a$-b", "ab"},           {"${A", "A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ExpandEnvVars(in, getenv), want) << in;
  EXPECT_EQ(*ExpandUserPath("~", getenv), "/h");
  EXPECT_EQ(*ExpandUserPath("~/n", getenv), "/h/n");
  EXPECT_EQ(*ExpandUserPath("~n", getenv), "/h/n");
  // Only a leading tilde is replaced; a relative path is not made absolute.
  EXPECT_EQ(*ExpandUserPath("rel/n", getenv), "rel/n");
}

TEST(AttachOrLaunchTest, ProbesRunningPortsFirstAndReuses) {
  Fixture f;
  const std::string dir = testing::MakeTempDir();
  f.env["HOME"] = dir;
  // Both ports are listed as running, but only 9333 answers. It comes first, so 19424 must not be
  // probed at all.
  f.running = {9333, 19424};
  f.controller->alive = {{9333, "ws://127.0.0.1:9333/devtools/browser/a"}};
  auto p = NewProvider(f.Options());
  auto info = p->AttachOrLaunch(base::Context::Background(), LocalSettings(dir + "/social"));
  ASSERT_TRUE(info.ok()) << info.error()->message();
  EXPECT_EQ(info->Port, 9333);
  EXPECT_TRUE(info->Reused);
  // One probe is the whole log: the first Chrome that answers ends the search, with no candidate
  // tried and nothing launched.
  EXPECT_EQ(f.controller->calls, (std::vector<std::string>{"probe 9333"}));
  // The user's own profile is missing: a warning, and the attach went on.
  EXPECT_NE(f.warnings.str().find("WARNING: 初始化 local Chrome profile 失败，已跳过: 复制 Chrome profile 失败: "),
            std::string::npos)
      << f.warnings.str();
  fs::remove_all(dir);
}

TEST(AttachOrLaunchTest, LaunchesOnFirstFreeCandidateAndReportsConflicts) {
  Fixture f;
  const std::string dir = testing::MakeTempDir();
  f.env["HOME"] = dir;
  // This port is listed, yet nothing answers there, so the search has to go on to the candidates.
  f.running = {9333};
  // The second conflict is wrapped in another error. It must be recognised through the wrapping,
  // or the attempt would end at 19423.
  f.controller->launch_errs = {{19422, ErrPortConflict()}, {19423, base::Wrap("x", ErrPortConflict())}};
  auto p = NewProvider(f.Options());
  auto info = p->AttachOrLaunch(base::Context::Background(), LocalSettings(dir + "/social"));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Port, 19424);
  EXPECT_FALSE(info->Reused);
  // All candidates are probed before the first launch, because a reusable Chrome may sit on a
  // later one. Launches then go up in order and stop at the first success, so 19425 is probed but
  // not launched.
  EXPECT_EQ(f.controller->calls,
            (std::vector<std::string>{"probe 9333", "probe 19422", "probe 19423", "probe 19424", "probe 19425",
                                      "launch 19422 /usr/bin/google-chrome " + dir + "/social Default",
                                      "launch 19423 /usr/bin/google-chrome " + dir + "/social Default",
                                      "launch 19424 /usr/bin/google-chrome " + dir + "/social Default"}));

  // The conflicts on 19422 and 19423 are still set, so all four candidates now refuse: one attempt
  // and three retries, as the message says.
  for (int port : {19424, 19425}) f.controller->launch_errs[port] = ErrPortConflict();
  auto conflict = p->AttachOrLaunch(base::Context::Background(), LocalSettings(dir + "/social"));
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error()->message(), "local Chrome remote-debugging-port 冲突，最多已重试 3 次");

  // Only a conflict moves on to the next port. Had this error done so too, the conflicts on the
  // other three would have produced the conflict message instead.
  f.controller->launch_errs[19422] = base::NewError("启动 local Chrome 失败: boom");
  auto failed = p->AttachOrLaunch(base::Context::Background(), LocalSettings(dir + "/social"));
  EXPECT_EQ(failed.error()->message(), "启动 local Chrome 失败: boom");
  fs::remove_all(dir);
}

// Copies part of the tree, then fails.
class HalfCopyFS : public FileSystem {
 public:
  // Reports failure only after a file is already in the target, so the caller has something to
  // clean up. An error raised before any write would not test the removal.
  base::Err CopyDir(const base::Context&, const std::string&, const std::string& dst) override {
    fs::create_directories(dst + "/Network");
    std::ofstream(dst + "/Network/Cookies") << "half";
    return base::Wrap("目录复制失败", base::NewError("disk full"));
  }
  bool Exists(const std::string& path) override { return sys_->Exists(path); }
  base::Err MkdirAll(const std::string& path, unsigned mode) override { return sys_->MkdirAll(path, mode); }
  base::Err Rename(const std::string& a, const std::string& b) override { return sys_->Rename(a, b); }
  base::Err RemoveAll(const std::string& path) override { return sys_->RemoveAll(path); }

 private:
  // Everything except copying goes to the real file system, so creating, renaming and removing
  // leave results the test can see on disk.
  std::shared_ptr<FileSystem> sys_ = NewSystemFS();
};

// Drops the file-type bits and keeps the permission and special bits, so a folder can be compared
// directly with 0700.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The clone holds cookies and logins: owner-only, made in a staging folder and renamed, so a
// failed clone leaves nothing that would stop the next attempt.
TEST(EnsureProfileTest, ClonesOnceOwnerOnlyAndNeverLeavesAHalfProfile) {
  Fixture f;
  const std::string home = testing::MakeTempDir();
  f.env["HOME"] = home;
  const std::string source = home + "/.config/google-chrome/Default";
  fs::create_directories(source + "/Network");
  // The unnamed stream closes at the end of the statement, which writes the text out before any
  // copy reads it. The file is then made readable for everybody, so tight rights on the clone
  // cannot come from the source.
  std::ofstream(source + "/Network/Cookies") << "secret";
  ::chmod((source + "/Network/Cookies").c_str(), 0644);
  auto p = NewProvider(f.Options());
  const std::string udd = home + "/social/User Data";
  const auto settings = LocalSettings(udd);

  // First a copy that fails half way.
  {
    // This provider shares the home and target folder with p and differs only in its file system,
    // so whatever it left behind would meet p's attempt below.
    ProviderOptions o = f.Options();
    o.fs = std::make_shared<HalfCopyFS>();
    auto failing = NewProvider(o);
    auto err = failing->EnsureProfile(base::Context::Background(), settings);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->message(), "复制 Chrome profile 失败: 目录复制失败: disk full");
    // The profile name must not exist after the failure, since its presence alone makes later
    // calls skip the copy. The empty target folder may stay.
    EXPECT_FALSE(fs::exists(udd + "/Default"));
    EXPECT_EQ(std::distance(fs::directory_iterator(udd), fs::directory_iterator()), 0) << "staging left behind";
  }

  // Succeeds on the same folder where the copy has just failed, which shows that the failure
  // blocks nothing.
  ASSERT_EQ(p->EnsureProfile(base::Context::Background(), settings), nullptr);
  EXPECT_EQ(ModeOf(udd), 0700u);
  EXPECT_EQ(ModeOf(udd + "/Default"), 0700u);
  // The source has mode 0644; none of the group and other bits may survive in the clone.
  EXPECT_EQ(ModeOf(udd + "/Default/Network/Cookies") & 077, 0u);
  std::ifstream cookies(udd + "/Default/Network/Cookies");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(cookies)), {}), "secret");
  // Exactly one entry, Default, is left: the staging folder was renamed into place and not copied
  // from.
  EXPECT_EQ(std::distance(fs::directory_iterator(udd), fs::directory_iterator()), 1);

  // Present: left alone for ever.
  std::ofstream(source + "/Later") << "y";
  // The source has gained a file, but an existing profile is not synchronised with it, so whatever
  // Chrome has written there since is not overwritten.
  ASSERT_EQ(p->EnsureProfile(base::Context::Background(), settings), nullptr);
  EXPECT_FALSE(fs::exists(udd + "/Default/Later"));
  fs::remove_all(home);
}

TEST(StopTest, EndsOwnersByPortKillsAgainOnceAndGivesUpAfterTheBudget) {
  Fixture f;
  // Simulated time in a shared pointer: the sleep hook moves it forward and the clock hook reads
  // it, so the full stop budget runs out without real waiting.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  std::vector<int> killed;
  ProviderOptions o = f.Options();
  // The listing never changes, so process 40 looks alive even after it was killed. Process 41 has
  // the same folder and user but port 19622, and must not be taken for 1962.
  o.list_processes = [] {
    return base::Expected<std::vector<ChromeProcess>>(std::vector<ChromeProcess>{
        {40, {"/usr/lib/chromium/chromium", "--remote-debugging-port=1962", "--user-data-dir=/p/social"}, 1000},
        {41, {"/usr/lib/chromium/chromium", "--remote-debugging-port=19622", "--user-data-dir=/p/social"}, 1000},
    });
  };
  // Equals the user id in the records above; with another id neither process would count as ours.
  o.uid = 1000;
  o.terminate = [&](int pid) {
    killed.push_back(pid);
    return base::Err{};
  };
  o.clock.steady_now = [now] { return *now; };
  o.clock.sleep = [now](std::chrono::milliseconds d) { *now += d; };
  o.clock.now = [] { return std::chrono::system_clock::now(); };
  f.controller->alive = {{1962, "ws://x"}};
  auto p = NewProvider(o);
  // Port 0 means there is no session to stop, which is a success with nothing killed.
  EXPECT_EQ(p->Stop(base::Context::Background(), SessionInfo{0, "", false}), nullptr);
  EXPECT_TRUE(killed.empty());

  // The fake accepts the close command but the port keeps answering. So 40 is killed, killed once
  // more, and the stop then fails because the port can still be reached.
  auto err = p->Stop(base::Context::Background(), SessionInfo{1962, "ws://x", true, "/p/social"});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->message(), "停止 local Chrome 失败: remote-debugging-port=1962 仍可访问");
  EXPECT_EQ(killed, (std::vector<int>{40, 40}));

  // Now nothing answers, so the close request fails and 40 is killed once. The silent port then
  // counts as stopped, although the listing still shows the process.
  f.controller->alive.clear();
  killed.clear();
  EXPECT_EQ(p->Stop(base::Context::Background(), SessionInfo{1962, "ws://x", true, "/p/social"}), nullptr);
  EXPECT_EQ(killed, (std::vector<int>{40}));
}

// Chromes on the ports as the process listing shows them: the one of ours (this user, the
// settings' folder however written) is reused and stopped; another folder's, or another user's
// with our folder, counts as a taken port, is never reused and never ended.
struct OwnedChromes {
  static constexpr long kUs = 1000;
  static constexpr long kOther = 1001;
  std::vector<ChromeProcess> procs;
  bool listing_fails = false;
  std::vector<int> killed;
  // Call this after Fixture::Options, whose listing and discovery it replaces. The hooks keep a
  // pointer to this object and read procs on each call, so a test may change the processes while
  // the provider runs.
  void Apply(ProviderOptions& o) {
    o.discover_ports = nullptr;  // the real one, over the listing below
    o.list_processes = [this]() -> base::Expected<std::vector<ChromeProcess>> {
      if (listing_fails) return base::NewError("open /proc: permission denied");
      return procs;
    };
    // Only records the id and leaves procs alone; tests in which a killed process has to vanish
    // install their own hook.
    o.terminate = [this](int pid) {
      killed.push_back(pid);
      return base::Err{};
    };
    o.uid = kUs;
  }
  // Builds a record with the same flags a launched Chrome shows. The working folder is left empty,
  // so pass an absolute folder here.
  static ChromeProcess Chrome(int pid, int port, const std::string& dir, long uid, bool helper = false) {
    ChromeProcess p{pid, {"/usr/lib/chromium/chromium"}, uid};
    if (helper) p.Argv.push_back("--type=renderer");
    p.Argv.push_back("--remote-debugging-port=" + std::to_string(port));
    p.Argv.push_back("--user-data-dir=" + dir);
    return p;
  }
};

TEST(AttachOrLaunchTest, OnlyAChromeOfOursIsReused) {
  const std::string home = testing::MakeTempDir();
  const std::string ours = home + "/social";
  const std::string theirs = home + "/other";
  const std::string launch = " /usr/bin/google-chrome " + ours + " Default";
  const std::string theirs_ws = "ws://127.0.0.1:19422/devtools/browser/theirs";
  struct Case {
    std::string name;
    std::vector<ChromeProcess> procs;
    std::map<int, std::string> alive;
    int want_port;
    bool want_reused;
    std::vector<std::string> want_calls;
  };
  // Shared by the cases where the Chrome on 19422 is not ours: it is probed but not used, a launch
  // there conflicts, and 19423 is the next to be tried.
  const std::vector<std::string> probes_then_second_launch = {
      "probe 19422", "probe 19423", "probe 19424", "probe 19425", "launch 19422" + launch, "launch 19423" + launch};
  // A foreign Chrome is rejected by folder, by user, or because it is not listed at all. In the
  // last two cases the listing names a port of ours, so that port is probed before the candidates
  // and the foreign Chrome on 19422 gets no probe.
  const std::vector<Case> cases = {
      {"another folder's Chrome on the first candidate",
       {OwnedChromes::Chrome(50, 19422, theirs, OwnedChromes::kUs)},
       {{19422, theirs_ws}},
       19423,
       false,
       probes_then_second_launch},
      {"another user's Chrome with our folder",
       {OwnedChromes::Chrome(51, 19422, ours, OwnedChromes::kOther)},
       {{19422, theirs_ws}},
       19423,
       false,
       probes_then_second_launch},
      {"a Chrome the listing does not show",
       {},
       {{19422, theirs_ws}},
       19423,
       false,
       probes_then_second_launch},
      {"ours, its folder written another way, beside another folder's",
       {OwnedChromes::Chrome(52, 19422, theirs, OwnedChromes::kUs),
        OwnedChromes::Chrome(53, 19424, home + "//x/../social/", OwnedChromes::kUs)},
       {{19422, theirs_ws}, {19424, "ws://127.0.0.1:19424/devtools/browser/ours"}},
       19424,
       true,
       {"probe 19424"}},
      {"ours on a port outside the candidates, seen through a helper",
       {OwnedChromes::Chrome(54, 9333, ours, OwnedChromes::kUs, true)},
       {{9333, "ws://127.0.0.1:9333/devtools/browser/ours"}, {19422, theirs_ws}},
       9333,
       true,
       {"probe 9333"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.env["HOME"] = home;
    OwnedChromes chromes;
    chromes.procs = c.procs;
    ProviderOptions o = f.Options();
    chromes.Apply(o);
    f.controller->alive = c.alive;
    // A port another program answers on cannot be taken by a launch.
    for (const auto& [port, endpoint] : c.alive) f.controller->launch_errs[port] = ErrPortConflict();
    auto info = NewProvider(o)->AttachOrLaunch(base::Context::Background(), LocalSettings(ours));
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error()->message();
    EXPECT_EQ(info->Port, c.want_port) << c.name;
    EXPECT_EQ(info->Reused, c.want_reused) << c.name;
    // The session carries the folder as the settings give it, even when the reused process wrote
    // it as home//x/../social/.
    EXPECT_EQ(info->UserDataDir, ours) << c.name;
    EXPECT_EQ(f.controller->calls, c.want_calls) << c.name;
    // Other warnings may be present, since this home has no Chrome profile to clone. Only the one
    // about the process list must be absent, because the listing could be read.
    EXPECT_EQ(f.warnings.str().find("进程列表"), std::string::npos) << c.name << ": " << f.warnings.str();
  }
  fs::remove_all(home);
}

TEST(StopTest, EndsOnlyAChromeOfOurs) {
  Fixture f;
  OwnedChromes chromes;
  // Processes 60 and 61 match on port, user and folder, with or without the last slash. 62 differs
  // in folder, 63 in user and 64 in port, so leaving out any one of the three comparisons would
  // kill one process too many.
  chromes.procs = {
      OwnedChromes::Chrome(60, 1962, "/p/social", OwnedChromes::kUs),
      OwnedChromes::Chrome(61, 1962, "/p/social/", OwnedChromes::kUs, true),
      OwnedChromes::Chrome(62, 1962, "/p/other", OwnedChromes::kUs),
      OwnedChromes::Chrome(63, 1962, "/p/social", OwnedChromes::kOther),
      OwnedChromes::Chrome(64, 1963, "/p/social", OwnedChromes::kUs),
  };
  ProviderOptions o = f.Options();
  chromes.Apply(o);
  // Nothing is alive in the fake, so the close request fails and the kills follow. The silent port
  // then lets the stop succeed although procs still lists them.
  EXPECT_EQ(NewProvider(o)->Stop(base::Context::Background(), SessionInfo{1962, "ws://x", true, "/p/social"}), nullptr);
  EXPECT_EQ(chromes.killed, (std::vector<int>{60, 61}));
  // A session that names no folder owns nothing.
  chromes.killed.clear();
  // Without a folder ownership cannot be shown, so even 60 and 61 are spared.
  EXPECT_EQ(NewProvider(o)->Stop(base::Context::Background(), SessionInfo{1962, "ws://x", true}), nullptr);
  EXPECT_TRUE(chromes.killed.empty());
}

// A stop asks the browser to close before it kills anything, and kills only what is still
// running once the browser had its few seconds; a browser that cannot be asked is killed at once,
// and the question itself is bounded.
TEST(StopTest, AsksTheBrowserToCloseThenKillsWhatIsLeft) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const std::string dir = "/p/social";
  struct Case {
    std::string name;
    ListenerOwner listener = ListenerOwner::kOurs;
    // What the browser does with the close command: -1 does not answer (the question's time
    // runs out); otherwise it takes it, and its processes go after `goes_after` (never: stays).
    int answer_ms = 0;
    std::optional<milliseconds> goes_after;
    bool helper_stays = false;  // the renderer outlives the browser process
    std::vector<std::string> want_events;
  };
  // The expected times come from the provider's own constants, so changing a budget does not break
  // the table.
  const auto wait = std::to_string(duration_cast<milliseconds>(kCloseWait).count());
  const auto ask = std::to_string(duration_cast<milliseconds>(kCloseAskBudget).count());
  // The number after @ is simulated milliseconds since the stop began. An accepted close gives the
  // processes the whole wait before a kill, a failed one leads to kills as soon as the question's
  // time is up, and a foreign listener is not asked, so the kills come at 0. An unknown owner is
  // still asked.
  const std::vector<Case> cases = {
      {"closes at once", ListenerOwner::kOurs, 0, milliseconds(0), false, {"close 1962 @0"}},
      {"closes within the wait", ListenerOwner::kOurs, 0, milliseconds(1500), false, {"close 1962 @0"}},
      {"takes the command and does not close", ListenerOwner::kOurs, 0, std::nullopt, false,
       {"close 1962 @0", "kill 80 @" + wait, "kill 81 @" + wait}},
      {"its renderer stays", ListenerOwner::kOurs, 0, milliseconds(300), true, {"close 1962 @0", "kill 81 @" + wait}},
      {"its DevTools do not answer", ListenerOwner::kOurs, -1, std::nullopt, false,
       {"close 1962 @0", "kill 80 @" + ask, "kill 81 @" + ask}},
      {"a listener that cannot be checked", ListenerOwner::kUnknown, 0, milliseconds(0), false, {"close 1962 @0"}},
      {"another program holds the listener", ListenerOwner::kNotOurs, 0, milliseconds(0), false,
       {"kill 80 @0", "kill 81 @0"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    OwnedChromes chromes;
    // Process 82 has the same folder and user on port 1963. It must survive every case and is the
    // one process counted at the end.
    chromes.procs = {OwnedChromes::Chrome(80, 1962, dir, OwnedChromes::kUs),
                     OwnedChromes::Chrome(81, 1962, dir, OwnedChromes::kUs, true),
                     OwnedChromes::Chrome(82, 1963, dir, OwnedChromes::kUs)};
    ProviderOptions o = f.Options();
    chromes.Apply(o);
    const auto start = std::chrono::steady_clock::now();
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(start);
    // Stays empty until the close hook accepts the command, so a browser that was not asked, or
    // does not react, never goes by itself.
    std::optional<std::chrono::steady_clock::time_point> goes_at;
    auto at = [&] { return " @" + std::to_string(duration_cast<milliseconds>(*now - start).count()); };
    std::vector<std::string> events;
    // The browser's processes as time passes: gone once its time to go has come, or killed.
    auto settle = [&] {
      if (!goes_at || *now < *goes_at) return;
      std::erase_if(chromes.procs, [&](const ChromeProcess& p) { return p.PID == 80 || (p.PID == 81 && !c.helper_stays); });
      f.controller->alive.erase(1962);  // the port goes with the browser process
    };
    // Reading the clock or the listing first applies the exits that have come due, so the provider
    // sees a state that fits the simulated time. Without this a browser due at 1500 ms would never
    // go.
    o.clock.steady_now = [&] {
      settle();
      return *now;
    };
    o.clock.sleep = [&](std::chrono::milliseconds d) { *now += d; };
    o.list_processes = [&]() -> base::Expected<std::vector<ChromeProcess>> {
      settle();
      return chromes.procs;
    };
    o.terminate = [&](int pid) {
      events.push_back("kill " + std::to_string(pid) + at());
      std::erase_if(chromes.procs, [pid](const ChromeProcess& p) { return p.PID == pid; });
      // The port falls silent with the browser process only; killing the renderer, 81, leaves it
      // answering.
      if (pid == 80) f.controller->alive.erase(1962);
      return base::Err{};
    };
    o.check_listener = [&](int port, const std::string& d) {
      EXPECT_EQ(port, 1962) << c.name;
      EXPECT_EQ(d, dir) << c.name;
      return ListenerCheck{c.listener, nullptr};
    };
    f.controller->alive = {{1962, "ws://127.0.0.1:1962/devtools/browser/b"}};
    f.controller->close = [&](const base::Context& ctx, int port) -> base::Err {
      events.push_back("close " + std::to_string(port) + at());
      // The question is bounded however the browser behaves.
      EXPECT_TRUE(ctx.Deadline().has_value()) << c.name;
      if (ctx.Remaining()) EXPECT_LE(*ctx.Remaining(), kCloseAskBudget) << c.name;
      // Uses up the whole budget in simulated time before failing, which is why the kills in this
      // case are expected at that time and not at 0.
      if (c.answer_ms < 0) {
        *now += kCloseAskBudget;
        return base::NewTaggedError("context deadline exceeded", base::kContextDeadlineTag);
      }
      // The time to go counts from the moment the command is accepted. A delay of 0 takes effect
      // at the next look at the clock or the listing.
      if (c.goes_after) goes_at = *now + *c.goes_after;
      return nullptr;
    };
    auto err = NewProvider(o)->Stop(base::Context::Background(), SessionInfo{1962, "ws://x", true, dir});
    // gtest evaluates the streamed message only when the check fails, and err is not null then.
    EXPECT_EQ(err, nullptr) << c.name << ": " << err->message();
    EXPECT_EQ(events, c.want_events) << c.name;
    // The other port's Chrome is never touched; the stopped one is gone.
    EXPECT_EQ(chromes.procs.size(), 1u) << c.name;
    // Allows 500 ms for the provider to notice: a browser gone at 1500 ms must end the stop by
    // 2000 ms. The case with the staying renderer is left out, since there the full wait is
    // expected.
    if (c.goes_after && !c.helper_stays) {
      EXPECT_LE(*now - start, *c.goes_after + milliseconds(500)) << c.name << ": the stop waited on after the browser went";
    }
  }
}

// A listing that cannot be read: attach reuses what answers and stop ends nothing, as before
// there was a listing to check against, and both say so.
TEST(AttachOrLaunchTest, AnUnreadableListingIsWarnedAbout) {
  const std::string home = testing::MakeTempDir();
  Fixture f;
  f.env["HOME"] = home;
  OwnedChromes chromes;
  chromes.listing_fails = true;
  ProviderOptions o = f.Options();
  chromes.Apply(o);
  // The second candidate answers, so the search passes the silent 19422 and reuses 19423 with no
  // proof of whose Chrome it is.
  f.controller->alive = {{19423, "ws://127.0.0.1:19423/devtools/browser/a"}};
  auto p = NewProvider(o);
  auto info = p->AttachOrLaunch(base::Context::Background(), LocalSettings(home + "/social"));
  ASSERT_TRUE(info.ok()) << info.error()->message();
  EXPECT_EQ(info->Port, 19423);
  EXPECT_TRUE(info->Reused);
  EXPECT_NE(f.warnings.str().find("WARNING: 无法读取 Chrome 进程列表，调试端口上的 Chrome 未经核对即被复用: "
                                  "open /proc: permission denied\n"),
            std::string::npos)
      << f.warnings.str();
  // Empties the text so that the comparison after the stop can be exact and cover the stop's
  // output alone.
  f.warnings.str("");
  // With the port silent the stop can succeed without killing; the listing still fails, so no
  // process could be shown to be ours.
  f.controller->alive.clear();
  EXPECT_EQ(p->Stop(base::Context::Background(), *info), nullptr);
  EXPECT_TRUE(chromes.killed.empty());
  EXPECT_EQ(f.warnings.str(), "WARNING: 无法读取 Chrome 进程列表，未结束任何 Chrome 进程: open /proc: permission denied\n");
  fs::remove_all(home);
}

// What answers on 127.0.0.1:<port> must be the Chrome of ours listed there: a listener that is
// not ours makes the port taken (the Chrome of ours there, never reached, is ended first), after a
// launch too; a listener that cannot be checked is used with a warning, as before the check.
TEST(AttachOrLaunchTest, OnlyAListenerOfOursIsUsed) {
  const std::string home = testing::MakeTempDir();
  const std::string ours = home + "/social";
  const std::string launch = " /usr/bin/google-chrome " + ours + " Default";
  const std::string theirs_ws = "ws://127.0.0.1:19422/devtools/browser/theirs";
  const ListenerCheck not_ours{ListenerOwner::kNotOurs, nullptr};
  struct Case {
    std::string name;
    std::vector<ChromeProcess> procs;
    std::map<int, std::string> alive;
    // A port left out counts as ours, so a case names only the ports whose listener is foreign or
    // cannot be checked.
    std::map<int, ListenerCheck> listeners;  // a port not named: ours
    bool listing_fails = false;
    bool stubborn = false;  // a Chrome of ours that does not end
    int want_port;          // 0: the start fails with want_error
    std::string want_error;
    std::vector<std::string> want_calls;
    std::vector<int> want_killed;
    // The ports whose listener was checked, in order. This shows that a launch is followed by a
    // check and that an unreadable listing leads to none.
    std::vector<int> want_checked;
    std::string want_warning;
  };
  const std::vector<std::string> probes = {"probe 19422", "probe 19423", "probe 19424", "probe 19425"};
  // Takes the first list by value and appends to the copy, so the shared probes list stays as it
  // is for the next case.
  auto then = [](std::vector<std::string> calls, const std::vector<std::string>& more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  // In the first case 19422 answers but its listener is foreign, so 70 and 71 are ended, the
  // launch there conflicts, and 19423 passes its check. In the second nothing answers: the launch
  // on 19422 succeeds, the check after it fails, 72 is ended and 19423 follows. If our Chrome will
  // not end, the start fails without any launch. An unknown owner is used with a warning.
  const std::vector<Case> cases = {
      {"another user holds the listener of our Chrome's port",
       {OwnedChromes::Chrome(70, 19422, ours, OwnedChromes::kUs),
        OwnedChromes::Chrome(71, 19422, ours, OwnedChromes::kUs, true)},
       {{19422, theirs_ws}},
       {{19422, not_ours}},
       false, false, 19423, "",
       then(probes, {"launch 19422" + launch, "launch 19423" + launch}),
       {70, 71},
       {19422, 19423},
       ""},
      {"a launch whose port another program took before Chrome bound it",
       {OwnedChromes::Chrome(72, 19422, ours, OwnedChromes::kUs)},
       {},
       {{19422, not_ours}},
       false, false, 19423, "",
       then(probes, {"launch 19422" + launch, "launch 19423" + launch}),
       {72},
       {19422, 19423},
       ""},
      {"our Chrome that could not bind does not end",
       {OwnedChromes::Chrome(70, 19422, ours, OwnedChromes::kUs)},
       {{19422, theirs_ws}},
       {{19422, not_ours}},
       false, true, 0, "remote-debugging-port=19422 已被另一个程序占用，本程序在该端口上的 Chrome 无法结束",
       {"probe 19422"},
       {70},
       {19422},
       ""},
      {"a listener that cannot be checked",
       {OwnedChromes::Chrome(73, 19422, ours, OwnedChromes::kUs)},
       {{19422, "ws://127.0.0.1:19422/devtools/browser/ours"}},
       {{19422, {ListenerOwner::kUnknown, base::NewError("open /proc/net/tcp: no such file or directory")}}},
       false, false, 19422, "",
       {"probe 19422"},
       {},
       {19422},
       "WARNING: 无法核对 remote-debugging-port=19422 上应答的是否为本程序的 Chrome，未经核对即被使用: "
       "open /proc/net/tcp: no such file or directory\n"},
      {"a listing that cannot be read asks no listener",
       {},
       {{19422, theirs_ws}},
       {{19422, not_ours}},
       true, false, 19422, "",
       {"probe 19422"},
       {},
       {},
       ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.env["HOME"] = home;
    OwnedChromes chromes;
    chromes.procs = c.procs;
    chromes.listing_fails = c.listing_fails;
    ProviderOptions o = f.Options();
    chromes.Apply(o);
    // Replaces the hook from Apply: a killed process now leaves the listing, which shows the
    // provider that it ended. A stubborn one stays listed, and the start has to give up.
    o.terminate = [&](int pid) {
      chromes.killed.push_back(pid);
      if (!c.stubborn) std::erase_if(chromes.procs, [pid](const ChromeProcess& p) { return p.PID == pid; });
      return base::Err{};
    };
    std::vector<int> checked;
    o.check_listener = [&](int port, const std::string& dir) {
      EXPECT_EQ(dir, ours) << c.name;
      checked.push_back(port);
      auto it = c.listeners.find(port);
      return it == c.listeners.end() ? ListenerCheck{ListenerOwner::kOurs, nullptr} : it->second;
    };
    // Simulated time again, so waiting for a stubborn Chrome to end costs no real time.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    o.clock.steady_now = [now] { return *now; };
    o.clock.sleep = [now](std::chrono::milliseconds d) { *now += d; };
    f.controller->alive = c.alive;
    // A port that already answers cannot be bound, so launches there conflict. In the second case
    // alive is empty, which is why its launch on 19422 gets through to the listener check.
    for (const auto& [port, endpoint] : c.alive) f.controller->launch_errs[port] = ErrPortConflict();
    auto info = NewProvider(o)->AttachOrLaunch(base::Context::Background(), LocalSettings(ours));
    if (c.want_port == 0) {
      ASSERT_FALSE(info.ok()) << c.name;
      EXPECT_EQ(info.error()->message(), c.want_error) << c.name;
    } else {
      ASSERT_TRUE(info.ok()) << c.name << ": " << info.error()->message();
      EXPECT_EQ(info->Port, c.want_port) << c.name;
      EXPECT_EQ(info->UserDataDir, ours) << c.name;
    }
    EXPECT_EQ(f.controller->calls, c.want_calls) << c.name;
    EXPECT_EQ(chromes.killed, c.want_killed) << c.name;
    EXPECT_EQ(checked, c.want_checked) << c.name;
    // Looks only for the warning about an unchecked listener; others, such as the one for the
    // profile that cannot be cloned, are allowed.
    if (c.want_warning.empty()) {
      EXPECT_EQ(f.warnings.str().find("无法核对"), std::string::npos) << c.name << ": " << f.warnings.str();
    } else {
      EXPECT_NE(f.warnings.str().find(c.want_warning), std::string::npos) << c.name << ": " << f.warnings.str();
    }
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace vantelo::browser::providers::localchrome
