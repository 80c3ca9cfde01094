/*
 * Turns JSON trees into text and text into trees, with one set of rules for both member orders.
 * Encoding runs through `Encode`, which sends member names and string values to `AppendQuoted` and
 * other scalars to `AppendScalar`. Full parsing runs through `ParseAny`, which checks and repairs
 * the text before the library sees it. Partial reading first proves the whole text valid with
 * `SyntaxChecker`, then lets `MemberPicker` build just the named parts, handing each kept slice
 * back to `ParseJson`. That order matters, because the picker indexes the text on the strength of
 * the check. Failures come back as errors tagged "json_syntax" or "json_depth".
 */
#include "base/json.h"
#include "base/json_append.h"

#include <charconv>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "base/strings.h"

namespace vantelo::base {

JsonStyle StyleFor(JsonForm form) {
  switch (form) {
    case JsonForm::kStdout: return {"  ", false, true};
    case JsonForm::kDataFile: return {"  ", true, false};
    case JsonForm::kSettings: return {"\t", true, false};
    case JsonForm::kCompact: return {"", true, false};
    case JsonForm::kIndentedFile: return {"  ", true, true};
  }
  // Reached for a form that has no case above; the result equals the `kDataFile` style.
  return {"  ", true, false};
}

namespace {

// Copies unescaped stretches in one go: `run` marks where the pending stretch starts, and `flush`
// appends it before an escape is written. For a, newline, b, the newline at i = 1 flushes "a",
// adds the two-character escape and sets `run` to 2, and the last flush adds "b". Invalid UTF-8 is
// replaced, so a bad byte in the input never reaches the output.
void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  static const char* kHex = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  size_t run = 0;  // start of the bytes not yet copied: they need no escape
  auto flush = [&] {
    if (i > run) out.append(s.data() + run, i - run);
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && !(escape_html && (c == '<' || c == '>' || c == '&'))) {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      run = ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t n = DecodeRune(s, i, &cp);
    // A decoded length of 0 marks bytes that are not valid UTF-8. U+2028 and U+2029 are escaped
    // whatever `escape_html` says; other valid runes stay in the pending run and are copied as
    // they are.
    if (n != 0 && cp != 0x2028 && cp != 0x2029) {
      i += n;
      continue;
    }
    flush();
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Step over one byte only, so decoding resumes at the very next byte and a valid rune after
      // a bad byte is kept.
      n = 1;
    } else {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    }
    i += n;
    run = i;
  }
  flush();
  out.push_back('"');
}

// Writes the shortest digits that read back as the same double, in plain notation from 1e-6 up to
// but not including 1e21 and with an exponent outside that range. A whole value has no decimal
// point: 5.0 is written as 5.
void AppendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {  // JSON has no form for these; print null rather than invalid text
    out += "null";
    return;
  }
  // Negative zero is zero: "-0" would read back as the integer 0 and print differently.
  if (v == 0) {
    out += "0";
    return;
  }
  const double a = std::fabs(v);
  char buf[64];
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string t(buf, r.ptr);
    // e-07 -> e-7, e+21 stays e+21
    auto e = t.find('e');
    // `to_chars` writes at least two exponent digits. In "1e-07" the 'e' is at 1, so index 3 holds
    // the padding '0' and is erased, giving "1e-7"; in "1e+21" index 3 is '2' and nothing changes.
    if (e != std::string::npos && e + 2 < t.size() && t[e + 2] == '0') t.erase(e + 2, 1);
    out += t;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void AppendScalar(std::string& out, const auto& v, const JsonStyle& st) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<int64_t>()); break;
    // Kept apart from the signed case so that values above INT64_MAX, such as
    // 18446744073709551615, are not turned negative.
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: AppendFloat(out, v.template get<double>()); break;
    case nlohmann::json::value_t::string:
      AppendQuoted(out, v.template get_ref<const std::string&>(), st.escape_html);
      break;
    default: out += "null"; break;  // binary and discarded values have no JSON form
  }
}

