/*
 * Reads members of decoded queue objects through the shared JSON member readers, all under one
 * rule set, so type errors have the same wording and tag. Members binds an object and its place
 * text to those rules for the two text readers; TypeError builds the same kind of error for checks
 * made by hand.
 */
#include "browser/platform/linkedin/queue/queue_json_members.h"

#include "base/json_members.h"

namespace vantelo::browser::platform::linkedin::detail {

namespace {

// The queue files' wording of a member of the wrong kind.
const base::JsonMemberRules kQueueMembers{
    .pattern = "{where}: {key}: {want}",
    .wants = {.text = "want a text", .optional_text = "want a text or null"},
    .tag = "json_type",
};

base::JsonMembers<Json> Members(const Json& obj, const std::string& where) { return {obj, kQueueMembers, where}; }

}  // namespace

// The wanted kind comes from the caller here, not from the rule set's own list.
Err TypeError(const std::string& where, const char* key, const char* want) {
  return base::JsonKindError(kQueueMembers, where, key, std::string_view(), want);
}

const Json* Member(const Json& obj, const char* key) { return base::FindJsonMember(obj, key); }

Err ReadText(const Json& obj, const char* key, std::string* out, const std::string& where) {
  return Members(obj, where).Text(key, out);
}

Err ReadOptionalText(const Json& obj, const char* key, std::optional<std::string>* out, const std::string& where) {
  return Members(obj, where).OptionalText(key, out);
}

}  // namespace vantelo::browser::platform::linkedin::detail
