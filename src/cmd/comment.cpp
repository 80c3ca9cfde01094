#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterCommentCommands(cli::Command& parent) {
  auto& c = parent.AddCommand("comment", "评论回复记录管理");
  (void)c;
}

}  // namespace vantelo::cmd
