#pragma once
// What a consume of either queue says on standard error about the tasks it filed failed: the
// result it prints lists only the tasks it hands out, so each task it ended instead (its comment
// or conversation not found on the page, its address not on LinkedIn) gets a line that names it.

#include <ostream>
#include <string>
#include <vector>

#include "browser/platform/linkedin/queue/queue_terminal_task.h"

namespace vantelo::cmd {

/// One line per task, in order, then a flush: "WARNING: <kind>任务 <task_id> 已记为失败: <reason>",
/// `kind` being "评论" or "私信". Nothing for none.
void WarnFiledFailed(std::ostream& err, const std::string& kind,
                     const std::vector<browser::platform::linkedin::QueueTerminalTask>& tasks);

}  // namespace vantelo::cmd
