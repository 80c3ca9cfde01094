/*
 * Represents an instant as whole Unix seconds plus nanoseconds, together with the zone it is shown
 * in, and converts it to and from calendar fields and text. FromUnix is where instants are
 * normalised: the other constructors, Add and the range-checked Held functions all end there,
 * which keeps the nanoseconds between 0 and 999999999. The formatters go through ToCivil, which
 * applies the zone's offset, while ParseRFC3339 and StartOfDay go back through FromCivil.
 */
#include "storage/timepoint.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/clock.h"
#include "base/strings.h"
#include "base/time.h"

namespace vantelo::storage {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// Rounds towards negative infinity, where C++ division rounds towards zero. FloorDiv(-1, 1000) is
// 0 - 1 = -1, and FloorDiv(-1000, 1000) stays -1 because nothing remains.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The sign is taken off first so that both parts print as positive numbers: -19800 gives "-05:30".
// Seconds within an offset are dropped.
std::string OffsetText(int offset) {
  if (offset == 0) return "Z";
  char sign = offset < 0 ? '-' : '+';
  int abs = offset < 0 ? -offset : offset;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, abs / 3600, (abs / 60) % 60);
  return buf;
}

std::string Pad(int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}

std::string DatePart(const Civil& c) { return Pad(c.year, 4) + "-" + Pad(c.month, 2) + "-" + Pad(c.day, 2); }

}  // namespace

Zone Zone::Fixed(int offset_seconds) {
  Zone z;
  z.offset_ = offset_seconds;
  return z;
}

Zone Zone::Local() {
  Zone z;
  z.local_ = true;
  return z;
}

// A fixed zone ignores the argument. The local zone needs it, since its offset can differ between
// instants, as with daylight saving.
int Zone::OffsetAt(int64_t unix_seconds) const {
  if (!local_) return offset_;
  return base::TimeZone::Local().OffsetAt(unix_seconds);
}

// Carries surplus or negative nanoseconds into the seconds: 0 s and -1 ns become -1 s and
// 999999999 ns.
Time Time::FromUnix(int64_t seconds, int64_t nanos, Zone zone) {
  Time t;
  t.sec_ = seconds + FloorDiv(nanos, kNanosPerSecond);
  t.nsec_ = nanos - FloorDiv(nanos, kNanosPerSecond) * kNanosPerSecond;
  t.zone_ = zone;
  return t;
}

Time Time::FromSys(std::chrono::system_clock::time_point tp, Zone zone) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnix(0, ns, zone);
}

Time Time::FromCivil(int year, int month, int day, int hour, int minute, int second, int64_t nanos, Zone zone) {
  // Counts the wall-clock reading as if it were UTC; the offset is removed afterwards. 1970-01-01
  // 08:00 at +08:00 gives 28800, less 28800, so instant 0.
  const int64_t wall =
      base::DaysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  if (!zone.is_local()) return FromUnix(wall - zone.OffsetAt(0), nanos, zone);
  return FromUnix(base::TimeZone::Local().FromWall(wall), nanos, zone);
}

Time Time::In(Zone zone) const {
  Time t = *this;
  t.zone_ = zone;
  return t;
}

Time Time::Add(std::chrono::nanoseconds d) const { return FromUnix(sec_, nsec_ + d.count(), zone_); }

Civil Time::ToCivil() const {
  Civil c;
  // The offset is looked up at the instant itself, then added to get wall-clock seconds for the
  // calendar split.
  c.offset = zone_.OffsetAt(sec_);
  const base::CivilTime wall = base::CivilFromWall(sec_ + c.offset);
  c.year = wall.day.year;
  c.month = wall.day.month;
  c.day = wall.day.day;
  c.hour = wall.hour;
  c.minute = wall.minute;
  c.second = wall.second;
  c.nanos = nsec_;
  return c;
}

std::optional<Time> HeldUnixTime(int64_t seconds, int64_t nanos, Zone zone) {
  constexpr int64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z
  // Normalised before the range check, because nanoseconds can push the value over the edge: the
  // last second plus 1000000000 ns is refused.
  seconds += FloorDiv(nanos, kNanosPerSecond);
  nanos -= FloorDiv(nanos, kNanosPerSecond) * kNanosPerSecond;
  if (seconds < Time::kZeroSeconds || seconds > kLastSecond) return std::nullopt;
  return Time::FromUnix(seconds, nanos, zone);
}

std::optional<Time> HeldUnixMilliTime(int64_t millis, Zone zone) {
  const int64_t seconds = FloorDiv(millis, 1000);
  // The floored seconds leave a remainder of 0 to 999: -1 ms becomes second -1 plus 999 ms.
  return HeldUnixTime(seconds, (millis - seconds * 1000) * 1000000, zone);
}

