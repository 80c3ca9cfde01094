#pragma once
// Fixed-width text columns whose widths count characters (code points), not bytes, so that
// Chinese text lines up with ASCII.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantelo::base {

/// Code points in `s`; a byte that is not valid UTF-8 counts as one.
size_t RuneCount(std::string_view s);
/// `s` followed by blanks up to `width` characters ("%-Ns"); a longer text is left whole.
std::string PadRight(std::string_view s, size_t width);
/// Blanks then `s` up to `width` characters ("%Ns").
std::string PadLeft(std::string_view s, size_t width);
/// The longest start of `s` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view CutAtRuneBoundary(std::string_view s, size_t max_bytes);

}  // namespace vantelo::base
