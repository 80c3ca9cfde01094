#pragma once
// Raw JSON text kept as written: the settings writers carry members they do not understand through
// every rewrite with their own member order and number spelling. These helpers work on text that is
// already known to be valid JSON (validate it first with ValidateJson).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantelo::settings {

/// One member of a JSON object: the decoded name and the raw text of its value (trimmed).
struct RawMember {
  std::string name;
  std::string raw;
};

/// Fails when `text` is not one complete JSON value (white space around it allowed).
base::Err ValidateJson(std::string_view text);

/// The members of a raw JSON object in the order written; a name given twice keeps its last value,
/// at the place of its first appearance. Fails when the text is not a JSON object.
base::Expected<std::vector<RawMember>> SplitRawObject(std::string_view raw);

/// Builds compact object text from members, written in the order given.
std::string JoinRawObject(const std::vector<RawMember>& members);

/// Re-indents a valid raw value for the settings file: every level one tab deeper than `depth`,
/// ": " after names, empty objects and lists as {} and [], white space outside strings dropped.
/// Inside strings "<", ">", "&", U+2028 and U+2029 become \u escapes; everything else (escapes,
/// number spelling, member order) is kept byte for byte.
std::string IndentRaw(std::string_view raw, int depth);

/// No text, the empty text, null, "", [] and {} (after trimming white space).
bool IsEmptyValue(std::string_view raw);
/// {} and any raw text that is a JSON object; false for the empty values other than {}.
bool IsObject(std::string_view raw);

}  // namespace vantelo::settings
