#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterMessageCommands(cli::Command& parent) {
  auto& c = parent.AddCommand("message", "私信回复记录管理");
  (void)c;
}

}  // namespace vantelo::cmd
