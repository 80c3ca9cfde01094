/*
 * Adds a `comment` group, also reachable as `comment-reply`, whose `save` leaf runs the shared
 * not-implemented handler.
 */
#include "cmd/commands.h"
#include "cmd/not_implemented.h"

namespace vantelo::cmd {

void RegisterCommentCommands(cli::Command& parent) {
  auto& comment = parent.AddCommand("comment", "评论回复记录管理");
  comment.aliases = {"comment-reply"};
  auto& save = comment.AddCommand("save", "保存评论回复记录");
  save.run = NotImplementedRun();
}

}  // namespace vantelo::cmd
