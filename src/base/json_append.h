#pragma once
// Appending forms of the one JSON encoder, for writers that build a large document straight into
// one buffer instead of through a tree. Same escaping and layout as EncodeJson.

#include <string>
#include <string_view>

#include "base/json.h"

namespace vantelo::base {

/// Appends one quoted string as the encoder writes it (runs that need no escape are copied whole).
void AppendJsonString(std::string& out, std::string_view s, bool escape_html);

/// Appends a value encoded as it would be when nested `depth` levels deep in a document of this
/// style (its inner lines indented for that depth; no final newline).
void AppendJson(std::string& out, const Json& value, const JsonStyle& style, int depth);

}  // namespace vantelo::base
