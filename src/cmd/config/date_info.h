#pragma once
// Calendar facts about a day for `date info`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::cmd {

/// The `data` of `date info`, members in this order.
struct DateInfoResult {
  std::string date;       // 2024-02-29
  std::string timestamp;  // 2024-02-29T14-07-09
  std::string year;
  std::string month;
  std::string day;
  int64_t week_of_month = 0;
  std::string timezone;   // the --tz name, "UTC", or "Local"
};

base::Ordered ToJson(const DateInfoResult& r);

/// The clock of `date info` (the system clock unless a test replaces it). A default-constructed
/// time point counts as no time and the system clock is read instead.
using DateInfoClock = std::function<std::chrono::system_clock::time_point()>;
DateInfoClock& DateInfoNow();

/// (day - 1) / 7 + 1: days 1-7 give 1, ... 29-31 give 5.
int64_t DateInfoWeekOfMonth(unsigned day);

/// Facts for `date_text` (YYYY-MM-DD exactly, a real day; blank: now) in the zone `zone_text` (an
/// IANA name, "UTC" or "Local"; blank: the machine's zone). Errors: "加载时区失败 \"<tz>\": <cause>"
/// (zone names only: no "." or ".." elements, no leading "/", no backslash) and
/// "invalid --date \"<date>\": <cause>", each with the flag value as typed.
base::Expected<DateInfoResult> BuildDateInfoResult(const std::string& date_text, const std::string& zone_text,
                                                   std::chrono::system_clock::time_point now);

}  // namespace vantelo::cmd
