#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterScheduleCommands(cli::Command& parent) {
  auto& c = parent.AddCommand("schedule", "社媒排期管理");
  (void)c;
}

}  // namespace vantelo::cmd
