// `browser start|tab-list|stop` and the passthrough output with the real playwright-cli and the
// program's own chromium (started through the test wrapper): a chromium of another profile folder
// on the configured port is left alone; a page's terminal controls reach a terminal escaped and a
// pipe as they are; DEBUG shows each tool run.
//
// Where a page's controls come through: chromium turns the C0 controls of a title into blanks and
// the tool writes ESC and BEL in a snapshot's texts as escapes, but a title keeps an 8-bit CSI
// (U+009B) as it is, and the tool's `console` copies a console message's ESC and BEL as they are.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "support/blackbox.h"
#include "support/chromium.h"
#include "support/local_chrome_processes.h"
#include "support/terminal_run.h"
#include "support/wait_until.h"

namespace vantelo::cmd {
namespace {

using namespace std::chrono_literals;
using testing::BlackBox;

// A page title with colour sequences of 8-bit CSI, and a console message with ESC ones and a bell.
constexpr const char* kEvilTitle = "bad \xc2\x9b" "31mred\xc2\x9b" "0m";
constexpr const char* kEvilTitleShown = "bad \\u009b31mred\\u009b0m";
constexpr const char* kEvilMessage = "bad \x1b[31mred\x1b[0m \x07" "bell";
constexpr const char* kEvilMessageShown = "bad \\x1b[31mred\\x1b[0m \\x07" "bell";
constexpr const char* kOtherTitle = "Someone Else's Inbox";


// The debugging port on the command line of a chromium process, 0 when none.
int PortOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string cmdline((std::istreambuf_iterator<char>(in)), {});
  const std::string flag = "--remote-debugging-port=";
  const auto at = cmdline.find(flag);
  return at == std::string::npos ? 0 : std::atoi(cmdline.c_str() + at + flag.size());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class BrowserCommandsChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::BrowserToolsAvailable()) GTEST_SKIP() << "chromium or playwright-cli not installed";
    // Title and message are set by script, so the page's bytes hold no control character; no
    // icon is asked for, so the console holds no error line (the tool's log scan would fail the
    // command).
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><html><head><link rel=\"icon\" href=\"data:,\"><script>document.title = \"bad \\u009b31mred\\u009b0m\";"
          "console.log(\"bad \\u001b[31mred\\u001b[0m \\u0007bell\");</script></head>"
          "<body><h1>Feed</h1></body></html>",
          "text/html");
    });
    server_.Get("/other", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("<!doctype html><html><head><title>") + kOtherTitle +
                          "</title></head><body>not yours</body></html>",
                      "text/html");
    });
    site_port_ = server_.bind_to_any_port("127.0.0.1");
    site_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    port_ = testing::FreePortBlock();
    ASSERT_GT(port_, 0);
    profile_ = box_.Path("chrome-profile");
    Settings(testing::FakesDir() + "/chromium-for-tests");
  }

  void TearDown() override {
    if (port_ > 0) {
      // The session and the browsers may outlive a failed test: end them here.
      testing::CloseProgramToolSession(box_);
      for (const auto& folder : {profile_, box_.Path("other-profile")}) {
        for (int pid : testing::ChromiumPids(folder)) ::kill(pid, SIGKILL);
      }
    }
    server_.stop();
    if (site_.joinable()) site_.join();
  }

  void Settings(const std::string& app_path) {
    box_.WriteFile(BlackBox::kSettingsRel,
                   "{\"browser\": {\"provider\": \"local-chrome\", \"local_chrome\": {\"app_path\": \"" + app_path +
                       "\", \"user_data_dir\": \"" + profile_ + "\", \"remote_debugging_port\": " +
                       std::to_string(port_) + "}}}");
  }
  std::string SiteURL(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(site_port_) + path;
  }

  BlackBox box_;
  httplib::Server server_;
  std::thread site_;
  int site_port_ = 0;
  int port_ = 0;
  std::string profile_;
};

