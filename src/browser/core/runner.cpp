/*
 * Runs the command-line tool once per call and turns the way it ended into a Result and at most
 * one error. Runner::Run builds the request, hands it to an executor under a context that may
 * carry the runner's own deadline, and passes the answer to Classify. Execute, the default
 * executor, marks its errors with tags; Classify reads those tags together with the context's
 * state, so the two must agree on them. Output is scanned for error-looking text only after a run
 * with no error and exit code 0.
 */
#include "browser/core/runner.h"

#include <re2/re2.h>

#include <memory>

#include "base/log.h"
#include "base/process.h"
#include "base/unicode.h"
#include "browser/core/run_timeout.h"

namespace vantelo::browser::core {

namespace {

using PatternList = std::vector<std::unique_ptr<RE2>>;

// RE2 objects cannot be copied or moved, so the list holds them through pointers.
PatternList Compile(std::initializer_list<const char*> patterns) {
  PatternList out;
  for (const char* p : patterns) out.push_back(std::make_unique<RE2>(p));
  return out;
}

// Looked at on every line of a clean run's output, whatever the action.
const PatternList& StructuredErrorPatterns() {
  // Without a multi-line flag, ^ matches only at the start of the text given, so the last two
  // patterns depend on the scan passing single lines. "build failed" matches here; "the build
  // failed" does not and is left to the broad list.
  static const PatternList list = Compile({
      R"re((?i)"level"\s*:\s*"error")re",
      R"re((?i)"severity"\s*:\s*"error")re",
      R"re((?i)"status"\s*:\s*"error")re",
      R"re((?i)\blevel\s*[:=]\s*error\b)re",
      R"re((?i)\bseverity\s*[:=]\s*error\b)re",
      R"re((?i)\bstatus\s*[:=]\s*error\b)re",
      R"re((?i)^\s*(error|panic|exception)\b)re",
      R"re((?i)^\s*[a-z0-9_-]+\s+failed\b)re",
  });
  return list;
}

// Looked at only where the action's output is not page text.
const PatternList& BroadErrorPatterns() {
  // Whole words only: "error 404" matches, "errors" does not.
  static const PatternList list = Compile({
      R"re((?i)\b(error|failed|panic|exception)\b)re",
      R"re((?i)\b(not found|timeout)\b)re",
  });
  return list;
}

// Built before any command runs, so the lists are only read afterwards.
[[maybe_unused]] const bool kPatternsBuilt = (StructuredErrorPatterns(), BroadErrorPatterns(), true);

bool MatchesAny(const std::string& text, bool broad) {
  for (const auto& re : StructuredErrorPatterns()) {
    if (RE2::PartialMatch(text, *re)) return true;
  }
  if (broad) {
    for (const auto& re : BroadErrorPatterns()) {
      if (RE2::PartialMatch(text, *re)) return true;
    }
  }
  return false;
}

// Returns the first matching line, trimmed, or the whole trimmed text when only a match across
// lines exists, or empty. For "ok\nstatus: error" the second line comes back. With broad off,
// "level": on one line and "error" in quotes on the next match only as a whole.
std::string ScanFailureOutput(const std::string& stream, bool broad) {
  const std::string whole = base::TrimAsciiSpaceCopy(stream);
  if (whole.empty()) return "";
  size_t start = 0;
  while (start <= whole.size()) {
    size_t end = whole.find('\n', start);
    // The last line has no newline. Ending it at the size puts start one past the size and stops
    // the loop; npos plus one would wrap to 0 and scan forever.
    if (end == std::string::npos) end = whole.size();
    std::string line = base::TrimAsciiSpaceCopy(whole.substr(start, end - start));
    if (!line.empty() && MatchesAny(line, broad)) return line;
    start = end + 1;
  }
  // Catches patterns whose white space runs across a line break.
  if (MatchesAny(whole, broad)) return whole;
  return "";
}

// Setting A to 9 in {A=1, B=2, A=3} gives {A=9, B=2}: the first entry keeps its place and the
// later duplicate goes.
std::vector<std::string> WithEnvEntry(const std::vector<std::string>& env, const std::string& name,
                                      const std::string& raw_value) {
  const std::string value = base::TrimAsciiSpaceCopy(raw_value);
  if (value.empty()) return env;
  // The equals sign belongs to the prefix, so a longer name with the same beginning is not
  // replaced.
  const std::string prefix = name + "=";
  std::vector<std::string> out;
  out.reserve(env.size() + 1);
  bool replaced = false;
  for (const auto& entry : env) {
    if (entry.rfind(prefix, 0) == 0) {
      if (!replaced) {
        out.push_back(prefix + value);
        replaced = true;
      }
      continue;
    }
    out.push_back(entry);
  }
  if (!replaced) out.push_back(prefix + value);
  return out;
}

}  // namespace

std::vector<std::string> WithPlaywrightOutputDir(const std::vector<std::string>& env, const std::string& dir) {
  return WithEnvEntry(env, kPlaywrightOutputDirEnv, dir);
}

std::vector<std::string> WithPlaywrightConfigPath(const std::vector<std::string>& env, const std::string& path) {
  return WithEnvEntry(env, kPlaywrightConfigEnv, path);
}

std::string ResolveRunnerDir(const std::string& work_dir, const std::string& cmd_dir) {
  std::string dir = base::TrimAsciiSpaceCopy(work_dir);
  if (!dir.empty()) return dir;
  return cmd_dir;
}

// err may be null: Classify passes none when an executor gives a non-zero exit code without an
// error, and two blank streams then lead to the fixed text.
std::string FailureDetail(const Result& result, const base::Err& err) {
  std::string detail = base::TrimAsciiSpaceCopy(result.Stderr);
  if (!detail.empty()) return detail;
  detail = base::TrimAsciiSpaceCopy(result.Stdout);
  if (!detail.empty()) return detail;
  // A bare "exit status N" adds nothing to the code the message already carries.
  if (err && !base::HasTag(err, kExitStatusTag)) return err->message();
  return "无详细输出";
}

// The quiet actions get only the structured patterns on both streams. A snapshot gets the broad
// ones on stderr alone, so "the build failed" is a finding there but not in its stdout. Stderr is
// scanned first and its finding wins.
std::string SemanticFailureDetail(const std::string& action, const Result& result) {
  const bool quiet_action = action == "list" || action == "run-code" || action == "tab-list";
  const bool broad_stderr = !quiet_action;
  const bool broad_stdout = !quiet_action && action != "snapshot";
  std::string found = ScanFailureOutput(result.Stderr, broad_stderr);
  if (!found.empty()) return found;
  return ScanFailureOutput(result.Stdout, broad_stdout);
}

std::pair<Result, base::Err> Execute(const base::Context& ctx, const ExecRequest& req) {
  return Execute(*base::SystemProcessRunner(), ctx, req);
}

std::pair<Result, base::Err> Execute(const base::ProcessRunner& processes, const base::Context& ctx,
                                     const ExecRequest& req) {
  const auto t0 = std::chrono::steady_clock::now();
  Result result;
  // A context that has already ended starts no process; Duration stays zero and both streams stay
  // empty.
  if (auto err = ContextError(ctx)) {
    result.ExitCode = -1;
    result.TimedOut = ctx.DeadlineExceeded();
    return {result, err};
  }
  base::ProcessRequest pr;
  pr.program = req.Binary;
  pr.args = req.Args;
  // The tool colours its messages even when its output is no terminal, and its output ends up in
  // ours: every run has its colours off. The request's own entries come later and win.
  pr.env = {"NO_COLOR=1", "FORCE_COLOR=0"};
  pr.env.insert(pr.env.end(), req.Env.begin(), req.Env.end());
  pr.dir = req.Dir;
  // The callback holds its own copy of the context, not the caller's reference.
  pr.cancelled = [ctx]() { return ctx.Cancelled(); };
  // Snapshots and console logs hold the text of the user's pages: whatever the tool writes is
  // for the owner alone.
  pr.umask = 077;
  // The cast drops fractions: 2.9 ms left becomes 2, and 0.4 ms becomes 0 and is raised to 1.
  // Without a deadline the request's timeout is not touched.
  if (auto left = ctx.Remaining()) {
    // A deadline that is already this close still gets a moment, so the kill path is the one taken.
    pr.timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*left), std::chrono::milliseconds(1));
  }
  base::ProcessResult got = processes.Run(pr);
  // The streams are taken over before the ending is judged, so a failed or cut-off run still
  // carries what was captured; the readers of failed runs depend on that text.
  result.Stdout = std::move(got.out);
  result.Stderr = std::move(got.err);
  result.Duration = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
  // With -1 and an untagged start error, Classify uses its exit-code message, and the error's text
  // becomes the detail when both streams are blank.
  if (!got.started) {
    result.ExitCode = -1;
    return {result, got.start_error ? got.start_error : base::NewError("exec: " + req.Binary + ": not started")};
  }
  result.ExitCode = got.signal != 0 ? -1 : got.exit_code;
  // Tested before the signal and exit code, because a process killed at the deadline would
  // otherwise pass for an ordinary failure. A context that is done by now turns even exit code 0
  // into an error.
  if (got.timed_out || got.cancelled || ctx.Done()) {
    auto err = ContextError(ctx);
    // The process runner can report an end that the context does not show; its flags then choose
    // the tag.
    if (!err) err = got.cancelled ? base::NewTaggedError("context canceled", kCanceledTag)
                                  : base::NewTaggedError("context deadline exceeded", kDeadlineTag);
    result.TimedOut = base::HasTag(err, kDeadlineTag);
    return {result, err};
  }
  // The tag keeps this text out of FailureDetail, so a signalled run with blank streams reads as
  // exit code -1 with the fixed fallback text.
  if (got.signal != 0) return {result, base::NewTaggedError("signal: " + std::to_string(got.signal), kExitStatusTag)};
  if (got.exit_code != 0) return {result, base::NewTaggedError("exit status " + std::to_string(got.exit_code), kExitStatusTag)};
  return {result, nullptr};
}

