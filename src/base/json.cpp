#include "base/json.h"
#include "base/json_append.h"

#include <charconv>
#include <cmath>
#include <cstdio>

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
  return {"  ", true, false};
}

namespace {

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
    if (n != 0 && cp != 0x2028 && cp != 0x2029) {
      i += n;
      continue;
    }
    flush();
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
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

void AppendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {  // JSON has no form for these; print null rather than invalid text
    out += "null";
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
    if (e != std::string::npos && e + 2 < t.size() && t[e + 2] == '0') t.erase(e + 2, 1);
    out += t;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

template <typename J>
void Encode(std::string& out, const J& v, const JsonStyle& st, int depth) {
  auto newline = [&](int d) {
    if (st.indent.empty()) return;
    out.push_back('\n');
    for (int k = 0; k < d; ++k) out += st.indent;
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: AppendFloat(out, v.template get<double>()); break;
    case nlohmann::json::value_t::string:
      AppendQuoted(out, v.template get_ref<const std::string&>(), st.escape_html);
      break;
    case nlohmann::json::value_t::array: {
      if (v.empty()) { out += "[]"; break; }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        Encode(out, e, st, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) { out += "{}"; break; }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        AppendQuoted(out, it.key(), st.escape_html);
        out += st.indent.empty() ? ":" : ": ";
        Encode(out, it.value(), st, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
  }
}

template <typename J>
std::string EncodeAny(const J& value, const JsonStyle& style) {
  std::string out;
  Encode(out, value, style, 0);
  if (style.final_newline) out.push_back('\n');
  return out;
}

template <typename J>
Expected<J> ParseAny(std::string_view text) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    return NewTaggedError(e.what(), "json_syntax");
  }
}

}  // namespace

std::string EncodeJson(const Ordered& value, JsonForm form) { return EncodeAny(value, StyleFor(form)); }
std::string EncodeJson(const Json& value, JsonForm form) { return EncodeAny(value, StyleFor(form)); }
std::string EncodeJson(const Ordered& value, const JsonStyle& style) { return EncodeAny(value, style); }
std::string EncodeJson(const Json& value, const JsonStyle& style) { return EncodeAny(value, style); }

Expected<Ordered> ParseOrdered(std::string_view text) { return ParseAny<Ordered>(text); }
Expected<Json> ParseJson(std::string_view text) { return ParseAny<Json>(text); }

void AppendJsonString(std::string& out, std::string_view s, bool escape_html) { AppendQuoted(out, s, escape_html); }

void AppendJson(std::string& out, const Json& value, const JsonStyle& style, int depth) {
  Encode(out, value, style, depth);
}

std::string QuoteJsonString(std::string_view s, bool escape_html) {
  std::string out;
  AppendQuoted(out, s, escape_html);
  return out;
}

}  // namespace vantelo::base
