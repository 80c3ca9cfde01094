/*
 * Checks that a run without a fake executor builds one process request and passes it to the
 * runner's Processes member. A function stands in for the process: it records the request and
 * returns a canned result, and the test then compares both the request and the judged outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/process.h"
#include "browser/core/runner.h"

namespace vantelo::browser::core {
namespace {

using namespace std::chrono_literals;

// The tool's process goes through the runner's process runner, with the same request the real
// run gets, and its outcome is judged the same way.
TEST(RunnerProcessesTest, TheToolRunsThroughTheHandedInProcessRunner) {
  // Lives outside the loop and is filled by reference from the lambda, so it has to be cleared for
  // each case or the size check of one would fail.
  std::vector<base::ProcessRequest> seen;
  struct Case {
    const char* name;
    base::ProcessResult result;
    const char* err;  // "" for none
    int exit_code;
  };
  base::ProcessResult clean;
  clean.started = true;
  clean.exit_code = 0;
  clean.out = "### Page\n- Page URL: about:blank\n";
  base::ProcessResult failed = clean;
  failed.exit_code = 3;
  failed.out = "";
  failed.err = "  boom  ";
  base::ProcessResult missing;
  // There is no exit code from a process that never started: the outcome reports -1 and takes its
  // detail from this error.
  missing.start_error = base::NewError("exec: \"playwright-cli\": executable file not found in $PATH");
  const Case cases[] = {
      {"clean", clean, "", 0},
      {"non-zero exit", failed, "命令执行失败，退出码 3: boom", 3},
      {"not started", missing,
       "命令执行失败，退出码 -1: exec: \"playwright-cli\": executable file not found in $PATH", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    Runner r;
    r.Timeout = 5s;
    r.OutputDir = "/tmp/out";
    r.ConfigPath = "/tmp/cfg.json";
    r.WorkDir = "/tmp/ws";
    r.Processes = std::make_shared<base::FuncProcessRunner>([&](const base::ProcessRequest& req) {
      seen.push_back(req);
      return c.result;
    });
    auto [result, err] = r.Run(base::Context::Background(),
                               Command{{"-s=social-browser"}, "goto", {"https://example.com"}, {"A=1"}, "/ignored"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].program, "playwright-cli");
    EXPECT_EQ(seen[0].args, (std::vector<std::string>{"-s=social-browser", "goto", "https://example.com"}));
    // The tool's colours go off first, so the request's own entries can still turn them on.
    ASSERT_GE(seen[0].env.size(), 3u);
    EXPECT_EQ(seen[0].env[0], "NO_COLOR=1");
    EXPECT_EQ(seen[0].env[1], "FORCE_COLOR=0");
    EXPECT_EQ(seen[0].env[2], "A=1");
    for (const char* entry : {"PLAYWRIGHT_MCP_OUTPUT_DIR=/tmp/out", "PLAYWRIGHT_MCP_CONFIG=/tmp/cfg.json"}) {
      // Exactly one, since a repeated entry would leave it to the tool which value counts.
      EXPECT_EQ(std::count(seen[0].env.begin(), seen[0].env.end(), entry), 1) << entry;
    }
    // The runner's WorkDir wins over the folder named in the command.
    EXPECT_EQ(seen[0].dir, "/tmp/ws");
    ASSERT_TRUE(seen[0].umask.has_value());
    EXPECT_EQ(*seen[0].umask, 077u);
    // Some of the 5 s may be spent before the request is built, so only a range can be checked.
    EXPECT_GT(seen[0].timeout.count(), 0);
    EXPECT_LE(seen[0].timeout, 5000ms);
    EXPECT_EQ(result.ExitCode, c.exit_code);
    EXPECT_EQ(err ? err->message() : "", c.err);
  }
}

}  // namespace
}  // namespace vantelo::browser::core
