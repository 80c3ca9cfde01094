/*
 * Works out calendar facts for a day in a time zone. BuildDateInfoResult loads the zone, turns
 * either the given day or the clock's time into wall-clock seconds there, and formats the date
 * fields from that one value, so they agree with each other. Wall-clock and absolute times have
 * separate types, and ToLocal and FromLocal are the crossings between them. The clock is a shared
 * function object that callers can replace through DateInfoNow.
 */
#include "cmd/config/date_info.h"

#include <cstdio>
#include <string_view>

#include "base/clock.h"
#include "base/strings.h"
#include "base/time.h"

#include <date/date.h>

namespace vantelo::cmd {

namespace {

using std::chrono::system_clock;

// Accepts zone names only: they must never reach the file system as a path of their own.
bool IsZoneName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  // `<=` gives a trailing slash one more round: for "Asia/" the second start is 5, equal to the
  // size, and the empty element there is refused. "Asia/Shanghai" ends after two elements with
  // start at 14.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string element = name.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

// The zone of a conversion, with the name it is shown under.
struct Zone {
  base::TimeZone rules;  // UTC for "UTC"; for "Local" read again at each conversion
  bool local = false;    // the process's own TZ, else the system's setting
  std::string name;
};

// For the local zone the `rules` member is a placeholder, so conversions must go through here
// rather than read it.
base::TimeZone RulesOf(const Zone& z) { return z.local ? base::TimeZone::Local() : z.rules; }

date::local_seconds ToLocal(const Zone& z, date::sys_seconds instant) {
  const int64_t t = instant.time_since_epoch().count();
  // The offset is in seconds ahead of UTC: at +8 hours 28800 is added, and 00:00 UTC reads as
  // 08:00.
  return date::local_seconds{std::chrono::seconds{t + RulesOf(z).OffsetAt(t)}};
}

// The instant at which the zone's wall clock shows `local`: the earlier one when the time comes
// twice, the first instant after the change when a clock change skips it.
date::sys_seconds FromLocal(const Zone& z, date::local_seconds local) {
  return date::sys_seconds{std::chrono::seconds{RulesOf(z).FromWall(local.time_since_epoch().count())}};
}

base::Expected<Zone> LoadZone(const std::string& typed) {
  const std::string name = base::TrimAsciiSpaceCopy(typed);
  // Both special names are matched case-sensitively before the name check; "utc" goes on to the
  // lookup.
  if (name.empty() || name == "Local") return Zone{base::TimeZone::UTC(), true, "Local"};
  if (name == "UTC") return Zone{base::TimeZone::UTC(), false, "UTC"};
  auto fail = [&](const std::string& cause) -> base::Err {
    return base::Wrap("加载时区失败 " + base::QuoteGo(typed), base::NewError(cause));
  };
  if (!IsZoneName(name)) return fail("time: invalid location name");
  auto rules = base::TimeZone::Named(name);
  if (!rules) return fail("unknown time zone " + name);
  return Zone{*rules, false, name};
}

// The caller makes sure that from + n stays within the string; nothing here checks it.
bool AllDigits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

base::Expected<date::year_month_day> ParseDay(const std::string& text) {
  const std::string quoted = base::QuoteGo(text);
  // The length test comes first, so the fixed positions after it exist. It also rules out
  // "2024-2-9".
  if (text.size() != 10 || !AllDigits(text, 0, 4) || text[4] != '-' || !AllDigits(text, 5, 2) || text[7] != '-' ||
      !AllDigits(text, 8, 2)) {
    return base::NewError("parsing time " + quoted + " as \"2006-01-02\": want four-digit year, two-digit month and day");
  }
  // The digits were checked above, so stoi has no sign, space or overflow to meet.
  const int y = std::stoi(text.substr(0, 4));
  const unsigned m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
  const unsigned d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
  if (m < 1 || m > 12) return base::NewError("parsing time " + quoted + ": month out of range");
  if (!base::IsCivilDate(y, m, d)) return base::NewError("parsing time " + quoted + ": day out of range");
  return date::year_month_day{date::year{y}, date::month{m}, date::day{d}};
}

std::string Two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

std::string Four(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", v);
  return buf;
}

}  // namespace

base::Ordered ToJson(const DateInfoResult& r) {
  base::Ordered o = base::Ordered::object();
  // Year, month and day go out as strings, which keeps their leading zeros; the week is a number.
  o["date"] = r.date;
  o["timestamp"] = r.timestamp;
  o["year"] = r.year;
  o["month"] = r.month;
  o["day"] = r.day;
  o["week_of_month"] = r.week_of_month;
  o["timezone"] = r.timezone;
  return o;
}

DateInfoClock& DateInfoNow() {
  static DateInfoClock clock = base::SystemClock().now;
  return clock;
}

// `day` must be at least 1: the subtraction is unsigned and 0 would wrap round.
int64_t DateInfoWeekOfMonth(unsigned day) { return static_cast<int64_t>((day - 1) / 7 + 1); }

base::Expected<DateInfoResult> BuildDateInfoResult(const std::string& date_text, const std::string& zone_text,
                                                   system_clock::time_point now) {
  if (now == system_clock::time_point{}) now = base::SystemClock().now();
  auto zone = LoadZone(zone_text);
  if (!zone) return zone.error();

  // The reference time as a wall-clock time in the zone.
  date::local_seconds local;
  const std::string day_text = base::TrimAsciiSpaceCopy(date_text);
  if (!day_text.empty()) {
    auto ymd = ParseDay(day_text);
    if (!ymd) return base::Wrap("invalid --date " + base::QuoteGo(date_text), ymd.error());
    const date::local_days midnight{*ymd};
    // The round trip through an instant matters where a clock change skips midnight: the result
    // then shows the first time that exists, such as 01:00, instead of 00:00.
    local = ToLocal(*zone, FromLocal(*zone, date::local_seconds{midnight}));
  } else {
    // Floor, unlike a cast, also rounds down for times before 1970.
    local = ToLocal(*zone, date::floor<std::chrono::seconds>(now));
  }

  const auto days = date::floor<date::days>(local);
  const date::year_month_day ymd{days};
  const date::hh_mm_ss<std::chrono::seconds> tod{local - days};
  DateInfoResult r;
  r.year = Four(static_cast<int>(ymd.year()));
  r.month = Two(static_cast<unsigned>(ymd.month()));
  r.day = Two(static_cast<unsigned>(ymd.day()));
  r.date = r.year + "-" + r.month + "-" + r.day;
  r.timestamp = r.date + "T" + Two(static_cast<unsigned>(tod.hours().count())) + "-" +
                Two(static_cast<unsigned>(tod.minutes().count())) + "-" +
                Two(static_cast<unsigned>(tod.seconds().count()));
  r.week_of_month = DateInfoWeekOfMonth(static_cast<unsigned>(ymd.day()));
  r.timezone = zone->name;
  return r;
}

}  // namespace vantelo::cmd
