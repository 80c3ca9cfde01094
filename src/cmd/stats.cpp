#include "cmd/commands.h"

namespace vantelo::cmd {

void RegisterStatsCommand(cli::Command& parent) {
  auto& c = parent.AddCommand("stats", "获取每日统计数据");
  (void)c;
}

}  // namespace vantelo::cmd
