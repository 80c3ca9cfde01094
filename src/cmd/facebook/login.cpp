/*
 * Adds the `login` leaf, whose action PlatformLoginRun builds from runFacebookLoginCommand, with
 * error and usage silencing switched on.
 */
#include "cmd/browser/platform_session.h"
#include "cmd/commands.h"

namespace vantelo::cmd {

void AddFacebookLoginCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("login", "打开 Facebook 登录页面（不阻塞）");
  c.silence_errors = true;
  c.silence_usage = true;
  c.run = PlatformLoginRun(runFacebookLoginCommand);
}

}  // namespace vantelo::cmd
