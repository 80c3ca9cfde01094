/*
 * Adds the `search` subcommand with its name and description only, setting no arguments or run
 * function.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterSearchCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("search", "搜索网页内容");
  (void)c;
}

}  // namespace vantelo::cmd