// Another HOME's chromium (or one a user started by hand, with a folder of its own) listens on the
// configured port: it is never attached, listed or stopped; the program starts a chromium of its
// own folder on the next port instead.
TEST_F(BrowserCommandsChromiumTest, AnotherFoldersChromiumOnThePortIsLeftAlone) {
  base::ProcessRequest other;
  other.program = testing::FakesDir() + "/chromium-for-tests";
  other.args = {"--remote-debugging-port=" + std::to_string(port_), "--user-data-dir=" + box_.Path("other-profile")};
  other.env = {"TMPDIR=" + box_.TempDir()};
  ASSERT_TRUE(base::StartDetached(other).ok());
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::ChromeAnswers(port_); }, testing::kHangLimit, 100ms));
  {
    // Its owner's page, in a tab of its own.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(60));
    auto opened = c.Put(("/json/new?" + SiteURL("/other")).c_str(), "", "text/plain");
    ASSERT_TRUE(opened && opened->status == 200);
  }
  const int other_pid = testing::ChromiumBrowserPid(box_.Path("other-profile"));
  ASSERT_NE(other_pid, 0);

  // With a Chrome program that does not exist, nothing answers for us: the start fails.
  Settings("/nonexistent/chromium");
  auto failed = box_.Run({"browser", "start"});
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("ERROR: 启动 local Chrome 失败: "), std::string::npos) << failed.err;

  Settings(testing::FakesDir() + "/chromium-for-tests");
  auto start = box_.Run({"browser", "start"}, {.timeout = std::chrono::seconds(240)});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  EXPECT_NE(start.out.find("\"ready\": true"), std::string::npos) << start.out;
  const int ours = testing::ChromiumBrowserPid(profile_);
  ASSERT_NE(ours, 0) << "no chromium of our own folder was started";
  EXPECT_EQ(PortOf(ours), port_ + 1);

  auto tabs = box_.Run({"browser", "tab-list"});
  EXPECT_EQ(tabs.exit_code, 0) << tabs.err;
  EXPECT_NE(tabs.out.find("(about:blank)"), std::string::npos) << tabs.out;
  EXPECT_EQ(tabs.out.find(kOtherTitle), std::string::npos) << tabs.out;

  auto stop = box_.Run({"browser", "stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_NE(stop.out.find("\"stopped\": true"), std::string::npos) << stop.out;
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::ChromiumPids(profile_).empty(); }))
      << "our chromium is still running";
  EXPECT_EQ(::kill(other_pid, 0), 0) << "the other chromium was stopped";
  EXPECT_TRUE(testing::ChromeAnswers(port_));
}

// What a page holds is copied to standard output escaped when that is a terminal, and as it is
// into a pipe; with DEBUG each tool run adds one line on standard error, without it nothing.
TEST_F(BrowserCommandsChromiumTest, PageTextOnATerminalAndTheDebugLines) {
  auto start = box_.Run({"browser", "start"}, {.timeout = std::chrono::seconds(240)});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  auto go = box_.Run({"browser", "goto", SiteURL()});
  ASSERT_EQ(go.exit_code, 0) << go.out << go.err;

  auto piped = box_.Run({"browser", "snapshot"});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_NE(piped.out.find(std::string("- Page Title: ") + kEvilTitle + "\n"), std::string::npos) << piped.out;
  auto shown = testing::RunOnTerminal(box_, {"browser", "snapshot"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find(std::string("- Page Title: ") + kEvilTitleShown + "\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("\xc2\x9b"), std::string::npos) << shown.out;
  // The rest of the snapshot is the same text.
  EXPECT_NE(shown.out.find("heading \"Feed\" [level=1]"), std::string::npos) << shown.out;

  auto messages = box_.Run({"browser", "console"});
  EXPECT_EQ(messages.exit_code, 0) << messages.err;
  EXPECT_NE(messages.out.find(std::string("[LOG] ") + kEvilMessage + " @ "), std::string::npos) << messages.out;
  auto messages_shown = testing::RunOnTerminal(box_, {"browser", "console"});
  EXPECT_EQ(messages_shown.exit_code, 0) << messages_shown.err;
  EXPECT_NE(messages_shown.out.find(std::string("[LOG] ") + kEvilMessageShown + " @ "), std::string::npos)
      << messages_shown.out;
  EXPECT_EQ(messages_shown.out.find_first_of("\x1b\x07"), std::string::npos) << messages_shown.out;

  auto quiet = box_.Run({"browser", "tab-list"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  box_.Setenv("DEBUG", "1");
  auto debug = box_.Run({"browser", "tab-list"});
  box_.Unsetenv("DEBUG");
  EXPECT_EQ(debug.exit_code, 0) << debug.err;
  EXPECT_EQ(debug.out, quiet.out);
  // The ready probe and the action: two runs of tab-list, one line each, and nothing else.
  EXPECT_EQ(Count(debug.err, "\n"), 2u) << debug.err;
  EXPECT_EQ(Count(debug.err, " level=DEBUG msg=\"tool run\" tool=playwright-cli action=tab-list duration="), 2u)
      << debug.err;
  EXPECT_EQ(Count(debug.err, "ms exit_code=0 outcome=ok\n"), 2u) << debug.err;

  auto stop = box_.Run({"browser", "stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
}

}  // namespace
}  // namespace vantelo::cmd
