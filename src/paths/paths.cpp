/*
 * Finds the user's home folder and works on slash-separated paths as plain text. Home lookups go
 * through an Environment's callables: UserHomeDir picks the answer, HomeDir puts words in front of
 * its error, and JoinFromHome builds on HomeDir. Join, Dir and AbsolutePath pass their results
 * through Clean, so they share one normal form. The text functions never look at the disk, so
 * links are not resolved and a path need not exist.
 */
#include "paths/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/platform.h"
#include "base/strings.h"

namespace vantelo::paths {

namespace {

std::optional<std::string> ProcessVariable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

Environment ProcessEnvironment() { return {ProcessVariable, base::PasswordDatabaseHome}; }

Environment EnvironmentOf(std::function<std::optional<std::string>(const std::string&)> getenv) {
  if (!getenv) return ProcessEnvironment();
  return {std::move(getenv), nullptr};
}

base::Expected<std::string> UserHomeDir() { return UserHomeDir(ProcessEnvironment()); }

base::Expected<std::string> UserHomeDir(const Environment& env) {
  const std::optional<std::string> home = env.getenv ? env.getenv("HOME") : std::nullopt;
  if (home) {
    // Set but empty is an answer, not a missing one, so the user database is not asked.
    if (home->empty()) return base::NewError("$HOME is not defined");
    return *home;
  }
  if (env.password_home) {
    if (auto recorded = env.password_home(); recorded && !recorded->empty()) return *recorded;
  }
  return base::NewError("$HOME is not defined");
}

base::Expected<std::string> SettingsFilePath() {
  auto home = UserHomeDir();
  if (!home.ok()) return home.error();
  return Join({*home, ".zorvik-agent", "social-media", "settings.json"});
}

base::Expected<std::string> HomeDir() {
  auto home = UserHomeDir();
  if (!home.ok()) return base::Wrap("获取用户目录失败", home.error());
  return *home;
}

base::Expected<std::string> JoinFromHome(const std::vector<std::string>& elems) {
  auto home = HomeDir();
  if (!home.ok()) return home.error();
  std::vector<std::string> all;
  all.reserve(elems.size() + 1);
  all.push_back(*home);
  all.insert(all.end(), elems.begin(), elems.end());
  return Join(all);
}

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // The branch above has taken a dot that ends the path, so path[r + 1] was in range.
      r += 2;
      // Drops the last element with its slash: for "/a/b/../c", out is "/a/b", w stops at 2, "/a"
      // stays and the result is "/a/c".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // This ".." must survive later ones: "../../a" stays as it is because dotdot moves to 2,
        // then 5.
        dotdot = out.size();
      }
    } else {
      // A rooted out of size 1 is the root slash itself, which already separates.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(const std::vector<std::string>& elems) {
  std::vector<std::string> parts;
  for (const auto& e : elems) {
    // An empty first element would otherwise put a slash in front and turn a relative path into a
    // rooted one.
    if (!e.empty()) parts.push_back(e);
  }
  if (parts.empty()) return "";
  return Clean(base::Join(parts, "/"));
}

std::string Dir(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
  // Keeping the slash makes the folder of "/a" come out as "/" rather than ".".
  return Clean(path.substr(0, i + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t i = path.rfind('/');
  if (i != std::string_view::npos) path.remove_prefix(i + 1);
  return std::string(path);
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // A dot in a folder name is not an extension: "a.b/c" gives "".
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

base::Expected<std::string> WorkingDir() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return base::ErrnoError("getwd", errno);
    // ERANGE means only that the buffer was too small, so the call is repeated with twice the
    // room.
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

base::Expected<std::string> AbsolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return Clean(path);
  auto cwd = WorkingDir();
  if (!cwd.ok()) return cwd.error();
  // Join drops an empty path, so the result is then the current folder.
  return Join({*cwd, std::string(path)});
}

std::string Absolute(std::string_view path) {
  auto abs = AbsolutePath(path);
  return abs.ok() ? *abs : Clean(path);
}

}  // namespace vantelo::paths
