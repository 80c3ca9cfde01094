#pragma once
// A black-box run with a terminal on one stream: the program sees a pseudo-terminal on its standard
// output (or on its standard error), as it does in a user's shell, while the other stream is
// captured from a pipe.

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

/// The same with the roles swapped: standard error the pseudo-terminal (what a person watching the
/// command sees), standard output a pipe (what a script reads).
RunResult RunWithTerminalStderr(const BlackBox& box, const std::vector<std::string>& args,
                                std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace vantelo::testing
