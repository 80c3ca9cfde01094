#pragma once
// The one JSON encoder of the program. Values are nlohmann-json trees: `Ordered` keeps members in
// insertion order (records: members in declaration order), `Json` keeps them sorted by name in byte
// order (generic tables). Outside input is parsed only through ParseJson/ParseOrdered; writing JSON
// goes through here. Nothing here recurses, so trees of any depth encode and convert safely.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vantelo::base {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

/// The deepest nesting of arrays and objects any reader of outside input accepts.
inline constexpr int kMaxJsonDepth = 10000;

enum class JsonForm {
  /// Standard output: two-space indent, "<>&" written as themselves, final newline.
  kStdout,
  /// Data files: two-space indent, "<>&" as \u003c \u003e \u0026, no final newline.
  kDataFile,
  /// Settings file: tab indent, "<>&" escaped, no final newline.
  kSettings,
  /// One compact line, "<>&" escaped, no final newline (queue rows and the like).
  kCompact,
  /// Two-space indent, "<>&" escaped, final newline (queue index and meta files).
  kIndentedFile,
};

struct JsonStyle {
  std::string indent;        // empty: compact
  bool escape_html = true;   // "<>&" as \u003c \u003e \u0026
  bool final_newline = false;
};

JsonStyle StyleFor(JsonForm form);

/// Encodes a value. Strings: U+2028/U+2029 always escaped, invalid UTF-8 replaced by U+FFFD,
/// control characters as \n \r \t \b \f or \u00XX. Numbers: integers as written, floats in the
/// shortest form that reads back the same (exponent form only for very small or large values).
/// Empty objects and lists print as {} and [].
std::string EncodeJson(const Ordered& value, JsonForm form);
std::string EncodeJson(const Json& value, JsonForm form);
std::string EncodeJson(const Ordered& value, const JsonStyle& style);
std::string EncodeJson(const Json& value, const JsonStyle& style);

/// Parses outside text. A leading UTF-8 byte-order mark is skipped, bytes that are not valid UTF-8
/// read as U+FFFD, and nesting deeper than kMaxJsonDepth is refused (tag "json_depth") before any
/// tree is built. Other failures carry nlohmann's own message (tag "json_syntax"); no exception of
/// the library ever leaves these.
Expected<Ordered> ParseOrdered(std::string_view text);
Expected<Json> ParseJson(std::string_view text);

/// Parses outside text keeping only the members a reader decodes, named by paths such as "code",
/// "data.total" or "data.items[].id" ("[]": every element of a list). Every other member is only
/// checked for syntax and left out, so a member nobody reads (a number no double can hold, say)
/// never fails the document, while a kept one fails as ParseJson would. Along a path, objects and
/// lists keep their kind (a list where the path wants an object comes back as an empty list, for
/// the reader to refuse by its type); a value at a path's end, or a scalar on the way, comes whole.
/// Errors as ParseJson's.
Expected<Json> ParseJsonMembers(std::string_view text, const std::vector<std::string>& paths);

/// Checks that `text` is one complete JSON value (white space around it allowed) nested no deeper
/// than kMaxJsonDepth, without building it: numbers of any size pass, since callers keep the raw
/// text. A leading byte-order mark is not skipped here.
Err CheckJsonSyntax(std::string_view text);

/// The text without a leading UTF-8 byte-order mark.
std::string_view SkipByteOrderMark(std::string_view text);

/// The kind of a decoded value as decode errors name it: "string", "bool", "number", "array",
/// "object" or "null".
template <typename J>
const char* JsonTypeName(const J& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

/// The same tree with the other member order, built without recursion.
Ordered ToOrdered(const Json& value);
Json ToSorted(const Ordered& value);

/// Quotes one string the way the encoder does (with the surrounding double quotes).
std::string QuoteJsonString(std::string_view s, bool escape_html);

}  // namespace vantelo::base
