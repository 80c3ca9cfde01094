/*
 * Attaches a `login` subcommand with its help text to the parent.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void AddLinkedInLoginCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("login", "打开 LinkedIn 登录页面（不阻塞）");
  (void)c;
}

}  // namespace vantelo::cmd
