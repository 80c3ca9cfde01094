#pragma once
// White-space trimming as the command line's contract means it: ASCII white space and the Unicode
// space characters (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).

#include <string>
#include <string_view>

namespace vantelo::base {

std::string_view TrimSpaceView(std::string_view s);
inline std::string TrimSpace(std::string_view s) { return std::string(TrimSpaceView(s)); }

}  // namespace vantelo::base
