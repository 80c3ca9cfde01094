#include "browser/core/browser_run_watch.h"

#include <gtest/gtest.h>

#include "browser/core/outcome.h"

namespace vantelo::browser::core {
namespace {

// The tables place these words on either stream, and the watch test expects them unchanged at the
// end of the error message.
const char* kNotOpenWords = "The browser 'social-browser' is not open, please run open first";

// What one run of the tool gave the runner: its output, its exit status, and whether our deadline
// ended it.
struct ToolRun {
  std::string stdout_text;
  std::string stderr_text;
  int exit_code = 0;
  bool timed_out = false;
};

// The real runner over a stand-in executor that answers with `run`, so the runner's own reading
// of exit codes, deadlines and log text makes the error the checks are given.
RunOutcome RunThroughRunner(const std::string& action, const ToolRun& run) {
  Runner runner;
  runner.exec = [run](const base::Context&, const ExecRequest&) {
    Result r;
    r.Stdout = run.stdout_text;
    r.Stderr = run.stderr_text;
    r.ExitCode = run.exit_code;
    // Tested before the exit status so that a row with both set gets the deadline tag, not the
    // exit status tag.
    if (run.timed_out) {
      r.ExitCode = -1;
      return std::make_pair(r, base::NewTaggedError("context deadline exceeded", kDeadlineTag));
    }
    if (run.exit_code != 0) {
      return std::make_pair(r, base::NewTaggedError("exit status " + std::to_string(run.exit_code), kExitStatusTag));
    }
    // No error from the executor, even when the output holds an error line. An error for such a
    // run can then come only from the runner's own reading of the text.
    return std::make_pair(r, base::Err());
  };
  Command cmd;
  cmd.PrefixArgs = {"-s=social-browser"};
  cmd.Name = action;
  return runner.Run(base::Context::Background(), cmd);
}

TEST(ToolSessionNotOpenTest, ReadsTheToolsAnswerInTheRunsResult) {
  struct Case {
    std::string name;
    std::string action;
    ToolRun run;
    bool not_open;
  };
  // With exit status 0 the wording decides. "Browser 'social-browser' is not open." from a close
  // gives false, while "Error: The browser 'x' is not open" from a goto gives true, because the
  // runner makes an error of that line.
  const std::vector<Case> cases = {
      {"the tool's words on standard output", "tab-list", {std::string(kNotOpenWords) + "\n\nUsage: ...", "", 1},
       true},
      {"on standard error, below a warning on output", "snapshot", {"(node) warning", kNotOpenWords, 1}, true},
      {"on standard output, below a warning on error", "goto", {kNotOpenWords, "(node) warning", 1}, true},
      {"in capitals", "tab-list", {"BROWSER 'SOCIAL-BROWSER' IS NOT OPEN", "", 1}, true},
      {"only the hint", "click", {"please Run Open First", "", 1}, true},
      {"a tool too old to list tabs", "tab-list", {"", "Unsupported command: tab-list", 2}, true},
      {"a close of a session that is not open ends well", "close",
       {"Browser 'social-browser' is not open.", "", 0}, false},
      {"another failure", "click", {"### Error\nError: Ref e5 not found in the current page snapshot", "", 1}, false},
      {"a tool that did not start", "tab-list", {"", "", -1}, false},
      {"cut off by our deadline", "snapshot", {kNotOpenWords, "", 0, true}, false},
      {"a clean exit whose log holds an error line", "goto", {"Error: net::ERR_ABORTED", "", 0}, false},
      {"a clean exit whose error line says so", "goto", {"Error: The browser 'x' is not open", "", 0}, true},
  };
  for (const auto& c : cases) {
    auto [result, err] = RunThroughRunner(c.action, c.run);
    EXPECT_EQ(ToolSessionNotOpen(result, err), c.not_open) << c.name;
  }
  // Only what the tool printed counts: our own message, whatever it says, does not.
  EXPECT_FALSE(ToolSessionNotOpen(Result{}, base::NewError(std::string("命令执行失败，退出码 1: ") + kNotOpenWords)));
  Result printed;
  printed.Stdout = kNotOpenWords;
  printed.ExitCode = 1;
  // The error's wording is irrelevant here but its presence is not: the same printed result counts
  // with "reworded" and does not with a null error.
  EXPECT_TRUE(ToolSessionNotOpen(printed, base::NewError("reworded")));
  EXPECT_FALSE(ToolSessionNotOpen(printed, nullptr));
}

TEST(RunShowsBrowserLostTest, ClassifiesFinishedRuns) {
  struct Case {
    std::string name;
    std::string action;
    ToolRun run;
    bool lost;
  };
  // The action matters as well as the output. With exit status 1, an error about a missing ref on
  // a click leaves the browser in place, while "boom" on an eval counts as lost.
  const std::vector<Case> cases = {
      {"a session that is not open, on a read", "snapshot", {kNotOpenWords, "", 1}, true},
      {"a session that is not open, on a click", "click", {kNotOpenWords, "", 1}, true},
      {"the browser went away under a click", "click", {"", "Error: Target closed", 1}, true},
      {"a refused connection under typing", "type", {"Error: connect ECONNREFUSED 127.0.0.1:9222", "", 1}, true},
      {"the tool crashed under a press", "press",
       {"", "TypeError: x is undefined\n    at run (/usr/lib/cli.js:10:5)", 1}, true},
      {"a click the page refused", "click", {"### Error\nError: Ref e5 not found", "", 1}, false},
      {"any other failed read", "eval", {"### Error\nError: boom", "", 1}, true},
      {"cut off by our deadline", "click", {"", "", 0, true}, true},
      {"a tool that did not start", "click", {"", "", -1}, true},
      {"a run the tool finished, log text or not", "click", {"Error: something odd", "", 0}, false},
      {"a run that went well", "snapshot", {"- generic [ref=e1]", "", 0}, false},
  };
  for (const auto& c : cases) {
    auto [result, err] = RunThroughRunner(c.action, c.run);
    EXPECT_EQ(RunShowsBrowserLost(c.action, result, err), c.lost) << c.name;
  }
}

TEST(BrowserRunWatchTest, RemembersTheFirstLostRunUntilReset) {
  int run = 0;
  Runner tool;
  // The counter is captured by reference so that it advances from call to call; it has to outlive
  // the runner and the watch.
  tool.exec = [&run](const base::Context&, const ExecRequest&) {
    Result r;
    ++run;
    if (run == 1) {
      r.Stdout = "### Error\nError: Ref e5 not found";  // the page refused: not lost
    } else {
      r.Stdout = std::string(kNotOpenWords) + "\n\nUsage: playwright-cli open [params]";
    }
    // Each run fails with the same status, so only the printed words separate the page's refusal
    // from a lost session.
    r.ExitCode = 1;
    return std::make_pair(r, base::NewTaggedError("exit status 1", kExitStatusTag));
  };
  const BrowserRunWatch watch(tool);
  Command click;
  click.Name = "click";
  Command goto_page;
  goto_page.Name = "goto";
  // The watch still hands a failed run's error back to the caller, even when it does not count the
  // browser as lost.
  EXPECT_TRUE(watch.Run(base::Context::Background(), click).second);
  EXPECT_FALSE(watch.Lost());
  EXPECT_TRUE(watch.Run(base::Context::Background(), goto_page).second);
  // A second lost run, this time a click. The message expected below still names goto, so a later
  // loss must not replace the first.
  EXPECT_TRUE(watch.Run(base::Context::Background(), click).second);
  ASSERT_TRUE(watch.Lost());
  // The usage text printed after the blank line is not part of the message.
  EXPECT_EQ(watch.Lost()->message(), std::string("playwright-cli goto failed: ") + kNotOpenWords);
  watch.Reset();
  EXPECT_FALSE(watch.Lost());
}

}  // namespace
}  // namespace vantelo::browser::core
