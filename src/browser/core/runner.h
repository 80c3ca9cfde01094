#pragma once
// The one place that starts the Playwright command-line tool. Every page action is one run:
// the argument vector is assembled, the run gets the workspace folder, two environment entries
// and a deadline, both output streams are captured whole, and failures (non-zero exit, deadline,
// cancellation, error-looking log text after a clean exit) come back as errors with the
// program's own messages.
//
// Call shape: `auto [result, err] = runner.Run(ctx, cmd);` — `result` is filled on every path
// except the refusal of an empty action name (then it is a zero `Result`).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/context_error.h"
#include "base/error.h"
#include "base/process.h"

namespace vantelo::browser::core {

/// The tool's program name, always looked up on the search path.
inline constexpr const char* kPlaywrightBinary = "playwright-cli";
inline constexpr const char* kPlaywrightOutputDirEnv = "PLAYWRIGHT_MCP_OUTPUT_DIR";
inline constexpr const char* kPlaywrightConfigEnv = "PLAYWRIGHT_MCP_CONFIG";

/// One request to run the tool.
struct Command {
  /// Placed before the action name; in practice nothing or "-s=social-browser".
  std::vector<std::string> PrefixArgs;
  /// The tool's action ("tab-list", "attach", "goto", ...). Must not be empty.
  std::string Name;
  /// The action's arguments, verbatim.
  std::vector<std::string> Args;
  /// Extra NAME=value environment entries for this run only.
  std::vector<std::string> Env;
  /// Working folder for this run; used only when the runner has none.
  std::string Dir;
};

/// The outcome of one run.
struct Result {
  std::string Stdout;
  std::string Stderr;
  /// 0 when the run reports no error; the exit status when the process ran and exited;
  /// -1 when there is none (not found, not started, ended without a status).
  int ExitCode = 0;
  /// The run was ended because its deadline passed.
  bool TimedOut = false;
  /// Wall time from just before the process is set up to the end of the wait.
  std::chrono::nanoseconds Duration{0};
};

/// What `Run` gives back: the run's Result and its error. [[nodiscard]] as a type, so that a run
/// whose error is not read warns however it is called (through a view, a pointer or a copy); a
/// deliberate drop says why in a comment on its `(void)`.
struct [[nodiscard]] RunOutcome : std::pair<Result, base::Err> {
  using std::pair<Result, base::Err>::pair;
  RunOutcome() = default;
  RunOutcome(std::pair<Result, base::Err> p) : std::pair<Result, base::Err>(std::move(p)) {}  // NOLINT
};

/// What every user of the tool depends on: one operation. `Runner` is the real one; tests and
/// `Core` wrap or replace it.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual RunOutcome Run(const base::Context& ctx, const Command& cmd) const = 0;
};

/// A `CommandRunner` made from a function (handy for fakes and wrappers).
class FuncRunner : public CommandRunner {
 public:
  using Func = std::function<std::pair<Result, base::Err>(const base::Context&, const Command&)>;
  explicit FuncRunner(Func fn) : fn_(std::move(fn)) {}
  RunOutcome Run(const base::Context& ctx, const Command& cmd) const override { return fn_(ctx, cmd); }

 private:
  Func fn_;
};

/// What the runner hands to its executor.
struct ExecRequest {
  /// Always "playwright-cli".
  std::string Binary;
  /// The whole argument vector, without the program name.
  std::vector<std::string> Args;
  /// The merged extra environment entries.
  std::vector<std::string> Env;
  /// The chosen working folder (may be empty: the current one).
  std::string Dir;
};

/// Performs one run. An error that stands for the context's end carries the tag
/// `kCanceledTag` or `kDeadlineTag` (see ContextError).
using Executor = std::function<std::pair<Result, base::Err>(const base::Context&, const ExecRequest&)>;

inline constexpr const char* kCanceledTag = base::kContextCanceledTag;
inline constexpr const char* kDeadlineTag = base::kContextDeadlineTag;
using base::ContextError;
/// Tag of the executor error that only says the process ended with a non-zero status.
inline constexpr const char* kExitStatusTag = "exit_status";

/// The tool runner. A plain value, copied freely; fields are set once when it is built.
struct Runner : public CommandRunner {
  /// Deadline of each run; zero or negative: no deadline of the runner's own.
  std::chrono::nanoseconds Timeout{0};
  /// Handed to the tool as PLAYWRIGHT_MCP_OUTPUT_DIR; blank: no entry.
  std::string OutputDir;
  /// Handed to the tool as PLAYWRIGHT_MCP_CONFIG; blank: no entry.
  std::string ConfigPath;
  /// Working folder of every run; blank: the command's Dir.
  std::string WorkDir;
  /// Replaceable executor; empty means the system executor `Execute` over `Processes`.
  Executor exec;
  /// How the tool's process is run; null: the real process runner.
  std::shared_ptr<const base::ProcessRunner> Processes;

  /// Runs the tool once and classifies the outcome:
  ///   empty Name                         -> "动作名称不能为空" (zero Result, nothing started)
  ///   cancelled                          -> "命令执行被取消"
  ///   deadline passed                    -> "命令执行超时" (Result.TimedOut true)
  ///   non-zero exit / start failure      -> "命令执行失败，退出码 %d: %s"
  ///   executor error with exit code 0    -> "命令执行失败: <cause>"
  ///   clean exit with error-looking log  -> "命令日志包含错误信息: %s"
  RunOutcome Run(const base::Context& ctx, const Command& cmd) const override;
};

/// The system executor: runs `req.Binary` from the search path with the argument vector, the
/// inherited environment plus NO_COLOR=1, FORCE_COLOR=0 and `req.Env` (later entries win), no
/// standard input, both streams captured, killed (with its process group) when the context's
/// deadline passes.
[[nodiscard]] std::pair<Result, base::Err> Execute(const base::Context& ctx, const ExecRequest& req);
/// The same through `processes`.
[[nodiscard]] std::pair<Result, base::Err> Execute(const base::ProcessRunner& processes, const base::Context& ctx,
                                                   const ExecRequest& req);

/// Environment-entry helpers: replace the first NAME= entry (exact case) in place with the
/// trimmed value, drop later ones, append when none; a blank value returns `env` unchanged.
std::vector<std::string> WithPlaywrightOutputDir(const std::vector<std::string>& env, const std::string& dir);
std::vector<std::string> WithPlaywrightConfigPath(const std::vector<std::string>& env, const std::string& path);

/// The working folder of a run: `work_dir` trimmed when not blank, else `cmd_dir` unchanged.
std::string ResolveRunnerDir(const std::string& work_dir, const std::string& cmd_dir);

/// The tool's failure detail: trimmed stderr, else trimmed stdout, else the error's text (unless it
/// only restates the exit status), else "无详细输出".
std::string FailureDetail(const Result& result, const base::Err& err);

/// The log scan run after a clean exit: the first error-looking finding for this action, or
/// empty when none.
std::string SemanticFailureDetail(const std::string& action, const Result& result);

}  // namespace vantelo::browser::core
