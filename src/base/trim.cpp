/*
 * Cuts ASCII and Unicode white space from both ends of UTF-8 text, one code point at a time, and
 * returns a view into the caller's bytes, which must outlive it.
 */
#include "base/trim.h"

namespace vantelo::base {

namespace {

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Length of the space rune at the front of s (0 when none).
size_t LeadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return IsSpaceRune(c) ? 1 : 0;
  if ((c & 0xE0) == 0xC0 && s.size() >= 2) {
    // U+00A0 comes as C2 A0: 0x02 << 6 plus 0x20 gives 0xA0.
    char32_t r = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[1]) & 0x3F);
    return IsSpaceRune(r) ? 2 : 0;
  }
  if ((c & 0xF0) == 0xE0 && s.size() >= 3) {
    char32_t r = ((c & 0x0F) << 12) | ((static_cast<unsigned char>(s[1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(s[2]) & 0x3F);
    return IsSpaceRune(r) ? 3 : 0;
  }
  return 0;
}

// Length of the space rune at the end of s (0 when none).
size_t TrailingSpace(std::string_view s) {
  // Three bytes back are enough, since no code point in IsSpaceRune takes more.
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    unsigned char c = static_cast<unsigned char>(s[s.size() - n]);
    bool lead = c < 0x80 || (c & 0xC0) == 0xC0;
    if (!lead) continue;
    // The code point must end exactly where s does: a blank followed by a stray 0x80 gives 1
    // against n = 2, so nothing is cut.
    return LeadingSpace(s.substr(s.size() - n)) == n ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpaceView(std::string_view s) {
  while (size_t n = LeadingSpace(s)) s.remove_prefix(n);
  while (size_t n = TrailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace vantelo::base
