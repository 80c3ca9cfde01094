#pragma once
// Small text helpers of the page-driving core: white-space trimming and lower-casing that
// understands UTF-8 (page text is not ASCII).

#include <string>
#include <string_view>
#include <vector>

namespace vantelo::browser::core {

/// Removes leading and trailing ASCII white space (blank, tab, line feed, carriage return,
/// vertical tab, form feed).
std::string TrimText(std::string_view s);
/// Lower-cases every code point of a UTF-8 text (Unicode simple lower-case mapping); bytes that
/// are not valid UTF-8 pass unchanged.
std::string LowerText(std::string_view s);
/// Whether `text` contains `needle` without regard to case (both lower-cased as LowerText does).
bool ContainsFold(std::string_view text, std::string_view needle);
/// Splits on "\n" exactly (an empty text gives one empty piece).
std::vector<std::string> SplitLines(std::string_view s);
/// Joins with "\n".
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace vantelo::browser::core
