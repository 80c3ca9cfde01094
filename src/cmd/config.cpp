/*
 * Attaches a `config` group without leaves, flags or a handler.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterConfigCommands(cli::Command& parent) {
  auto& c = parent.AddCommand("config", "本地配置管理");
  (void)c;
}

}  // namespace vantelo::cmd
