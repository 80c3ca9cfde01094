#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterLeadCommands(cli::Command& parent) {
  auto& c = parent.AddCommand("lead", "线索管理命令");
  (void)c;
}

}  // namespace vantelo::cmd
