/*
 * Checks that ResolveRuntimeEnv reads ZORVIK_RUNTIME_ENV, trims it and ignores its case, and that
 * anything but "dev" gives "prod".
 */
#include "cmd/runtime_env.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace vantelo::cmd {
namespace {

TEST(ResolveRuntimeEnvTest, OnlyDevInAnyCaseSelectsDev) {
  const std::pair<const char*, const char*> cases[] = {
      {"dev", "dev"},   {" DEV\t", "dev"}, {"Dev", "dev"},   {"development", "prod"},
      {"test", "prod"}, {"prod", "prod"},  {"", "prod"},     {"d ev", "prod"},
  };
  for (const auto& [value, want] : cases) {
    ::setenv("ZORVIK_RUNTIME_ENV", value, 1);
    EXPECT_EQ(ResolveRuntimeEnv(), want) << "'" << value << "'";
  }
  ::unsetenv("ZORVIK_RUNTIME_ENV");
  // An unset variable must act like an empty one.
  EXPECT_EQ(ResolveRuntimeEnv(), "prod");
}

}  // namespace
}  // namespace vantelo::cmd
