/*
 * Writes a warning line for each task filed as failed, passing its id and reason through
 * TerminalSafe because they end up on a terminal.
 */
#include "cmd/linkedin/consume_warnings.h"

#include "base/strings.h"

namespace vantelo::cmd {

void WarnFiledFailed(std::ostream& err, const std::string& kind,
                     const std::vector<browser::platform::linkedin::QueueTerminalTask>& tasks) {
  if (tasks.empty()) return;
  for (const auto& task : tasks) {
    err << "WARNING: " << kind << "任务 " << base::TerminalSafe(task.task_id) << " 已记为失败: "
        << base::TerminalSafe(task.reason) << "\n";
  }
  err.flush();
}

}  // namespace vantelo::cmd
