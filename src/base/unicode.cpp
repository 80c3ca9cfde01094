/*
 * Walks UTF-8 text by code point and builds validation, trimming, case mapping and comparison on
 * that walk. RuneAt does the decoding; a byte it cannot decode becomes a step of size 1, so the
 * loops over it advance on bad input too. SplitSequences and the ASCII and byte-set helpers look
 * at raw bytes instead. Results of type string_view point into the argument, so its bytes must
 * outlive them.
 */
#include "base/unicode.h"

#include <utf8proc.h>

namespace vantelo::base {

Rune RuneAt(std::string_view s, size_t i) {
  const auto c0 = static_cast<unsigned char>(s[i]);
  if (c0 < 0x80) return {c0, 1, true};
  utf8proc_int32_t cp = -1;
  // The remaining length goes along, so a sequence cut off by the end of s comes back as an error
  // and not as a read past it.
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0 || cp < 0) return {c0, 1, false};
  return {static_cast<uint32_t>(cp), static_cast<size_t>(n), true};
}

size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune) {
  const Rune r = RuneAt(s, i);
  // *rune stays unwritten here, and the caller has to step over the byte itself, as FoldSpaceRuns
  // does.
  if (!r.valid) return 0;
  *rune = r.value;
  return r.size;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  ForEachRune(s, [&](const Rune&) { ++n; });
  return n;
}

std::string_view FirstRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) i += RuneAt(s, i).size;
  return s.substr(0, i);
}

std::vector<std::string_view> SplitSequences(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits give the announced length: 0xC3 >> 5 is 0x6, so two bytes; 0xE4 >> 4 is 0xE, so
    // three. A stray continuation byte falls through to 1.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A lead byte without all its continuation bytes stands alone, and the walk resumes at the
    // very next byte, so nothing after it is swallowed.
    if (i + len > s.size()) len = 1;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) {
        len = 1;
        break;
      }
    }
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Rune r = RuneAt(s, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

Err RefuseInvalidUtf8(std::string_view name, std::string_view value) {
  if (IsValidUtf8(value)) return nullptr;
  return NewError(std::string(name) + " is not valid UTF-8");
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  ForEachRune(s, [&](const Rune& r) {
    if (r.valid) {
      AppendRune(out, r.value);
    } else {
      // Each bad byte gets its own three-byte U+FFFD, so the result can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
    }
  });
  return out;
}

void AppendRune(std::string& out, uint32_t r) {
  // utf8proc writes at most four bytes and reports 0 for a value above U+10FFFF, which then
  // appends nothing.
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool IsLetterOrDecimalDigit(uint32_t r) {
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

bool IsBlankText(std::string_view s) {
  bool blank = true;
  ForEachRune(s, [&](const Rune& r) {
    // ForEachRune cannot be stopped early, so once something visible was found the remaining steps
    // just return.
    if (!blank) return;
    if (!r.valid) {
      blank = false;
      return;
    }
    if (IsSpaceRune(r.value)) return;
    const auto cp = static_cast<utf8proc_int32_t>(r.value);
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_ZS: case UTF8PROC_CATEGORY_ZL: case UTF8PROC_CATEGORY_ZP:
      case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF:
        return;
      default: break;
    }
    // Variation selectors are nonspacing marks and the Hangul filler U+3164 is a letter by
    // category, so only this property marks them as invisible.
    if (utf8proc_get_property(cp)->ignorable) return;
    blank = false;
  });
  return blank;
}

bool IsSpaceRune(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The zero-width space U+200B lies just past this range: TrimSpace keeps it, while
      // IsBlankText counts it as blank through its category Cf.
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const Rune r = RuneAt(s, start);
    if (!r.valid || !IsSpaceRune(r.value)) break;
    start += r.size;
  }
  size_t end = s.size();
  while (end > start) {
    // The last code point before `end` starts at most three continuation bytes back.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    const Rune r = RuneAt(s, k);
    // The code point has to reach exactly to end. In "x", blank, 0x80 the step back lands on the
    // blank at k = 1, whose size 1 does not reach end = 3, so the stray byte stops the trimming.
    if (!r.valid || k + r.size != end || !IsSpaceRune(r.value)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string TrimSpaceCopy(std::string_view s) { return std::string(TrimSpace(s)); }

std::string_view TrimBytes(std::string_view s, std::string_view bytes) {
  const size_t b = s.find_first_not_of(bytes);
  // Only bytes of the set: the result is an empty view at the end of s.
  if (b == std::string_view::npos) return s.substr(s.size());
  return s.substr(b, s.find_last_not_of(bytes) - b + 1);
}

std::string_view TrimAsciiSpace(std::string_view s) { return TrimBytes(s, " \t\n\v\f\r"); }

std::string TrimAsciiSpaceCopy(std::string_view s) { return std::string(TrimAsciiSpace(s)); }

uint32_t ToLowerRune(uint32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r - 'A' + 'a' : r;
  return static_cast<uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

uint32_t ToUpperRune(uint32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 'a' + 'A' : r;
  // utf8proc gives U+1E9E for U+00DF, which has no simple upper-case mapping in Unicode's data.
  if (r == 0xDF) return r;
  return static_cast<uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  ForEachRune(s, [&](const Rune& r) {
    if (r.valid) {
      AppendRune(out, ToLowerRune(r.value));
    } else {
      // For an invalid step the value is the raw byte, so this puts back what was read.
      out.push_back(static_cast<char>(r.value));
    }
  });
  return out;
}

std::string UpperFirstRune(std::string_view s) {
  if (s.empty()) return {};
  const Rune r = RuneAt(s, 0);
  if (!r.valid) return std::string(s);
  std::string out;
  AppendRune(out, ToUpperRune(r.value));
  out.append(s.substr(r.size));
  return out;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const Rune x = RuneAt(a, i);
    const Rune y = RuneAt(b, j);
    i += x.size;
    j += y.size;
    // Checked before the values, because the lone byte 0xE9 and the code point U+00E9 carry the
    // same value but are different text.
    if (x.valid != y.valid) return false;
    if (x.value == y.value) continue;
    if (!x.valid) return false;
    // Both directions are needed: the sigmas U+03C2 and U+03C3 are each their own lower case, yet
    // share the capital U+03A3.
    if (ToLowerRune(x.value) == ToLowerRune(y.value) || ToUpperRune(x.value) == ToUpperRune(y.value)) continue;
    return false;
  }
  // Both texts must be used up; otherwise one is only the beginning of the other.
  return i == a.size() && j == b.size();
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool ContainsFold(std::string_view text, std::string_view needle) {
  // Lower-casing can change byte lengths (U+212A takes three bytes, its lower case "k" one), so a
  // position found here would not fit the original text. An empty needle is found in any text.
  return ToLowerUnicode(text).find(ToLowerUnicode(needle)) != std::string::npos;
}

std::string FoldSpaceRuns(std::string_view s, bool (*is_space)(uint32_t)) {
  std::string out;
  bool pending_space = false;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t rune = 0;
    size_t n = DecodeRune(s, i, &rune);
    if (n == 0) {
      n = 1;
    } else if (is_space(rune)) {
      pending_space = true;
      i += n;
      continue;
    }
    // The blank is written only once something follows and never first, which trims both ends: "
    // a  b " gives "a b".
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace vantelo::base
