/*
 * Checks how a runner turns a command into a tool run and judges the result. The first tests
 * replace the executor with a recording fake, which shows the arguments, environment, folder and
 * deadline that Run assembles and lets any mix of exit code, output and error be fed back. Others
 * call the environment and log-scan helpers directly. The last group starts real processes through
 * PATH and so changes process-wide state, the environment and the umask, which each test must put
 * back.
 */
#include "browser/core/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/blackbox.h"
#include "support/captured_log.h"
#include "support/wait_until.h"

namespace vantelo::browser::core {
namespace {

using namespace std::chrono_literals;

// Holds the latest request and context and the number of calls. The fake executor writes here
// through a raw pointer, so a Recorder must outlive the runs of its Runner.
struct Recorder {
  int calls = 0;
  ExecRequest last;
  base::Context last_ctx;
};

// Only the executor is replaced, so everything Run does before and after it is still exercised.
// The result and error are captured by copy, which gives repeated runs the same answer.
Runner FakeRunner(Recorder* rec, Result result, base::Err err) {
  Runner r;
  r.exec = [rec, result, err](const base::Context& ctx, const ExecRequest& req) {
    ++rec->calls;
    rec->last = req;
    rec->last_ctx = ctx;
    return std::make_pair(result, err);
  };
  return r;
}

// Gives a null error a visible text, so that a table can expect success in the same string column
// as the failure messages.
std::string Text(const base::Err& err) { return err ? err->message() : "<none>"; }

TEST(RunnerTest, EmptyNameIsRefusedWithoutRunning) {
  Recorder rec;
  Result canned;
  canned.Stdout = "x";
  Runner r = FakeRunner(&rec, canned, nullptr);
  auto [res, err] = r.Run(base::Context::Background(), Command{{"-s=social-browser"}, "", {}, {}, ""});
  EXPECT_EQ(Text(err), "动作名称不能为空");
  EXPECT_EQ(rec.calls, 0);
  // The canned "x" must not show up, because the refusal comes before the executor and leaves the
  // result empty.
  EXPECT_EQ(res.Stdout, "");

  // Only the empty name is refused. A single space is not trimmed away and reaches the executor.
  auto [res2, err2] = r.Run(base::Context::Background(), Command{{}, " ", {}, {}, ""});
  EXPECT_EQ(rec.calls, 1);
  EXPECT_EQ(err2, nullptr);
}

TEST(RunnerTest, AssemblesArgumentsEnvironmentAndFolder) {
  Recorder rec;
  Runner r = FakeRunner(&rec, Result{}, nullptr);
  r.OutputDir = " /out ";
  r.ConfigPath = "/ws/.playwright/cli.config.json";
  r.WorkDir = "  /ws  ";
  (void)r.Run(base::Context::Background(),
              Command{{"-s=social-browser"}, "click", {"e5", "--button", "right"}, {"A=1"}, "/cmd-dir"});
  EXPECT_EQ(rec.last.Binary, "playwright-cli");
  EXPECT_EQ(rec.last.Args, (std::vector<std::string>{"-s=social-browser", "click", "e5", "--button", "right"}));
  // The command's own entries come first and the runner's two follow. The spaces around the output
  // folder are gone.
  EXPECT_EQ(rec.last.Env, (std::vector<std::string>{"A=1", "PLAYWRIGHT_MCP_OUTPUT_DIR=/out",
                                                    "PLAYWRIGHT_MCP_CONFIG=/ws/.playwright/cli.config.json"}));
  // The runner's WorkDir, trimmed, takes precedence over "/cmd-dir".
  EXPECT_EQ(rec.last.Dir, "/ws");

  // A WorkDir of spaces counts as unset, so the command's folder is used, and that one keeps its
  // leading space. Empty paths add no environment entry at all.
  r.WorkDir = " ";
  r.OutputDir = "";
  r.ConfigPath = "";
  (void)r.Run(base::Context::Background(), Command{{}, "tab-list", {}, {}, " /cmd-dir"});
  EXPECT_EQ(rec.last.Dir, " /cmd-dir");
  EXPECT_TRUE(rec.last.Env.empty());
}

TEST(RunnerTest, TimeoutGivesTheRunADeadlineOfItsOwn) {
  Recorder rec;
  Runner r = FakeRunner(&rec, Result{}, nullptr);
  (void)r.Run(base::Context::Background(), Command{{}, "goto", {}, {}, ""});
  // With Timeout at its default, the runner adds no deadline to a context that has none.
  EXPECT_FALSE(rec.last_ctx.Deadline().has_value());
  r.Timeout = 15s;
  // The deadline is 15 s from the run's start, which lies between these two readings of the clock.
  const auto before = std::chrono::steady_clock::now();
  (void)r.Run(base::Context::Background(), Command{{}, "goto", {}, {}, ""});
  const auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(rec.last_ctx.Deadline().has_value());
  EXPECT_GE(*rec.last_ctx.Deadline(), before + 15s);
  EXPECT_LE(*rec.last_ctx.Deadline(), after + 15s);
  // The caller's nearer deadline still applies.
  const auto caller = base::Context::Background().WithTimeout(1s);
  (void)r.Run(caller, Command{{}, "goto", {}, {}, ""});
  ASSERT_TRUE(rec.last_ctx.Deadline().has_value());
  // The caller's 1 s ends before the runner's 15 s, so the very same time point must arrive, which
  // is why this is an equality and not a range.
  EXPECT_EQ(*rec.last_ctx.Deadline(), *caller.Deadline());
}

struct OutcomeCase {
  const char* name;
  Result result;
  base::Err err;
  base::Context ctx;
  std::string want;
  bool want_timed_out;
};

Result Out(int code, std::string out, std::string err, bool timed_out = false) {
  Result r;
  r.ExitCode = code;
  r.Stdout = std::move(out);
  r.Stderr = std::move(err);
  r.TimedOut = timed_out;
  return r;
}

TEST(RunnerTest, ClassifiesOutcomes) {
  const auto bg = base::Context::Background();
  auto cancelled = bg.WithCancel();
  cancelled.Cancel();
  // A negative timeout puts the deadline in the past, so the context is expired from the start and
  // the test need not wait.
  const auto expired = bg.WithTimeout(-1s);
  // The cases fix an order of judgement. Cancellation or timeout, seen in the context, an error's
  // tag or the result's flag, comes before the exit code; a non-zero code comes before the error;
  // the log scan decides only when the rest is clean. The detail after an exit code is the first
  // non-blank of stderr, stdout and the error's text: with stderr " \n" and stdout " out text ",
  // the message ends in "out text".
  const std::vector<OutcomeCase> cases = {
      {"cancelled context", Out(-1, "", ""), base::NewError("signal: killed"), cancelled, "命令执行被取消", false},
      {"expired context", Out(-1, "part", ""), base::NewError("signal: killed"), expired, "命令执行超时", true},
      {"wrapped cancellation", Out(0, "", ""), base::Wrap("x", base::NewTaggedError("c", kCanceledTag)), bg,
       "命令执行被取消", false},
      {"wrapped deadline", Out(0, "", ""), base::Wrap("x", base::NewTaggedError("d", kDeadlineTag)), bg,
       "命令执行超时", true},
      {"result says timed out", Out(0, "", "", true), nullptr, bg, "命令执行超时", true},
      {"exit code, stderr wins", Out(2, "out text", "  err text \n"), base::NewError("exit status 2"), bg,
       "命令执行失败，退出码 2: err text", false},
      {"exit code, stdout next", Out(2, " out text ", " \n"), base::NewError("exit status 2"), bg,
       "命令执行失败，退出码 2: out text", false},
      {"exit code, error text", Out(-1, "", ""), base::NewError("exec: not found"), bg,
       "命令执行失败，退出码 -1: exec: not found", false},
      {"exit code without error", Out(2, "", ""), nullptr, bg, "命令执行失败，退出码 2: 无详细输出", false},
      {"error with exit code 0", Out(0, "", ""), base::NewError("io broke"), bg, "命令执行失败: io broke", false},
      {"clean but error log", Out(0, "", "Error: page crashed\n"), nullptr, bg, "命令日志包含错误信息: Error: page crashed",
       false},
      {"clean", Out(0, "### Page\n- Page URL: about:blank\n", ""), nullptr, bg, "<none>", false},
  };
  for (const auto& c : cases) {
    Recorder rec;
    Runner r = FakeRunner(&rec, c.result, c.err);
    auto [res, err] = r.Run(c.ctx, Command{{}, "goto", {}, {}, ""});
    EXPECT_EQ(Text(err), c.want) << c.name;
    // The returned flag is set by the judgement, not just copied: the expired context starts from
    // a result whose flag is false and must come back true.
    EXPECT_EQ(res.TimedOut, c.want_timed_out) << c.name;
    // Output survives a failed run, as with "part" in the expired case.
    EXPECT_EQ(res.Stdout, c.result.Stdout) << c.name;
  }
}

TEST(RunnerTest, OnlyTheExitCodeZeroFailureWrapsTheCause) {
  Recorder rec;
  auto cause = base::NewTaggedError("io broke", "io");
  Runner r = FakeRunner(&rec, Out(0, "", ""), cause);
  auto [res, err] = r.Run(base::Context::Background(), Command{{}, "goto", {}, {}, ""});
  // With exit code 0 the error is the only account of what went wrong, so it is wrapped and its
  // tag can still be found.
  EXPECT_TRUE(base::HasTag(err, "io"));
  Runner r2 = FakeRunner(&rec, Out(3, "", ""), cause);
  auto [res2, err2] = r2.Run(base::Context::Background(), Command{{}, "goto", {}, {}, ""});
  // With a non-zero code the cause's tag is gone, so callers cannot tell such failures apart by
  // tag.
  EXPECT_FALSE(base::HasTag(err2, "io"));
}

TEST(EnvEntryTest, ReplacesFirstDropsLaterAppendsWhenMissing) {
  const std::vector<std::string> env = {"A=1", "PLAYWRIGHT_MCP_CONFIG=/old", "B=2", "PLAYWRIGHT_MCP_CONFIG=/older",
                                        "playwright_mcp_config=/lower"};
  // The new value takes the place of the first match and the later match is dropped. Names are
  // compared with case, so the lower-case entry stays. The path loses its outer spaces but keeps
  // the inner one.
  EXPECT_EQ(WithPlaywrightConfigPath(env, "  /new path  "),
            (std::vector<std::string>{"A=1", "PLAYWRIGHT_MCP_CONFIG=/new path", "B=2", "playwright_mcp_config=/lower"}));
  // A blank path means no change, so even the duplicate entries remain.
  EXPECT_EQ(WithPlaywrightConfigPath(env, "  "), env);
  EXPECT_EQ(WithPlaywrightOutputDir({"playwright_mcp_output_dir=/x"}, "/y"),
            (std::vector<std::string>{"playwright_mcp_output_dir=/x", "PLAYWRIGHT_MCP_OUTPUT_DIR=/y"}));
  // The given list is never changed.
  EXPECT_EQ(env[1], "PLAYWRIGHT_MCP_CONFIG=/old");
}

// Here err is the text on standard error, not an error value as in the outcome cases.
struct ScanCase {
  const char* action;
  const char* out;
  const char* err;
  const char* want;  // "" for no finding
};

TEST(LogScanTest, FindsErrorLookingTextByActionAndStream) {
  // Standard output is judged by action: the line "- text: request timeout page" is a finding
  // after goto but not after snapshot, where page text is expected. Standard error gets no such
  // leniency, so "page not found" counts for snapshot too. The finding is the matching line,
  // trimmed, except that JSON spread over two lines comes back whole.
  const std::vector<ScanCase> cases = {
      {"goto", "", "Error: net::ERR_NAME_NOT_RESOLVED\n", "Error: net::ERR_NAME_NOT_RESOLVED"},
      {"snapshot", "- text: request timeout page\n", "", ""},
      {"goto", "ok\n- text: request timeout page\n", "", "- text: request timeout page"},
      {"tab-list", "- 0: (current) [Upload failed](http://x/)\n", "", ""},
      {"tab-list", "ok\nstatus = error\n", "", "status = error"},
      {"run-code", "an exception was thrown\n", "", ""},
      {"run-code", "exception thrown\n", "", "exception thrown"},
      {"list", "", "  panic: boom", "panic: boom"},
      {"snapshot", "{\"status\":\n\"error\"}", "", "{\"status\":\n\"error\"}"},
      {"click", "", "{\"LEVEL\": \"Error\", \"msg\": \"x\"}", "{\"LEVEL\": \"Error\", \"msg\": \"x\"}"},
      {"tab-list", "{\"level\":\"ERROR\"}", "", "{\"level\":\"ERROR\"}"},
      {"tab-list", "", "navigation failed now", "navigation failed now"},
      {"snapshot", "", "page not found", "page not found"},
      {"goto", "### Page\n- Page URL: http://127.0.0.1/\n", "   \n", ""},
      {"goto", "errors: 0", "", ""},
      // Standard error is looked at first.
      {"goto", "Error: from stdout", "Error: from stderr", "Error: from stderr"},
  };
  for (const auto& c : cases) {
    Result r;
    r.Stdout = c.out;
    r.Stderr = c.err;
    EXPECT_EQ(SemanticFailureDetail(c.action, r), c.want) << c.action << " | " << c.out << " | " << c.err;
  }
}

// The system executor with a stand-in tool on PATH.
class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir();
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (testing::FakesDir() + "/playwright:" + old_path_).c_str(), 1);
    ::setenv("FAKE_PLAYWRIGHT_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("FAKE_PLAYWRIGHT_DIR");
    std::filesystem::remove_all(dir_);
  }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the tool starts. The file name is the action plus what to control: exit code, sleep in
  // seconds or error text.
  void Reply(const std::string& file, const std::string& content) { std::ofstream(dir_ + "/" + file) << content; }
  std::string Log() {
    std::ifstream f(dir_ + "/log");
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::string dir_, old_path_;
};

TEST_F(ExecuteTest, ExitCodeAndEmptyOutput) {
  Reply("goto.exit", "2");
  Runner r;
  auto [res, err] = r.Run(base::Context::Background(), Command{{}, "goto", {"http://x/"}, {}, ""});
  // Neither stream has text, so the placeholder takes the place of the detail.
  EXPECT_EQ(Text(err), "命令执行失败，退出码 2: 无详细输出");
  EXPECT_EQ(res.ExitCode, 2);
  EXPECT_GT(res.Duration.count(), 0);
}

TEST_F(ExecuteTest, DeadlineKillsTheToolAndKeepsWhatItPrinted) {
  // The tool would answer after ten minutes: a run over within the hang limit was cut off.
  Reply("goto.sleep", "600");
  Runner r;
  r.Timeout = 700ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto [res, err] = r.Run(base::Context::Background(), Command{{}, "goto", {}, {}, ""});
  EXPECT_EQ(Text(err), "命令执行超时");
  EXPECT_TRUE(res.TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testing::kHangLimit);
}

TEST_F(ExecuteTest, ErrorTextAfterCleanExitAndEnvironmentReachTheTool) {
  Reply("goto.err", "  Error: target closed \n");
  Runner r;
  const std::string work = testing::MakeTempDir();
  r.WorkDir = work;
  r.OutputDir = dir_ + "/out";
  r.ConfigPath = dir_ + "/cli.config.json";
  auto [res, err] = r.Run(base::Context::Background(),
                          Command{{"-s=social-browser"}, "goto", {"--", "-x y"}, {}, ""});
  EXPECT_EQ(Text(err), "命令日志包含错误信息: Error: target closed");
  // The tool reports its folder with symbolic links resolved, so the expected path has to be made
  // canonical as well. "-x y" arrives as one argument, which shows that nothing splits it at the
  // space.
  EXPECT_EQ(Log(), "run goto\ncwd " + std::filesystem::canonical(work).string() + "\noutput_dir " + dir_ +
                       "/out\nconfig " + dir_ +
                       "/cli.config.json\narg -s=social-browser\narg goto\narg --\narg -x y\nend\n");
  // This folder lies outside dir_, so TearDown does not remove it.
  std::filesystem::remove_all(work);
}

TEST_F(ExecuteTest, MissingToolIsAFailureWithMinusOne) {
  ::setenv("PATH", dir_.c_str(), 1);
  // PATH now holds only the test's own folder, which has no tool in it. TearDown restores the old
  // value.
  Runner r;
  auto [res, err] = r.Run(base::Context::Background(), Command{{}, "tab-list", {}, {}, ""});
  EXPECT_EQ(res.ExitCode, -1);
  // Only the start is compared, because the rest is the text of the start error.
  EXPECT_EQ(Text(err).rfind("命令执行失败，退出码 -1: ", 0), 0u) << Text(err);
  EXPECT_NE(Text(err).find("playwright-cli"), std::string::npos);
}

// What the tool writes (snapshots, console logs) is private whatever our own umask is.
TEST(ExecuteUmaskTest, TheToolRunsWithUmask077) {
  const std::string dir = testing::MakeTempDir();
  const std::string bin = dir + "/bin";
  std::filesystem::create_directories(bin);
  {
    // The inner scope closes the script before it is run. Otherwise its text might still be
    // buffered, and Linux refuses to execute a file that is open for writing.
    std::ofstream tool(bin + "/playwright-cli");
    // The script prints its mask and also creates a file, so both the setting and its effect can
    // be checked.
    tool << "#!/bin/sh\numask\necho page > \"$PLAYWRIGHT_MCP_OUTPUT_DIR/page.yml\"\n";
  }
  std::filesystem::permissions(bin + "/playwright-cli", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  // The mask belongs to the whole process, so it is put back right after the run, ahead of any
  // check that could leave the test early.
  const mode_t old_mask = ::umask(022);
  Runner r;
  r.OutputDir = dir;
  auto [res, err] = r.Run(base::Context::Background(), Command{{}, "snapshot", {}, {}, ""});
  ::umask(old_mask);
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(Text(err), "<none>");
  EXPECT_EQ(res.Stdout, "0077\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/page.yml").c_str(), &st), 0);
  // The shell creates the file with 0666 less the mask: 022 would leave 0644, while 077 leaves
  // 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(dir);
}

