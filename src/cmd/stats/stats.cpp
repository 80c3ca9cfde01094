// `stats`: the daily operations report of one day, as the result envelope.

#include "base/context.h"
#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/schedule/fields.h"
#include "cmd/schedule/storage.h"
#include "cmd/stats/stats_report.h"
#include "output/output.h"

namespace vantelo::cmd {

// The run function below reads both globals when the command runs, not when it is registered, so a
// replacement assigned after registration still takes effect.
std::function<storage::Time()> statsNow = [] { return storage::Now(); };
std::function<base::Expected<std::shared_ptr<storage::Storage>>(const std::string&, const std::string&)>
    newStatsStorage = [](const std::string&, const std::string&) { return NewPalloraStatsStorage(); };

base::Expected<storage::Time> ResolveStatsReportTime(const std::string& date_text, storage::Time now) {
  // Must come first: both the blank-date result and the zone used for parsing are taken from
  // `now`.
  if (now.IsZero()) now = storage::Now();
  // A date of spaces alone counts as blank. The error below still quotes the text as it was typed,
  // before trimming.
  const std::string trimmed = base::TrimSpaceCopy(date_text);
  if (trimmed.empty()) return now;
  auto day = ParseDateIn(trimmed, now.zone());
  if (!day) return base::Wrap("invalid --date " + base::QuoteGo(date_text), day.error());
  return *day;
}

void RegisterStatsCommand(cli::Command& parent) {
  auto& stats = parent.AddCommand("stats", "获取每日统计数据");
  stats.long_help = "通过 Storage 接口读取每日统计数据。\n\n默认统计本地时区当天的数据窗口；可通过 --date 指定统计日期。";
  stats.args = cli::NoArgs();
  stats.Flags().String("settings", "", "", "社媒运行时配置文件路径，默认 ~/.zorvik-agent/social-media/settings.json");
  stats.Flags().String("dws-path", "", "", "dws 可执行文件路径，默认使用 PATH 中的 dws");
  stats.Flags().String("date", "", "", "统计日期，格式 YYYY-MM-DD，默认当天");
  stats.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    // The date is resolved before the store is made, so a malformed --date fails without opening
    // any storage. Each later step likewise returns its own error, and nothing is written to the
    // output until the report is complete.
    auto when = ResolveStatsReportTime(cmd.GetString("date"), statsNow());
    if (!when) return when.error();
    auto store = newStatsStorage(cmd.GetString("settings"), cmd.GetString("dws-path"));
    if (!store) return store.error();
    auto report = (*store)->GetDailyStats(base::Context::Background(), *when);
    if (!report) return report.error();
    return output::Write(cmd.Out(), cmd.Err(), storage::ToJson(*report));
  };
}

}  // namespace vantelo::cmd