namespace {

// How a run ended, in the words of its debug record.
enum class Ended { kOk, kCancelled, kTimedOut, kFailed, kLogError };

const char* EndedWord(Ended e) {
  switch (e) {
    case Ended::kOk: return "ok";
    case Ended::kCancelled: return "cancelled";
    case Ended::kTimedOut: return "timed_out";
    case Ended::kFailed: return "failed";
    case Ended::kLogError: return "log_error";
  }
  return "failed";
}

// The runner's classification of one run's result and the executor's error.
std::pair<RunOutcome, Ended> Classify(const base::Context& run_ctx, const Command& cmd, Result result, base::Err err) {
  if (err) {
    // The context's state outranks the executor's error, so an executor that returns an untagged
    // error is still classified correctly. A run without an error skips this, even if the context
    // has ended since.
    switch (run_ctx.state()) {
      case base::Context::State::kCancelled:
        result.TimedOut = false;
        return {{result, base::NewError("命令执行被取消")}, Ended::kCancelled};
      case base::Context::State::kDeadlineExceeded:
        result.TimedOut = true;
        return {{result, base::NewTaggedError("命令执行超时", kTimedOutTag)}, Ended::kTimedOut};
      default:
        break;
    }
    // Reached while the context's state shows neither end; the executor's tag alone then tells of
    // the cancellation.
    if (base::HasTag(err, kCanceledTag)) {
      result.TimedOut = false;
      return {{result, base::NewError("命令执行被取消")}, Ended::kCancelled};
    }
  }
  // TimedOut alone is enough, even when the executor gave no error. Setting the flag again keeps
  // it in step with the tagged error.
  if ((err && base::HasTag(err, kDeadlineTag)) || result.TimedOut) {
    result.TimedOut = true;
    return {{result, base::NewTaggedError("命令执行超时", kTimedOutTag)}, Ended::kTimedOut};
  }
  if (err) {
    if (result.ExitCode != 0) {
      std::string detail = FailureDetail(result, err);
      return {{result, base::NewError("命令执行失败，退出码 " + std::to_string(result.ExitCode) + ": " + detail)},
              Ended::kFailed};
    }
    return {{result, base::Wrap("命令执行失败", err)}, Ended::kFailed};
  }
  // Execute pairs a non-zero code with an error, but a replaced executor may not; such a run must
  // not pass as a success.
  if (result.ExitCode != 0) {
    std::string detail = FailureDetail(result, nullptr);
    return {{result, base::NewError("命令执行失败，退出码 " + std::to_string(result.ExitCode) + ": " + detail)},
            Ended::kFailed};
  }
  // The exit code stays 0 and TimedOut false beside this error. ToolReportedDone recognises by
  // exactly this that the action took place and must not be repeated.
  if (std::string found = SemanticFailureDetail(cmd.Name, result); !found.empty()) {
    return {{result, base::NewError("命令日志包含错误信息: " + found)}, Ended::kLogError};
  }
  return {{result, nullptr}, Ended::kOk};
}

}  // namespace