// Walks the tree with a stack of open containers instead of recursion, so depth costs heap only.
// `base_depth`: how deep the value sits in a larger document being written (its inner lines are
// indented for that depth).
template <typename J>
void Encode(std::string& out, const J& root, const JsonStyle& st, int base_depth = 0) {
  // `it` is the next child to write, and `first` is true until one has been written, which decides
  // whether a comma comes before it.
  struct Frame {
    const J* value;
    typename J::const_iterator it;
    bool first;
  };
  std::vector<Frame> stack;
  // An empty indent means compact output, so no line break is written at all. Otherwise the line
  // starts with `d` + `base_depth` indents.
  auto newline = [&](size_t d) {
    if (st.indent.empty()) return;
    out.push_back('\n');
    for (size_t k = 0; k < d + static_cast<size_t>(base_depth); ++k) out += st.indent;
  };
  // Writes a scalar or an empty container completely; any other container gets just its opening
  // bracket and a frame, and the loop below writes the rest. A scalar root therefore leaves the
  // stack empty and the loop never runs.
  auto open = [&](const J& v) {
    if (!v.is_array() && !v.is_object()) {
      AppendScalar(out, v, st);
      return;
    }
    if (v.empty()) {
      out += v.is_array() ? "[]" : "{}";
      return;
    }
    out.push_back(v.is_array() ? '[' : '{');
    stack.push_back({&v, v.cbegin(), true});
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const size_t depth = stack.size();
    if (f.it == f.value->cend()) {
      const char close = f.value->is_array() ? ']' : '}';
      stack.pop_back();
      // `depth` was taken before the pop, so depth - 1 lines the bracket up with the line that
      // opened it. For {"a":[1]} the 1 is written at depth 2 and its ']' at depth 1.
      newline(depth - 1);
      out.push_back(close);
      continue;
    }
    if (!f.first) out.push_back(',');
    f.first = false;
    newline(depth);
    if (f.value->is_object()) {
      AppendQuoted(out, f.it.key(), st.escape_html);
      out += st.indent.empty() ? ":" : ": ";
    }
    const J& child = *f.it;
    ++f.it;
    open(child);  // may grow the stack; `f` is not used after this
  }
}

template <typename J>
std::string EncodeAny(const J& value, const JsonStyle& style) {
  std::string out;
  Encode(out, value, style);
  if (style.final_newline) out.push_back('\n');
  return out;
}

// Copies a tree into the other member order without recursion. Each frame's target is a slot in
// its parent's container; only the top container ever grows, so the slots below stay put.
template <typename To, typename From>
To Convert(const From& root) {
  struct Frame {
    const From* src;
    typename From::const_iterator it;
    To* dst;
  };
  std::vector<Frame> stack;
  To result;
  // Fills the slot `dst`. A container is first set to an empty one of the same kind, and a frame
  // is pushed only if there are children to copy. Null, binary and discarded values all become
  // null.
  auto place = [&](const From& v, To* dst) {
    switch (v.type()) {
      case nlohmann::json::value_t::boolean: *dst = v.template get<bool>(); break;
      case nlohmann::json::value_t::number_integer: *dst = v.template get<int64_t>(); break;
      case nlohmann::json::value_t::number_unsigned: *dst = v.template get<uint64_t>(); break;
      case nlohmann::json::value_t::number_float: *dst = v.template get<double>(); break;
      case nlohmann::json::value_t::string: *dst = v.template get_ref<const std::string&>(); break;
      case nlohmann::json::value_t::array:
        *dst = To::array();
        if (!v.empty()) stack.push_back({&v, v.cbegin(), dst});
        break;
      case nlohmann::json::value_t::object:
        *dst = To::object();
        if (!v.empty()) stack.push_back({&v, v.cbegin(), dst});
        break;
      default: *dst = nullptr; break;
    }
  };
  place(root, &result);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.src->cend()) {
      stack.pop_back();
      continue;
    }
    To* slot = nullptr;
    if (f.src->is_array()) {
      // The element must exist before it is filled, because a container child keeps this slot's
      // address in its own frame. The array grows again only after that frame has been popped, so
      // a move of its elements then leaves no frame with a stale pointer.
      f.dst->push_back(nullptr);
      slot = &f.dst->back();
    } else {
      slot = &(*f.dst)[f.it.key()];
    }
    const From& child = *f.it;
    ++f.it;
    place(child, slot);
  }
  return result;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Err DepthError() {
  return NewTaggedError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", "json_depth");
}

