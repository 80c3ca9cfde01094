#include "paths/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/strings.h"

namespace vantelo::paths {

base::Expected<std::string> UserHomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::NewError("$HOME is not defined");
  return std::string(home);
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
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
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
    if (!e.empty()) parts.push_back(e);
  }
  if (parts.empty()) return "";
  return Clean(base::Join(parts, "/"));
}

std::string Dir(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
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
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string Absolute(std::string_view path) {
  if (!path.empty() && path[0] == '/') return Clean(path);
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return Clean(path);
    buf.resize(buf.size() * 2);
  }
  return Join({std::string(buf.data()), std::string(path)});
}

}  // namespace vantelo::paths
