/*
 * Adds an account group to the parent, with a save leaf that accepts no positional words.
 */
#include "cmd/commands.h"
#include "cmd/not_implemented.h"

namespace vantelo::cmd {

void RegisterAccountCommands(cli::Command& parent) {
  auto& account = parent.AddCommand("account", "账号管理命令");
  auto& save = account.AddCommand("save", "保存社媒账号");
  save.args = cli::NoArgs();
  save.run = NotImplementedRun();
}

}  // namespace vantelo::cmd
