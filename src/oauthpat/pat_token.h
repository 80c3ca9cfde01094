#pragma once
// The check every personal access token passes before the program stores or uses it.

#include <string>

#include "base/error.h"

namespace vantelo::oauthpat {

/// Every PAT the portal issues begins with this prefix (three lower-case letters and "_").
inline constexpr const char* kPATTokenPrefix = "rzv_";

/// Trims the token; an empty one is "PAT 不能为空", one without the prefix is
/// "PAT 必须以 rzv_ 开头", one holding a control character (CR, LF, NUL, tab, DEL, ...) inside is
/// CheckPATCharacters' error. The length and the other characters are not checked.
base::Err ValidatePATToken(const std::string& token);

/// "PAT 不能包含控制字符" when the token holds a byte below 0x20 or 0x7F: such a token would end
/// the Authorization header line and start lines of its own. Every PAT passes this before it is
/// stored or put in a header.
base::Err CheckPATCharacters(const std::string& token);

}  // namespace vantelo::oauthpat
