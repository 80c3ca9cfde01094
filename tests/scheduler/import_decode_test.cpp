// The content-matrix document's members: what each kind reads and the exact text of each refusal.
#include <gtest/gtest.h>

#include "scheduler/import.h"

namespace vantelo::scheduler {
namespace {

// Each document stops at its first wrong value, and the whole message is compared, so a change in
// wording breaks the test. Kinds are checked from the outside in: the list, then the item, then
// the field.
TEST(ImportDecodeTest, RefusalsNameTheFieldAsDeclared) {
  struct Case {
    const char* doc;
    std::string want;
  };
  // Names match in any case but are reported in their declared spelling, so "TITLE" is refused as
  // title, while the alias 标题 is reported under its own name. A number is quoted when the field
  // wants an int and can't hold it: 1.5 has a fraction, and 18446744073709551615 is 2^64-1, beyond
  // a signed 64-bit integer.
  const Case cases[] = {
      {R"({"id":1})", "json: cannot unmarshal object into a list of matrix items"},
      {R"("x")", "json: cannot unmarshal string into a list of matrix items"},
      {R"([1])", "json: cannot unmarshal number into a matrix item"},
      {R"([[]])", "json: cannot unmarshal array into a matrix item"},
      {R"([{"title":3}])", "json: cannot unmarshal number into field title of type string"},
      {R"([{"TITLE":true}])", "json: cannot unmarshal bool into field title of type string"},
      {R"([{"标题":{}}])", "json: cannot unmarshal object into field 标题 of type string"},
      {R"([{"publish_date":[]}])", "json: cannot unmarshal array into field publish_date of type string"},
      {R"([{"id":"1"}])", "json: cannot unmarshal string into field id of type int"},
      {R"([{"Id":true}])", "json: cannot unmarshal bool into field id of type int"},
      {R"([{"id":1.5}])", "json: cannot unmarshal number 1.5 into field id of type int"},
      {R"([{"reuse_from":-0.25}])", "json: cannot unmarshal number -0.25 into field reuse_from of type int"},
      {R"([{"reuse_from":18446744073709551615}])",
       "json: cannot unmarshal number 18446744073709551615 into field reuse_from of type int"},
      {R"([{"reuse_from":[]}])", "json: cannot unmarshal array into field reuse_from of type int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto got = DecodeMatrixItems(c.doc);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error()->message(), c.want);
  }
}

TEST(ImportDecodeTest, ReadsWholeNumbersTextsAndNulls) {
  auto got = DecodeMatrixItems(
      R"([{"id":1e2,"Title":"t","reuse_from":7,"publish_date":null,"target_timezone":"CET","unknown":[1]},)"
      R"(null,{"id":-3,"reuse_from":null,"title":null,"publish_date":"2026-01-01"}])");
  ASSERT_TRUE(got.ok()) << got.error()->message();
  ASSERT_EQ(got->size(), 3u);
  // An exponent is accepted when the value is whole: 1e2 reads as 100.
  EXPECT_EQ((*got)[0].id, 100);
  EXPECT_EQ((*got)[0].title, "t");
  EXPECT_EQ((*got)[0].reuse_from, 7);
  // null leaves an optional field without a value, whereas a null title further down becomes an
  // empty string.
  EXPECT_FALSE((*got)[0].publish_date);
  EXPECT_EQ((*got)[0].target_timezone, "CET");
  // A null list element is not skipped; it yields an item with default values, which is why the
  // size is 3.
  EXPECT_EQ((*got)[1].id, 0);
  EXPECT_EQ((*got)[2].id, -3);
  EXPECT_FALSE((*got)[2].reuse_from);
  EXPECT_EQ((*got)[2].title, "");
  EXPECT_EQ((*got)[2].publish_date, "2026-01-01");
}

}  // namespace
}  // namespace vantelo::scheduler
