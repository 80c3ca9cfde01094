/*
 * Registers a schedule group whose four subcommands share one not-implemented run function, so
 * they exist in the command tree but have no behaviour of their own here.
 */
#include "cmd/commands.h"
#include "cmd/not_implemented.h"

namespace vantelo::cmd {

void RegisterScheduleCommands(cli::Command& parent) {
  auto& schedule = parent.AddCommand("schedule", "社媒排期管理");
  for (const auto& [use, short_help] : {std::pair{"query", "查询排期"}, std::pair{"update", "更新排期记录"},
                                        std::pair{"import", "从 JSON 文件批量导入排期"},
                                        std::pair{"stats", "统计排期数据"}}) {
    auto& leaf = schedule.AddCommand(use, short_help);
    leaf.run = NotImplementedRun();
  }
}

}  // namespace vantelo::cmd
