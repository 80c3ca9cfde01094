#include "cmd/commands.h"

namespace vantelo::cmd {

// The `browser linkedin` group and its two queue groups. Leaves come from their own files.
void AddBrowserLinkedInCommands(cli::Command& browser) {
  auto& linkedin = browser.AddCommand("linkedin", "LinkedIn 浏览器自动化命令");
  auto& comments = linkedin.AddCommand("comments", "LinkedIn 评论自动化命令");
  auto& messages = linkedin.AddCommand("messages", "LinkedIn 私信自动化命令");
  AddLinkedInQueueMaintenanceCommands(comments, messages);
  AddLinkedInMessageCommands(messages);
  AddLinkedInLoginCommand(linkedin);
}

}  // namespace vantelo::cmd
