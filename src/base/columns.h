#pragma once
// Fixed-width text columns whose widths count characters (code points), not bytes, so that
// Chinese text lines up with ASCII.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/strings.h"  // RuneCount, PadRight

namespace vantelo::base {

/// Blanks then `s` up to `width` characters ("%Ns").
std::string PadLeft(std::string_view s, size_t width);
/// The longest start of `s` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view CutAtRuneBoundary(std::string_view s, size_t max_bytes);

}  // namespace vantelo::base