std::optional<int64_t> WholeNumber(const base::Json& v) {
  // Tested first because unsigned values also count as integers in the JSON library, and one above
  // INT64_MAX would not fit the signed read below.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (!v.is_number_float()) return std::nullopt;
  // Drops the fraction towards zero: 1.9 gives 1 and -1.9 gives -1.
  const double d = std::trunc(v.get<double>());
  // 2^63 is exact as a double; everything below it in size converts.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(d);
}

// A replaceable clock. Do not assign it while another thread may be calling it.
std::function<Time()> Now = SystemNow;

Time SystemNow() { return Time::FromSys(base::SystemClock().now(), Zone::Local()); }

std::string FormatRFC3339(const Time& t) {
  const Civil c = t.ToCivil();
  return DatePart(c) + "T" + Pad(c.hour, 2) + ":" + Pad(c.minute, 2) + ":" + Pad(c.second, 2) + OffsetText(c.offset);
}

std::string FormatRFC3339Nano(const Time& t) {
  const Civil c = t.ToCivil();
  std::string frac;
  if (c.nanos != 0) {
    // Padding to nine digits keeps leading zeros, so 120000000 ns becomes ".12" and 5 ns
    // ".000000005". The trimming stops in time because a non-zero value has a non-zero digit.
    frac = "." + Pad(static_cast<int>(c.nanos), 9);
    while (frac.back() == '0') frac.pop_back();
  }
  return DatePart(c) + "T" + Pad(c.hour, 2) + ":" + Pad(c.minute, 2) + ":" + Pad(c.second, 2) + frac +
         OffsetText(c.offset);
}

std::string FormatDate(const Time& t) { return DatePart(t.ToCivil()); }

std::string FormatDateMinute(const Time& t) {
  const Civil c = t.ToCivil();
  return DatePart(c) + " " + Pad(c.hour, 2) + ":" + Pad(c.minute, 2);
}

std::string FormatDateTime(const Time& t) {
  const Civil c = t.ToCivil();
  return DatePart(c) + " " + Pad(c.hour, 2) + ":" + Pad(c.minute, 2) + ":" + Pad(c.second, 2);
}

base::Expected<Time> ParseRFC3339(std::string_view text) {
  auto fail = [&]() { return base::NewError("parsing time " + base::QuoteGo(text) + ": cannot parse as RFC 3339"); };
  size_t i = 0;
  // Reads exactly n digits and moves the cursor only on success, so each field has a fixed width.
  auto digits = [&](int n, int& out) {
    if (i + static_cast<size_t>(n) > text.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char ch = text[i + static_cast<size_t>(k)];
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    i += static_cast<size_t>(n);
    out = v;
    return true;
  };
  auto lit = [&](char ch) {
    if (i < text.size() && text[i] == ch) {
      ++i;
      return true;
    }
    return false;
  };
  int y, mo, d, h, mi, s;
  if (!digits(4, y) || !lit('-') || !digits(2, mo) || !lit('-') || !digits(2, d)) return fail();
  if (!(lit('T') || lit('t'))) return fail();
  if (!digits(2, h) || !lit(':') || !digits(2, mi) || !lit(':') || !digits(2, s)) return fail();
  int64_t nanos = 0;
  if (lit('.')) {
    int n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits past the ninth are consumed but ignored, which cuts the fraction to nanoseconds
      // without rounding.
      if (n < 9) nanos = nanos * 10 + (text[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) return fail();
    // Scales a short fraction up: ".5" is read as 5 and becomes 500000000.
    for (int k = n; k < 9; ++k) nanos *= 10;
  }
  int offset = 0;
  if (lit('Z') || lit('z')) {
    offset = 0;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int sign = text[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om) || oh > 23 || om > 59) return fail();
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return fail();
  }
  if (i != text.size()) return fail();
  // The digit reader checks only width, so ranges are checked here. Second 60, a leap second, is
  // refused.
  if (!base::IsCivilDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return fail();
  return Time::FromCivil(y, mo, d, h, mi, s, nanos, Zone::Fixed(offset));
}

// Midnight of the day as seen in t's own zone. 1970-01-01T20:00Z held at +08:00 reads 04:00 on
// January 2, so the result is January 2 at 00:00+08:00. Rebuilding from the date also copes with
// an offset change during the day.
Time StartOfDay(const Time& t) {
  const Civil c = t.ToCivil();
  return Time::FromCivil(c.year, c.month, c.day, 0, 0, 0, 0, t.zone());
}

}  // namespace vantelo::storage
