#pragma once
// This folder: the `schedule` group over the content center with its store hook, date and field
// forms, and beside it the local schedule group over the SQLite file (local_schedule.*).
//
// The leaves of the `schedule` group, each in its own file; schedule.cpp attaches them.

#include "cli/cli.h"

namespace vantelo::cmd {

void AddScheduleQueryCommand(cli::Command& schedule);   // query.cpp
void AddScheduleUpdateCommand(cli::Command& schedule);  // update.cpp
void AddScheduleImportCommand(cli::Command& schedule);  // import.cpp
void AddScheduleStatsCommand(cli::Command& schedule);   // stats.cpp

}  // namespace vantelo::cmd

// Pieces of the leaves, open to tests.

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "storage/model.h"
#include "storage/pallora/pallora.h"
#include "storage/storage.h"

namespace vantelo::cmd {

// import.cpp
/// The "*.json" file directly in `dir` with the latest modification time (ties: the first name
/// in ascending order; entries that cannot be looked at are skipped); "no matrix files found".
base::Expected<std::string> FindLatestMatrixFile(const std::string& dir);

// update.cpp
/// true / false after trimming and lower-casing; anything else "invalid bool".
base::Expected<bool> ParseBoolString(const std::string& text);
struct AIReviewFlags {
  std::optional<bool> is_overall_passed;
  std::optional<std::vector<storage::pallora::AIReviewInspectionItem>> inspection_items;
};
/// The verdict and the inspection items of the AI-review flags; an absent one is not sent.
base::Expected<AIReviewFlags> ParseAIReviewResultFlags(const std::string& passed, const std::string& items);
/// Whether the patch holds a non-blank content, image link, post link, status or error message.
bool HasScheduleUpdatePatch(const storage::ContentMatrix* patch);
/// An image value naming an existing local path is uploaded through the gateway (the two
/// progress lines go to `out`) and replaced by the returned address; any other value is kept.
base::Expected<std::string> ResolveImageValue(std::ostream& out, const std::string& value);

// stats.cpp
extern std::function<storage::Time()> dtScheduleNow;
/// The report's writer; null: the command's standard output.
extern std::ostream* stdOutWriter;

struct ScheduleStatsSummary {
  int64_t total = 0;
  std::map<std::string, int64_t> by_platform;
  std::map<std::string, int64_t> by_status;
  std::map<std::string, std::map<std::string, int64_t>> by_platform_status;
  std::vector<storage::ContentMatrix> items;
};

struct TodayScheduleView {
  int64_t planned_total = 0;
  int64_t published_total = 0;
  int64_t pending_total = 0;
  int64_t rejected_total = 0;
  std::vector<storage::ContentMatrix> pending_items;
};

/// The first instant and the last nanosecond of the time's month (day) in its zone; a zero time
/// is now.
std::pair<storage::Time, storage::Time> CurrentMonthRange(storage::Time now);
std::pair<storage::Time, storage::Time> CurrentDayRange(storage::Time now);
bool IsScheduledWithin(const std::optional<storage::Time>& t, const storage::Time& start, const storage::Time& end);
base::Expected<ScheduleStatsSummary> CollectScheduleStats(const base::Context& ctx, storage::Storage& store,
                                                          const storage::Time& start, const storage::Time& end);
TodayScheduleView BuildTodayScheduleView(const std::vector<storage::ContentMatrix>& items, const storage::Time& now);
/// Known statuses in their display order, then the others in ascending byte order.
std::vector<std::string> OrderedScheduleStatuses(const std::map<std::string, int64_t>& counts);
/// By planned time (none: last), then platform, status, title and id.
std::vector<storage::ContentMatrix> OrderedScheduleItems(const std::vector<storage::ContentMatrix>& items);
/// "09:05" in the time's own offset; "--:--" when absent.
std::string FormatScheduleClock(const std::optional<storage::Time>& t);
/// Writes the report; the first write failure is returned (what was written stays).
base::Err PrintScheduleStats(std::ostream& out, const ScheduleStatsSummary* summary, const storage::Time& now,
                             const storage::Time& month_start);

}  // namespace vantelo::cmd
