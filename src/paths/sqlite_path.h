#pragma once
// Where the program's SQLite file lives, shared by the reply-record store and the local
// content-schedule database.

#include <string>
#include <initializer_list>
#include <string_view>

namespace vantelo::paths {

/// The first non-empty (untrimmed) value among these environment variables, else the default
/// file `.razereve/workspace/output/social-media/data/social_media.sqlite` below the home folder
/// (below the current folder when the home folder cannot be found). Never fails.
std::string SocialMediaDBPath(std::initializer_list<const char*> env_vars);

/// The path as SQLite must open it: made absolute against the current folder, so that a name
/// such as "file:x.db" or ":memory:" is always a plain file name and never a URI or a special
/// database.
std::string AbsoluteDBPath(std::string_view path);

}  // namespace vantelo::paths
