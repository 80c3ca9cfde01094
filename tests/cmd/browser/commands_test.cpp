// The browser commands against a stand-in playwright-cli (hangs, exit codes, error text) and the
// AdsPower stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_adspower.h"
#include "support/blackbox.h"
#include "support/wait_until.h"

namespace vantelo::testing {
namespace {

const char* kNotOpenText = "The browser 'social-browser' is not open, please run open first\n";

class BrowserCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_dir_ = box_.Path("fake-tool");
    std::filesystem::create_directories(tool_dir_);
    box_.PrependPath(FakesDir() + "/playwright");
    box_.Setenv("FAKE_PLAYWRIGHT_DIR", tool_dir_);
  }
  void Reply(const std::string& file, const std::string& content) { std::ofstream(tool_dir_ + "/" + file) << content; }
  void SessionNotOpen() {
    Reply("tab-list.out", kNotOpenText);
    Reply("tab-list.exit", "1");
  }
  std::string Log() {
    std::ifstream f(tool_dir_ + "/log");
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // The runs, as "action arg arg ..." lines.
  std::vector<std::string> Runs() {
    std::vector<std::string> runs;
    std::istringstream in(Log());
    std::string line, cur;
    while (std::getline(in, line)) {
      if (line.rfind("arg ", 0) == 0) cur += (cur.empty() ? "" : " ") + line.substr(4);
      if (line == "end") {
        runs.push_back(cur);
        cur.clear();
      }
    }
    return runs;
  }
  BlackBox box_;
  std::string tool_dir_;
};

TEST_F(BrowserCommandsTest, NoSessionStopsBeforeTheAction) {
  SessionNotOpen();
  auto r = box_.Run({"browser", "snapshot"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: managed browser session is not running, run \"vantelo browser start\" first\n");
  EXPECT_EQ(Runs(), std::vector<std::string>{"-s=social-browser tab-list"});
  // The tool runs in the managed workspace with its two entries.
  const std::string log = Log();
  EXPECT_NE(log.find("cwd " + box_.Path(".zorvik-agent/browser/workspace") + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("config " + box_.Path(".zorvik-agent/browser/workspace/.playwright/cli.config.json")),
            std::string::npos);
  EXPECT_NE(log.find("output_dir " + box_.Path(".zorvik-agent/browser/output/.playwright-cli/log")),
            std::string::npos);
  EXPECT_EQ(box_.ReadFile(".zorvik-agent/browser/workspace/.playwright/cli.config.json"), "{}\n");
}

TEST_F(BrowserCommandsTest, PassthroughHandsWordsOverAndCopiesOutputExactly) {
  Reply("click.out", "### Ran Playwright code\nawait page.click()");
  Reply("click.err", "warn: slow\n");
  auto r = box_.Run({"browser", "click", "e5", "--button", "right", "--help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "### Ran Playwright code\nawait page.click()");
  EXPECT_EQ(r.err, "warn: slow\n");
  EXPECT_EQ(Runs(), (std::vector<std::string>{"-s=social-browser tab-list",
                                              "-s=social-browser click e5 --button right --help"}));
}

TEST_F(BrowserCommandsTest, HelpAndMissingArgumentsRunNothing) {
  auto help = box_.Run({"browser", "goto", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Navigate the current managed browser session to a url."), std::string::npos) << help.out;
  auto missing = box_.Run({"browser", "drag", "e1"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "ERROR: drag requires at least 2 argument(s)\n");
  auto extra = box_.Run({"browser", "start", "now"});
  EXPECT_EQ(extra.exit_code, 1);
  EXPECT_EQ(extra.err, "ERROR: unknown command \"now\" for \"vantelo browser start\"\n");
  auto unknown = box_.Run({"browser", "fly"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("Error: unknown command \"fly\" for \"vantelo browser\""), std::string::npos);
  EXPECT_EQ(Log(), "");
}

TEST_F(BrowserCommandsTest, ToolFailuresAndTheLogScan) {
  // Error text after a clean exit: the output is copied, the command fails, no line of ours.
  Reply("goto.1.err", "Error: net::ERR_CONNECTION_REFUSED\n");
  // A non-zero exit with nothing printed: our line carries the runner's message.
  Reply("goto.2.exit", "3");
  auto scanned = box_.Run({"browser", "goto", "http://127.0.0.1:1/"});
  EXPECT_EQ(scanned.exit_code, 1);
  EXPECT_EQ(scanned.err, "Error: net::ERR_CONNECTION_REFUSED\n");
  auto failed = box_.Run({"browser", "goto", "http://127.0.0.1:1/"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "ERROR: 命令执行失败，退出码 3: 无详细输出\n");
  // A snapshot may hold page text with "timeout" in it.
  Reply("snapshot.out", "### Snapshot\n- text: session timeout settings\n");
  auto snap = box_.Run({"browser", "snapshot"});
  EXPECT_EQ(snap.exit_code, 0) << snap.err;
}

TEST_F(BrowserCommandsTest, DeadlineEndsAHangingTool) {
  // The deadline holds for the session probe too, which must get through on a busy machine; the
  // goto would answer after ten minutes, so a command over within the hang limit cut it off.
  box_.WriteFile(BlackBox::kSettingsRel, R"({"browser": {"playwright_cli": {"timeout_sec": 5}}})");
  Reply("goto.sleep", "600");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = box_.Run({"browser", "goto", "http://127.0.0.1:1/"}, {.timeout = std::chrono::minutes(4)});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kHangLimit);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ERROR: 命令执行超时\n");
}

TEST_F(BrowserCommandsTest, DialogCommandsSkipTheProbe) {
  Reply("dialog-accept.out", kNotOpenText);
  Reply("dialog-accept.exit", "1");
  auto r = box_.Run({"browser", "dialog-accept", "yes"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kNotOpenText);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Runs(), std::vector<std::string>{"-s=social-browser dialog-accept yes"});
}

TEST_F(BrowserCommandsTest, CloseAndStopWithoutSession) {
  SessionNotOpen();
  auto close = box_.Run({"browser", "close"});
  EXPECT_EQ(close.exit_code, 0) << close.err;
  EXPECT_EQ(close.out,
            "{\n  \"closed\": false,\n  \"command\": \"close\",\n  \"message\": \"managed browser session is not "
            "running\",\n  \"session\": \"social-browser\",\n  \"success\": true\n}\n");
  auto stop = box_.Run({"browser", "stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.out,
            "{\n  \"command\": \"stop\",\n  \"message\": \"managed browser session is not running\",\n  \"session\": "
            "\"social-browser\",\n  \"stopped\": false,\n  \"success\": true\n}\n");
}

// The tool colours its call log even into a file, and its error text carries what a page put there:
// none of it reaches the terminal as a control sequence, in our ERROR line or in the copy of the
// tool's own standard error. Its line breaks stay, and so does the Chinese text.
TEST_F(BrowserCommandsTest, ToolOutputReachesStandardErrorWithoutControls) {
  const std::string raw = "### Error\n\x1b[2m  - navigating to \"https://x/\"\x1b[22m\x07 \xC2\x9B" "2J \x9B" "m 页面\n";
  const std::string shown = "### Error\n\\x1b[2m  - navigating to \"https://x/\"\\x1b[22m\\x07 \\u009b2J \\x9bm 页面\n";
  // A probe that keeps failing: our ERROR line carries the tool's text, trimmed.
  Reply("tab-list.err", raw);
  Reply("tab-list.exit", "1");
  auto go = box_.Run({"browser", "goto", "https://x/"});
  EXPECT_EQ(go.exit_code, 1);
  EXPECT_EQ(go.out, "");
  EXPECT_EQ(go.err, "ERROR: 命令执行失败，退出码 1: " + shown.substr(0, shown.size() - 1) + "\n");
  // A failing action whose output is copied as it came, but for the controls.
  Reply("dialog-dismiss.err", raw);
  Reply("dialog-dismiss.exit", "1");
  auto dismiss = box_.Run({"browser", "dialog-dismiss"});
  EXPECT_EQ(dismiss.exit_code, 1);
  EXPECT_EQ(dismiss.err, shown);
  // Every run had the tool's colours off.
  ASSERT_EQ(Runs().size(), 6u);  // five probes and the dismissal
  std::string each_run;
  for (int run = 0; run < 6; ++run) each_run += "NO_COLOR=1 FORCE_COLOR=0\n";
  EXPECT_EQ(box_.ReadFile("fake-tool/colors"), each_run);
}

TEST_F(BrowserCommandsTest, BrokenSettingsFailBeforeAnyToolRun) {
  box_.WriteFile(BlackBox::kSettingsRel, R"({"browser": {"playwright_cli": {"timeout_sec": "soon"}}})");
  for (const char* sub : {"start", "close", "stop", "tab-list"}) {
    auto r = box_.Run({"browser", sub});
    EXPECT_EQ(r.exit_code, 1) << sub;
    EXPECT_EQ(r.err.rfind("ERROR: 解析浏览器配置失败: ", 0), 0u) << sub << ": " << r.err;
  }
  EXPECT_EQ(Log(), "");
}

class AdsPowerCommandsTest : public BrowserCommandsTest {
 protected:
  void Settings(const std::string& user_id) {
    box_.WriteFile(BlackBox::kSettingsRel, R"({"browser": {"provider": "adspower", "adspower": {"api_base": ")" +
                                               ads_.BaseURL() + R"(/", "user_id": ")" + user_id + R"("}}})");
  }
  FakeAdsPower ads_;
};

TEST_F(AdsPowerCommandsTest, StartRestartsTheProfileAndAttachesTheNormalisedEndpoint) {
  Settings(" profile-7 ");
  ads_.SetEndpoint("ws://LOCALHOST:39222/devtools/browser/abc");
  auto r = box_.Run({"browser", "start"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"command\": \"start\",\n  \"provider\": \"adspower\",\n  \"ready\": true,\n  \"session\": "
            "\"social-browser\",\n  \"success\": true\n}\n");
  EXPECT_EQ(ads_.Requests(), (std::vector<std::string>{"/api/v1/browser/stop?user_id=profile-7",
                                                       "/api/v1/browser/start?ip_tab=1&open_tabs=1&user_id=profile-7"}));
  EXPECT_EQ(Runs(), (std::vector<std::string>{
                        "-s=social-browser tab-list", "-s=social-browser close",
                        "attach --cdp ws://127.0.0.1:39222/devtools/browser/abc --session social-browser",
                        "-s=social-browser tab-list"}));
}

TEST_F(AdsPowerCommandsTest, StopWithoutSessionStopsTheProfile) {
  Settings("p1");
  SessionNotOpen();
  auto r = box_.Run({"browser", "stop"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"provider\": \"adspower\""), std::string::npos);
  EXPECT_NE(r.out.find("\"stopped\": true"), std::string::npos);
  EXPECT_EQ(ads_.Requests(), std::vector<std::string>{"/api/v1/browser/stop?user_id=p1"});
}

TEST_F(AdsPowerCommandsTest, ErrorsOfTheInterface) {
  Settings(" ");
  auto blank = box_.Run({"browser", "stop"});
  EXPECT_EQ(blank.exit_code, 1);
  EXPECT_EQ(blank.err, "ERROR: 缺少 AdsPower user_id\n");

  Settings("p1");
  ads_.Reply("/browser/start", 200, R"({"code":-1,"msg":"profile p1 does not exist"})");
  auto refused = box_.Run({"browser", "start"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "ERROR: profile p1 does not exist\n");

  ads_.Reply("/browser/start", 200, R"({"code":0,"data":{}})");
  auto no_endpoint = box_.Run({"browser", "start"});
  EXPECT_EQ(no_endpoint.err, "ERROR: AdsPower 启动后未返回可用的 cdp endpoint\n");

  ads_.Reply("/browser/start", 502, "<html>bad gateway</html>");
  auto garbled = box_.Run({"browser", "start"});
  EXPECT_EQ(garbled.err.rfind("ERROR: AdsPower 返回数据格式错误: ", 0), 0u) << garbled.err;
  EXPECT_EQ(Runs().back(), "-s=social-browser close") << "nothing may be attached after a failed start";
}

}  // namespace
}  // namespace vantelo::testing
