/*
 * Adds a "date" command to the parent, without subcommands or action.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterDateCommands(cli::Command& parent) {
  auto& c = parent.AddCommand("date", "日期语义辅助命令");
  (void)c;
}

}  // namespace vantelo::cmd
