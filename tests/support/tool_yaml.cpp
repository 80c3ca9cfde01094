/*
 * Builds snapshot lines by folding page text, testing whether YAML would misread it, and quoting
 * it if so. ToolYamlLine joins a key from ToolYamlKey and a value from ToolYamlValue; both pass
 * their text through NeedsQuotes but quote differently. Folding has to come before the test, since
 * it can turn harmless-looking text into a bare number or keyword.
 */
#include "support/tool_yaml.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "browser/core/snapshot_value.h"

namespace vantelo::testing {

namespace {


std::vector<uint32_t> Runes(std::string_view s) {
  std::vector<uint32_t> out;
  base::ForEachRune(s, [&](const base::Rune& r) { out.push_back(r.value); });
  return out;
}

bool IsQuotedControl(uint32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

bool IsDigits(std::string_view s, std::string_view digits) {
  return !s.empty() && s.find_first_not_of(digits) == std::string_view::npos;
}

// Whether ECMAScript's Number(s) gives a number (not NaN).
bool ReadsAsNumber(std::string_view raw) {
  const std::string t = base::FoldSpaceRuns(raw, browser::core::IsPageSpace);  // trimmed; a blank inside fails below
  std::string_view s = t;
  if (s.empty()) return true;  // Number("") is 0
  // A bare "0x" is too short for this branch and fails in the decimal scan below. A signed "-0x1F"
  // also misses it, since the sign is removed only afterwards, and so is no number.
  if (s.size() > 2 && s[0] == '0') {
    const char x = s[1];
    if (x == 'x' || x == 'X') return IsDigits(s.substr(2), "0123456789abcdefABCDEF");
    if (x == 'o' || x == 'O') return IsDigits(s.substr(2), "01234567");
    if (x == 'b' || x == 'B') return IsDigits(s.substr(2), "01");
  }
  if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
  if (s == "Infinity") return true;
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover text means no number: "12px" stops at index 2 of 4.
  return i == s.size();
}

// The tool's test for a string YAML would not read back as itself.
bool NeedsQuotes(std::string_view s) {
  if (s.empty()) return true;
  const std::vector<uint32_t> r = Runes(s);
  if (browser::core::IsPageSpace(r.front()) || browser::core::IsPageSpace(r.back())) return true;
  for (uint32_t c : r) {
    // A tab inside the text does not force quotes by itself; line breaks are caught by the next
    // test.
    if (IsQuotedControl(c) && c != '\t' && c != '\n' && c != '\r') return true;
    if (c == '\n' || c == '\r' || c == '{' || c == '}' || c == '`') return true;
  }
  for (size_t i = 0; i < r.size(); ++i) {
    // "a: b" and "a:" need quotes, "a:b" does not.
    if ((r[i] == '\n' || r[i] == ':') && (i + 1 == r.size() || browser::core::IsPageSpace(r[i + 1]))) return true;
    if (browser::core::IsPageSpace(r[i]) && i + 1 < r.size() && r[i + 1] == '#') return true;
  }
  // The range check must precede the cast, which would otherwise cut a larger code point down to a
  // listed character, such as U+0123 to "#".
  if (r.front() < 0x80 && std::string_view("-&*],?!>|@\"'#%[").find(static_cast<char>(r.front())) != std::string_view::npos) {
    return true;
  }
  if (ReadsAsNumber(s)) return true;
  std::string lower;
  for (char c : s) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  for (const char* word : {"y", "n", "yes", "no", "true", "false", "on", "off", "null"}) {
    if (lower == word) return true;
  }
  return false;
}

std::string Hex2(uint32_t c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(c));
  return buf;
}

// A string double-quoted with the escapes JSON and the tool's YAML share (\\ \" \b \f \n \r \t);
// another character for which `escaped` holds is written as `prefix` and its two hex digits.
template <class Escaped>
std::string DoubleQuoted(std::string_view s, Escaped escaped, const char* prefix) {
  std::string out = "\"";
  base::ForEachRune(s, [&](const base::Rune& r) {
    const uint32_t c = r.value;
    // An invalid rune goes out as a single byte, neither escaped nor encoded again.
    if (!r.valid) {
      out.push_back(static_cast<char>(c));
      return;
    }
    switch (c) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\b': out += "\\b"; return;
      case '\f': out += "\\f"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      default: break;
    }
    if (escaped(c)) {
      out += prefix + Hex2(c);
    } else {
      base::AppendRune(out, c);
    }
  });
  return out + "\"";
}

// JSON.stringify of a string.
std::string Json(std::string_view s) {
  return DoubleQuoted(s, [](uint32_t c) { return c < 0x20; }, "\\u00");
}

size_t Utf16Units(std::string_view s) {
  size_t n = 0;
  // Code points from U+10000 up take a surrogate pair, so 450 of them reach the 900-unit limit for
  // names and 451 exceed it.
  base::ForEachRune(s, [&](const base::Rune& r) { n += r.valid && r.value >= 0x10000 ? 2 : 1; });
  return n;
}

}  // namespace

std::string ToolShownText(std::string_view raw) { return browser::core::FoldPageText(raw); }

std::string ToolYamlValue(std::string_view raw) {
  const std::string s = ToolShownText(raw);
  if (!NeedsQuotes(s)) return s;
  return DoubleQuoted(s, IsQuotedControl, "\\x");
}

std::string ToolYamlKey(std::string_view role, std::string_view name, std::string_view attributes) {
  std::string key(role);
  const std::string shown = ToolShownText(name);
  if (!shown.empty() && Utf16Units(shown) <= 900) key += " " + Json(shown);
  key += attributes;
  // The test sees the whole key, JSON quotes included: a heading named "a: b" gives 'heading "a:
  // b"'.
  if (!NeedsQuotes(key)) return key;
  std::string out = "'";
  for (char c : key) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

// Depth must not be negative, as it is cast to an unsigned length. Depth 1, role textbox, name
// Reply, attributes " [ref=e5]" and value "yes" give two blanks and then - textbox "Reply"
// [ref=e5]: "yes".
std::string ToolYamlLine(int depth, std::string_view role, std::string_view name, std::string_view attributes,
                         std::string_view value) {
  std::string line(static_cast<size_t>(2 * depth), ' ');
  line += "- " + ToolYamlKey(role, name, attributes);
  if (!ToolShownText(value).empty()) line += ": " + ToolYamlValue(value);
  return line;
}

}  // namespace vantelo::testing
