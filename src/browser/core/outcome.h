#pragma once
// How a failed tool run ended, as far as a caller deciding on a retry cares.

#include "base/error.h"
#include "browser/core/runner.h"

namespace vantelo::browser::core {

/// The tool ran the action and exited 0; the run counts as failed only because its log held
/// error-looking text. The action itself happened, so it must not be repeated.
inline bool ToolReportedDone(const Result& result, const base::Err& err) {
  return err != nullptr && result.ExitCode == 0 && !result.TimedOut;
}

}  // namespace vantelo::browser::core
