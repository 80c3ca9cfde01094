/*
 * Turns the steps of a long-running command into single lines on its standard error, and decides
 * whether a command gets such a writer at all.
 */
#include "cmd/browser/progress_lines.h"

#include <cstdlib>

#include "base/strings.h"
#include "base/unicode.h"

namespace vantelo::cmd {

namespace {

constexpr size_t kStepRunes = 160;

}  // namespace

void TerminalSteps::Step(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::string shown(base::FirstRunes(line, kStepRunes));
  // Both sizes are bytes, so a shorter copy means something was cut: 161 letters become 160 and
  // the mark.
  if (shown.size() < line.size()) shown += "…";
  err_ << "[进度] " << base::TerminalSafe(shown) << "\n";
  err_.flush();
}

std::unique_ptr<browser::core::Progress> CommandProgress(cli::Command& cmd) {
  if (!cmd.ErrIsTerminal()) return nullptr;
  const char* off = std::getenv(kNoProgressEnv);
  if (off != nullptr && *off != '\0') return nullptr;
  return std::make_unique<TerminalSteps>(cmd.Err());
}

}  // namespace vantelo::cmd
