#pragma once
// Replaceable pieces of the `stats` command: its clock and its store.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "storage/storage.h"
#include "storage/timepoint.h"

namespace vantelo::cmd {

extern std::function<storage::Time()> statsNow;
/// Takes the --settings and --dws-path values; the default ignores both.
extern std::function<base::Expected<std::shared_ptr<storage::Storage>>(const std::string& settings_path,
                                                                       const std::string& dws_path)>
    newStatsStorage;

/// The current time for a blank --date, else that day's midnight (YYYY-MM-DD) in the current
/// time's zone; "invalid --date \"<text>\": <cause>". A zero `now` is the real current time.
base::Expected<storage::Time> ResolveStatsReportTime(const std::string& date_text, storage::Time now);

}  // namespace vantelo::cmd
