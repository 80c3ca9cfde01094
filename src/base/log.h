#pragma once
// The process-wide structured text logger: one line per record on standard error,
//   time=2026-12-15T08:00:00Z level=INFO msg="text" key=value
// The time is UTC, to the second.
// Levels below the installed level are dropped. Thread-safe.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace vantelo::base::log {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

using Attrs = std::vector<std::pair<std::string, std::string>>;

/// Installs the logger: writes to `out` (null: standard error) at this level.
void Install(Level level, std::ostream* out = nullptr);
bool Enabled(Level level);

void Log(Level level, const std::string& msg, const Attrs& attrs = {});
inline void Debug(const std::string& msg, const Attrs& attrs = {}) { Log(Level::kDebug, msg, attrs); }
inline void Info(const std::string& msg, const Attrs& attrs = {}) { Log(Level::kInfo, msg, attrs); }
inline void Warn(const std::string& msg, const Attrs& attrs = {}) { Log(Level::kWarn, msg, attrs); }
inline void Error(const std::string& msg, const Attrs& attrs = {}) { Log(Level::kError, msg, attrs); }

/// A time span as records show it: whole milliseconds, "812ms".
std::string Millis(std::chrono::nanoseconds d);

/// Formats one record (exposed for tests). Values holding blanks, quotes, "=" or controls are
/// quoted; every control (C0, DEL, C1) and every byte that is not valid UTF-8 is escaped, so
/// outside text in a record cannot act on the terminal.
std::string FormatRecord(const std::string& time_text, Level level, const std::string& msg, const Attrs& attrs);

}  // namespace vantelo::base::log
