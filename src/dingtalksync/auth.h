#pragma once
// `dingtalk auth` passthrough: runs `dws auth <action> <args...>` with the terminal's streams and the
// settings file's client credentials in the child's environment (never on its command line).

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace vantelo::dingtalksync {

/// One passthrough run of the tool.
struct CommandRequest {
  std::string settings_path;  // empty: the default settings file
  std::string dws_path;       // empty: "dws" from the search path
  std::string action;         // "login", "logout", "reset", "status", ...
  std::vector<std::string> args;  // passed unchanged
  std::vector<std::string> env;   // NAME=value entries (the whole child environment once prepared)
  bool interactive = false;       // true for login; carried to the runner
  std::istream* stdin_stream = nullptr;
  std::ostream* stdout_stream = nullptr;
  std::ostream* stderr_stream = nullptr;
  /// How ExecuteCommand starts the tool; null: the real process runner.
  std::shared_ptr<const base::ProcessRunner> processes;
};

using CommandRunner = std::function<base::Err(const CommandRequest&)>;

/// Validates the action ("auth action is required"), loads the settings (LoadSettings; its error
/// unchanged), builds the arguments "auth", action, args and the environment (ours merged with
/// `env`, then DWS_CLIENT_ID and DWS_CLIENT_SECRET from the settings) and hands the request to
/// `runner` (ExecuteCommand when null); gives the runner's error unchanged.
base::Err RunAuthCommand(CommandRequest req, const CommandRunner& runner = nullptr);

/// The default runner: starts `dws_path` with `args` and exactly `env`, with the request's streams
/// (the process's own standard streams are handed to the child as they are, so it can prompt),
/// and waits without a time limit. A non-zero exit is "exit status N" carrying N as exit code.
base::Err ExecuteCommand(const CommandRequest& req);

/// A copy of `base` with `overrides` applied: empty entries skipped, entries without "=" appended,
/// others set by name.
std::vector<std::string> mergeEnv(const std::vector<std::string>& base, const std::vector<std::string>& overrides);
/// Replaces the first entry named exactly `key` (the text before its first "="), else appends.
void setEnv(std::vector<std::string>& env, const std::string& key, const std::string& value);
/// Splits at the first "="; `ok` false when there is none.
std::pair<std::string, std::string> splitEnv(const std::string& item, bool* ok);

}  // namespace vantelo::dingtalksync
