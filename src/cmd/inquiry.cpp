/*
 * Adds the `inquiry` command with its name and short help.
 */
#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterInquiryCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("inquiry", "记录询盘信息");
  (void)c;
}

}  // namespace vantelo::cmd
