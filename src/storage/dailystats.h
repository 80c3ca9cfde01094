#pragma once
// The daily operations report's classification, shared by the content-center and the DingTalk
// store: the report windows of a day, the status and platform vocabulary, and one pass over the
// day's posts.

#include <string>
#include <vector>

#include "storage/model.h"
#include "storage/timepoint.h"

namespace vantelo::storage {

/// The report day [day_start, day_end) and the backlog window [day_end, backlog_end), exact
/// 24-hour spans from the day's midnight in the report time's zone (so on a daylight-saving day
/// they do not follow the calendar day).
struct StatsWindows {
  Time day_start;
  Time day_end;
  Time backlog_start;
  Time backlog_end;
};

/// The windows of the report time's day (a zero time means Now()).
StatsWindows ResolveStatsWindows(const Time& report_time);
/// Not the zero time, at or after start and before end.
bool WithinWindow(const Time& t, const Time& start, const Time& end);
/// Trimmed and lower-cased.
std::string NormalizedStatus(const std::string& status);
/// "linkedin", "facebook", "youtube", "reddit" or empty.
std::string NormalizePlatformKey(const std::string& platform);
/// "LinkedIn", "Facebook", "YouTube", "Reddit"; the trimmed text for no key.
std::string PlatformLabel(const std::string& key, const std::string& platform);
/// "2006-01-02 15:04" in `zone`; empty for the zero time.
std::string FormatStatsTime(const Time& t, const Zone& zone);
/// The first text that is not blank, trimmed; empty when all are blank.
std::string Coalesce(const std::vector<std::string>& texts);

enum class StatusClass { kOther, kPublished, kFailed, kSkipped, kPendingReview, kScheduled, kReplied };
StatusClass ClassifyStatus(const std::string& status);

/// Counts the posts into the report: the posts block, the failures and the backlog.
void ClassifyPosts(const std::vector<ContentMatrix>& posts, const StatsWindows& w, DailyStats& stats);

}  // namespace vantelo::storage
