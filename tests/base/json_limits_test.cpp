// The shared reader of outside JSON on hostile input, and the encoder and tree copies on trees
// deeper than any stack.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace vantelo::base {
namespace {

// Nested(2) gives [[1]]. The inner scalar adds no level, so Nested(kMaxJsonDepth) sits exactly on
// the limit.
std::string Nested(int depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// NestedObjects(2) gives {"a":{"a":0}}, one level for each object.
std::string NestedObjects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  s += "0";
  s += std::string(depth, '}');
  return s;
}

// Runs every text through both parsers, which must agree on success and on the exact error
// message. Only the ordered result is encoded and compared.
TEST(JsonReaderLimitsTest, HostileInputGivesAValueOrATaggedError) {
  struct Case {
    std::string name;
    std::string text;
    std::string tag;       // empty: parses
    std::string want;      // compact encoding of the value, or a piece of the message
  };
  // The texts with NUL bytes pass their length of 7, because a string built from the bare literal
  // would stop at the first NUL. In the invalid UTF-8 case \xFF and \xC3 each become one U+FFFD,
  // and the "(" after them is kept. One byte-order mark is skipped, a second is an error.
  const Case cases[] = {
      {"deepest allowed", Nested(kMaxJsonDepth), "", ""},
      {"one level too deep", Nested(kMaxJsonDepth + 1), "json_depth", "JSON nested deeper than 10000 levels"},
      {"far too deep", Nested(200000), "json_depth", "JSON nested deeper than 10000 levels"},
      {"deep objects", NestedObjects(kMaxJsonDepth + 1), "json_depth", "nested deeper"},
      {"unclosed, deep", std::string(50000, '['), "json_depth", "nested deeper"},
      {"brackets inside strings do not count", "[\"" + std::string(20000, '[') + "\"]", "", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"k\":\"v\"}", "", "{\"k\":\"v\"}"},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"k\":\"v\"}", "json_syntax", "second byte-order mark"},
      {"invalid UTF-8 reads as U+FFFD", "{\"k\":\"a\xFF\xC3(\"}", "", "{\"k\":\"a\xEF\xBF\xBD\xEF\xBF\xBD(\"}"},
      {"number beyond double range", "{\"n\":1e400}", "json_syntax", "number overflow"},
      {"control character in a string", std::string("{\"k\":\"a\nb\"}"), "json_syntax", "parse error"},
      {"trailing text", "{} x", "json_syntax", "parse error"},
      {"empty", "", "json_syntax", "parse error"},
      {"NUL ends nothing", std::string("0\0\0\0\x04\0\"", 7), "json_syntax", "invalid JSON at byte 1: NUL byte"},
      {"NUL inside a string", std::string("[\"a\0b\"]", 7), "json_syntax", "NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ordered = ParseOrdered(c.text);
    auto sorted = ParseJson(c.text);
    ASSERT_EQ(ordered.ok(), c.tag.empty());
    ASSERT_EQ(sorted.ok(), c.tag.empty());
    if (c.tag.empty()) {
      // An empty want on a text that parses means only success is checked, as the encoding would
      // be as long as the input.
      if (!c.want.empty()) EXPECT_EQ(EncodeJson(*ordered, JsonForm::kCompact), c.want);
      continue;
    }
    EXPECT_TRUE(HasTag(ordered.error(), c.tag)) << ordered.error()->message();
    EXPECT_NE(ordered.error()->message().find(c.want), std::string::npos) << ordered.error()->message();
    EXPECT_EQ(sorted.error()->message(), ordered.error()->message());
  }
}

TEST(JsonReaderLimitsTest, SyntaxCheckAcceptsWhatTheParserDoesAndAnyNumber) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The syntax check looks at the grammar and the depth, not at whether a number fits a type. So
  // 1e400 passes here although the parser reports an overflow, and the integer of 30 digits passes
  // in both.
  const Case cases[] = {
      {"{\"a\":[1,-2.5e+3,true,false,null,\"x\\u00e9\\n\"],\"b\":{}}", true},
      {" [ ] ", true},
      {"1e400", true},
      {"-123456789012345678901234567890", true},
      {Nested(kMaxJsonDepth), true},
      {Nested(kMaxJsonDepth + 1), false},
      {"{\"a\":1,}", false},
      {"[1 2]", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {"\"\\x\"", false},
      {"\"\\u12G4\"", false},
      {"\"open", false},
      {"tru", false},
      {"nulls", false},
      {"[]]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto err = CheckJsonSyntax(c.text);
    // Only the first 60 bytes are printed on failure, since the nested texts run to thousands of
    // brackets.
    EXPECT_EQ(err == nullptr, c.ok) << c.text.substr(0, 60) << ": " << (err ? err->message() : "");
    // Where the parser can hold the value, both agree.
    if (c.text.find("e400") == std::string::npos) EXPECT_EQ(ParseOrdered(c.text).ok(), c.ok) << c.text.substr(0, 60);
  }
  EXPECT_TRUE(HasTag(CheckJsonSyntax(Nested(kMaxJsonDepth + 1)), "json_depth"));
}

TEST(JsonReaderLimitsTest, EncoderAndCopiesHandleTreesOfAnyDepth) {
  // Built by code, far deeper than any reader accepts: nothing here may recurse per level.
  constexpr int kDepth = 100000;
  // Each turn puts an object into the current array and a new array under its "k", then moves down
  // to that array. The pointer stays good because a container gets its single child and is not
  // changed again.
  Ordered deep = Ordered::array();
  Ordered* at = &deep;
  for (int i = 1; i < kDepth; ++i) {
    at->push_back(Ordered::object());
    at = &(*at)[0];
    (*at)["k"] = Ordered::array();
    at = &(*at)["k"];
  }
  const std::string compact = EncodeJson(deep, JsonForm::kCompact);
  EXPECT_EQ(compact.substr(0, 12), "[{\"k\":[{\"k\":");
  // There are 100000 arrays of two brackets each, and 99999 objects that each add five characters
  // for {"k": and one for the closing brace: 200000 + 599994 = 799994.
  EXPECT_EQ(compact.size(), static_cast<size_t>(kDepth) * 2 + static_cast<size_t>(kDepth - 1) * 6);

  // Every object here has a single member, so sorting cannot change the order and all three
  // encodings must match.
  Json sorted = ToSorted(deep);
  Ordered back = ToOrdered(sorted);
  EXPECT_EQ(EncodeJson(sorted, JsonForm::kCompact), compact);
  EXPECT_EQ(EncodeJson(back, JsonForm::kCompact), compact);

  // Indented forms at a depth where the indentation itself stays small.
  auto nested = ParseOrdered("[" + std::string(2000, '[') + "1" + std::string(2000, ']') + ",{\"a\":[]}]");
  ASSERT_TRUE(nested.ok());
  const std::string indented = EncodeJson(*nested, JsonForm::kSettings);
  EXPECT_EQ(indented.substr(0, 4), "[\n\t[");
  // The outer array and the 2000 inside it make 2001 levels, hence 2001 tabs before the 1.
  EXPECT_NE(indented.find("\n" + std::string(2001, '\t') + "1\n"), std::string::npos);
  EXPECT_EQ(indented.substr(indented.size() - 17), "\t{\n\t\t\"a\": []\n\t}\n]");
}

// Names are sorted at every level, while list items keep their places. 18446744073709551615 is the
// largest unsigned 64-bit value; a copy that went through a signed integer or a double would
// change it.
TEST(JsonReaderLimitsTest, CopiesKeepEveryKindAndOrder) {
  auto v = ParseOrdered(R"({"z":[1,-2,18446744073709551615,2.5,"s",true,null,{},[]],"a":{"y":1,"b":2}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(EncodeJson(ToSorted(*v), JsonForm::kCompact),
            R"({"a":{"b":2,"y":1},"z":[1,-2,18446744073709551615,2.5,"s",true,null,{},[]]})");
  // Going back to the ordered form does not bring back the first order: z came first in the text,
  // and a stays first once sorted.
  EXPECT_EQ(EncodeJson(ToOrdered(ToSorted(*v)), JsonForm::kCompact),
            R"({"a":{"b":2,"y":1},"z":[1,-2,18446744073709551615,2.5,"s",true,null,{},[]]})");
  EXPECT_EQ(EncodeJson(ToSorted(*v)["z"], JsonForm::kCompact), EncodeJson((*v)["z"], JsonForm::kCompact));
}

}  // namespace
}  // namespace vantelo::base
