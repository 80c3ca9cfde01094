/*
 * Builds the `schedule` group under the given parent, then hands the new group to the four leaf
 * functions, each of which attaches its own subcommand.
 */
#include "cmd/commands.h"
#include "cmd/schedule/schedule_commands.h"

namespace vantelo::cmd {

void RegisterScheduleCommands(cli::Command& parent) {
  auto& schedule = parent.AddCommand("schedule", "社媒排期管理");
  schedule.long_help = "通过Pallora管理社媒内容发布排期。\n\n配置文件:\n  ~/.zorvik-agent/social-media/settings.json";
  AddScheduleQueryCommand(schedule);
  AddScheduleUpdateCommand(schedule);
  AddScheduleImportCommand(schedule);
  AddScheduleStatsCommand(schedule);
}

}  // namespace vantelo::cmd
