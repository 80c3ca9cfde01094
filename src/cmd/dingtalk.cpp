/*
 * Adds a "dingtalk" command to the parent, without subcommands or action.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterDingTalkCommands(cli::Command& parent) {
  auto& c = parent.AddCommand("dingtalk", "钉钉工作台与 AITable 相关命令");
  (void)c;
}

}  // namespace vantelo::cmd
