#pragma once
// Which set of the maker's default endpoints a run uses.

#include <string>

namespace vantelo::cmd {

/// "dev" when ZORVIK_RUNTIME_ENV, trimmed of white space, is "dev" in any letter case; else
/// "prod" (also when unset). Read at each call.
std::string ResolveRuntimeEnv();

}  // namespace vantelo::cmd