// With DEBUG each run leaves one record: its action, its time and how it ended, never its
// arguments (a reply's text, an address); below DEBUG nothing.
TEST(RunnerTest, EachRunLeavesOneDebugRecord) {
  struct Case {
    std::string name;
    Result result;
    base::Err err;
    std::string want;  // after "duration=<n>ms "
  };
  Result failed;
  failed.ExitCode = 2;
  failed.Stderr = "boom";
  Result timed_out;
  timed_out.TimedOut = true;
  timed_out.ExitCode = -1;
  Result scanned;
  scanned.Stderr = "Error: net::ERR_FAILED";
  // The outcome is judged, not derived from the code alone: exit_code=0 appears with ok, cancelled
  // and log_error.
  const std::vector<Case> cases = {
      {"ok", Result{}, nullptr, "exit_code=0 outcome=ok"},
      {"non-zero exit", failed, base::NewTaggedError("exit status 2", kExitStatusTag), "exit_code=2 outcome=failed"},
      {"deadline", timed_out, base::NewTaggedError("context deadline exceeded", kDeadlineTag),
       "exit_code=-1 outcome=timed_out"},
      {"cancelled", Result{}, base::NewTaggedError("context canceled", kCanceledTag), "exit_code=0 outcome=cancelled"},
      {"error text in a clean run", scanned, nullptr, "exit_code=0 outcome=log_error"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    Runner r = FakeRunner(&rec, c.result, c.err);
    const Command cmd{{"-s=social-browser"}, "type", {"a private reply"}, {}, ""};
    {
      // Scoped so that this capture ends before the DEBUG one begins.
      testing::CapturedLog quiet(base::log::Level::kInfo);
      (void)r.Run(base::Context::Background(), cmd);  // only the log is looked at here
      EXPECT_EQ(quiet.Text(), "") << c.name;
    }
    testing::CapturedLog log(base::log::Level::kDebug);
    (void)r.Run(base::Context::Background(), cmd);  // as above
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.name << ": " << log.Text();
    const std::string& line = lines[0];
    const std::string head = " level=DEBUG msg=\"tool run\" tool=playwright-cli action=type duration=";
    EXPECT_NE(line.find(head), std::string::npos) << c.name << ": " << line;
    // The duration varies from run to run, so the text before and after the number is checked and
    // the number itself is not.
    EXPECT_NE(line.find("ms " + c.want), std::string::npos) << c.name << ": " << line;
    // The record must end with the expected text, so a field added after the outcome fails here.
    EXPECT_EQ(line.size(), line.find(c.want) + c.want.size()) << c.name << ": " << line;
    EXPECT_EQ(line.find("private"), std::string::npos) << c.name << ": " << line;
  }
}

}  // namespace
}  // namespace vantelo::browser::core
