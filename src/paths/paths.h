#pragma once
// Home-folder paths and lexical path handling (slash-separated, as on the platforms we build for).

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantelo::paths {

/// The user's home folder as the platform reports it: $HOME here. An unset or empty $HOME fails
/// with "$HOME is not defined".
base::Expected<std::string> UserHomeDir();

/// The user's home folder; a failed lookup gives "获取用户目录失败: <cause>".
base::Expected<std::string> HomeDir();

/// The home folder joined with these elements and cleaned; HomeDir's error unchanged.
base::Expected<std::string> JoinFromHome(const std::vector<std::string>& elems);

/// Lexical clean: repeated separators, "." elements and ".." after a real element removed; ".."
/// at the start of a rooted path dropped; an empty result is ".". Relative stays relative.
std::string Clean(std::string_view path);

/// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string Join(const std::vector<std::string>& elems);

/// The path made absolute against the current folder, cleaned.
std::string Absolute(std::string_view path);

/// All but the last element, cleaned ("." when there is no folder part).
std::string Dir(std::string_view path);
/// The last element (trailing separators ignored); "." for an empty path, "/" for a root.
std::string Base(std::string_view path);
/// The last element's text from its last dot on, the dot included; "" when it has no dot.
std::string Ext(std::string_view path);

}  // namespace vantelo::paths
