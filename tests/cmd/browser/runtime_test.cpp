#include "cmd/browser/runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

using namespace std::chrono_literals;

TEST(ManagedSessionReadyTest, RetriesOtherFailuresFiveTimesAndStopsOnNotOpen) {
  std::vector<std::chrono::milliseconds> sleeps;
  auto saved = browserReadySleep;
  browserReadySleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
  int calls = 0;
  browser::core::FuncRunner failing([&](const base::Context&, const browser::core::Command& cmd) {
    ++calls;
    EXPECT_EQ(cmd.PrefixArgs, std::vector<std::string>{"-s=social-browser"});
    EXPECT_EQ(cmd.Name, "tab-list");
    return std::make_pair(browser::core::Result{}, base::NewError("attempt " + std::to_string(calls)));
  });
  auto ready = managedBrowserSessionReady(base::Context::Background(), failing);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error()->message(), "attempt 5");
  EXPECT_EQ(calls, 5);
  // Five attempts need four waits: the probe sleeps between attempts and not after the last one.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(4, 2000ms));

  sleeps.clear();
  calls = 0;
  browser::core::FuncRunner not_open([&](const base::Context&, const browser::core::Command&) {
    ++calls;
    // The tool prints why it failed; the probe reads that, not the runner's message around it.
    browser::core::Result printed;
    // "busy" is an ordinary failure and is retried; the second text matches despite its padding
    // and capitals, so the probe stops at call 2 instead of 5.
    printed.Stdout = calls == 1 ? "busy" : "  Browser 'social-browser' IS NOT OPEN  ";
    printed.ExitCode = 1;
    return std::make_pair(printed, base::NewError("命令执行失败，退出码 1: " + printed.Stdout));
  });
  ready = managedBrowserSessionReady(base::Context::Background(), not_open);
  ASSERT_TRUE(ready.ok());
  // Not open is an answer, a good result holding false, and not an error like the exhausted
  // retries above.
  EXPECT_FALSE(*ready);
  EXPECT_EQ(calls, 2);
  browserReadySleep = saved;
}

TEST(ConfiguredRunnerTest, WorkspaceTimeoutAndConfigFile) {
  const std::string home = testing::MakeTempDir();
  const char* old_home = std::getenv("HOME");
  // Copied, because the pointer from getenv may not survive the setenv that follows.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  auto s = settings::DefaultBrowserSettings();
  // Zero seconds and a blank folder both count as unset: the timeout becomes 90 s and OutputDir
  // stays empty.
  s.playwright_cli.timeout_sec = 0;
  s.playwright_cli.output_dir = "  ";
  auto r = newConfiguredBrowserRunner(s);
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(r->Timeout, std::chrono::nanoseconds(90s));
  EXPECT_EQ(r->OutputDir, "");
  EXPECT_EQ(r->WorkDir, home + "/.zorvik-agent/browser/workspace");
  EXPECT_EQ(r->ConfigPath, home + "/.zorvik-agent/browser/workspace/.playwright/cli.config.json");
  // The user's own configuration survives.
  std::ofstream(r->ConfigPath) << R"({"browser": {"isolated": false}})";
  // A second build over the same home: the settings change, but the config file already exists and
  // has to be left alone.
  s.playwright_cli.timeout_sec = 15;
  s.playwright_cli.output_dir = "~/out";
  r = newConfiguredBrowserRunner(s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Timeout, std::chrono::nanoseconds(15s));
  EXPECT_EQ(r->OutputDir, home + "/out");
  // The tool's folders are private: created 0700, and ours tightened when an older run left them
  // wider.
  auto mode = [](const std::string& p) {
    // The mask drops the file type bits; a path that cannot be read gives 0, which fails the
    // comparison with 0700.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  };
  EXPECT_EQ(mode(home + "/out"), 0700u);
  EXPECT_EQ(mode(r->WorkDir), 0700u);
  ::chmod(r->WorkDir.c_str(), 0755);
  ASSERT_TRUE(newConfiguredBrowserRunner(s).ok());
  EXPECT_EQ(mode(r->WorkDir), 0700u);
  std::ifstream f(r->ConfigPath);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), R"({"browser": {"isolated": false}})");
  ::setenv("HOME", saved.c_str(), 1);
  std::filesystem::remove_all(home);
}

// The tool's output as the passthrough copies it: a terminal gets a page's controls escaped, a
// pipe the bytes; standard error is escaped either way; blank output is not copied.
TEST(BrowserCommandOutputTest, ControlsAreEscapedOnATerminalOnly) {
  browser::core::Result result;
  // The literal is split after \x07 because "be" would be read as more hex digits. The bytes c2 9b
  // are U+009B, a control character in UTF-8, while the e4 bd a0 before them is printable and must
  // pass unchanged, as must \r, \n and \t.
  result.Stdout = "- Page Title: bad \x1b[31mred\x1b[0m \x07" "bell\r\n\t- text: \xe4\xbd\xa0\xc2\x9b\n";
  result.Stderr = "warn \x1b]0;title\x07\n";
  struct Case {
    bool terminal;
    std::string want_out;
  };
  for (const auto& c : {Case{false, result.Stdout},
                        Case{true, "- Page Title: bad \\x1b[31mred\\x1b[0m \\x07" "bell\r\n\t- text: \xe4\xbd\xa0\\u009b\n"}}) {
    std::ostringstream out, err;
    writeBrowserCommandOutput(out, err, result, c.terminal);
    EXPECT_EQ(out.str(), c.want_out) << c.terminal;
    EXPECT_EQ(err.str(), "warn \\x1b]0;title\\x07\n") << c.terminal;
  }
  browser::core::Result blank;
  blank.Stdout = " \n\t";
  std::ostringstream out, err;
  writeBrowserCommandOutput(out, err, blank, true);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace vantelo::cmd
