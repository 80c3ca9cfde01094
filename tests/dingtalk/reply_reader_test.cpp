// The reader of the DingTalk tool's replies: what each kind reads, and the exact text of each
// refusal (the first one is kept).
#include <gtest/gtest.h>

#include <functional>

#include "dingtalk/executor.h"

namespace vantelo::dingtalk {
namespace {

struct Item {
  std::string name;
};
// Given to List as the reader of one element. Its refusals carry the list's path without an index,
// as in data.k.name below.
Item ReadItem(ReplyReader& r) { return Item{r.Text("name")}; }

TEST(ReplyReaderTest, RefusalsNameThePathAndBothKinds) {
  struct Case {
    const char* doc;
    std::function<void(ReplyReader&)> read;
    std::string want;
  };
  // The path uses the name asked for, not the document's spelling: "K" read as "k" is refused as
  // data.k. An int refuses both a fraction and 9223372036854775808, which is one more than a
  // signed 64-bit number can hold. A bad element in a text list is reported as the array against
  // []string, while a bad element in a List is reported by its own kind against object.
  const Case cases[] = {
      {R"({"k":1})", [](ReplyReader& r) { r.Text("k"); }, "cannot unmarshal number into data.k of type string"},
      {R"({"K":true})", [](ReplyReader& r) { r.Text("k"); }, "cannot unmarshal bool into data.k of type string"},
      {R"({"k":1.5})", [](ReplyReader& r) { r.Int("k"); }, "cannot unmarshal number into data.k of type int"},
      {R"({"k":9223372036854775808})", [](ReplyReader& r) { r.Int("k"); },
       "cannot unmarshal number into data.k of type int"},
      {R"({"k":"1"})", [](ReplyReader& r) { r.Int("k"); }, "cannot unmarshal string into data.k of type int"},
      {R"({"k":[]})", [](ReplyReader& r) { r.Object("k"); }, "cannot unmarshal array into data.k of type object"},
      {R"({"k":"x"})", [](ReplyReader& r) { r.TextList("k"); }, "cannot unmarshal string into data.k of type array"},
      {R"({"k":["a",1]})", [](ReplyReader& r) { r.TextList("k"); },
       "cannot unmarshal array into data.k of type []string"},
      {R"({"k":{}})", [](ReplyReader& r) { r.List<Item>("k", ReadItem); },
       "cannot unmarshal object into data.k of type array"},
      {R"({"k":[{"name":"a"},3]})", [](ReplyReader& r) { r.List<Item>("k", ReadItem); },
       "cannot unmarshal number into data.k of type object"},
      {R"({"k":[{"name":2}]})", [](ReplyReader& r) { r.List<Item>("k", ReadItem); },
       "cannot unmarshal number into data.k.name of type string"},
      {R"({"a":1,"b":2})",
       [](ReplyReader& r) {
         // Both reads meet a number of the wrong kind, but the error still names data.a, so a
         // later refusal does not replace an earlier one.
         r.Text("a");
         r.Object("b");
       },
       "cannot unmarshal number into data.a of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const Json doc = Json::parse(c.doc);  // the reader keeps a pointer to it
    ReplyReader r(doc, "data");
    c.read(r);
    ASSERT_TRUE(r.error());
    EXPECT_EQ(r.error()->message(), c.want);
  }
  // The kind of the root is checked on construction: the error is there before anything has been
  // read.
  const Json list = Json::parse("[1]");
  ReplyReader top(list, "data");
  ASSERT_TRUE(top.error());
  EXPECT_EQ(top.error()->message(), "cannot unmarshal array into data of type object");
}

TEST(ReplyReaderTest, ReadsByNameThenLetterCase) {
  // "name" is present in two spellings and the exact one wins, although "Name" comes first; "NUM"
  // answers to "num" because no exact key exists. Nulls and missing keys are not refusals: they
  // read as empty text, zero or a null object, and a null list element still takes a place in the
  // result.
  const Json doc = Json::parse(
      R"({"Name":"first","name":"exact","NUM":-4,"list":["a",null],"obj":{"x":1},"nul":null,)"
      R"("items":[{"name":"p"},null]})");
  ReplyReader r(doc, "data");
  EXPECT_EQ(r.Text("name"), "exact");
  EXPECT_EQ(r.Int("num"), -4);
  EXPECT_EQ(r.TextList("list"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(r.Object("obj"), Json::parse(R"({"x":1})"));
  EXPECT_TRUE(r.Object("nul").is_null());
  EXPECT_EQ(r.Text("nul"), "");
  EXPECT_EQ(r.Int("missing"), 0);
  auto items = r.List<Item>("items", ReadItem);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "p");
  EXPECT_EQ(items[1].name, "");
  EXPECT_FALSE(r.error());
  // A default Json is null, and a null root is accepted where the array above was refused; its
  // fields read as if they were missing.
  const Json null_doc;
  ReplyReader null_reader(null_doc, "data");
  EXPECT_FALSE(null_reader.error());
  EXPECT_EQ(null_reader.Text("name"), "");
}

}  // namespace
}  // namespace vantelo::dingtalk
