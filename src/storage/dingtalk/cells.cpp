/*
 * Turns table cells of varying JSON shape into plain text or a point in time. Both readers descend
 * into nested values, and a cell that cannot be read as a time gives none instead of an error,
 * which lets the record lookup move on to its next field id. Numbers and digit-only strings meet
 * in the same epoch conversion, while other strings go through the date parsers.
 */
#include "storage/dingtalk/cells.h"

#include "base/strings.h"
#include "base/time.h"
#include "storage/dingtalk/store.h"

namespace vantelo::storage::dingtalk {

using base::Json;
using base::TrimSpaceCopy;

std::string StringifyCell(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return TrimSpaceCopy(v.get<std::string>());
  if (v.is_array()) {
    std::string out;
    for (const auto& e : v) {
      std::string t = StringifyCell(e);
      if (t.empty()) continue;
      out += (out.empty() ? "" : ", ") + t;
    }
    return out;
  }
  if (v.is_object()) {
    // The first key present decides, even if its text is blank: {"name": "", "text": "x"} gives
    // "". ParseCellTime differs, going on to its next key when one yields no time.
    for (const char* key : {"name", "text", "value", "label"}) {
      auto it = v.find(key);
      if (it != v.end()) return StringifyCell(*it);
    }
  }
  return TrimSpaceCopy(DefaultCellText(v));
}

std::optional<Time> UnixishToTime(int64_t n) {
  if (n == 0) return std::nullopt;
  // 1700000000 is taken as seconds and 1700000000000 as milliseconds, both the same instant in
  // November 2023. Negative counts are read as seconds whatever their size.
  if (n > 1000000000000LL) return HeldUnixMilliTime(n, Zone::Local());
  return HeldUnixTime(n, 0, Zone::Local());
}

std::optional<Time> ParseTimeString(const std::string& text) {
  const std::string s = TrimSpaceCopy(text);
  if (s.empty()) return std::nullopt;
  // A whole decimal number with an optional sign.
  {
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // Eighteen digits always fit in 64 bits, so std::stoll below cannot throw for range. A compact
    // date such as "20240131" is therefore read as seconds, not as a date.
    bool digits = i < s.size() && s.size() - i <= 18;
    for (size_t k = i; digits && k < s.size(); ++k) digits = s[k] >= '0' && s[k] <= '9';
    if (digits) return UnixishToTime(std::stoll(s));
  }
  if (auto t = ParseRFC3339(s)) return *t;
  // date ["T" or " " hh:mm[:ss[.frac]]], read as UTC.
  auto num = [&](size_t at, size_t n, int& out) {
    // Failing on short text keeps the index in range, so callers may ask for digits past the end.
    if (at + n > s.size()) return false;
    out = 0;
    for (size_t k = at; k < at + n; ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
      out = out * 10 + (s[k] - '0');
    }
    return true;
  };
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    if (!num(11, 2, h) || s.size() < 16 || s[13] != ':' || !num(14, 2, mi)) return std::nullopt;
    size_t i = 16;
    if (i < s.size()) {
      if (s[i] != ':' || !num(i + 1, 2, sec)) return std::nullopt;
      i += 3;
      if (i < s.size()) {
        if (s[i] != '.' || i + 1 >= s.size()) return std::nullopt;
        // Counts fraction digits to scale to nanoseconds: ".5" gives 5, then eight zeros make
        // 500000000. Digits after the ninth are checked but cut off, not rounded.
        int n = 0;
        for (++i; i < s.size(); ++i, ++n) {
          if (s[i] < '0' || s[i] > '9') return std::nullopt;
          if (n < 9) nanos = nanos * 10 + (s[i] - '0');
        }
        for (; n < 9; ++n) nanos *= 10;
      }
    }
  }
  // The parts come from digits alone and cannot be negative, so upper bounds suffice for the
  // clock. Hour 24 and second 60 give none.
  if (!base::IsCivilDate(y, mo, d) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return Time::FromCivil(y, mo, d, h, mi, sec, nanos, Zone::UTC());
}

std::optional<Time> ParseCellTime(const Json& v) {
  if (v.is_number()) {
    auto n = WholeNumber(v);
    if (!n) return std::nullopt;
    return UnixishToTime(*n);
  }
  if (v.is_string()) return ParseTimeString(v.get<std::string>());
  if (v.is_object()) {
    for (const char* key : {"value", "timestamp", "time", "dateTime"}) {
      auto it = v.find(key);
      if (it == v.end()) continue;
      if (auto t = ParseCellTime(*it)) return t;
    }
  }
  return std::nullopt;
}

std::optional<Time> FirstRecordTime(const ::vantelo::dingtalk::Record& r, const std::vector<std::string>& field_ids) {
  if (!r.cells.is_object()) return std::nullopt;
  for (const auto& id : field_ids) {
    if (TrimSpaceCopy(id).empty()) continue;
    auto it = r.cells.find(id);
    if (it == r.cells.end()) continue;
    if (auto t = ParseCellTime(*it)) return t;
  }
  return std::nullopt;
}

}  // namespace vantelo::storage::dingtalk
