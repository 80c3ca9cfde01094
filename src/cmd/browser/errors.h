#pragma once
// Error conventions of the commands that drive the browser.

#include <string>

#include "base/error.h"
#include "cli/cli.h"

namespace vantelo::cmd {

/// Tag of the exit-code error the browser commands return after printing their own message.
inline constexpr const char* kBrowserExitCodeTag = "browser_exit_code";

/// An error with empty text that asks the program to exit with `code` (1 when `code` is 0 or
/// below) and prints nothing more.
inline base::Err BrowserExitCodeError(int code) {
  return std::make_shared<const base::Error>("", std::vector<base::Err>{}, code > 0 ? code : 1,
                                             kBrowserExitCodeTag);
}

/// A subcommand of `group` that prints its own errors: no "Error: ..." line and no usage text
/// from the parser.
inline cli::Command& AddSilentCommand(cli::Command& group, const std::string& use, const std::string& short_help) {
  auto& leaf = group.AddCommand(use, short_help);
  leaf.silence_errors = true;
  leaf.silence_usage = true;
  return leaf;
}

}  // namespace vantelo::cmd
