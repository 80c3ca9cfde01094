#pragma once
// How a queue task ended: the record every finalize gives back and the act and consume results
// carry. The comment and message queues use the same fields.

#include <string>

#include "base/json.h"

namespace vantelo::browser::platform::linkedin {

struct QueueTerminalTask {
  std::string task_id;
  std::string status;
  std::string result;      // success only
  std::string reason;      // failure only
  std::string handled_at;  // success only
  std::string failed_at;   // failure only

  bool empty() const { return task_id.empty() && status.empty(); }
};

using CommentTerminalTask = QueueTerminalTask;
using MessageTerminalTask = QueueTerminalTask;

/// "task_id", "status", then "result", "reason", "handled_at", "failed_at" when not empty.
base::Ordered ToJson(const QueueTerminalTask& task);

}  // namespace vantelo::browser::platform::linkedin
