// The browser commands with the real playwright-cli and Debian's chromium (through the headless
// wrapper in tests/fakes), on fixture pages served on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "base/process.h"
#include "browser/providers/localchrome/platform.h"
#include "fakes/fake_adspower.h"
#include "support/blackbox.h"
#include "support/chromium.h"
#include "support/local_chrome_processes.h"
#include "support/wait_until.h"

namespace vantelo::testing {
namespace {

using namespace std::chrono_literals;
namespace lc = browser::providers::localchrome;


// The debugging port of a Chrome started on it, once it answers.
bool WaitForChrome(int port) {
  return WaitUntil([port] { return ChromeAnswers(port); }, kHangLimit, std::chrono::milliseconds(100));
}

std::string ReadLink(const std::string& p) {
  std::error_code ec;
  auto t = std::filesystem::read_symlink(p, ec);
  return ec ? "" : t.string();
}

// Ends every process started for this test: Chromes that use one of its folders and tool
// daemons whose working folder is below its HOME.
void KillProcessesOf(const std::string& home) {
  for (int round = 0; round < 3; ++round) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const auto& e = *it;
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::stoi(name);
      if (pid == ::getpid()) continue;
      const std::string cmdline = testing::ProcCmdline(name);
      if (cmdline.find(home) != std::string::npos || ReadLink(e.path().string() + "/cwd").rfind(home, 0) == 0) {
        ::kill(pid, SIGKILL);
      }
    }
    std::this_thread::sleep_for(100ms);
  }
}

class RealBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/chromium";
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><html><head><title>Fixture Feed</title></head><body><nav><a href=\"/feed/\">Home</a></nav>"
          "<main><h1>Feed</h1><button>Start a post</button></main></body></html>",
          "text/html");
    });
    site_port_ = server_.bind_to_any_port("127.0.0.1");
    site_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    // The provider's four candidate ports, then one for the neighbouring Chrome and one spare.
    port_ = FreePortBlock(6);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    for (const char* profile : {"chrome", "other", "ads-profile"}) EndChromiumOf(box_.Path(profile));
    KillProcessesOf(box_.home());
    server_.stop();
    if (site_.joinable()) site_.join();
  }
  void LocalSettings() {
    box_.WriteFile(BlackBox::kSettingsRel, R"({"browser": {"local_chrome": {"app_path": ")" + FakesDir() +
                                               R"(/chromium-for-tests", "user_data_dir": ")" + box_.Path("chrome") +
                                               R"(", "remote_debugging_port": )" + std::to_string(port_) + "}}}");
  }
  std::string SiteURL() const { return "http://127.0.0.1:" + std::to_string(site_port_) + "/"; }

  BlackBox box_;
  httplib::Server server_;
  std::thread site_;
  int site_port_ = 0;
  int port_ = 0;
};

