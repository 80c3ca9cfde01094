#include "browser/core/snapshot_value.h"

#include <cstdint>
#include <optional>

#include "base/unicode.h"

namespace vantelo::browser::core {

namespace {

bool IsPageSpace(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::optional<uint32_t> Hex(std::string_view s, size_t at, size_t digits) {
  if (at + digits > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at; i < at + digits; ++i) {
    const char c = s[i];
    uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  return v;
}

// One escape of a double-quoted string at s[at] (the backslash): appends what it stands for and
// gives the number of bytes it took. An escape not known is kept as it is (its two bytes).
size_t DecodeEscape(std::string_view s, size_t at, std::string& out) {
  if (at + 1 >= s.size()) {
    out.push_back('\\');
    return 1;
  }
  const char c = s[at + 1];
  switch (c) {
    case '\\': out.push_back('\\'); return 2;
    case '"': out.push_back('"'); return 2;
    case '/': out.push_back('/'); return 2;
    case ' ': out.push_back(' '); return 2;
    case '\t': case 't': out.push_back('\t'); return 2;
    case 'b': out.push_back('\b'); return 2;
    case 'f': out.push_back('\f'); return 2;
    case 'n': out.push_back('\n'); return 2;
    case 'r': out.push_back('\r'); return 2;
    case 'v': out.push_back('\v'); return 2;
    case 'a': out.push_back('\a'); return 2;
    case 'e': out.push_back('\x1b'); return 2;
    case '0': out.push_back('\0'); return 2;
    case 'N': base::AppendRune(out, 0x85); return 2;
    case '_': base::AppendRune(out, 0xA0); return 2;
    case 'L': base::AppendRune(out, 0x2028); return 2;
    case 'P': base::AppendRune(out, 0x2029); return 2;
    default: break;
  }
  const size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
  const auto v = digits ? Hex(s, at + 2, digits) : std::nullopt;
  if (!v || *v > 0x10FFFF) {
    out.append(s.substr(at, 2));
    return 2;
  }
  size_t used = 2 + digits;
  uint32_t rune = *v;
  if (c == 'u' && rune >= 0xD800 && rune <= 0xDBFF) {
    // A pair of UTF-16 halves written as two escapes (JSON's form of a character above U+FFFF).
    const auto low = (at + used + 1 < s.size() && s[at + used] == '\\' && s[at + used + 1] == 'u')
                         ? Hex(s, at + used + 2, 4)
                         : std::nullopt;
    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
      rune = 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00);
      used += 6;
    }
  }
  // A lone half of a pair stands for no character; the page showed the replacement character.
  if (rune >= 0xD800 && rune <= 0xDFFF) rune = 0xFFFD;
  base::AppendRune(out, rune);
  return used;
}

// The double-quoted string that opens at s[at]: its text, escapes undone, and the index just past
// its closing quote; none when it does not close.
std::optional<std::pair<std::string, size_t>> ReadDoubleQuoted(std::string_view s, size_t at) {
  std::string out;
  for (size_t i = at + 1; i < s.size();) {
    if (s[i] == '"') return std::make_pair(std::move(out), i + 1);
    if (s[i] == '\\') {
      i += DecodeEscape(s, i, out);
      continue;
    }
    out.push_back(s[i++]);
  }
  return std::nullopt;
}

// The single-quoted string that opens at s[at] ('' stands for one quote), as ReadDoubleQuoted.
std::optional<std::pair<std::string, size_t>> ReadSingleQuoted(std::string_view s, size_t at) {
  std::string out;
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] != '\'') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\'') {
      out.push_back('\'');
      ++i;
      continue;
    }
    return std::make_pair(std::move(out), i + 1);
  }
  return std::nullopt;
}

// The line without its indentation and its "- " item mark.
std::string_view NodeText(std::string_view line) {
  std::string_view t = base::TrimAsciiSpace(line);
  if (t.starts_with("- ")) t = base::TrimAsciiSpace(t.substr(2));
  return t;
}

}  // namespace

std::string FoldPageText(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const base::Rune r = base::RuneAt(text, i);
    if (!(r.valid && (r.value == 0x200B || r.value == 0xAD))) kept.append(text.substr(i, r.size));
    i += r.size;
  }
  return base::FoldSpaceRuns(kept, IsPageSpace);
}

std::string DecodeSnapshotValue(std::string_view scalar) {
  const std::string_view t = base::TrimAsciiSpace(scalar);
  if (t.empty() || (t.front() != '"' && t.front() != '\'')) return std::string(t);
  const auto read = t.front() == '"' ? ReadDoubleQuoted(t, 0) : ReadSingleQuoted(t, 0);
  if (!read || read->second != t.size()) return std::string(t);
  return read->first;
}

std::string SnapshotLineName(std::string_view line) {
  std::string_view t = NodeText(line);
  std::string key;
  if (t.starts_with('\'')) {
    if (auto read = ReadSingleQuoted(t, 0)) {
      // The quoted key holds the name; what follows it is the value.
      key = std::move(read->first);
      key.append(t.substr(read->second));
      t = key;
    }
  }
  for (size_t at = t.find('"'); at != std::string_view::npos; at = t.find('"', at)) {
    const auto read = ReadDoubleQuoted(t, at);
    if (!read) return "";
    if (!read->first.empty()) return read->first;
    at = read->second;
  }
  return "";
}

namespace {

// A node line split at the colon that ends its key: the key as written (single quotes undone)
// and the scalar after the colon; none when the line has no such colon.
std::optional<std::pair<std::string, std::string_view>> SplitNodeLine(std::string_view line) {
  const std::string_view t = NodeText(line);
  if (t.starts_with('\'')) {
    const auto read = ReadSingleQuoted(t, 0);
    if (!read || read->second >= t.size() || t[read->second] != ':') return std::nullopt;
    return std::make_pair(read->first, t.substr(read->second + 1));
  }
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '"') {
      const auto read = ReadDoubleQuoted(t, i);
      if (!read) return std::nullopt;
      i = read->second;
      continue;
    }
    if (t[i] == ':' && (i + 1 == t.size() || t[i + 1] == ' ')) {
      return std::make_pair(std::string(t.substr(0, i)), t.substr(i + 1));
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace

std::string SnapshotLineValue(std::string_view line) {
  const auto split = SplitNodeLine(line);
  return split ? DecodeSnapshotValue(split->second) : "";
}

std::string SnapshotElementValue(std::string_view line) {
  const auto split = SplitNodeLine(line);
  if (!split || !base::TrimAsciiSpace(split->first).ends_with(']')) return "";
  return DecodeSnapshotValue(split->second);
}

}  // namespace vantelo::browser::core
