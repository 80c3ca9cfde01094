/*
 * Reads optional typed fields out of a JSON object, leaving the caller's default in *out when a
 * field is absent or null. The readers look a value up through Member and check its kind before
 * they write, so *out is also unchanged on error. A wrong kind gives an error that names the field
 * by its dotted path.
 */
#include "browser/config/json_fields.h"

#include <limits>

namespace vantelo::browser::config::fields {

namespace {

// "a.b" and "c" give "a.b.c"; an empty where gives the key alone.
std::string Join(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}

base::Err KindError(const base::Ordered& v, const std::string& field, const char* type) {
  return base::NewError(std::string("json: cannot unmarshal ") + KindName(v) + " into field " + field +
                        " of type " + type);
}

// Returns nullptr alike for a non-object, an absent key and a JSON null, so a caller that must
// refuse a non-object needs RequireObjectOrNull first. The pointer is into obj.
const base::Ordered* Member(const base::Ordered& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

const char* KindName(const base::Ordered& v) {
  switch (v.type()) {
    case base::Ordered::value_t::object: return "object";
    case base::Ordered::value_t::array: return "array";
    case base::Ordered::value_t::string: return "string";
    case base::Ordered::value_t::boolean: return "bool";
    case base::Ordered::value_t::null: return "null";
    default: return "number";
  }
}

base::Err RequireObjectOrNull(const base::Ordered& v, const std::string& where) {
  if (v.is_object() || v.is_null()) return nullptr;
  return KindError(v, where, "object");
}

base::Err ReadString(const base::Ordered& obj, const char* key, std::string* out, const std::string& where) {
  const auto* v = Member(obj, key);
  if (!v) return nullptr;
  if (!v->is_string()) return KindError(*v, Join(where, key), "string");
  *out = v->get<std::string>();
  return nullptr;
}

base::Err ReadBool(const base::Ordered& obj, const char* key, bool* out, const std::string& where) {
  const auto* v = Member(obj, key);
  if (!v) return nullptr;
  if (!v->is_boolean()) return KindError(*v, Join(where, key), "bool");
  *out = v->get<bool>();
  return nullptr;
}

base::Err ReadInt(const base::Ordered& obj, const char* key, int64_t* out, const std::string& where) {
  const auto* v = Member(obj, key);
  if (!v) return nullptr;
  // is_number_integer also holds for unsigned values, which need the range check below.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    *out = v->get<int64_t>();
    return nullptr;
  }
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    // Anything above 9223372036854775807 falls through to the error, as does a floating-point
    // value, even 1.0.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *out = static_cast<int64_t>(u);
      return nullptr;
    }
  }
  return KindError(*v, Join(where, key), "int");
}

}  // namespace vantelo::browser::config::fields