// Counts nesting outside strings; syntax is left to the parser.
Err CheckDepth(std::string_view s) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') {
        // Skip the escaped character, so that \" does not end the string and brackets after it are
        // still taken as text.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return DepthError();
    } else if (c == ']' || c == '}') {
      // A stray closer can take the count below zero; the parser rejects the text at that closer,
      // so the count after it no longer matters.
      --depth;
    }
  }
  return nullptr;
}

// Checks what the library would accept or report differently, then parses. The depth check comes
// before the parse so that text nested too deep gets the "json_depth" tag.
template <typename J>
Expected<J> ParseAny(std::string_view text) {
  text = SkipByteOrderMark(text);
  // The library skips one byte-order mark of its own; a second one is not JSON.
  if (SkipByteOrderMark(text).size() != text.size()) {
    return NewTaggedError("invalid JSON at byte 3: a second byte-order mark", "json_syntax");
  }
  // `text` may become a view of this string, so it has to live until the parse is done. Later byte
  // positions then count in the repaired text, after the byte-order mark.
  std::string repaired;
  if (!IsValidUtf8(text)) {
    repaired = ToValidUtf8(text);
    text = repaired;
  }
  if (auto e = CheckDepth(text)) return e;
  // The library takes a NUL byte for the end of the input and would ignore what follows it.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return NewTaggedError("invalid JSON at byte " + std::to_string(nul) + ": NUL byte", "json_syntax");
  }
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return NewTaggedError(e.what(), "json_syntax");
  }
}

// Checks JSON grammar in one pass without building a tree. `open_` holds the bracket of each
// container still open, and `want_value` says whether a value must come next or a comma, a closer
// or the end. Nesting uses this stack and not recursion. UTF-8 validity is not checked here.
class SyntaxChecker {
 public:
  explicit SyntaxChecker(std::string_view s) : s_(s) {}

  Err Run() {
    bool want_value = true;
    while (true) {
      SkipSpace();
      if (want_value) {
        if (i_ >= s_.size()) return Fail("unexpected end of input");
        const char c = s_[i_];
        if (c == '{' || c == '[') {
          // Tested before the push, so exactly `kMaxJsonDepth` open containers are allowed, the
          // same limit as in `CheckDepth`.
          if (open_.size() >= static_cast<size_t>(kMaxJsonDepth)) return DepthError();
          open_.push_back(c);
          ++i_;
          SkipSpace();
          // An empty container is accepted only here, straight after its opener. That is why a
          // trailing comma fails: in [1,] the comma asks for a value, and `Scalar` rejects the ']'
          // at byte 3.
          if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
            ++i_;
            open_.pop_back();
            want_value = false;
            continue;
          }
          if (c == '{') {
            // `Key` takes the name and its colon, so the next round finds the member's value with
            // `want_value` still true.
            if (auto e = Key()) return e;
          }
          continue;
        }
        if (auto e = Scalar()) return e;
        want_value = false;
        continue;
      }
      if (open_.empty()) {
        if (i_ != s_.size()) return Fail("unexpected text after the value");
        return nullptr;
      }
      if (i_ >= s_.size()) return Fail("unexpected end of input");
      const char c = s_[i_];
      const char top = open_.back();
      if (c == ',') {
        ++i_;
        if (top == '{') {
          SkipSpace();
          if (auto e = Key()) return e;
        }
        want_value = true;
        continue;
      }
      if (c == (top == '{' ? '}' : ']')) {
        ++i_;
        // `want_value` stays false: the closed container was itself a value, so its parent now
        // needs a comma or a closer.
        open_.pop_back();
        continue;
      }
      return Fail("unexpected character");
    }
  }

 private:
  // Reports the current `i_`, so callers must fail before moving past the offending byte. The
  // position counts from the start of the view given to the constructor.
  Err Fail(const std::string& what) const {
    return NewTaggedError("invalid JSON at byte " + std::to_string(i_) + ": " + what, "json_syntax");
  }

  void SkipSpace() {
    while (i_ < s_.size() && IsJsonSpace(s_[i_])) ++i_;
  }

  // A member name and its colon.
  Err Key() {
    if (i_ >= s_.size() || s_[i_] != '"') return Fail("expected a member name");
    if (auto e = String()) return e;
    SkipSpace();
    if (i_ >= s_.size() || s_[i_] != ':') return Fail("expected ':' after a member name");
    ++i_;
    return nullptr;
  }

  Err String() {
    ++i_;  // opening quote
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return nullptr;
      }
      if (c < 0x20) return Fail("control character in a string");
      if (c == '\\') {
        // A backslash as the last byte leaves the loop and is reported as an unterminated string.
        if (i_ + 1 >= s_.size()) break;
        const char e = s_[i_ + 1];
        if (e == 'u') {
          for (size_t k = 2; k < 6; ++k) {
            if (i_ + k >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) {
              return Fail("invalid \\u escape");
            }
          }
          i_ += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return Fail("invalid escape");
        i_ += 2;
        continue;
      }
      ++i_;
    }
    return Fail("unterminated string");
  }

  bool Digits() {
    const size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }

  // Needs `i_` to be inside the text. It takes the longest start that forms a scalar and leaves
  // the rest to `Run`: "truex" fails at byte 4 and "01" at byte 1, both as unexpected text after
  // the value.
  Err Scalar() {
    const char c = s_[i_];
    if (c == '"') return String();
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return nullptr;
      }
    }
    if (c != '-' && !(c >= '0' && c <= '9')) return Fail("invalid character");
    if (c == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!Digits()) {
      return Fail("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!Digits()) return Fail("invalid number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!Digits()) return Fail("invalid number");
    }
    return nullptr;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::vector<char> open_;
};

