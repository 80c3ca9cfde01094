/*
 * Builds the error for an unbuilt command from its path, directly or wrapped as a run function.
 */
#include "cmd/not_implemented.h"

namespace vantelo::cmd {

base::Err NotImplementedYet(const cli::Command& cmd) {
  return base::NewError(cmd.CommandPath() + ": not implemented yet");
}

cli::RunFunc NotImplementedRun() {
  return [](cli::Command& cmd, const std::vector<std::string>&) { return NotImplementedYet(cmd); };
}

}  // namespace vantelo::cmd
