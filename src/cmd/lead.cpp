/*
 * Builds the `lead` group, whose `save` command takes no arguments and runs the shared
 * not-implemented handler.
 */
#include "cmd/commands.h"
#include "cmd/not_implemented.h"

namespace vantelo::cmd {

void RegisterLeadCommands(cli::Command& parent) {
  auto& lead = parent.AddCommand("lead", "线索管理命令");
  auto& save = lead.AddCommand("save", "保存线索");
  save.args = cli::NoArgs();
  save.run = NotImplementedRun();
}

}  // namespace vantelo::cmd
