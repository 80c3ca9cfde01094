#pragma once
// Line helpers of the page-driving core: snapshot and tool output come as lines.

#include <string>
#include <string_view>
#include <vector>

namespace vantelo::browser::core {

/// Splits on "\n" exactly (an empty text gives one empty piece).
std::vector<std::string> SplitLines(std::string_view s);
/// Joins with "\n".
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace vantelo::browser::core
