/*
 * Expands variables and a leading tilde in text. ExpandEnvVars runs the percent pass over the
 * result of the dollar pass, so a "%NAME%" inside a value inserted by the first pass is expanded
 * too, while neither pass rescans what it inserted itself. ExpandTilde is independent and looks up
 * no variables in the path text.
 */
#include "paths/expand.h"

#include <utility>

#include "base/unicode.h"

namespace vantelo::paths {

namespace {

bool IsShellSpecial(char c) {
  switch (c) {
    case '*': case '#': case '$': case '@': case '!': case '?': case '-':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

bool IsAsciiNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name after a dollar sign and how many bytes it takes. An empty name with a width means
// bad syntax whose bytes are dropped; an empty name with no width leaves the dollar sign.
std::pair<std::string_view, size_t> ShellName(std::string_view s) {
  // The text must not be empty; ExpandDollarForms calls this only when a byte follows the dollar
  // sign. For "{HOME}/x" the result is "HOME" with width 6, braces included.
  if (s[0] == '{') {
    if (s.size() > 2 && IsShellSpecial(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};
        return {s.substr(1, i - 1), i + 1};
      }
    }
    // Only the brace is consumed, so "${abc" comes out as "abc".
    return {{}, 1};
  }
  // One character is the whole name here: "$12" is variable "1" followed by a literal "2".
  if (IsShellSpecial(s[0])) return {s.substr(0, 1), 1};
  size_t i = 0;
  while (i < s.size() && IsAsciiNameChar(s[i])) ++i;
  return {s.substr(0, i), i};
}

std::string Value(const Environment& env, std::string_view name) {
  if (!env.getenv) return "";
  return env.getenv(std::string(name)).value_or("");
}

std::string ExpandDollarForms(std::string_view s, const Environment& env) {
  std::string out;
  size_t i = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] == '$' && j + 1 < s.size()) {
      // Flushes the plain text between the last form and this dollar sign. In "a$B/c" that is "a";
      // width 1 then moves both indexes on to the slash.
      out.append(s.substr(i, j - i));
      auto [name, width] = ShellName(s.substr(j + 1));
      if (name.empty() && width > 0) {
        // bad syntax: dropped
      } else if (name.empty()) {
        out += '$';
      } else {
        out += Value(env, name);
      }
      j += width;
      i = j + 1;
    }
  }
  // Copies the tail, including a dollar sign that ends the text.
  if (i < s.size()) out.append(s.substr(i));
  return out;
}

bool IsPercentName(std::string_view name) {
  if (name.empty()) return false;
  bool ok = true;
  base::ForEachRune(name, [&](const base::Rune& r) {
    // The walk is not stopped early, so this keeps a later good character from overwriting a
    // failure.
    if (!ok) return;
    if (!r.valid) {
      ok = false;
    } else if (r.value < 0x80) {
      ok = IsAsciiNameChar(static_cast<char>(r.value));
    } else {
      ok = base::IsLetterOrDecimalDigit(r.value);
    }
  });
  return ok;
}

std::string ExpandPercentForms(const std::string& s, const Environment& env) {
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
    if (IsPercentName(name)) {
      out += Value(env, name);
    } else {
      out.append(s, i, close - i + 1);
    }
    // Skips the closing sign even when the pair was only copied: in "%a b%C%" the "C%" that
    // remains is plain text.
    i = close + 1;
  }
  return out;
}

}  // namespace

std::string ExpandEnvVars(std::string_view text, const Environment& env) {
  return ExpandPercentForms(ExpandDollarForms(text, env), env);
}

base::Expected<std::string> ExpandTilde(std::string_view path, TildeName name_rule, const Environment& env) {
  if (path.empty() || path[0] != '~') return std::string(path);
  const bool separated = path.size() >= 2 && (path[1] == '/' || path[1] == '\\');
  if (path.size() > 1 && !separated && name_rule == TildeName::kStays) return std::string(path);
  auto home = UserHomeDir(env);
  if (!home.ok()) return home.error();
  // Position 2 drops the tilde and separator, position 1 the tilde alone; for "~" that leaves an
  // empty rest.
  return Join({*home, std::string(path.substr(separated ? 2 : 1))});
}

}  // namespace vantelo::paths
