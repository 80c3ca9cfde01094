#pragma once
// Strict reading of typed members out of decoded JSON objects (trees from ParseJson/ParseOrdered).
// A member that is missing or null leaves the output as it is; a member of another kind is an
// error. Each family of readers words that error its own way and says how whole numbers are
// taken: the caller passes its JsonMemberRules and a context phrase (the file and row, the dotted
// path of the settings section, ...) that the error names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::base {

/// How whole numbers are taken.
enum class JsonIntegers {
  /// Integer JSON numbers within the int64 range.
  kInt64,
  /// Any number that is whole and within the int64 range (100.0 and 1e2 as well); a number that is
  /// not is refused with "number <its text>" as the kind found.
  kWholeNumber,
};

/// The words a family uses for the kind each reader wants.
struct JsonWants {
  std::string_view text = {};
  std::string_view integer = {};
  std::string_view optional_text = {};
  std::string_view flag = {};
  std::string_view text_list = {};       // the member is not a list
  std::string_view text_list_item = {};  // an item of the list is neither a text nor null
  std::string_view object = {};
};

/// Which value a list item's refusal names as the kind found.
enum class JsonItemFound { kItem, kList };

/// The words for the kind found: JsonTypeName's ("bool"), or the JSON library's own ("boolean").
enum class JsonFoundNames { kShort, kLibrary };

struct JsonMemberRules {
  /// The whole error text, with these parts filled in:
  ///   {where} the context phrase       {key}  the member's name
  ///   {path}  "{where}.{key}", or whichever of the two is not empty
  ///   {found} the kind of the value found (JsonTypeName)   {want} the word from `wants`
  std::string_view pattern = {};
  JsonWants wants = {};
  JsonIntegers integers = JsonIntegers::kInt64;
  /// When no member has the exact name, take the first whose name differs only in ASCII case.
  bool fold_case = false;
  JsonItemFound item_found = JsonItemFound::kItem;
  /// The error's tag, or none when empty.
  std::string_view tag = {};
  JsonFoundNames found_names = JsonFoundNames::kShort;
};

/// The decoder's words "json: cannot unmarshal <kind> into field <path> of type string|int64",
/// kinds named as the JSON library names them, whole numbers as integer JSON numbers only.
extern const JsonMemberRules kJsonFieldOfTypeMembers;

/// The error of a value of another kind than wanted, worded by `rules`. `found` is the value's
/// kind as the error names it.
Err JsonKindError(const JsonMemberRules& rules, std::string_view where, std::string_view key, std::string_view found,
                  std::string_view want);
template <typename J>
  requires requires(const J& j) { j.is_object(); }
Err JsonKindError(const JsonMemberRules& rules, std::string_view where, std::string_view key, const J& found,
                  std::string_view want) {
  const char* kind = rules.found_names == JsonFoundNames::kLibrary ? found.type_name() : JsonTypeName(found);
  return JsonKindError(rules, where, key, std::string_view(kind), want);
}

/// The member named `key` when `obj` is an object holding it and it is not null; else nullptr.
/// With `fold_case`, an exact name is preferred, else the first name equal but for ASCII case.
template <typename J>
const J* FindJsonMember(const J& obj, std::string_view key, bool fold_case = false);

/// Readers of one value (not null) found under `key`; on success the value is stored in `out`
/// (a list's items are appended, null items as "").
template <typename J>
Err ReadJsonText(const J& v, std::string* out, const JsonMemberRules& rules, std::string_view where,
                 std::string_view key);
template <typename J>
Err ReadJsonInteger(const J& v, int64_t* out, const JsonMemberRules& rules, std::string_view where,
                    std::string_view key);
template <typename J>
Err ReadJsonTextList(const J& v, std::vector<std::string>* out, const JsonMemberRules& rules, std::string_view where,
                     std::string_view key);

/// The members of one object, read by one family's rules under one context phrase.
template <typename J>
class JsonMembers {
 public:
  /// `rules` and `where` must outlive the reader.
  JsonMembers(const J& obj, const JsonMemberRules& rules, std::string_view where)
      : obj_(obj), rules_(rules), where_(where) {}

  /// The member when present and not null, else nullptr.
  const J* Find(std::string_view key) const { return FindJsonMember(obj_, key, rules_.fold_case); }

  Err Text(std::string_view key, std::string* out) const;
  /// Null or missing resets `out`.
  Err OptionalText(std::string_view key, std::optional<std::string>* out) const;
  Err Integer(std::string_view key, int64_t* out) const;
  Err Flag(std::string_view key, bool* out) const;
  Err TextList(std::string_view key, std::vector<std::string>* out) const;
  /// An object member kept whole; null or missing sets `out` to null.
  Err Object(std::string_view key, J* out) const;

 private:
  const J& obj_;
  const JsonMemberRules& rules_;
  std::string_view where_;
};

}  // namespace vantelo::base
