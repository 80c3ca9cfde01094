#pragma once
// A point in time that carries the zone it is shown in: a fixed offset (UTC is offset 0) or the
// machine's local zone (TZ, else the system setting, daylight saving included). Records keep the
// zone a time came with, so a planned post written "+08:00" is written back "+08:00".

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::storage {

class Zone {
 public:
  /// UTC.
  Zone() = default;
  static Zone UTC() { return Zone(); }
  static Zone Fixed(int offset_seconds);
  /// The machine's zone, read again (TZ included) on every conversion.
  static Zone Local();

  bool is_local() const { return local_; }
  /// Seconds east of UTC at this instant.
  int OffsetAt(int64_t unix_seconds) const;
  bool operator==(const Zone& o) const { return local_ == o.local_ && offset_ == o.offset_; }

 private:
  bool local_ = false;
  int offset_ = 0;
};

/// Calendar fields of a time in its zone.
struct Civil {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  int offset = 0;  // seconds east of UTC
};

class Time {
 public:
  /// The zero time (0001-01-01 00:00:00 UTC), which stands for "no time" where a record's field
  /// is not optional.
  Time() = default;
  static Time FromUnix(int64_t seconds, int64_t nanos = 0, Zone zone = Zone::UTC());
  static Time FromSys(std::chrono::system_clock::time_point tp, Zone zone = Zone::Local());
  /// The instant of these calendar fields in `zone`. For the local zone a wall time that falls
  /// into a daylight-saving overlap is the earlier instant, one in a gap is read with the offset
  /// before the change (as the C library's mktime resolves them).
  static Time FromCivil(int year, int month, int day, int hour, int minute, int second, int64_t nanos, Zone zone);

  bool IsZero() const { return sec_ == kZeroSeconds && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int64_t Nanos() const { return nsec_; }
  const Zone& zone() const { return zone_; }
  /// The same instant shown in another zone.
  Time In(Zone zone) const;
  Civil ToCivil() const;
  Time Add(std::chrono::nanoseconds d) const;

  /// Compare the instants only.
  bool operator==(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool operator<(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool operator<=(const Time& o) const { return !(o < *this); }
  bool operator>(const Time& o) const { return o < *this; }
  bool operator>=(const Time& o) const { return !(*this < o); }

  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z

 private:
  int64_t sec_ = kZeroSeconds;
  int64_t nsec_ = 0;
  Zone zone_;
};

/// The instant `seconds` (and `nanos`) after 1970-01-01 00:00 UTC, shown in `zone`, when a
/// record's time can hold it: from 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z, what
/// RFC 3339 text can write. Nothing for an instant outside that span.
std::optional<Time> HeldUnixTime(int64_t seconds, int64_t nanos, Zone zone);
/// The same for a count of milliseconds since 1970, computed without overflow for any count.
std::optional<Time> HeldUnixMilliTime(int64_t millis, Zone zone);
/// A JSON number cut toward zero to a whole number, when a 64-bit integer holds it: a float
/// beyond that range (or not finite) and an unsigned integer above INT64_MAX give nothing.
std::optional<int64_t> WholeNumber(const base::Json& v);

/// The current time in the local zone (replaceable for tests).
extern std::function<Time()> Now;
Time SystemNow();

/// "2006-01-02T15:04:05+08:00": whole seconds, the time's own offset, "Z" for a zero offset.
std::string FormatRFC3339(const Time& t);
/// As FormatRFC3339 with the fraction of a second when it is not zero (trailing zeros dropped).
std::string FormatRFC3339Nano(const Time& t);
/// "2006-01-02" in the time's zone.
std::string FormatDate(const Time& t);
/// "2006-01-02 15:04" in the time's zone.
std::string FormatDateMinute(const Time& t);
/// "2006-01-02 15:04:05" in the time's zone.
std::string FormatDateTime(const Time& t);

/// Reads RFC 3339 ("T" or "t" between date and time, an optional fraction, "Z" or ±hh:mm). The
/// time keeps the offset it was written with ("Z": UTC). Fails with
/// "parsing time %q: cannot parse as RFC 3339".
base::Expected<Time> ParseRFC3339(std::string_view text);

/// Midnight at the start of the time's calendar day, in its own zone.
Time StartOfDay(const Time& t);

}  // namespace vantelo::storage
