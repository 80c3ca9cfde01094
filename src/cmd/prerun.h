#pragma once
// The root's persistent pre-run hook: installs the process-wide logger and, for commands on
// neither skip list, requires the two API variables.

#include "base/error.h"
#include "cli/cli.h"

namespace vantelo::cmd {

/// True when the command itself or a command above it is named exactly `name` (a command's name
/// is the first word of its use text).
bool HasCommandAncestor(const cli::Command& cmd, const std::string& name);

/// Commands that need no check at all: under "auth", "browser", "date" or "dingtalk"; named
/// "image-gen", "scrape", "search", "schedule", "md2html", "upload-file" or "inquiry"; or directly
/// under "schedule".
bool ShouldSkipGlobalAPIValidation(const cli::Command& cmd);

/// Commands that need no API settings: under "auth", "browser" or "date"; named as above or
/// "comment", "message", "lead", "account", "config", "stats"; or directly under "schedule",
/// "comment", "message", "lead", "account" or "config".
bool ShouldSkipAPIConfig(const cli::Command& cmd);

/// The hook: logger on standard error at debug level when DEBUG is non-empty, else info; then,
/// unless a skip list holds the command, "缺少环境变量 QUISP_API_BASE_URL" when that variable is
/// empty or unset, else "缺少环境变量 QUISP_API_TOKEN" likewise.
base::Err RootPersistentPreRun(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace vantelo::cmd
