#pragma once
// The strict member readers of the queue files' decoded objects: each member read with its type
// checked, and the type errors they give.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::browser::platform::linkedin::detail {

using base::Err;
using base::Json;

/// The error of a member of another type than wanted: "<where>: <key>: <want>".
Err TypeError(const std::string& where, const char* key, const char* want);

/// Strict member readers: a missing or null member leaves the output empty; a member of another
/// type is an error "<where>: <key>: ...".
Err ReadText(const Json& obj, const char* key, std::string* out, const std::string& where);
Err ReadOptionalText(const Json& obj, const char* key, std::optional<std::string>* out, const std::string& where);
/// The member when present and not null; else null.
const Json* Member(const Json& obj, const char* key);

}  // namespace vantelo::browser::platform::linkedin::detail
