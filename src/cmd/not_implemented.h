#pragma once
// The honest answer of a command whose work has not been built yet.

#include "base/error.h"
#include "cli/cli.h"

namespace vantelo::cmd {

/// "<command path>: not implemented yet".
base::Err NotImplementedYet(const cli::Command& cmd);

/// A run function that gives NotImplementedYet.
cli::RunFunc NotImplementedRun();

}  // namespace vantelo::cmd
