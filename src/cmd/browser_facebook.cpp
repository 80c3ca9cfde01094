#include "cmd/commands.h"

namespace vantelo::cmd {

// The `browser facebook` group and its two subgroups. Leaves come from their own files.
void AddBrowserFacebookCommands(cli::Command& browser) {
  auto& facebook = browser.AddCommand("facebook", "Facebook 浏览器自动化命令");
  facebook.AddCommand("comments", "Facebook 评论自动化命令");
  facebook.AddCommand("messages", "Facebook 私信自动化命令");
  AddFacebookLoginCommand(facebook);
}

}  // namespace vantelo::cmd
