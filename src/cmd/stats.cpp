/*
 * Registers `stats` as a command without arguments whose run function comes from
 * NotImplementedRun.
 */
#include "cmd/commands.h"
#include "cmd/not_implemented.h"

namespace vantelo::cmd {

void RegisterStatsCommand(cli::Command& parent) {
  auto& stats = parent.AddCommand("stats", "获取每日统计数据");
  stats.args = cli::NoArgs();
  stats.run = NotImplementedRun();
}

}  // namespace vantelo::cmd
