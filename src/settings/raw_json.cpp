/*
 * Takes JSON objects apart and puts them together as text, so values pass through without being
 * decoded and encoded again. SplitRawObject checks the syntax once, and the Skip helpers rely on
 * that: they find where a string or value ends but do not validate it. JoinRawObject and IndentRaw
 * likewise expect valid raw values. IsEmptyValue and IsObject give the merges in the settings
 * document their cases.
 */
#include "settings/raw_json.h"

#include <map>

#include "base/json.h"
#include "base/unicode.h"
#include "settings/json_fields.h"

namespace vantelo::settings {

namespace {

// JSON's own white space.
constexpr std::string_view kJsonSpace = " \t\n\r";

bool IsWs(char c) { return kJsonSpace.find(c) != std::string_view::npos; }

std::string_view TrimWs(std::string_view s) { return base::TrimBytes(s, kJsonSpace); }

size_t SkipWs(std::string_view s, size_t i) {
  while (i < s.size() && IsWs(s[i])) ++i;
  return i;
}

// s[i] is the opening quote; gives the index just past the closing quote.
size_t SkipString(std::string_view s, size_t i) {
  ++i;
  while (i < s.size()) {
    if (s[i] == '\\') {
      // The backslash and the byte after it are passed together, so an escaped quote does not end
      // the string. In "a\"b" the scan goes from index 2 to 4 and stops at the quote at 5, giving
      // 6.
      i += 2;
      continue;
    }
    if (s[i] == '"') return i + 1;
    ++i;
  }
  return s.size();
}

// s[i] starts a value; gives the index just past it.
size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both bracket kinds, since they nest properly in checked JSON. Strings are
    // jumped whole, so brackets inside them do not count: {"a":[1,"}"]} runs through depths 1, 2,
    // 1, 0.
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = SkipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        --depth;
        if (depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !IsWs(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  // A number, true, false or null ends before the separator, which is left for the caller to step
  // over.
  return i;
}

}  // namespace

base::Err ValidateJson(std::string_view text) {
  auto err = base::CheckJsonSyntax(text);
  // Text nested too deeply is returned at once and never reaches the parser below.
  if (!err || base::HasTag(err, "json_depth")) return err;
  // The parser words syntax errors the way users know them; the checker only decides.
  auto parsed = base::ParseOrdered(text);
  // If the parser accepts what the checker refused, the checker's error still stands.
  return parsed ? err : parsed.error();
}

base::Expected<std::vector<RawMember>> SplitRawObject(std::string_view raw) {
  if (auto e = ValidateJson(raw)) return e;
  std::string_view s = TrimWs(raw);
  // Valid JSON has at least one byte after trimming, so front() is defined here, and that first
  // byte is enough to tell the kind.
  if (s.front() != '{') {
    std::string kind = s.front() == '[' ? "array" : s.front() == '"' ? "string" : s.front() == 'n' ? "null"
                       : (s.front() == 't' || s.front() == 'f') ? "bool" : "number";
    return base::NewError("json: cannot unmarshal " + kind + " into an object");
  }
  std::vector<RawMember> out;
  std::map<std::string, size_t> index;
  size_t i = SkipWs(s, 1);
  while (i < s.size() && s[i] != '}') {
    const size_t key_end = SkipString(s, i);
    auto key = base::ParseJson(s.substr(i, key_end - i));
    if (!key) return key.error();
    std::string name = key->get<std::string>();
    i = SkipWs(s, key_end);
    i = SkipWs(s, i + 1);  // past ':'
    const size_t value_end = SkipValue(s, i);
    std::string value(s.substr(i, value_end - i));
    auto it = index.find(name);
    if (it != index.end()) {
      // A repeated name keeps its first position but takes the last value: {"a":1,"b":2,"a":3}
      // gives a as 3, then b as 2.
      out[it->second].raw = std::move(value);
    } else {
      index.emplace(name, out.size());
      out.push_back({std::move(name), std::move(value)});
    }
    i = SkipWs(s, value_end);
    if (i < s.size() && s[i] == ',') i = SkipWs(s, i + 1);
  }
  return out;
}

// Raw values are copied in unchecked and names are not compared, so the caller must supply valid
// JSON and distinct names. An empty list gives "{}".
std::string JoinRawObject(const std::vector<RawMember>& members) {
  std::string out = "{";
  for (size_t k = 0; k < members.size(); ++k) {
    if (k > 0) out += ',';
    out += base::QuoteJsonString(members[k].name, true);
    out += ':';
    out += members[k].raw;
  }
  out += '}';
  return out;
}

// `depth` is the level of the line the value starts on; that first line is not indented here.
// White space outside strings is dropped, so the layout does not depend on how the input was
// spaced.
std::string IndentRaw(std::string_view raw, int depth) {
  std::string out;
  out.reserve(raw.size() + 16);
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(d), '\t');
  };
  const std::string_view s = TrimWs(raw);
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (IsWs(c)) {
      ++i;
      continue;
    }
    if (c == '"') {
      const size_t end = SkipString(s, i);
      for (size_t k = i; k < end; ++k) {
        const char ch = s[k];
        if (ch == '<') {
          out += "\\u003c";
        } else if (ch == '>') {
          out += "\\u003e";
        } else if (ch == '&') {
          out += "\\u0026";
        } else if (ch == '\xE2' && k + 2 < end && s[k + 1] == '\x80' && (s[k + 2] == '\xA8' || s[k + 2] == '\xA9')) {
          // The three bytes E2 80 A8 or E2 80 A9 are the UTF-8 form of U+2028 or U+2029; one
          // escape replaces all three, so the other two are skipped.
          out += s[k + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          k += 2;
        } else {
          out += ch;
        }
      }
      i = end;
      continue;
    }
    if (c == '{' || c == '[') {
      const size_t next = SkipWs(s, i + 1);
      const char close = c == '{' ? '}' : ']';
      // An empty object or array stays on one line, even when the input had white space between
      // its brackets.
      if (next < s.size() && s[next] == close) {
        out += c;
        out += close;
        i = next + 1;
        continue;
      }
      out += c;
      ++depth;
      newline(depth);
      ++i;
      continue;
    }
    if (c == '}' || c == ']') {
      --depth;
      newline(depth);
      out += c;
      ++i;
      continue;
    }
    if (c == ',') {
      out += ',';
      newline(depth);
      ++i;
      continue;
    }
    if (c == ':') {
      out += ": ";
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Zero and false are not empty, so in MergeNestedObjects they do overwrite a stored value.
bool IsEmptyValue(std::string_view raw) {
  const std::string_view t = TrimWs(raw);
  return t.empty() || t == "null" || t == "\"\"" || t == "[]" || t == "{}";
}

// The cheap comparisons come first and the full syntax check last. Text that starts with a brace
// but does not parse is no object, so the merges replace it instead of splitting it.
bool IsObject(std::string_view raw) {
  const std::string_view t = TrimWs(raw);
  if (t.empty() || t == "null" || t == "\"\"" || t == "[]") return false;
  if (t == "{}") return true;
  return t.front() == '{' && !base::CheckJsonSyntax(t);
}

}  // namespace vantelo::settings
