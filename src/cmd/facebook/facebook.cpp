#include "cmd/browser/errors.h"
#include "cmd/commands.h"
#include "cmd/facebook/facebook_commands.h"
#include "output/output.h"

namespace vantelo::cmd {

FacebookSessionFunc runFacebookWithSessionCommand = runFacebookWithSession;

base::Err FacebookCommandFailure(cli::Command& cmd, const std::string& text) {
  output::PrintErrorLine(cmd.Err(), text);
  return BrowserExitCodeError(1);
}

// The `browser facebook` group and its two subgroups. Leaves come from their own files.
void AddBrowserFacebookCommands(cli::Command& browser) {
  auto& facebook = browser.AddCommand("facebook", "Facebook 浏览器自动化命令");
  AddFacebookPostCommands(facebook);
  AddFacebookCommentsCommands(facebook.AddCommand("comments", "Facebook 评论自动化命令"));
  AddFacebookMessagesCommands(facebook.AddCommand("messages", "Facebook 私信自动化命令"));
  AddFacebookLoginCommand(facebook);
}

}  // namespace vantelo::cmd
