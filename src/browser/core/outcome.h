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

/// The failed run's call log shows the tool pressed the element (its last "performing click
/// action" was not followed by a retry): the click may have landed although the run then timed
/// out waiting for what came after it.
bool ToolPerformedClick(const Result& result);

/// The tool answered that it has no open session of that name: a failed run that our deadline did
/// not cut off, whose output holds the tool's words for it ("The browser 'social-browser' is not
/// open, please run open first"; a tool too old to list tabs answers "Unsupported command:
/// tab-list"), on either stream and in any letter case. Only what the tool printed counts, never
/// the runner's message around it.
bool ToolSessionNotOpen(const Result& result, const base::Err& err);

}  // namespace vantelo::browser::core
