/*
 * Commands are answered from scripts keyed by name, and each is logged before its answer is looked
 * up, so Trace() and Names() also show commands that failed or had no script. The reply builders
 * set the result and the error together, because Run() passes both on unchanged. RunnerOver() puts
 * such a script beneath a real Runner by turning its flat argument list back into a Command.
 */
#include "support/scripted_runner.h"

#include "browser/core/run_timeout.h"

namespace vantelo::testing {

ToolReply ToolOk(const std::string& out) {
  ToolReply r;
  r.result.Stdout = out;
  return r;
}

ToolReply ToolFail(const std::string& out, int exit_code) {
  ToolReply r;
  r.result.Stdout = out;
  r.result.ExitCode = exit_code;
  r.err = base::NewError("命令执行失败，退出码 " + std::to_string(exit_code) + ": " + (out.empty() ? "无详细输出" : out));
  return r;
}

ToolReply ToolTimeout(const std::string& out) {
  ToolReply r;
  r.result.Stdout = out;
  r.result.ExitCode = -1;
  r.result.TimedOut = true;
  // The time-out shows both in the result's TimedOut and in the error's tag, so code that tests
  // either one sees it.
  r.err = base::NewTaggedError("命令执行超时", browser::core::kTimedOutTag);
  return r;
}

ToolReply ToolLogError(const std::string& out, const std::string& finding) {
  ToolReply r;
  r.result.Stdout = out;
  r.err = base::NewError("命令日志包含错误信息: " + finding);
  return r;
}

ToolReply ToolNotOpen() {
  return ToolFail("The browser 'social-browser' is not open, please run open first\n\n"
                  "  playwright-cli -s=social-browser open [params]\n",
                  1);
}

browser::core::Runner RunnerOver(std::shared_ptr<const browser::core::CommandRunner> tool) {
  browser::core::Runner runner;
  runner.exec = [tool](const base::Context& ctx, const browser::core::ExecRequest& req) {
    browser::core::Command c;
    // Splits the list by position: {"-s=a", "click", "e5"} gives the prefix "-s=a", the name
    // "click" and the argument "e5". With nothing after the prefixes the name stays empty.
    size_t i = 0;
    while (i < req.Args.size() && req.Args[i].rfind("-s=", 0) == 0) c.PrefixArgs.push_back(req.Args[i++]);
    if (i < req.Args.size()) c.Name = req.Args[i++];
    c.Args.assign(req.Args.begin() + static_cast<std::ptrdiff_t>(i), req.Args.end());
    return tool->Run(ctx, c);
  };
  return runner;
}

ScriptedRunner& ScriptedRunner::On(const std::string& name, std::vector<ToolReply> replies) {
  auto& q = replies_[name];
  // Appends to what is queued. A last reply that is already repeating stays in front, so it
  // answers once more before the new ones.
  for (auto& r : replies) q.push_back(std::move(r));
  return *this;
}

ScriptedRunner& ScriptedRunner::OnCall(const std::string& name, Func fn) {
  funcs_[name] = std::move(fn);
  return *this;
}

browser::core::RunOutcome ScriptedRunner::Run(const base::Context&, const browser::core::Command& cmd) const {
  calls_.push_back(cmd);
  if (auto it = funcs_.find(cmd.Name); it != funcs_.end()) {
    ToolReply r = it->second(cmd);
    return {r.result, r.err};
  }
  auto it = replies_.find(cmd.Name);
  if (it == replies_.end() || it->second.empty()) return {browser::core::Result{}, nullptr};
  ToolReply r = it->second.front();
  // The final reply is never popped: queued A and B answer three runs with A, B, B.
  if (it->second.size() > 1) it->second.pop_front();
  return {r.result, r.err};
}

std::vector<std::string> ScriptedRunner::Trace() const {
  std::vector<std::string> out;
  for (const auto& c : calls_) {
    std::string line = c.Name;
    for (const auto& a : c.Args) line += " " + a;
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> ScriptedRunner::Names() const {
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.Name);
  return out;
}

}  // namespace vantelo::testing