TEST_F(RealBrowserTest, LocalChromeSessionFromStartToStop) {
  LocalSettings();
  auto start = box_.Run({"browser", "start"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  EXPECT_EQ(start.out,
            "{\n  \"command\": \"start\",\n  \"provider\": \"local-chrome\",\n  \"ready\": true,\n  \"session\": "
            "\"social-browser\",\n  \"success\": true\n}\n");
  EXPECT_TRUE(ChromeAnswers(port_)) << "Chrome is not on the first free port " << port_;

  auto go = box_.Run({"browser", "goto", SiteURL()});
  EXPECT_EQ(go.exit_code, 0) << go.out << go.err;
  auto snap = box_.Run({"browser", "snapshot"});
  EXPECT_EQ(snap.exit_code, 0) << snap.err;
  EXPECT_NE(snap.out.find("- Page Title: Fixture Feed"), std::string::npos) << snap.out;
  EXPECT_NE(snap.out.find("heading \"Feed\" [level=1]"), std::string::npos) << snap.out;
  EXPECT_NE(snap.out.find("button \"Start a post\""), std::string::npos) << snap.out;
  // What the tool wrote (snapshots, console logs) is the user's page text: owner-only.
  int tool_files = 0;
  for (const std::string dir : {".zorvik-agent/browser/output", ".zorvik-agent/browser/workspace"}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(box_.Path(dir))) {
      const std::string path = e.path().string();
      const auto perms = std::filesystem::symlink_status(e.path()).permissions() & std::filesystem::perms::all;
      if (e.is_directory()) {
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << path;
      } else if (e.path().filename() != "cli.config.json") {  // our own, written before the tool runs
        ++tool_files;
        EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << path;
      }
    }
  }
  EXPECT_GT(tool_files, 0) << "the tool wrote no file under its folders";
  auto tabs = box_.Run({"browser", "tab-list"});
  EXPECT_EQ(tabs.exit_code, 0) << tabs.err;
  EXPECT_NE(tabs.out.find("(current) [Fixture Feed](" + SiteURL() + ")"), std::string::npos) << tabs.out;

  // Closing leaves the browser running; a second close finds nothing to close.
  auto close = box_.Run({"browser", "close"});
  EXPECT_EQ(close.exit_code, 0) << close.err;
  EXPECT_NE(close.out.find("\"closed\": true"), std::string::npos) << close.out;
  auto again = box_.Run({"browser", "close"});
  EXPECT_NE(again.out.find("\"closed\": false"), std::string::npos) << again.out;
  EXPECT_TRUE(ChromeAnswers(port_));

  // A second chromium on the neighbouring port, with a folder of its own, must survive the stop.
  base::ProcessRequest other;
  other.program = FakesDir() + "/chromium-for-tests";
  other.args = {"--remote-debugging-port=" + std::to_string(port_ + 1), "--user-data-dir=" + box_.Path("other")};
  other.env = {"TMPDIR=" + box_.TempDir()};
  ASSERT_TRUE(base::StartDetached(other).ok());
  ASSERT_TRUE(WaitForChrome(port_ + 1));

  // Re-attach to the running Chrome, then stop it.
  auto restart = box_.Run({"browser", "start"});
  ASSERT_EQ(restart.exit_code, 0) << restart.err;
  auto stop = box_.Run({"browser", "stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.out,
            "{\n  \"command\": \"stop\",\n  \"provider\": \"local-chrome\",\n  \"session\": \"social-browser\",\n  "
            "\"stopped\": true,\n  \"success\": true\n}\n");
  EXPECT_FALSE(ChromeAnswers(port_));
  EXPECT_TRUE(ChromeAnswers(port_ + 1)) << "the neighbouring Chrome was stopped too";
  // The stop has seen the port close; the browser process may still be on its way out.
  auto pids_on = [](int port) {
    auto procs = lc::ListChromeProcesses();
    EXPECT_TRUE(procs.ok());
    return procs.ok() ? lc::ChromePIDsByPort(*procs, port) : std::vector<int>{};
  };
  EXPECT_TRUE(WaitUntil([&] { return pids_on(port_).empty(); })) << "the stopped Chrome is still running";
  EXPECT_FALSE(pids_on(port_ + 1).empty());
}

// A stop ends the browser the way a browser wants to be ended: it writes its profile and removes
// its own temporary folders, and nothing of it is left running once the stop returns.
TEST_F(RealBrowserTest, StopClosesTheBrowserBeforeItKills) {
  LocalSettings();
  const std::string profile = box_.Path("chrome");
  // Chromium's own folders in its temporary folder (the runs' TMPDIR, the fixture's own).
  auto chromium_folders = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(box_.TempDir())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("org.chromium.Chromium.", 0) == 0) names.push_back(name);
    }
    return names;
  };
  auto start = box_.Run({"browser", "start"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  auto go = box_.Run({"browser", "goto", SiteURL()});
  ASSERT_EQ(go.exit_code, 0) << go.out << go.err;
  ASSERT_FALSE(ChromiumPids(profile).empty());
  EXPECT_FALSE(chromium_folders().empty()) << "chromium kept no folder in " << box_.TempDir();

  auto stop = box_.Run({"browser", "stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.err, "");
  EXPECT_EQ(stop.out,
            "{\n  \"command\": \"stop\",\n  \"provider\": \"local-chrome\",\n  \"session\": \"social-browser\",\n  "
            "\"stopped\": true,\n  \"success\": true\n}\n");
  // The browser process has ended when the stop returns; its zygotes, which carry no debugging
  // port, follow it on their own a moment later.
  EXPECT_EQ(ChromiumBrowserPid(profile), 0) << "the stop returned before the browser ended";
  EXPECT_TRUE(WaitUntil([&] { return ChromiumPids(profile).empty(); })) << "a chromium process of ours is left";
  EXPECT_EQ(chromium_folders(), std::vector<std::string>{});
  // The profile was written on the way out, and chromium took the end for a normal one.
  ASSERT_TRUE(box_.Exists("chrome/Default/Preferences"));
  auto prefs = base::ParseJson(box_.ReadFile("chrome/Default/Preferences"));
  ASSERT_TRUE(prefs.ok()) << prefs.error()->message();
  EXPECT_EQ(prefs->value("/profile/exit_type"_json_pointer, std::string()), "Normal");
}

// AdsPower hands out a real chromium's endpoint (with a "localhost" host); the session attaches
// to it and pages can be driven.
TEST_F(RealBrowserTest, AdsPowerEndpointIsAttached) {
  base::ProcessRequest chrome;
  chrome.program = FakesDir() + "/chromium-for-tests";
  chrome.args = {"--remote-debugging-port=" + std::to_string(port_), "--user-data-dir=" + box_.Path("ads-profile")};
  chrome.env = {"TMPDIR=" + box_.TempDir()};
  ASSERT_TRUE(base::StartDetached(chrome).ok());
  std::string ws;
  WaitUntil([&] {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(60));
    if (auto res = c.Get("/json/version"); res && res->status == 200) {
      auto pos = res->body.find("ws://127.0.0.1");
      auto end = res->body.find('"', pos);
      if (pos != std::string::npos) ws = res->body.substr(pos, end - pos);
    }
    return !ws.empty();
  }, kHangLimit, std::chrono::milliseconds(100));
  ASSERT_FALSE(ws.empty());
  FakeAdsPower ads;
  ads.SetEndpoint("ws://localhost" + ws.substr(std::string("ws://127.0.0.1").size()));
  box_.WriteFile(BlackBox::kSettingsRel, R"({"browser": {"adspower": {"enabled": true, "api_base": ")" +
                                             ads.BaseURL() + R"(", "user_id": "p9"}}})");
  auto start = box_.Run({"browser", "start"});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  EXPECT_NE(start.out.find("\"provider\": \"adspower\""), std::string::npos);
  EXPECT_NE(start.out.find("\"ready\": true"), std::string::npos);
  auto go = box_.Run({"browser", "goto", SiteURL()});
  EXPECT_EQ(go.exit_code, 0) << go.err;
  auto title = box_.Run({"browser", "eval", "document.title"});
  EXPECT_NE(title.out.find("\"Fixture Feed\""), std::string::npos) << title.out;
  auto stop = box_.Run({"browser", "stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(ads.Requests(), (std::vector<std::string>{
                                "/api/v1/browser/stop?user_id=p9", "/api/v1/browser/start?ip_tab=1&open_tabs=1&user_id=p9",
                                "/api/v1/browser/stop?user_id=p9", "/api/v1/browser/start?ip_tab=1&open_tabs=1&user_id=p9",
                                "/api/v1/browser/stop?user_id=p9"}));
}

}  // namespace
}  // namespace vantelo::testing
