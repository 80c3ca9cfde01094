#pragma once
// A stand-in for the Playwright tool in unit tests: answers each command from a script keyed by
// the action name and records every command it was given. Replies for a name are used in order;
// the last one repeats. Names without a script succeed with empty output.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "browser/core/runner.h"

namespace vantelo::testing {

struct ToolReply {
  browser::core::Result result;
  base::Err err;
};

/// A run that exited 0 and printed `out`.
ToolReply ToolOk(const std::string& out = "");
/// A run that exited `exit_code` (non-zero) and printed `out`; the error text is the runner's.
ToolReply ToolFail(const std::string& out = "", int exit_code = 1);
/// A run cut off by its deadline.
ToolReply ToolTimeout(const std::string& out = "");
/// A run that exited 0 but whose log held error-looking text.
ToolReply ToolLogError(const std::string& out, const std::string& finding);

class ScriptedRunner : public browser::core::CommandRunner {
 public:
  using Func = std::function<ToolReply(const browser::core::Command&)>;

  /// Queues replies for an action name.
  ScriptedRunner& On(const std::string& name, std::vector<ToolReply> replies);
  /// Answers an action name from a function (wins over queued replies).
  ScriptedRunner& OnCall(const std::string& name, Func fn);

  browser::core::RunOutcome Run(const base::Context& ctx, const browser::core::Command& cmd) const override;

  /// Every command run, in order.
  const std::vector<browser::core::Command>& calls() const { return calls_; }
  /// "name arg1 arg2" per call (prefix arguments left out).
  std::vector<std::string> Trace() const;
  /// The action names, in order.
  std::vector<std::string> Names() const;
  void ClearCalls() { calls_.clear(); }

 private:
  mutable std::map<std::string, std::deque<ToolReply>> replies_;
  std::map<std::string, Func> funcs_;
  mutable std::vector<browser::core::Command> calls_;
};

/// The real tool runner whose executor hands each run to `tool`, so the runner's own reading of
/// exit codes, time-outs and error text applies to the scripted replies.
browser::core::Runner RunnerOver(std::shared_ptr<const browser::core::CommandRunner> tool);

/// What the tool prints, and its exit code, for a session that is not open.
ToolReply ToolNotOpen();

/// A clock for the core's waits: Sleep advances Now and is recorded.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  std::vector<std::chrono::milliseconds> sleeps;

  std::function<std::chrono::steady_clock::time_point()> NowFn() {
    return [this] { return now; };
  }
  std::function<void(std::chrono::milliseconds)> SleepFn() {
    return [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      now += d;
    };
  }
  std::chrono::milliseconds Slept() const {
    std::chrono::milliseconds total{0};
    for (auto d : sleeps) total += d;
    return total;
  }
};

}  // namespace vantelo::testing
