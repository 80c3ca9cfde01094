#include "paths/sqlite_path.h"

#include <unistd.h>

#include <cerrno>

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
  return Join(parts);
}

std::string AbsoluteDBPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  std::string cwd;
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return Join({".", std::string(path)});
    buf.resize(buf.size() * 2);
  }
  cwd = buf.data();
  // Join cleans the result; "." elements and repeated slashes cannot turn it into a URI.
  return Join({cwd, std::string(path)});
}

}  // namespace vantelo::paths
