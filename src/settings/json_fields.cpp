/*
 * Reads typed fields from parsed settings objects through the shared member reader in base, with
 * one set of rules, so each kind mismatch is worded alike and names the member's path.
 */
#include "settings/json_fields.h"

#include "base/json_members.h"

namespace vantelo::settings::fields {

namespace {

// The settings files' wording of a member of the wrong kind, named by its dotted path.
const base::JsonMemberRules kSettingsMembers{
    .pattern = "json: cannot unmarshal {found} into field {path} of type {want}",
    .wants = {.text = "string", .integer = "int", .flag = "bool"},
};

base::JsonMembers<base::Ordered> Members(const base::Ordered& obj, const std::string& where) {
  return {obj, kSettingsMembers, where};
}

}  // namespace

// Null passes because the readers treat a null member like an absent one. On failure the value
// itself is at fault, not a member of it, so the key is empty and `where` alone names it.
base::Err RequireObjectOrNull(const base::Ordered& v, const std::string& where) {
  if (v.is_object() || v.is_null()) return nullptr;
  return base::JsonKindError(kSettingsMembers, where, "", v, "object");
}

base::Err ReadString(const base::Ordered& obj, const char* key, std::string* out, const std::string& where) {
  return Members(obj, where).Text(key, out);
}

base::Err ReadBool(const base::Ordered& obj, const char* key, bool* out, const std::string& where) {
  return Members(obj, where).Flag(key, out);
}

base::Err ReadInt(const base::Ordered& obj, const char* key, int64_t* out, const std::string& where) {
  return Members(obj, where).Integer(key, out);
}

}  // namespace vantelo::settings::fields
