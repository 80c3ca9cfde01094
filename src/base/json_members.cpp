/*
 * Reads typed members out of a decoded JSON object, with the caller's rules deciding the error
 * wording and how whole numbers are taken. JsonMembers looks a member up through FindJsonMember,
 * treats missing and null alike, then checks the kind itself or hands the value to a ReadJson
 * function. Refusals of either sort are worded by JsonKindError.
 */
#include "base/json_members.h"

#include <cmath>

#include "base/strings.h"

namespace vantelo::base {

// Only the text and integer words are set, so the refusal of another reader, such as Flag, would
// leave {want} blank.
const JsonMemberRules kJsonFieldOfTypeMembers{
    .pattern = "json: cannot unmarshal {found} into field {path} of type {want}",
    .wants = {.text = "string", .integer = "int64"},
    .found_names = JsonFoundNames::kLibrary,
};

// Fills the pattern in one pass from left to right. Inserted text is not scanned again, so a key
// that itself holds "{want}" stays as it is. With where "user" and key "id", {path} becomes
// "user.id"; with an empty where it is "id".
Err JsonKindError(const JsonMemberRules& rules, std::string_view where, std::string_view key, std::string_view found,
                  std::string_view want) {
  std::string path(where);
  if (!path.empty() && !key.empty()) path += '.';
  path += key;
  const std::pair<std::string_view, std::string_view> parts[] = {
      {"{where}", where}, {"{key}", key}, {"{path}", path}, {"{found}", found}, {"{want}", want}};
  std::string message;
  std::string_view rest = rules.pattern;
  while (!rest.empty()) {
    bool filled = false;
    if (rest.front() == '{') {
      for (const auto& [name, value] : parts) {
        if (rest.starts_with(name)) {
          message += value;
          rest.remove_prefix(name.size());
          filled = true;
          break;
        }
      }
    }
    if (!filled) {
      message += rest.front();
      rest.remove_prefix(1);
    }
  }
  if (rules.tag.empty()) return NewError(message);
  return NewTaggedError(message, std::string(rules.tag));
}

// An exact hit settles the lookup even when its value is null: in {"id":null,"ID":5} the key "id"
// gives nullptr, with or without fold_case. The folded search follows the tree's own order, so in
// {"Id":1,"ID":2} Json finds "ID" first and Ordered finds "Id".
template <typename J>
const J* FindJsonMember(const J& obj, std::string_view key, bool fold_case) {
  if (!obj.is_object()) return nullptr;
  const J* hit = nullptr;
  if (auto it = obj.find(key); it != obj.end()) {
    hit = &*it;
  } else if (fold_case) {
    for (auto i = obj.begin(); i != obj.end(); ++i) {
      if (EqualFoldAscii(i.key(), key)) {
        hit = &*i;
        break;
      }
    }
  }
  if (hit == nullptr || hit->is_null()) return nullptr;
  return hit;
}

template <typename J>
Err ReadJsonText(const J& v, std::string* out, const JsonMemberRules& rules, std::string_view where,
                 std::string_view key) {
  if (!v.is_string()) return JsonKindError(rules, where, key, v, rules.wants.text);
  *out = v.template get_ref<const std::string&>();
  return nullptr;
}

template <typename J>
Err ReadJsonInteger(const J& v, int64_t* out, const JsonMemberRules& rules, std::string_view where,
                    std::string_view key) {
  // The library counts unsigned values as integers too, and get<int64_t> would turn
  // 9223372036854775808 into a negative number without any error.
  const bool over = v.is_number_unsigned() && v.template get<uint64_t>() > static_cast<uint64_t>(INT64_MAX);
  if (v.is_number_integer() && !over) {
    *out = v.template get<int64_t>();
    return nullptr;
  }
  if (rules.integers == JsonIntegers::kWholeNumber && v.is_number()) {
    if (v.is_number_float()) {
      const double d = v.template get<double>();
      // The bound lies just under 2^63, about 9.223e18, so the cast cannot overflow. 1e2 passes
      // and reads as 100, while 1.5 fails the floor test and goes on to the refusal.
      if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
        *out = static_cast<int64_t>(d);
        return nullptr;
      }
    }
    const std::string found = "number " + v.dump();
    return JsonKindError(rules, where, key, std::string_view(found), rules.wants.integer);
  }
  return JsonKindError(rules, where, key, v, rules.wants.integer);
}

