#pragma once
// A black-box run whose standard output is a terminal: the program sees a pseudo-terminal on its
// standard output, as it does in a user's shell, while its standard error is captured from a pipe.

#include <chrono>
#include <string>
#include <vector>

#include "support/blackbox.h"

namespace vantelo::testing {

/// Runs the built program with `box`'s environment and HOME as its working folder, standard input
/// the null device, standard output a pseudo-terminal (its output processing off, so what is read
/// is byte for byte what the program wrote) and standard error a pipe. Past `timeout` the program's
/// process group is killed and the result says timed_out.
RunResult RunOnTerminal(const BlackBox& box, const std::vector<std::string>& args,
                        std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace vantelo::testing
