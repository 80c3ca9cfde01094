#include "cmd/browser/errors.h"
#include "cmd/browser/platform_session.h"
#include "cmd/commands.h"

namespace vantelo::cmd {

void AddLinkedInLoginCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("login", "打开 LinkedIn 登录页面（不阻塞）");
  c.silence_errors = true;
  c.silence_usage = true;
  c.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    if (auto err = runLinkedInLoginCommand(base::Context::Background(), cmd.Out(), cmd.Err())) {
      cmd.Err() << "ERROR: " << err->message() << "\n";
      cmd.Err().flush();
      return BrowserExitCodeError(1);
    }
    return nullptr;
  };
}

}  // namespace vantelo::cmd