// The members a reader decodes, as a tree of names; `each` applies to every element of a list.
struct MemberPaths {
  bool whole = false;
  std::map<std::string, MemberPaths> members;
  std::unique_ptr<MemberPaths> each;
};

// Adds one path, with names split at dots and one "[]" for each list level. "a.b[].c" leads
// through member a, member b and its `each` to member c, which is marked whole. An empty path
// marks the root, so the entire document is decoded.
void AddPath(MemberPaths& root, std::string_view path) {
  MemberPaths* node = &root;
  // Stops at a node already marked whole: after "a", adding "a.b" changes nothing.
  while (!path.empty() && !node->whole) {
    const size_t dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    int lists = 0;
    while (part.size() >= 2 && part.substr(part.size() - 2) == "[]") {
      part.remove_suffix(2);
      ++lists;
    }
    if (!part.empty()) node = &node->members[std::string(part)];
    for (int k = 0; k < lists; ++k) {
      if (!node->each) node->each = std::make_unique<MemberPaths>();
      node = node->each.get();
    }
  }
  node->whole = true;
  // The wider path wins in the other order too: after "a.b", adding "a" drops the narrower branch.
  node->members.clear();
  node->each.reset();
}

// Walks a document already known to be valid JSON, building only the parts the paths name.
class MemberPicker {
 public:
  explicit MemberPicker(std::string_view s) : s_(s) {}

  // Decodes the value at `i_` as far as `node` asks and leaves `i_` just after it. The recursion
  // follows the path tree, so its depth is bounded by the paths and not by the document.
  Expected<Json> Pick(const MemberPaths& node) {
    SkipSpace();
    const size_t start = i_;
    const char c = s_[i_];
    // A scalar is returned as it is even where the paths expected a container, so callers must
    // still check the type of what they get.
    if (node.whole || (c != '{' && c != '[')) {
      SkipValue();
      return ParseJson(s_.substr(start, i_ - start));
    }
    if (c == '{') {
      Json out = Json::object();
      // A container of a kind the paths do not enter, such as an object where only `each` is set,
      // comes back empty and not as an error.
      if (node.members.empty()) {
        SkipValue();
        return out;
      }
      ++i_;
      SkipSpace();
      if (s_[i_] == '}') {
        ++i_;
        return out;
      }
      while (true) {
        SkipSpace();
        const size_t key_start = i_;
        SkipString();
        auto key = ParseJson(s_.substr(key_start, i_ - key_start));
        if (!key) return key.error();
        SkipSpace();
        ++i_;  // ':'
        auto it = node.members.find(key->get_ref<const std::string&>());
        if (it == node.members.end()) {
          SkipSpace();
          SkipValue();
        } else {
          auto value = Pick(it->second);
          if (!value) return value.error();
          // Assignment makes the last of several members with the same name win.
          out[key->get_ref<const std::string&>()] = std::move(*value);
        }
        SkipSpace();
        if (s_[i_++] == '}') return out;  // else ','
      }
    }
    Json out = Json::array();
    if (!node.each) {
      SkipValue();
      return out;
    }
    ++i_;
    SkipSpace();
    if (s_[i_] == ']') {
      ++i_;
      return out;
    }
    while (true) {
      auto value = Pick(*node.each);
      if (!value) return value.error();
      out.push_back(std::move(*value));
      SkipSpace();
      if (s_[i_++] == ']') return out;  // else ','
    }
  }

