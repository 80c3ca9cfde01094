#pragma once
// The lines a LinkedIn queue command writes to standard error for the faults of the queue files
// it got past: one "WARNING: <text>" line each, after the result.

#include <ostream>
#include <vector>

#include "base/strings.h"
#include "browser/platform/linkedin/queue/queue_store.h"

namespace vantelo::cmd {

inline void WarnQueueFiles(std::ostream& err,
                           const std::vector<browser::platform::linkedin::QueueFileWarning>& warnings) {
  if (warnings.empty()) return;
  for (const auto& w : warnings) err << "WARNING: " << base::TerminalSafe(w.Text()) << "\n";
  err.flush();
}

}  // namespace vantelo::cmd
