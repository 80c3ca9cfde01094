#pragma once
// The check every personal access token passes before the program stores or uses it.

#include <string>

#include "base/error.h"

namespace vantelo::oauthpat {

/// Every PAT the portal issues begins with this prefix (three lower-case letters and "_").
inline constexpr const char* kPATTokenPrefix = "rzv_";

/// Trims the token; an empty one is "PAT 不能为空", one without the prefix is
/// "PAT 必须以 rzv_ 开头". Only the prefix is checked, not the length or the other characters.
base::Err ValidatePATToken(const std::string& token);

}  // namespace vantelo::oauthpat
