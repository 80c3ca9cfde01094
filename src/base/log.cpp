#include "base/log.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/strings.h"

namespace vantelo::base::log {

namespace {
std::mutex g_mu;
Level g_level = Level::kInfo;
std::ostream* g_out = nullptr;

bool NeedsQuote(const std::string& s) {
  if (s.empty()) return true;
  bool beyond_ascii = false;
  for (unsigned char c : s) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
    beyond_ascii = beyond_ascii || c >= 0x80;
  }
  // Plain UTF-8 text (Chinese included) stands bare; C1 controls and broken bytes are escaped.
  return beyond_ascii && base::TerminalSafe(s) != s;
}

// Values often carry outside text (an address, a peer's message): no control of any kind reaches
// the terminal as it is. Text beyond ASCII goes through base::TerminalSafe, which keeps valid
// UTF-8 and escapes the C1 controls and broken bytes.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t end = i;
      while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80) ++end;
      out += base::TerminalSafe(std::string_view(s).substr(i, end - i));
      i = end;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  out += "\"";
  return out;
}

std::string Value(const std::string& s) { return NeedsQuote(s) ? Quote(s) : s; }

const char* LevelName(Level l) {
  switch (l) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}
}  // namespace

void Install(Level level, std::ostream* out) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_level = level;
  g_out = out;
}

bool Enabled(Level level) {
  std::lock_guard<std::mutex> lock(g_mu);
  return static_cast<int>(level) >= static_cast<int>(g_level);
}

std::string Millis(std::chrono::nanoseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms";
}

std::string FormatRecord(const std::string& time_text, Level level, const std::string& msg, const Attrs& attrs) {
  std::string line = "time=" + time_text + " level=" + LevelName(level) + " msg=" + Value(msg);
  for (const auto& [k, v] : attrs) line += " " + k + "=" + Value(v);
  line += "\n";
  return line;
}

void Log(Level level, const std::string& msg, const Attrs& attrs) {
  if (!Enabled(level)) return;
  // In UTC whatever TZ says: fmt formats a system_clock time in local time.
  const std::tm utc = fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  std::string t = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", utc);
  std::string line = FormatRecord(t, level, msg, attrs);
  std::lock_guard<std::mutex> lock(g_mu);
  std::ostream& o = g_out ? *g_out : std::cerr;
  o << line;
  o.flush();
}

}  // namespace vantelo::base::log