template <typename J>
Err ReadJsonTextList(const J& v, std::vector<std::string>* out, const JsonMemberRules& rules, std::string_view where,
                     std::string_view key) {
  if (!v.is_array()) return JsonKindError(rules, where, key, v, rules.wants.text_list);
  out->reserve(out->size() + v.size());
  for (const auto& item : v) {
    if (item.is_null()) {
      out->emplace_back();
    } else if (item.is_string()) {
      out->push_back(item.template get_ref<const std::string&>());
    } else {
      // A refusal partway leaves the earlier items in out: ["a",null,3] appends "a" and "", then
      // fails at 3. The error names a number under kItem and an array under kList.
      return JsonKindError(rules, where, key, rules.item_found == JsonItemFound::kList ? v : item,
                           rules.wants.text_list_item);
    }
  }
  return nullptr;
}

template <typename J>
Err JsonMembers<J>::Text(std::string_view key, std::string* out) const {
  const J* m = Find(key);
  return m ? ReadJsonText(*m, out, rules_, where_, key) : nullptr;
}

// Unlike Text, a missing member clears out, so a value from an earlier read cannot linger. A wrong
// kind leaves out untouched.
template <typename J>
Err JsonMembers<J>::OptionalText(std::string_view key, std::optional<std::string>* out) const {
  const J* m = Find(key);
  if (m == nullptr) {
    out->reset();
    return nullptr;
  }
  if (!m->is_string()) return JsonKindError(rules_, where_, key, *m, rules_.wants.optional_text);
  *out = m->template get_ref<const std::string&>();
  return nullptr;
}

template <typename J>
Err JsonMembers<J>::Integer(std::string_view key, int64_t* out) const {
  const J* m = Find(key);
  return m ? ReadJsonInteger(*m, out, rules_, where_, key) : nullptr;
}

template <typename J>
Err JsonMembers<J>::Flag(std::string_view key, bool* out) const {
  const J* m = Find(key);
  if (m == nullptr) return nullptr;
  if (!m->is_boolean()) return JsonKindError(rules_, where_, key, *m, rules_.wants.flag);
  *out = m->template get<bool>();
  return nullptr;
}

template <typename J>
Err JsonMembers<J>::TextList(std::string_view key, std::vector<std::string>* out) const {
  const J* m = Find(key);
  return m ? ReadJsonTextList(*m, out, rules_, where_, key) : nullptr;
}

template <typename J>
Err JsonMembers<J>::Object(std::string_view key, J* out) const {
  const J* m = Find(key);
  if (m == nullptr) {
    *out = nullptr;
    return nullptr;
  }
  if (!m->is_object()) return JsonKindError(rules_, where_, key, *m, rules_.wants.object);
  *out = *m;
  return nullptr;
}

// The templates are defined in this source file, so other files can link only to the tree types
// instantiated below.
#define VANTELO_JSON_MEMBERS_FOR(J)                                                                                  \
  template const J* FindJsonMember<J>(const J&, std::string_view, bool);                                           \
  template Err ReadJsonText<J>(const J&, std::string*, const JsonMemberRules&, std::string_view, std::string_view); \
  template Err ReadJsonInteger<J>(const J&, int64_t*, const JsonMemberRules&, std::string_view, std::string_view);  \
  template Err ReadJsonTextList<J>(const J&, std::vector<std::string>*, const JsonMemberRules&, std::string_view,   \
                                   std::string_view);                                                              \
  template class JsonMembers<J>;

VANTELO_JSON_MEMBERS_FOR(Json)
VANTELO_JSON_MEMBERS_FOR(Ordered)

#undef VANTELO_JSON_MEMBERS_FOR

}  // namespace vantelo::base
