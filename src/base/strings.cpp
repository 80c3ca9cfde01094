/*
 * Makes text fit for messages and terminals, and folds, pads and joins it. QuoteGo walks code
 * points and escapes what IsPrintRune rejects, while ShowControls and TerminalSafe share one
 * escaping loop, EscapeControls, steered by a ControlRule. Decoding and counting of UTF-8 come
 * from base/unicode.h.
 */
#include "base/strings.h"

#include "base/unicode.h"

namespace vantelo::base {

namespace {

// Both ends are included.
struct Range {
  uint32_t lo, hi;
};

// Assigned code points that are not printable: spaces other than the blank, line and paragraph
// separators, format characters and private-use areas; plus the non-character block and the
// planes that hold nothing.
constexpr Range kNotPrintable[] = {
    {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x1680, 0x1680},
    {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F},
    {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0x40000, 0xDFFFF}, {0xE0000, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

}  // namespace

bool IsPrintRune(uint32_t r) {
  if (r > 0x10FFFF) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  // Relies on the table being in ascending order without overlaps: the first range that starts
  // above `r` settles it. For 0x41 the first range ends at 0x1F and the second starts at 0x7F, so
  // it is printable.
  for (const auto& range : kNotPrintable) {
    if (r < range.lo) return true;
    if (r <= range.hi) return false;
  }
  return true;
}

std::string QuoteGo(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    uint32_t r = 0;
    size_t n = DecodeRune(s, i, &r);
    // A length of 0 marks a byte that does not decode. Only that byte is escaped (0x9B gives \x9b)
    // and decoding resumes at the next one.
    if (n == 0) {
      const auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintRune(r)) {
      out.append(s.substr(i, n));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            out.push_back(kHex[r >> 4]);
            out.push_back(kHex[r & 0xF]);
          } else if (r < 0x10000) {
            out += "\\u";
            // Highest digit first: shifts 12, 8, 4 and 0 give exactly four digits, zeros included.
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
          } else {
            out += "\\U";
            for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
          }
      }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

namespace {

// What one caller escapes: the C0 controls and DEL always, spelled with `c0_prefix` and two hex
// digits; with `outside_text`, also the C1 controls, every byte that is not valid UTF-8, and a
// carriage return kept only before a line feed.
struct ControlRule {
  const char* c0_prefix;
  bool outside_text;
};

void AppendHexEscape(std::string& out, const char* prefix, unsigned value) {
  static const char* kHex = "0123456789abcdef";
  out += prefix;
  out.push_back(kHex[(value >> 4) & 0xF]);
  out.push_back(kHex[value & 0xF]);
}

// Handles ASCII byte by byte and decodes the rest only when `outside_text` is set; otherwise bytes
// from 0x80 up are copied unchanged, valid or not.
std::string EscapeControls(std::string_view s, const ControlRule& rule) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 || !rule.outside_text) {
      // Looks one byte ahead: in "a\r\n" the carriage return stays, in "a\rb" it becomes an
      // escape, as it does at the end of the text.
      const bool crlf = rule.outside_text && c == '\r' && i + 1 < s.size() && s[i + 1] == '\n';
      if ((c < 0x20 && c != '\t' && c != '\n' && !crlf) || c == 0x7F) {
        AppendHexEscape(out, rule.c0_prefix, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const Rune r = RuneAt(s, i);
    if (!r.valid) {
      AppendHexEscape(out, "\\x", c);
    } else if (r.value <= 0x9F) {
      AppendHexEscape(out, "\\u00", r.value);
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

}  // namespace

std::string ShowControls(std::string_view s) { return EscapeControls(s, {"\\u00", false}); }

std::string TerminalSafe(std::string_view s) { return EscapeControls(s, {"\\x", true}); }

std::string FoldSpaces(std::string_view text) {
  return FoldSpaceRuns(text, [](uint32_t r) { return r == ' ' || r == '\t' || r == '\n' || r == '\r'; });
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  const size_t n = RuneCount(s);
  // Measured in code points, not bytes: "é" takes two bytes but counts as one, so width 3 adds two
  // blanks.
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, so a single item gets none.
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace vantelo::base
