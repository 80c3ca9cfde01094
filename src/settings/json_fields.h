#pragma once
// Typed reading of JSON members into plain records, shared by the settings readers: a member that
// is absent or null leaves the field as it is, a member of another kind is an error that names it.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::settings::fields {

/// Fails unless `v` is an object or null; `where` names it ("browser.adspower").
base::Err RequireObjectOrNull(const base::Ordered& v, const std::string& where);

base::Err ReadString(const base::Ordered& obj, const char* key, std::string* out, const std::string& where);
base::Err ReadBool(const base::Ordered& obj, const char* key, bool* out, const std::string& where);
/// Whole numbers only (1.5 and 1e2 are refused, as is anything outside 64-bit range).
base::Err ReadInt(const base::Ordered& obj, const char* key, int64_t* out, const std::string& where);

}  // namespace vantelo::settings::fields
