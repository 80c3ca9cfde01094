/*
 * Turns one environment variable into one of two names, with production as the fallback.
 */
#include "cmd/runtime_env.h"

#include <cstdlib>

#include "base/strings.h"

namespace vantelo::cmd {

std::string ResolveRuntimeEnv() {
  const char* v = std::getenv("ZORVIK_RUNTIME_ENV");
  if (v != nullptr && base::EqualFoldAscii(base::TrimSpace(v), "dev")) return "dev";
  return "prod";
}

}  // namespace vantelo::cmd
