#pragma once
// The steps of a platform command on a terminal: when a person watches its standard error, a
// command that drives pages for a long time (scan, consume, act, post) says in one line as each
// step starts what it is doing. Into a pipe or a file nothing of this is written, so a script or
// an agent reads the same streams as without it.

#include <memory>
#include <ostream>
#include <string>

#include "browser/core/progress.h"
#include "cli/cli.h"

namespace vantelo::cmd {

/// Set to anything but the empty text, it keeps the steps off a terminal too.
inline constexpr const char* kNoProgressEnv = "VANTELO_NO_PROGRESS";

/// Steps as lines on a terminal: "[进度] <step>" and a line feed, flushed at once. A line break in
/// the step is shown as a blank, its terminal controls escaped (base::TerminalSafe), and a step
/// longer than 160 characters is cut there, with "…".
class TerminalSteps final : public browser::core::Progress {
 public:
  explicit TerminalSteps(std::ostream& err) : err_(err) {}
  void Step(const std::string& text) override;

 private:
  std::ostream& err_;
};

/// The sink of `cmd`'s steps: TerminalSteps on its standard error when that is a terminal
/// (cli::IO::err_is_terminal) and kNoProgressEnv is unset or empty; null otherwise (no steps).
std::unique_ptr<browser::core::Progress> CommandProgress(cli::Command& cmd);

}  // namespace vantelo::cmd
