/*
 * Converts queue times to and from text, reads partition dates and loosely typed payload values,
 * and replaces queue files on disk. ParseUTCISO trims its input and hands it to ParseTimeForm,
 * which checks shape and ranges before it builds a time; FormatUTCISO goes the other way but drops
 * the fraction of a second. Both atomic write functions share one set of options, so files written
 * either way get the same modes and flushing. The payload accessors take a null pointer as an
 * absent value, so a lookup result can be passed straight in.
 */
#include "browser/platform/linkedin/queue/queue_files.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/fileio.h"
#include "base/strings.h"
#include "base/time.h"
#include "paths/expand.h"
#include "paths/paths.h"
#include "browser/platform/linkedin/queue/queue_store_internal.h"
#include "browser/platform/linkedin/queue/queue_terminal_task.h"

namespace vantelo::browser::platform::linkedin {

namespace chr = std::chrono;
using base::Err;
using base::Expected;

namespace {

// Reads exactly n ASCII digits at s[pos].
bool ReadDigits(std::string_view s, size_t pos, size_t n, int* out) {
  // On failure *out is left unset, so callers must not use it after false.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

bool ValidDate(int y, int m, int d) { return base::IsCivilDate(y, m, d); }

std::optional<QueueTime> ParseTimeForm(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac][Z|+hh:mm|-hh:mm]
  int y, mo, d, h, mi, se;
  // The tests run left to right and stop at the first failure: the length test stands before s[4],
  // so no index up to 18 can run past a short text.
  if (!ReadDigits(s, 0, 4, &y) || s.size() < 19 || s[4] != '-' || !ReadDigits(s, 5, 2, &mo) || s[7] != '-' ||
      !ReadDigits(s, 8, 2, &d) || s[10] != 'T' || !ReadDigits(s, 11, 2, &h) || s[13] != ':' ||
      !ReadDigits(s, 14, 2, &mi) || s[16] != ':' || !ReadDigits(s, 17, 2, &se)) {
    return std::nullopt;
  }
  // Second 60 is refused, so a leap second does not parse.
  if (!ValidDate(y, mo, d) || h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t pos = 19;
  int64_t micros = 0;
  // A separator counts as a fraction only with a digit after it. For "10:00:00." pos stays at 19
  // and the zone branch below rejects the leftover dot.
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',') && pos + 1 < s.size() && s[pos + 1] >= '0' &&
      s[pos + 1] <= '9') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the sixth are read but dropped, not rounded: ".1234567" gives 123456
      // microseconds.
      if (digits < 6) micros = micros * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    // Short fractions are scaled up: ".5" reads as 5 and five multiplications make it 500000.
    for (int k = digits; k < 6; ++k) micros *= 10;
  }
  int64_t offset_minutes = 0;
  if (pos < s.size()) {
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
      pos = s.size();
    } else if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':') {
      int oh, om;
      // The zone must be exactly six characters at the end of the text, so both digit pairs are in
      // range here.
      if (!ReadDigits(s, pos + 1, 2, &oh) || !ReadDigits(s, pos + 4, 2, &om) || oh > 23 || om > 59) {
        return std::nullopt;
      }
      offset_minutes = oh * 60 + om;
      // The signed offset is subtracted below, as local time is UTC plus offset: 10:00+02:00
      // becomes 08:00 UTC, 10:00-02:00 becomes 12:00.
      if (s[pos] == '-') offset_minutes = -offset_minutes;
      pos = s.size();
    } else {
      return std::nullopt;
    }
  }
  auto day = chr::sys_days{chr::year{y} / chr::month{static_cast<unsigned>(mo)} / chr::day{static_cast<unsigned>(d)}};
  QueueTime t = chr::time_point_cast<chr::microseconds>(day) + chr::hours{h} + chr::minutes{mi} + chr::seconds{se} +
                chr::microseconds{micros} - chr::minutes{offset_minutes};
  return t;
}

}  // namespace

