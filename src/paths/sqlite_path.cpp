/*
 * Chooses the SQLite file's path, from the first environment variable with a value or else a
 * default below the home folder, and makes paths absolute.
 */
#include "paths/sqlite_path.h"

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "paths/paths.h"

namespace vantelo::paths {

std::string SocialMediaDBPath(std::initializer_list<const char*> env_vars) {
  for (const char* name : env_vars) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  const std::vector<std::string> parts = {".razereve", "workspace", "output", "social-media", "data",
                                          "social_media.sqlite"};
  auto home = JoinFromHome(parts);
  if (home.ok()) return *home;
  // Without a home folder the same parts stay relative, so the file falls below the current
  // folder.
  return Join(parts);
}

std::string AbsoluteDBPath(std::string_view path) { return Absolute(path); }

}  // namespace vantelo::paths
