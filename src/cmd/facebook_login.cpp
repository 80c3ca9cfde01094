/*
 * Registers the `login` leaf and its short help under the parent.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void AddFacebookLoginCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("login", "打开 Facebook 登录页面（不阻塞）");
  (void)c;
}

}  // namespace vantelo::cmd