RunOutcome Runner::Run(const base::Context& ctx, const Command& cmd) const {
  if (cmd.Name.empty()) return {Result{}, base::NewError("动作名称不能为空")};
  // The reference keeps the chosen executor alive until Run returns. The fallback captures this,
  // which is sound because it is called only within this method.
  const Executor& run_exec =
      exec ? exec : Executor([this](const base::Context& c, const ExecRequest& r) {
        return Execute(base::ProcessesOrSystem(Processes), c, r);
      });
  // The executor and Classify get the same context, so a run is judged by the deadline it was held
  // to.
  base::Context run_ctx = Timeout.count() > 0 ? ctx.WithTimeout(Timeout) : ctx;

  ExecRequest req;
  req.Binary = kPlaywrightBinary;
  // The order matters to the command line: prefix "-s=social-browser", action "goto" and one
  // address give "-s=social-browser goto <address>".
  req.Args = cmd.PrefixArgs;
  req.Args.push_back(cmd.Name);
  req.Args.insert(req.Args.end(), cmd.Args.begin(), cmd.Args.end());
  // The runner's non-blank values replace the command's own entries of the same names; a blank one
  // leaves the command's entry standing.
  req.Env = WithPlaywrightConfigPath(WithPlaywrightOutputDir(cmd.Env, OutputDir), ConfigPath);
  req.Dir = ResolveRunnerDir(WorkDir, cmd.Dir);

  const auto started = std::chrono::steady_clock::now();
  // Timed here as well, so the debug record does not depend on an executor filling Duration.
  auto [result, err] = run_exec(run_ctx, req);
  const auto took = std::chrono::steady_clock::now() - started;
  auto [outcome, ended] = Classify(run_ctx, cmd, std::move(result), std::move(err));
  // The action only: its arguments are the user's text (a reply, an address).
  base::log::Debug("tool run", {{"tool", kPlaywrightBinary},
                                {"action", cmd.Name},
                                {"duration", base::log::Millis(took)},
                                {"exit_code", std::to_string(outcome.first.ExitCode)},
                                {"outcome", EndedWord(ended)}});
  return outcome;
}

}  // namespace vantelo::browser::core
