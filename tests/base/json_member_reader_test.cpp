// The strict member reader: how each family's rules word a refusal, how whole numbers are taken,
// and what missing, null and folded names read as.
#include <gtest/gtest.h>

#include <functional>

#include "base/json_members.h"

namespace vantelo::base {
namespace {

// The pattern prints every placeholder between bars and each want is a different short text, so a
// message shows exactly what was filled in and which want the reader picked.
const JsonMemberRules kPlain{
    .pattern = "{where}|{key}|{path}|{found}|{want}",
    .wants = {.text = "T", .integer = "I", .optional_text = "O", .flag = "F", .text_list = "L",
              .text_list_item = "LI", .object = "OB"},
    .tag = "json_type",
};

TEST(JsonMembersReaderTest, RefusalsFillThePattern) {
  // The two variants each differ from kPlain in one setting, so a changed message can be put down
  // to that setting.
  JsonMemberRules whole = kPlain;
  whole.integers = JsonIntegers::kWholeNumber;
  JsonMemberRules list_named = kPlain;
  list_named.item_found = JsonItemFound::kList;
  std::string s;
  std::optional<std::string> o;
  int64_t n = 0;
  bool b = false;
  std::vector<std::string> l;
  Json obj;
  struct Case {
    const char* doc;
    const JsonMemberRules* rules;
    const char* where;
    std::function<Err(const JsonMembers<Json>&)> read;
    std::string want;
  };
  // The path is where and key joined by a dot, or the key alone when where is empty. Text put in
  // for a placeholder is not scanned again: the where "a {key} b" comes out unchanged.
  // 9223372036854775808 is one above INT64_MAX, so both integer rules refuse it; under
  // kWholeNumber the message also quotes the number. For the list ["a",1] kPlain names the kind of
  // the bad item, number, and list_named that of the list, array.
  const Case cases[] = {
      {R"({"k":1})", &kPlain, "w", [&](const auto& m) { return m.Text("k", &s); }, "w|k|w.k|number|T"},
      {R"({"k":1})", &kPlain, "", [&](const auto& m) { return m.Text("k", &s); }, "|k|k|number|T"},
      {R"({"k":{}})", &kPlain, "a {key} b", [&](const auto& m) { return m.OptionalText("k", &o); },
       "a {key} b|k|a {key} b.k|object|O"},
      {R"({"k":"1"})", &kPlain, "w", [&](const auto& m) { return m.Integer("k", &n); }, "w|k|w.k|string|I"},
      {R"({"k":1.0})", &kPlain, "w", [&](const auto& m) { return m.Integer("k", &n); }, "w|k|w.k|number|I"},
      {R"({"k":9223372036854775808})", &kPlain, "w", [&](const auto& m) { return m.Integer("k", &n); },
       "w|k|w.k|number|I"},
      {R"({"k":1.5})", &whole, "w", [&](const auto& m) { return m.Integer("k", &n); }, "w|k|w.k|number 1.5|I"},
      {R"({"k":9223372036854775808})", &whole, "w", [&](const auto& m) { return m.Integer("k", &n); },
       "w|k|w.k|number 9223372036854775808|I"},
      {R"({"k":true})", &whole, "w", [&](const auto& m) { return m.Integer("k", &n); }, "w|k|w.k|bool|I"},
      {R"({"k":"true"})", &kPlain, "w", [&](const auto& m) { return m.Flag("k", &b); }, "w|k|w.k|string|F"},
      {R"({"k":"a"})", &kPlain, "w", [&](const auto& m) { return m.TextList("k", &l); }, "w|k|w.k|string|L"},
      {R"({"k":["a",1]})", &kPlain, "w", [&](const auto& m) { return m.TextList("k", &l); },
       "w|k|w.k|number|LI"},
      {R"({"k":["a",1]})", &list_named, "w", [&](const auto& m) { return m.TextList("k", &l); },
       "w|k|w.k|array|LI"},
      {R"({"k":[]})", &kPlain, "w", [&](const auto& m) { return m.Object("k", &obj); }, "w|k|w.k|array|OB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const Json doc = Json::parse(c.doc);
    Err e = c.read(JsonMembers<Json>(doc, *c.rules, c.where));
    // The readers return an error on refusal and null on success, so a set value is what is wanted
    // here. The next test asserts the opposite for values it expects to be taken.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), c.want);
    EXPECT_TRUE(HasTag(e, "json_type"));
  }
  // With an empty key the path is where alone, with no dot after it.
  EXPECT_EQ(JsonKindError(kPlain, "w", "", Json::array(), "X")->message(), "w||w|array|X");
  // Rules that set no tag give an error without one.
  EXPECT_FALSE(HasTag(JsonKindError({.pattern = "{want}"}, "", "", "", "X"), "json_type"));
}

TEST(JsonMembersReaderTest, ValuesMissingAndNull) {
  const Ordered doc = Ordered::parse(
      R"({"s":"x","n":-9223372036854775808,"u":9223372036854775807,"f":100.0,"b":true,)"
      R"("l":["a",null],"o":{"z":1},"nul":null})");
  JsonMemberRules whole = kPlain;
  whole.integers = JsonIntegers::kWholeNumber;
  const JsonMembers<Ordered> m(doc, kPlain, "w");
  // These start values tell a target left alone from one that was written.
  std::string s = "keep";
  std::optional<std::string> o = "keep";
  int64_t n = 7;
  bool b = false;
  std::vector<std::string> l = {"before"};
  Ordered obj = 1;

  // A null or missing member is not an error. Text, Integer and TextList leave their target as it
  // was, so a caller can put its default there first.
  ASSERT_FALSE(m.Text("nul", &s));
  ASSERT_FALSE(m.Text("absent", &s));
  ASSERT_FALSE(m.Integer("nul", &n));
  ASSERT_FALSE(m.TextList("absent", &l));
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(n, 7);
  // Here null does write: the optional is emptied, so its earlier value does not survive.
  ASSERT_FALSE(m.OptionalText("nul", &o));
  EXPECT_FALSE(o);
  // A missing object sets the target to null instead of keeping the old value.
  ASSERT_FALSE(m.Object("absent", &obj));
  EXPECT_TRUE(obj.is_null());

  ASSERT_FALSE(m.Text("s", &s));
  EXPECT_EQ(s, "x");
  ASSERT_FALSE(m.OptionalText("s", &o));
  EXPECT_EQ(o, "x");
  // n and u hold the two ends of the signed 64-bit range, both of which must be read exactly.
  ASSERT_FALSE(m.Integer("n", &n));
  EXPECT_EQ(n, INT64_MIN);
  ASSERT_FALSE(m.Integer("u", &n));
  EXPECT_EQ(n, INT64_MAX);
  EXPECT_TRUE(m.Integer("f", &n));  // a whole float is a number, not an integer, here
  ASSERT_FALSE(JsonMembers<Ordered>(doc, whole, "w").Integer("f", &n));
  EXPECT_EQ(n, 100);
  ASSERT_FALSE(m.Flag("b", &b));
  EXPECT_TRUE(b);
  ASSERT_FALSE(m.TextList("l", &l));
  // The items are added after what the list already held, so a caller that wants only the
  // document's items must pass an empty list. The null item reads as an empty string.
  EXPECT_EQ(l, (std::vector<std::string>{"before", "a", ""}));
  ASSERT_FALSE(m.Object("o", &obj));
  EXPECT_EQ(obj, Ordered::parse(R"({"z":1})"));
}

// Looks a name up exactly, or without regard to case when the third argument is true.
TEST(JsonMembersReaderTest, FoldedNamesOnlyWhenAskedAndExactFirst) {
  const Json doc = Json::parse(R"({"NAME":"upper","Name":"mixed","other":"o","nul":null})");
  EXPECT_EQ(FindJsonMember(doc, "name"), nullptr);
  ASSERT_NE(FindJsonMember(doc, "name", true), nullptr);
  // Json keeps names sorted by byte, so "NAME" comes before "Name" ('A' is 0x41, 'a' is 0x61).
  EXPECT_EQ(*FindJsonMember(doc, "name", true), "upper");  // the first in the object's order
  // An exact match wins even though "NAME" stands earlier and would match when folded.
  EXPECT_EQ(*FindJsonMember(doc, "Name", true), "mixed");
  EXPECT_EQ(*FindJsonMember(doc, "OTHER", true), "o");
  // A member that holds null is reported like a missing one; so is any name looked up in something
  // that is not an object.
  EXPECT_EQ(FindJsonMember(doc, "NUL", true), nullptr);
  EXPECT_EQ(FindJsonMember(Json::parse("[1]"), "name", true), nullptr);
  EXPECT_EQ(FindJsonMember(Json(nullptr), "name"), nullptr);
}

}  // namespace
}  // namespace vantelo::base
