/*
 * Adds the `image-gen` command with its name and short help.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterImageGenCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("image-gen", "生成社媒配图");
  (void)c;
}

}  // namespace vantelo::cmd
