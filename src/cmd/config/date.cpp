/*
 * Registers the `date` group and its `info` leaf, which hands the two flag values and the current
 * time to BuildDateInfoResult and prints the facts it returns.
 */
#include "cmd/commands.h"
#include "cmd/config/date_info.h"
#include "output/output.h"

namespace vantelo::cmd {

void RegisterDateCommands(cli::Command& parent) {
  auto& group = parent.AddCommand("date", "日期语义辅助命令");
  auto& info = group.AddCommand("info", "返回稳定日期元信息");
  info.long_help =
      "返回采集日期、时间戳和当月第几周等稳定日期元信息。\n\n"
      "week_of_month 按日期固定划分：\n"
      "  1-7 日 => 1\n"
      "  8-14 日 => 2\n"
      "  15-21 日 => 3\n"
      "  22-28 日 => 4\n"
      "  29-31 日 => 5";
  info.args = cli::NoArgs();
  info.Flags().String("date", "", "", "参考日期，格式 YYYY-MM-DD，默认当前日期");
  info.Flags().String("tz", "", "", "IANA 时区名称，例如 Asia/Shanghai；默认使用当前本地时区");
  info.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    // DateInfoNow() fetches the clock and the second pair of parentheses reads it, so the time is
    // taken when the command runs, not at registration.
    auto result = BuildDateInfoResult(cmd.GetString("date"), cmd.GetString("tz"), DateInfoNow()());
    if (!result) output::WriteError(cmd.Out(), result.error());
    if (auto e = output::Write(cmd.Out(), cmd.Err(), ToJson(*result))) output::WriteError(cmd.Out(), e);
    return nullptr;
  };
}

}  // namespace vantelo::cmd
