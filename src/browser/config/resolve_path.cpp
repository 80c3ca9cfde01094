/*
 * Turns a path as a user writes it into an absolute, lexically cleaned one. ResolvePath trims it,
 * expands dollar variables, then %NAME% pairs, then a leading tilde, and puts the working
 * directory before what is still relative. The order matters: a variable's value may bring in the
 * tilde, the leading slash or a %NAME% that a later step handles. Symbolic links are not followed,
 * and the path need not exist.
 */
#include "base/strings.h"
#include "base/unicode.h"
#include "browser/config/resolve_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vantelo::browser::config {

namespace {

// An unset variable and an empty one look the same to callers: both expand to nothing.
std::string Getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

bool IsShellSpecial(char c) {
  switch (c) {
    case '*': case '#': case '$': case '@': case '!': case '?': case '-':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

bool IsAlnumUnderscore(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name after a dollar sign and how many bytes it takes. An empty name with a width means
// bad syntax whose bytes are dropped; an empty name with no width leaves the dollar sign.
std::pair<std::string, size_t> ShellName(std::string_view s) {
  // s must not be empty; ExpandEnvVars calls this only when a byte follows the dollar sign.
  if (s[0] == '{') {
    if (s.size() > 2 && IsShellSpecial(s[1]) && s[2] == '}') return {std::string(s.substr(1, 1)), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {"", 2};
        // For "{HOME}" the brace closes at i = 5, which gives the four bytes "HOME" and a width of
        // 6.
        return {std::string(s.substr(1, i - 1)), i + 1};
      }
    }
    // With no closing brace only the opening one is dropped along with the dollar sign: "${AB"
    // becomes "AB".
    return {"", 1};
  }
  // Special names are one byte long, so "$12" reads the name "1" and keeps the 2 as text.
  if (IsShellSpecial(s[0])) return {std::string(s.substr(0, 1)), 1};
  size_t i = 0;
  while (i < s.size() && IsAlnumUnderscore(s[i])) ++i;
  return {std::string(s.substr(0, i)), i};
}

std::string ExpandEnvVars(const std::string& s) {
  std::string out;
  size_t i = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    // A dollar sign at the very end does not enter here and is copied as text after the loop.
    if (s[j] == '$' && j + 1 < s.size()) {
      out.append(s, i, j - i);
      auto [name, w] = ShellName(std::string_view(s).substr(j + 1));
      if (name.empty() && w > 0) {
        // bad syntax: dropped
      } else if (name.empty()) {
        out += '$';
      } else {
        out += Getenv(name);
      }
      // i marks the start of the text not yet copied. In "a$B/c" the sign is at j = 1 and w is 1,
      // so j becomes 2 and i becomes 3, and "/c" is copied later.
      j += w;
      i = j + 1;
    }
  }
  if (i < s.size()) out.append(s, i, std::string::npos);
  return out;
}

bool IsEnvVarName(std::string_view name) {
  if (name.empty()) return false;
  bool ok = true;
  base::ForEachRune(name, [&](const base::Rune& r) {
    if (!ok) return;
    if (!r.valid) {
      ok = false;
    } else if (r.value < 0x80) {
      ok = IsAlnumUnderscore(static_cast<char>(r.value));
    } else {
      ok = base::IsLetterOrDecimalDigit(r.value);
    }
  });
  return ok;
}

std::string ExpandWindowsStyleEnv(const std::string& s) {
  if (s.find('%') == std::string::npos) return s;
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '%') {
      out += s[i++];
      continue;
    }
    const size_t close = s.find('%', i + 1);
    if (close == std::string::npos) {
      out += '%';
      ++i;
      continue;
    }
    const std::string_view name = std::string_view(s).substr(i + 1, close - i - 1);
    if (IsEnvVarName(name)) {
      out += Getenv(std::string(name));
    } else {
      // The text stays with both its percent signs, and the second one does not open a new pair:
      // "50% to 60%X%" comes out unchanged, X included.
      out.append(s, i, close - i + 1);
    }
    i = close + 1;
  }
  return out;
}

// Lexical clean of a slash-separated path.
std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  // i may equal the size, as after a trailing slash; that last part is empty and is skipped.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // ".." removes the part before it, so "/a/b/../c" gives "/a/c". With nothing left to remove
      // it vanishes at the root, but a relative path keeps it, as in "../../a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace

base::Expected<std::string> HomeDir() {
  std::string home = Getenv("HOME");
  if (home.empty()) return base::NewError("$HOME is not defined");
  return home;
}

base::Expected<std::string> ResolvePath(const std::string& path) {
  std::string p = base::TrimAsciiSpaceCopy(path);
  // Blank input stays empty, whereas a path that only becomes empty through expansion ends up as
  // the working directory.
  if (p.empty()) return std::string();
  p = ExpandEnvVars(p);
  p = ExpandWindowsStyleEnv(p);
  if (p == "~") {
    auto home = HomeDir();
    if (!home) return base::Wrap("解析用户目录失败", home.error());
    return *home;
  }
  // Only the user's own home is expanded; "~bob/x" is taken as a relative name.
  if (p.size() >= 2 && p[0] == '~' && (p[1] == '/' || p[1] == '\\')) {
    auto home = HomeDir();
    if (!home) return base::Wrap("解析用户目录失败", home.error());
    p = *home + "/" + p.substr(2);
  }
  if (p.empty() || p[0] != '/') {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      // ERANGE means the buffer is too short, so it is doubled and tried again; other errors end
      // the call.
      if (errno != ERANGE) return base::Wrap("解析绝对路径失败", base::ErrnoError("getwd", errno));
      buf.resize(buf.size() * 2);
    }
    p = std::string(buf.data()) + "/" + p;
  }
  return CleanPath(p);
}

}  // namespace vantelo::browser::config
