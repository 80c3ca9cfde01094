/*
 * Adds a bare auth group to the parent, without handler or subcommands.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterAuthCommands(cli::Command& parent) {
  auto& c = parent.AddCommand("auth", "PAT 登录与本地令牌管理");
  (void)c;
}

}  // namespace vantelo::cmd
