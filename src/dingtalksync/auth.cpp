/*
 * Runs the `dws auth` commands with the credentials from the settings file. RunAuthCommand
 * completes the request's arguments and environment, then passes it to the caller's runner or to
 * ExecuteCommand, which starts the process and turns its outcome into an error. The environment is
 * a list of NAME=value strings handled by the three helpers.
 */
#include "dingtalksync/auth.h"

#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>

#include "base/process.h"
#include "dingtalk/executor.h"
#include "dingtalksync/settings.h"

// POSIX leaves this declaration to the program; the array ends with a null pointer.
extern char** environ;

namespace vantelo::dingtalksync {

using base::Err;

// Splits at the first =, so A=b=c gives A and b=c. Without one, the whole item is the name and ok
// is false; ok may be null.
std::pair<std::string, std::string> splitEnv(const std::string& item, bool* ok) {
  auto eq = item.find('=');
  if (eq == std::string::npos) {
    if (ok) *ok = false;
    return {item, ""};
  }
  if (ok) *ok = true;
  return {item.substr(0, eq), item.substr(eq + 1)};
}

// Replaces the first entry of that name in place, or appends a new one.
void setEnv(std::vector<std::string>& env, const std::string& key, const std::string& value) {
  for (auto& e : env) {
    bool ok = false;
    auto [name, _] = splitEnv(e, &ok);
    if (ok && name == key) {
      e = key + "=" + value;
      return;
    }
  }
  env.push_back(key + "=" + value);
}

// Overrides win: A=1, B=2 with B=3, C=4 gives A=1, B=3, C=4. Items without = are appended
// unchanged.
std::vector<std::string> mergeEnv(const std::vector<std::string>& base, const std::vector<std::string>& overrides) {
  std::vector<std::string> out = base;
  for (const auto& item : overrides) {
    if (item.empty()) continue;
    bool ok = false;
    auto [name, value] = splitEnv(item, &ok);
    if (!ok) {
      out.push_back(item);
      continue;
    }
    setEnv(out, name, value);
  }
  return out;
}

Err RunAuthCommand(CommandRequest req, const CommandRunner& runner) {
  if (req.action.empty()) return base::NewError("auth action is required");
  if (req.dws_path.empty()) req.dws_path = "dws";
  auto settings = LoadSettings(req.settings_path);
  if (!settings.ok()) return settings.error();
  std::vector<std::string> args = {"auth", req.action};
  args.insert(args.end(), req.args.begin(), req.args.end());
  req.args = std::move(args);
  std::vector<std::string> current;
  for (char** e = environ; e && *e; ++e) current.emplace_back(*e);
  req.env = mergeEnv(current, req.env);
  // Set after the merge so that the settings win over both the inherited and the requested values.
  setEnv(req.env, "DWS_CLIENT_ID", settings->dingtalk.client_id);
  setEnv(req.env, "DWS_CLIENT_SECRET", settings->dingtalk.client_secret);
  return runner ? runner(req) : ExecuteCommand(req);
}

Err ExecuteCommand(const CommandRequest& req) {
  base::ProcessRequest pr;
  pr.program = req.dws_path.empty() ? "dws" : req.dws_path;
  pr.args = req.args;
  pr.base_env = req.env;
  // A null stream counts as the process's own; one foreign stream is enough to switch to captured
  // mode.
  const bool own_streams = (req.stdin_stream == nullptr || req.stdin_stream == &std::cin) &&
                           (req.stdout_stream == nullptr || req.stdout_stream == &std::cout) &&
                           (req.stderr_stream == nullptr || req.stderr_stream == &std::cerr);
  const base::ProcessRunner& processes = base::ProcessesOrSystem(req.processes);
  base::ProcessResult res;
  const auto started = std::chrono::steady_clock::now();
  if (own_streams) {
    // Flushed first so that our buffered output appears before the child's.
    std::cout.flush();
    std::cerr.flush();
    res = processes.RunAttached(pr);
  } else {
    // Streams of our own (tests, embedding callers): feed and copy them.
    if (req.stdin_stream) {
      // Reads the input to its end before the process starts, so this mode cannot be interactive.
      pr.stdin_data = std::string(std::istreambuf_iterator<char>(*req.stdin_stream), std::istreambuf_iterator<char>());
    }
    res = processes.Run(pr);
    if (req.stdout_stream) *req.stdout_stream << res.out;
    if (req.stderr_stream) *req.stderr_stream << res.err;
  }
  // Logged before the checks below so that failed runs are recorded too.
  dingtalk::LogDwsRun(req.args, std::chrono::steady_clock::now() - started, res);
  if (res.start_error) return res.start_error;
  if (res.signal != 0) return base::NewError(std::string("signal: ") + ::strsignal(res.signal));
  if (res.exit_code != 0) return base::NewExitCodeError("exit status " + std::to_string(res.exit_code), res.exit_code);
  return nullptr;
}

}  // namespace vantelo::dingtalksync