 private:
  void SkipSpace() {
    while (i_ < s_.size() && IsJsonSpace(s_[i_])) ++i_;
  }
  // s_[i_] is the opening quote.
  void SkipString() {
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    ++i_;
  }
  // Any value, containers of any depth included, without recursion.
  void SkipValue() {
    size_t depth = 0;
    do {
      SkipSpace();
      const char c = s_[i_];
      if (c == '"') {
        SkipString();
      } else if (c == '{' || c == '[') {
        ++depth;
        ++i_;
      } else if (c == '}' || c == ']') {
        --depth;
        ++i_;
      } else if (c == ',' || c == ':') {
        ++i_;
      } else {
        while (i_ < s_.size() && !IsJsonSpace(s_[i_]) && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']') ++i_;
      }
    } while (depth > 0);
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::string EncodeJson(const Ordered& value, JsonForm form) { return EncodeAny(value, StyleFor(form)); }
std::string EncodeJson(const Json& value, JsonForm form) { return EncodeAny(value, StyleFor(form)); }
std::string EncodeJson(const Ordered& value, const JsonStyle& style) { return EncodeAny(value, style); }
std::string EncodeJson(const Json& value, const JsonStyle& style) { return EncodeAny(value, style); }

Expected<Ordered> ParseOrdered(std::string_view text) { return ParseAny<Ordered>(text); }
Expected<Json> ParseJson(std::string_view text) { return ParseAny<Json>(text); }

// An empty list of paths yields an empty object or array for a container, while a scalar document
// is still returned.
Expected<Json> ParseJsonMembers(std::string_view text, const std::vector<std::string>& paths) {
  text = SkipByteOrderMark(text);
  if (auto e = CheckJsonSyntax(text)) {
    if (HasTag(e, "json_depth")) return e;
    // Worded the way the parser words it, as every other reader of outside text is.
    auto parsed = ParseJson(text);
    // The parser can accept what the checker refused: it skips a byte-order mark of its own, so a
    // text that began with two passes there. The checker's error is returned then, so the refusal
    // stands.
    return parsed ? e : parsed.error();
  }
  MemberPaths root;
  for (const auto& p : paths) AddPath(root, p);
  return MemberPicker(text).Pick(root);
}

void AppendJsonString(std::string& out, std::string_view s, bool escape_html) { AppendQuoted(out, s, escape_html); }

// Adds no final newline, whatever the style says, since the value lands inside a larger document.
// The first line gets no indent either; the caller has already placed it.
void AppendJson(std::string& out, const Json& value, const JsonStyle& style, int depth) {
  Encode(out, value, style, depth);
}

// A byte-order mark is not skipped here: a text that starts with one fails at byte 0, so callers
// strip it first.
Err CheckJsonSyntax(std::string_view text) { return SyntaxChecker(text).Run(); }

std::string_view SkipByteOrderMark(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// Members are inserted in the order in which the source tree iterates them.
Ordered ToOrdered(const Json& value) { return Convert<Ordered>(value); }
Json ToSorted(const Ordered& value) { return Convert<Json>(value); }

std::string QuoteJsonString(std::string_view s, bool escape_html) {
  std::string out;
  AppendQuoted(out, s, escape_html);
  return out;
}

}  // namespace vantelo::base
