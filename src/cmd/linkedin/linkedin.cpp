#include "cmd/commands.h"

namespace vantelo::cmd {

// The `browser linkedin` group and its two queue groups. Leaves come from their own files; they
// are added in the order post, comments, messages, login, and scan, consume, act, compact, stats
// under each queue group. The queue groups silence the parser's error and usage texts (their
// leaves report their own failures); the `linkedin` group itself silences neither.
void AddBrowserLinkedInCommands(cli::Command& browser) {
  auto& linkedin = browser.AddCommand("linkedin", "LinkedIn 浏览器自动化命令");
  AddLinkedInPostCommand(linkedin);
  auto& comments = linkedin.AddCommand("comments", "LinkedIn 评论自动化命令");
  comments.silence_errors = true;
  comments.silence_usage = true;
  auto& messages = linkedin.AddCommand("messages", "LinkedIn 私信自动化命令");
  messages.silence_errors = true;
  messages.silence_usage = true;
  comments.PersistentFlags().String("state-root", "", "", "评论状态目录（可选）");
  messages.PersistentFlags().String("state-root", "", "", "私信状态目录（可选）");
  AddLinkedInCommentsCommands(comments);
  AddLinkedInQueueMaintenanceCommands(comments, messages);
  AddLinkedInMessageCommands(messages);
  AddLinkedInLoginCommand(linkedin);
}

}  // namespace vantelo::cmd
