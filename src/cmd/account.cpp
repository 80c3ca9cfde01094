#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterAccountCommands(cli::Command& parent) {
  auto& c = parent.AddCommand("account", "账号管理命令");
  (void)c;
}

}  // namespace vantelo::cmd
