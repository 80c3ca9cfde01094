/*
 * Registers the `login` subcommand, whose run wraps the replaceable runLinkedInLoginCommand in the
 * login handler shared between platforms.
 */
#include "cmd/browser/platform_session.h"
#include "cmd/commands.h"

namespace vantelo::cmd {

void AddLinkedInLoginCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("login", "打开 LinkedIn 登录页面（不阻塞）");
  c.silence_errors = true;
  c.silence_usage = true;
  c.run = PlatformLoginRun(runLinkedInLoginCommand);
}

}  // namespace vantelo::cmd
