// `browser start|tab-list|stop` and the passthrough output with the real playwright-cli and the
// program's own chromium (started through the test wrapper): a chromium of another profile folder
// on the configured port, or another user's that holds 127.0.0.1 on the port of a chromium of ours,
// is left alone; a page's terminal controls reach a terminal escaped and a
// pipe as they are; DEBUG shows each tool run.
//
// Where a page's controls come through: chromium turns the C0 controls of a title into blanks and
// the tool writes ESC and BEL in a snapshot's texts as escapes, but a title keeps an 8-bit CSI
// (U+009B) as it is, and the tool's `console` copies a console message's ESC and BEL as they are.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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
  const std::string cmdline = testing::ProcCmdline(std::to_string(pid));
  const std::string flag = "--remote-debugging-port=";
  const auto at = cmdline.find(flag);
  return at == std::string::npos ? 0 : std::atoi(cmdline.c_str() + at + flag.size());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The user the other user's chromium runs as.
constexpr uid_t kOtherUid = 65534;

// Whether this process may start a child as kOtherUid (root can; others cannot).
bool CanRunAsOtherUser() {
  if (::geteuid() == kOtherUid) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUid) == 0 && ::setuid(kOtherUid) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A chromium of another user (kOtherUid, a HOME and a profile folder of its own under a fresh
// folder) on 127.0.0.1:<port>, showing `url`. Ended with its process group when it goes.
class OtherUsersChromium {
 public:
  OtherUsersChromium(int port, const std::string& url) : port_(port) {
    char dir[] = "/tmp/vantelo-other-user-XXXXXX";
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = dir;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_exec);
    for (const char* sub : {"home", "profile", "tmp"}) {
      std::filesystem::create_directory(root_ + "/" + sub);
      if (::chown((root_ + "/" + sub).c_str(), kOtherUid, kOtherUid) != 0) throw std::runtime_error("chown failed");
    }
    profile_ = root_ + "/profile";
    // Everything the child needs is made before the fork: after it only system calls run.
    std::vector<std::string> args = {"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                     "--disable-dev-shm-usage", "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync", "--disable-quic",
                                     "--remote-debugging-port=" + std::to_string(port), "--user-data-dir=" + profile_,
                                     url};
    std::vector<std::string> env = {"HOME=" + root_ + "/home", "TMPDIR=" + root_ + "/tmp", "PATH=/usr/bin:/bin",
                                    "LANG=C.UTF-8"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
      }
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  ~OtherUsersChromium() {
    testing::CloseChromium(port_, [this] { return testing::ChromiumPids(profile_).empty(); });
    ::kill(-pid_, SIGKILL);
    for (int pid : testing::ChromiumPids(profile_)) ::kill(pid, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  OtherUsersChromium(const OtherUsersChromium&) = delete;
  OtherUsersChromium& operator=(const OtherUsersChromium&) = delete;

  /// The browser process (the shell wrapper execs it), or 0.
  int BrowserPid() const { return testing::ChromiumBrowserPid(profile_); }

 private:
  int port_ = 0;
  pid_t pid_ = 0;
  std::string root_;
  std::string profile_;
};

// What the DevTools listener of host:port lists: its pages' titles and addresses as JSON text.
std::string PageList(const std::string& host, int port) {
  httplib::Client c(host, port);
  c.set_read_timeout(std::chrono::seconds(60));
  auto res = c.Get("/json/list");
  return res && res->status == 200 ? res->body : "";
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
        testing::EndChromiumOf(folder);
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

// Another user's chromium holds 127.0.0.1:<port>; a chromium of our folder, started for that port
// after it, could not bind there and listens on [::1]:<port> only. The start ends ours (it cannot
// be reached) and starts a fresh one on the next port; nothing of the other user's is listed,
// driven or stopped.
TEST_F(BrowserCommandsChromiumTest, AnotherUsersListenerOnOurChromesPortIsNeverDriven) {
  if (!CanRunAsOtherUser()) {
    GTEST_SKIP() << "this machine does not let the test start a process as uid " << kOtherUid
                 << " (it needs root, or CAP_SETUID and CAP_SETGID)";
  }
  OtherUsersChromium theirs(port_, SiteURL("/other"));
  // Chromium lists a page by its address as it is, and by its title with HTML escapes.
  const std::string their_page = "\"url\": \"" + SiteURL("/other") + "\"";
  ASSERT_TRUE(testing::WaitUntil([&] { return PageList("127.0.0.1", port_).find(their_page) != std::string::npos; },
                                 testing::kHangLimit, 100ms))
      << "the other user's chromium did not come up on 127.0.0.1:" << port_;
  const int their_pid = theirs.BrowserPid();
  ASSERT_NE(their_pid, 0);

  base::ProcessRequest stale;
  stale.program = testing::FakesDir() + "/chromium-for-tests";
  stale.args = {"--remote-debugging-port=" + std::to_string(port_), "--user-data-dir=" + profile_,
                "--profile-directory=Default"};
  stale.env = {"TMPDIR=" + box_.TempDir()};
  ASSERT_TRUE(base::StartDetached(stale).ok());
  ASSERT_TRUE(testing::WaitUntil([&] { return !PageList("::1", port_).empty(); }, testing::kHangLimit, 100ms))
      << "our chromium did not take [::1]:" << port_;
  const int stale_pid = testing::ChromiumBrowserPid(profile_);
  ASSERT_NE(stale_pid, 0);
  ASSERT_NE(PageList("127.0.0.1", port_).find(their_page), std::string::npos)
      << "127.0.0.1:" << port_ << " is not the other user's any more";

  auto start = box_.Run({"browser", "start"}, {.timeout = std::chrono::seconds(240)});
  ASSERT_EQ(start.exit_code, 0) << start.err;
  EXPECT_NE(start.out.find("\"ready\": true"), std::string::npos) << start.out;
  EXPECT_EQ(start.err.find("WARNING: 无法核对"), std::string::npos) << start.err;
  EXPECT_TRUE(testing::WaitUntil([&] { return ::kill(stale_pid, 0) != 0; }))
      << "our chromium that could not bind 127.0.0.1 was left running";
  const int ours = testing::ChromiumBrowserPid(profile_);
  ASSERT_NE(ours, 0) << "no chromium of our folder runs";
  EXPECT_EQ(PortOf(ours), port_ + 1);

  auto tabs = box_.Run({"browser", "tab-list"});
  EXPECT_EQ(tabs.exit_code, 0) << tabs.err;
  EXPECT_NE(tabs.out.find("(about:blank)"), std::string::npos) << tabs.out;
  EXPECT_EQ(tabs.out.find(kOtherTitle), std::string::npos) << tabs.out;

  auto go = box_.Run({"browser", "goto", SiteURL()});
  EXPECT_EQ(go.exit_code, 0) << go.out << go.err;
  auto after = box_.Run({"browser", "tab-list"});
  EXPECT_NE(after.out.find("](" + SiteURL() + ")"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find(kOtherTitle), std::string::npos) << after.out;
  const std::string their_pages = PageList("127.0.0.1", port_);
  EXPECT_EQ(their_pages.find("\"url\": \"" + SiteURL() + "\""), std::string::npos)
      << "our page was opened in the other user's browser:\n" << their_pages;

  auto stop = box_.Run({"browser", "stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_NE(stop.out.find("\"stopped\": true"), std::string::npos) << stop.out;
  EXPECT_TRUE(testing::WaitUntil([&] { return testing::ChromiumPids(profile_).empty(); }))
      << "our chromium is still running";
  EXPECT_EQ(::kill(their_pid, 0), 0) << "the other user's chromium was stopped";
  EXPECT_NE(PageList("127.0.0.1", port_).find(their_page), std::string::npos)
      << "the other user's page is gone";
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
