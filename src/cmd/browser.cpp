/*
 * Creates the browser group and attaches the LinkedIn and Facebook commands to it.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterBrowserCommands(cli::Command& root) {
  auto& browser = root.AddCommand("browser", "浏览器自动化命令");
  AddBrowserLinkedInCommands(browser);
  AddBrowserFacebookCommands(browser);
}

}  // namespace vantelo::cmd
