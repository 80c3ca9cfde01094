#pragma once
// The calendar and the time zones, for every reader and writer of dates: one check of a civil
// date, the day arithmetic of the proleptic Gregorian calendar, and zones from the system's zone
// database (never through TZ in the environment of the process). The clock itself is base/clock.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}
namespace Posix {
class time_zone;
}

namespace vantelo::base {

/// Whether year-month-day names a real day: month 1 to 12, day 1 to the month's last day, with
/// 29 February in leap years only. Every date reader checks its fields here.
bool IsCivilDate(int64_t year, int64_t month, int64_t day);
/// The number of days of a month (1 to 12) of a year, leap years counted.
int DaysInMonth(int year, int month);

/// A day of the calendar.
struct CivilDay {
  int year = 1970;
  int month = 1;
  int day = 1;
};
/// Days since 1970-01-01 of a day; a day past its month's end counts on into the next months.
int64_t DaysFromCivil(int64_t year, int month, int day);
/// The day that lies `days` after 1970-01-01 (before it when negative).
CivilDay CivilFromDays(int64_t days);

/// A wall-clock time: the day and the time of day.
struct CivilTime {
  CivilDay day;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
/// The wall-clock time `wall_seconds` after 1970-01-01 00:00 (before it when negative).
CivilTime CivilFromWall(int64_t wall_seconds);

/// The rules of one time zone: UTC, a fixed offset, or a zone of the system's zone database.
/// Past the last change that a zone's file lists (2037 for zones with daylight saving), the
/// file's closing rule holds, as the C library reads it.
class TimeZone {
 public:
  /// UTC.
  TimeZone() = default;
  static TimeZone UTC() { return TimeZone(); }
  static TimeZone Fixed(int offset_seconds);
  /// A zone of the system's zone database by its name ("Asia/Shanghai"); nothing when there is
  /// none of that name. Only names reach the database: the caller refuses paths.
  static std::optional<TimeZone> Named(std::string_view name);
  /// The machine's zone as it stands now: the one that TZ in the environment names (a zone name,
  /// ":name", a path under the zone folder, or a rule of POSIX form such as "CST-8" or
  /// "EST5EDT,M3.2.0,M11.1.0"; blank or unreadable: UTC), else the system's own setting (UTC
  /// when it has none).
  static TimeZone Local();

  /// Seconds east of UTC in force at this instant.
  int OffsetAt(int64_t unix_seconds) const;
  /// The instant at which the zone's clocks show `wall` (wall-clock seconds counted from
  /// 1970-01-01 00:00): the earlier of two when the clocks show that time twice, and, when a
  /// clock change skips it, the wall time read with the offset in force before the change.
  int64_t FromWall(int64_t wall_seconds) const;

 private:
  const date::time_zone* zone_ = nullptr;
  // The zone file's closing rule, when it has one; alone, a rule of POSIX form.
  std::shared_ptr<const Posix::time_zone> tail_;
  int offset_ = 0;
};

}  // namespace vantelo::base