std::string FormatUTCISO(QueueTime t) {
  // Floor, unlike a cast, also moves times before 1970 to the earlier second: half a second before
  // the epoch prints as 1969-12-31T23:59:59Z.
  auto secs = chr::floor<chr::seconds>(t);
  auto day = chr::floor<chr::days>(secs);
  chr::year_month_day ymd{day};
  chr::hh_mm_ss<chr::seconds> hms{secs - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string FormatUTCISO(chr::system_clock::time_point t) {
  return FormatUTCISO(chr::floor<chr::microseconds>(t));
}

Expected<QueueTime> ParseUTCISO(std::string_view text) {
  std::string trimmed = base::TrimSpaceCopy(text);
  if (trimmed.empty()) return base::NewError("empty timestamp");
  if (auto t = ParseTimeForm(trimmed)) return *t;
  return base::NewError("invalid timestamp: " + std::string(text));
}

std::optional<chr::sys_days> ParsePartitionDate(std::string_view name) {
  size_t sep = name.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? name : name.substr(sep + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || base.substr(dot) != ".jsonl") return std::nullopt;
  std::string_view date = base.substr(0, dot);
  int y, m, d;
  // The size test comes first, so the fixed indexes 4 and 7 exist.
  if (date.size() != 10 || !ReadDigits(date, 0, 4, &y) || date[4] != '-' || !ReadDigits(date, 5, 2, &m) ||
      date[7] != '-' || !ReadDigits(date, 8, 2, &d) || !ValidDate(y, m, d)) {
    return std::nullopt;
  }
  return chr::sys_days{chr::year{y} / chr::month{static_cast<unsigned>(m)} / chr::day{static_cast<unsigned>(d)}};
}

std::string JoinPath(const std::vector<std::string>& parts) { return paths::Join(parts); }

Expected<std::string> ExpandUserPath(const std::string& path) {
  if (path.empty() || path[0] != '~') return paths::AbsolutePath(path);
  return paths::ExpandTilde(path, paths::TildeName::kBelowHome);
}

namespace {

base::AtomicWriteOptions QueueWriteOptions() {
  base::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.dir_mode = 0755;
  opts.sync = true;
  return opts;
}

}  // namespace

Err AtomicWrite(base::Disk& disk, const std::string& path, std::string_view data) {
  return disk.WriteAtomicBytes(path, data, QueueWriteOptions());
}

Err AtomicWritePieces(base::Disk& disk, const std::string& path, const base::PieceWriter& write) {
  return disk.WriteAtomic(path, write, QueueWriteOptions());
}

chr::sys_days RetentionCutoff(QueueTime now, int64_t retention_days) {
  // Far beyond any partition date; keeps the day arithmetic clear of overflow.
  constexpr int64_t kMaxDays = 4'000'000;
  // Prunes remove days strictly before the cutoff: with now on 2024-03-10 and 7 days the cutoff is
  // 2024-03-03, and that day's file stays. A negative count moves the cutoff into the future.
  if (retention_days > kMaxDays) retention_days = kMaxDays;
  if (retention_days < -kMaxDays) retention_days = -kMaxDays;
  return chr::floor<chr::days>(now) - chr::days{retention_days};
}

const base::Json* PayloadMap(const base::Json* value) {
  if (value != nullptr && value->is_object()) return value;
  return nullptr;
}

std::vector<const base::Json*> PayloadSliceMap(const base::Json* value) {
  std::vector<const base::Json*> out;
  if (value == nullptr || !value->is_array()) return out;
  // The pointers lead into the list itself, so they hold only while it lives unchanged.
  for (const auto& e : *value) {
    if (e.is_object()) out.push_back(&e);
  }
  return out;
}

std::string PayloadString(const base::Json* value) {
  if (value == nullptr || value->is_null()) return "";
  if (value->is_string()) return base::TrimSpaceCopy(value->get_ref<const std::string&>());
  base::JsonStyle plain;
  plain.escape_html = false;
  return base::TrimSpaceCopy(base::EncodeJson(*value, plain));
}

base::Ordered ToJson(const QueueTerminalTask& task) {
  base::Ordered o = base::Ordered::object();
  o["task_id"] = task.task_id;
  o["status"] = task.status;
  // Empty optional texts are left out of the object, while task_id and status are written even
  // when empty.
  if (!task.result.empty()) o["result"] = task.result;
  if (!task.reason.empty()) o["reason"] = task.reason;
  if (!task.handled_at.empty()) o["handled_at"] = task.handled_at;
  if (!task.failed_at.empty()) o["failed_at"] = task.failed_at;
  return o;
}

}  // namespace vantelo::browser::platform::linkedin
