// `browser linkedin login` and `browser facebook login` run as a user runs them: the program
// starts chromium itself (through the test wrapper) and opens the fixture site's login page.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/blackbox.h"
#include "support/chromium.h"
#include "support/fixture_site.h"
#include "support/local_chrome_processes.h"

namespace vantelo::cmd {
namespace {

namespace fs = std::filesystem;

using testing::ChromiumPids;
using testing::FreePortBlock;

// The pages chromium lists on its debugging port (a busy chromium gets the time it needs).
std::string OpenPages(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(30));
  client.set_read_timeout(std::chrono::seconds(60));
  auto res = client.Get("/json/list");
  return res && res->status == 200 ? res->body : "";
}

class PlatformLoginBlackBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::BrowserToolsAvailable()) GTEST_SKIP() << "chromium or playwright-cli not installed";
    port_ = FreePortBlock();
    profile_ = bb_.Path("chrome-profile");
    bb_.WriteFile(testing::BlackBox::kSettingsRel,
                  "{\"browser\": {\"provider\": \"local-chrome\", \"local_chrome\": {\"app_path\": \"" +
                      testing::FakesDir() + "/chromium-for-tests\", \"user_data_dir\": \"" + profile_ +
                      "\", \"remote_debugging_port\": " + std::to_string(port_) + "}}}");
    std::string flags;
    for (const auto& f : site_.ChromeFlags()) flags += (flags.empty() ? "" : "\n") + f;
    bb_.Setenv("VANTELO_TEST_CHROME_FLAGS", flags);
    bb_.LogToolRuns();
  }

  void TearDown() override {
    if (port_ == 0) return;
    // The login command leaves the session and the browser up by design; end both here.
    testing::CloseProgramToolSession(bb_);
    testing::EndChromiumOf(profile_);
  }

  testing::FixtureSite site_;
  testing::BlackBox bb_;
  int port_ = 0;
  std::string profile_;
};

TEST_F(PlatformLoginBlackBoxTest, OpensTheLoginPageAndLeavesTheBrowserOpen) {
  auto r = bb_.Run({"browser", "linkedin", "login"}, {std::nullopt, "", std::chrono::seconds(240)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The session is attached and its one tab reused, without asking for the tabs or dialogs.
  EXPECT_EQ(testing::ToolRunActions(r.tool_runs), "tab-list attach goto");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"login_url\": \"https://www.linkedin.com/login\",\n"
            "  \"message\": \"LinkedIn 登录页面已打开，请在浏览器完成登录后重新执行原命令。\",\n"
            "  \"platform\": \"linkedin\",\n"
            "  \"success\": true\n"
            "}\n");
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  // The program has ended; its chromium still shows the login page for the user.
  EXPECT_NE(OpenPages(port_).find("https://www.linkedin.com/login"), std::string::npos);
  EXPECT_FALSE(site_.RequestsTo("GET", "/login").empty());
  const int browser = testing::ChromiumBrowserPid(profile_);
  ASSERT_NE(browser, 0);

  // The Facebook login reuses the running browser and session.
  r = bb_.Run({"browser", "facebook", "login"}, {std::nullopt, "", std::chrono::seconds(240)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"login_url\": \"https://www.facebook.com/login\""), std::string::npos) << r.out;
  // The open session's probe shows the tabs.
  EXPECT_EQ(testing::ToolRunActions(r.tool_runs), "tab-list goto");
  EXPECT_NE(OpenPages(port_).find("https://www.facebook.com/login"), std::string::npos);
  EXPECT_EQ(testing::ChromiumBrowserPid(profile_), browser);
}

}  // namespace
}  // namespace vantelo::cmd
