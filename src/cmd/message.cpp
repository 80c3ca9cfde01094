/*
 * Builds `message` with an alias and a `save` child whose run function only returns the
 * not-implemented error.
 */
#include "cmd/commands.h"
#include "cmd/not_implemented.h"

namespace vantelo::cmd {

void RegisterMessageCommands(cli::Command& parent) {
  auto& message = parent.AddCommand("message", "私信回复记录管理");
  message.aliases = {"private-message-reply"};
  auto& save = message.AddCommand("save", "保存私信回复记录");
  save.run = NotImplementedRun();
}

}  // namespace vantelo::cmd
