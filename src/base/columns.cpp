/*
 * Pads by characters but cuts by bytes, walking whole runes so that no cut splits one.
 */
#include "base/columns.h"

#include <cstdint>

#include "base/strings.h"

namespace vantelo::base {

std::string PadLeft(std::string_view s, size_t width) {
  const size_t n = RuneCount(s);
  std::string out;
  if (n < width) out.assign(width - n, ' ');
  out.append(s);
  return out;
}

std::string_view CutAtRuneBoundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    size_t len = DecodeRune(s, i, &r);
    if (len == 0) len = 1;
    // With max_bytes 4, two three-byte characters give 3: the second would end at 6.
    if (i + len > max_bytes) break;
    i += len;
    end = i;
  }
  return s.substr(0, end);
}

}  // namespace vantelo::base
