#include "base/time.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <date/tz.h>
// The library's header of POSIX rules names hh_mm_ss where both date's and the standard
// library's are in view; this says which.
namespace Posix {
using date::hh_mm_ss;
}
#include <date/ptz.h>

namespace vantelo::base {

namespace chr = std::chrono;

namespace {

// The zone of the system's zone database under this name, or nullptr. The database is read
// once per process; a zone's own file when the zone is first used.
const date::time_zone* FindZone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The closing rule of a zone's file (the text after its last newline but one, "EST5EDT,M3.2.0,
// M11.1.0"), read once per zone; nothing when the file has none.
std::shared_ptr<const Posix::time_zone> ClosingRule(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const Posix::time_zone>> cache;
  std::lock_guard<std::mutex> hold(mu);
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::shared_ptr<const Posix::time_zone> rule;
  std::ifstream f("/usr/share/zoneinfo/" + name, std::ios::binary);
  std::ostringstream text;
  text << f.rdbuf();
  const std::string s = text.str();
  if (s.size() > 2 && s.compare(0, 4, "TZif") == 0 && s.back() == '\n') {
    const size_t start = s.rfind('\n', s.size() - 2);
    const std::string footer = start == std::string::npos ? "" : s.substr(start + 1, s.size() - start - 2);
    if (!footer.empty()) {
      try {
        rule = std::make_shared<const Posix::time_zone>(footer);
      } catch (const std::exception&) {
        rule = nullptr;
      }
    }
  }
  cache.emplace(name, rule);
  return rule;
}

// Whether a period of a zone runs on past every change its file lists.
bool IsLastPeriod(const date::sys_info& info) {
  return info.end > date::sys_days{date::year{9999} / 12 / 31};
}

}  // namespace

bool IsCivilDate(int64_t year, int64_t month, int64_t day) {
  if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  return chr::year_month_day{chr::year{static_cast<int>(year)}, chr::month{static_cast<unsigned>(month)},
                             chr::day{static_cast<unsigned>(day)}}
      .ok();
}

int DaysInMonth(int year, int month) {
  const chr::year_month_day_last last{chr::year{year}, chr::month_day_last{chr::month{static_cast<unsigned>(month)}}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Counted from the first of the month, so a day past the month's end runs on into the next.
  const chr::sys_days first{chr::year{static_cast<int>(year)} / chr::month{static_cast<unsigned>(month)} / 1};
  return first.time_since_epoch().count() + (day - 1);
}

CivilDay CivilFromDays(int64_t days) {
  const chr::year_month_day ymd{chr::sys_days{chr::days{days}}};
  return CivilDay{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                  static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

CivilTime CivilFromWall(int64_t wall_seconds) {
  const int64_t days = wall_seconds / 86400 - (wall_seconds % 86400 < 0 ? 1 : 0);
  const int64_t rest = wall_seconds - days * 86400;
  CivilTime t;
  t.day = CivilFromDays(days);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

TimeZone TimeZone::Fixed(int offset_seconds) {
  TimeZone z;
  z.offset_ = offset_seconds;
  return z;
}

std::optional<TimeZone> TimeZone::Named(std::string_view name) {
  const date::time_zone* found = FindZone(name);
  // The zone folder's "posix/" copies are the same zones as the names without it.
  constexpr std::string_view kPosixCopies = "posix/";
  if (found == nullptr && name.substr(0, kPosixCopies.size()) == kPosixCopies) {
    found = FindZone(name.substr(kPosixCopies.size()));
  }
  if (found == nullptr) return std::nullopt;
  TimeZone z;
  z.zone_ = found;
  z.tail_ = ClosingRule(found->name());
  return z;
}

TimeZone TimeZone::Local() {
  const char* env = std::getenv("TZ");
  if (env == nullptr) {
    TimeZone z;
    try {
      z.zone_ = date::current_zone();
    } catch (const std::exception&) {
      z.zone_ = nullptr;
    }
    if (z.zone_ != nullptr) z.tail_ = ClosingRule(z.zone_->name());
    return z;
  }
  std::string_view tz(env);
  if (!tz.empty() && tz[0] == ':') tz.remove_prefix(1);
  constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";
  if (tz.substr(0, kZoneFolder.size()) == kZoneFolder) tz.remove_prefix(kZoneFolder.size());
  if (auto named = Named(tz)) return *named;
  // Else a rule of POSIX form ("CST-8", "EST5EDT,M3.2.0,M11.1.0"); anything else reads as UTC.
  try {
    TimeZone z;
    z.tail_ = std::make_shared<const Posix::time_zone>(tz);
    return z;
  } catch (const std::exception&) {
    return UTC();
  }
}

int TimeZone::OffsetAt(int64_t unix_seconds) const {
  if (zone_ == nullptr && tail_) return static_cast<int>(tail_->get_info(date::sys_seconds{chr::seconds{unix_seconds}}).offset.count());
  if (zone_ == nullptr) return offset_;
  const date::sys_seconds at{chr::seconds{unix_seconds}};
  const date::sys_info info = zone_->get_info(at);
  if (tail_ && IsLastPeriod(info)) return static_cast<int>(tail_->get_info(at).offset.count());
  return static_cast<int>(info.offset.count());
}

int64_t TimeZone::FromWall(int64_t wall_seconds) const {
  if (zone_ == nullptr && tail_) {
    return wall_seconds - tail_->get_info(date::local_seconds{chr::seconds{wall_seconds}}).first.offset.count();
  }
  if (zone_ == nullptr) return wall_seconds - offset_;
  const date::local_seconds at{chr::seconds{wall_seconds}};
  date::local_info info = zone_->get_info(at);
  if (tail_ && IsLastPeriod(info.first)) info = tail_->get_info(at);
  // Unique and ambiguous: the first offset gives the (earlier) instant; skipped: the first is the
  // offset in force before the change.
  return wall_seconds - info.first.offset.count();
}

}  // namespace vantelo::base
