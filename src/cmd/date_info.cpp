/*
 * Computes calendar facts (date, timestamp, week of the month) for a given day or for the current
 * moment in a chosen time zone. BuildDateInfoResult resolves the zone first, so a bad zone is
 * reported before a bad date. It then turns either the midnight of the given day or the supplied
 * time into one wall-clock value, from which the date and time fields are derived. A Zone without
 * a database entry means plain UTC arithmetic, which keeps UTC working when no zone database can
 * be read.
 */
#include "cmd/date_info.h"

#include <cstdio>
#include <cstdlib>

#include "base/strings.h"

#include <date/date.h>
#include <date/tz.h>

namespace vantelo::cmd {

namespace {

using std::chrono::system_clock;

std::string Trim(const std::string& s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Accepts zone names only: they must never reach the file system as a path of their own.
bool IsZoneName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  // The bound includes s.size() so that a trailing slash yields one last empty element: "Europe/"
  // is rejected, while "Europe/Berlin" passes as two elements.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string element = name.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

// Null is a usable answer here, since a Zone with a null tz is computed as UTC.
const date::time_zone* UTCZone() {
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The machine's zone: TZ when set (empty means UTC; a zone name, or a path into the zone
// database), else the system's setting; UTC when it cannot be told.
const date::time_zone* LocalZone() {
  if (const char* tz = std::getenv("TZ")) {
    std::string name = tz;
    // TZ may carry a leading colon, which is not part of the zone name.
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    if (name.empty()) return UTCZone();
    for (const char* dir : {"/usr/share/zoneinfo/", "/usr/lib/zoneinfo/", "/usr/share/lib/zoneinfo/"}) {
      // Reduces a path to the name the database knows: "/usr/share/zoneinfo/Asia/Tokyo" becomes
      // "Asia/Tokyo". Other absolute paths stay whole, fail the lookup and end as UTC.
      if (name.rfind(dir, 0) == 0) name.erase(0, std::string(dir).size());
    }
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
      return UTCZone();
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return UTCZone();
  }
}

struct Zone {
  const date::time_zone* tz = nullptr;  // null: UTC arithmetic
  std::string name;
};

// Blank text and "Local" both mean the machine's zone, and the result reports it as "Local"
// instead of its real name. "UTC" skips the database altogether. Errors quote the text as typed,
// blanks included.
base::Expected<Zone> LoadZone(const std::string& typed) {
  const std::string name = Trim(typed);
  if (name.empty()) return Zone{LocalZone(), "Local"};
  if (name == "Local") return Zone{LocalZone(), "Local"};
  if (name == "UTC") return Zone{nullptr, "UTC"};
  auto fail = [&](const std::string& cause) -> base::Err {
    return base::Wrap("加载时区失败 " + base::QuoteGo(typed), base::NewError(cause));
  };
  if (!IsZoneName(name)) return fail("time: invalid location name");
  try {
    return Zone{date::locate_zone(name), name};
  } catch (const std::exception&) {
    return fail("unknown time zone " + name);
  }
}

// The caller must make sure that from + n stays within the text; ParseDay does so by testing the
// length first.
bool AllDigits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

base::Expected<date::year_month_day> ParseDay(const std::string& text) {
  const std::string quoted = base::QuoteGo(text);
  if (text.size() != 10 || !AllDigits(text, 0, 4) || text[4] != '-' || !AllDigits(text, 5, 2) || text[7] != '-' ||
      !AllDigits(text, 8, 2)) {
    return base::NewError("parsing time " + quoted + " as \"2006-01-02\": want four-digit year, two-digit month and day");
  }
  // The digit checks above guarantee that these conversions cannot throw.
  const int y = std::stoi(text.substr(0, 4));
  const unsigned m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
  const unsigned d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
  if (m < 1 || m > 12) return base::NewError("parsing time " + quoted + ": month out of range");
  const date::year_month_day ymd{date::year{y}, date::month{m}, date::day{d}};
  // Catches days the month does not have, leap years included: 2023-02-29 fails and 2024-02-29
  // passes.
  if (!ymd.ok()) return base::NewError("parsing time " + quoted + ": day out of range");
  return ymd;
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
  o["date"] = r.date;
  o["timestamp"] = r.timestamp;
  o["year"] = r.year;
  o["month"] = r.month;
  o["day"] = r.day;
  o["week_of_month"] = r.week_of_month;
  o["timezone"] = r.timezone;
  return o;
}

// Returns a reference to the one shared clock, so assigning to it replaces the time source for
// later callers. Access is not synchronized.
DateInfoClock& DateInfoNow() {
  static DateInfoClock clock = [] { return system_clock::now(); };
  return clock;
}

// Weeks are blocks of seven days counted from the 1st, whatever the weekday: days 1 to 7 give 1,
// day 8 gives 2, day 31 gives 5. The day must be at least 1, because 0 would wrap around in
// unsigned arithmetic.
int64_t DateInfoWeekOfMonth(unsigned day) { return static_cast<int64_t>((day - 1) / 7 + 1); }

base::Expected<DateInfoResult> BuildDateInfoResult(const std::string& date_text, const std::string& zone_text,
                                                   system_clock::time_point now) {
  // A default-constructed time point stands for "not given" and is replaced by the system clock.
  if (now == system_clock::time_point{}) now = system_clock::now();
  auto zone = LoadZone(zone_text);
  if (!zone) return zone.error();

  // The reference time as a wall-clock time in the zone.
  date::local_seconds local;
  const std::string day_text = Trim(date_text);
  if (!day_text.empty()) {
    auto ymd = ParseDay(day_text);
    if (!ymd) return base::Wrap("invalid --date " + base::QuoteGo(date_text), ymd.error());
    const date::local_days midnight{*ymd};
    if (zone->tz) {
      // A midnight skipped by a clock change becomes the first instant after it.
      const auto info = zone->tz->get_info(midnight);
      // Otherwise the zone's offset is subtracted: midnight of 2024-05-01 at +08:00 is 2024-04-30
      // 16:00 UTC. When midnight occurs twice, the first offset picks the earlier one.
      const auto instant = info.result == date::local_info::nonexistent
                               ? info.first.end
                               : date::sys_seconds{midnight.time_since_epoch()} - info.first.offset;
      // Converting back matters for a skipped midnight: if clocks jump from 00:00 to 01:00, the
      // local time becomes 01:00 of the same day.
      local = zone->tz->to_local(instant);
    } else {
      local = midnight;
    }
  } else {
    const auto secs = date::floor<std::chrono::seconds>(now);
    local = zone->tz ? zone->tz->to_local(secs) : date::local_seconds{secs.time_since_epoch()};
  }

  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -3600 seconds
  // falls on day -1 at 23:00.
  const auto days = date::floor<date::days>(local);
  const date::year_month_day ymd{days};
  const date::hh_mm_ss<std::chrono::seconds> tod{local - days};
  DateInfoResult r;
  r.year = Four(static_cast<int>(ymd.year()));
  r.month = Two(static_cast<unsigned>(ymd.month()));
  r.day = Two(static_cast<unsigned>(ymd.day()));
  r.date = r.year + "-" + r.month + "-" + r.day;
  // Hyphens also separate the time parts, as in 2024-05-01T00-00-00.
  r.timestamp = r.date + "T" + Two(static_cast<unsigned>(tod.hours().count())) + "-" +
                Two(static_cast<unsigned>(tod.minutes().count())) + "-" +
                Two(static_cast<unsigned>(tod.seconds().count()));
  r.week_of_month = DateInfoWeekOfMonth(static_cast<unsigned>(ymd.day()));
  r.timezone = zone->name;
  return r;
}

}  // namespace vantelo::cmd
