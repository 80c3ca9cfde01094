// The settings readers' typed members: the exact refusal of each kind, named by its dotted path.
#include "settings/json_fields.h"

#include <functional>

#include <gtest/gtest.h>

namespace vantelo::settings::fields {
namespace {

using base::Ordered;

// Each reader gets the path of the enclosing object and the member's name apart and joins them
// with a dot: browser.adspower and k give browser.adspower.k. With an empty path the name stands
// alone, without a leading dot.
TEST(ConfigJsonFieldsTest, RefusalsNameTheFieldAndBothKinds) {
  std::string s;
  bool b = false;
  int64_t n = 0;
  struct Case {
    const char* doc;
    // The lambdas have different types, so std::function holds them in one table. They capture the
    // targets by reference, which works because s, b and n outlive the table.
    std::function<base::Err(const Ordered&)> read;
    std::string want;
  };
  // ReadInt goes by how the number is written: 1e2 is refused although it equals 100.
  // 9223372036854775808 is one more than INT64_MAX and is refused rather than wrapped or rounded.
  const Case cases[] = {
      {R"({"k":1})", [&](const Ordered& o) { return ReadString(o, "k", &s, "browser.adspower"); },
       "json: cannot unmarshal number into field browser.adspower.k of type string"},
      {R"({"k":{}})", [&](const Ordered& o) { return ReadString(o, "k", &s, ""); },
       "json: cannot unmarshal object into field k of type string"},
      {R"({"k":"true"})", [&](const Ordered& o) { return ReadBool(o, "k", &b, "x"); },
       "json: cannot unmarshal string into field x.k of type bool"},
      {R"({"k":[1]})", [&](const Ordered& o) { return ReadBool(o, "k", &b, "x"); },
       "json: cannot unmarshal array into field x.k of type bool"},
      {R"({"k":1.5})", [&](const Ordered& o) { return ReadInt(o, "k", &n, "x"); },
       "json: cannot unmarshal number into field x.k of type int"},
      {R"({"k":1e2})", [&](const Ordered& o) { return ReadInt(o, "k", &n, "x"); },
       "json: cannot unmarshal number into field x.k of type int"},
      {R"({"k":9223372036854775808})", [&](const Ordered& o) { return ReadInt(o, "k", &n, "x"); },
       "json: cannot unmarshal number into field x.k of type int"},
      {R"({"k":false})", [&](const Ordered& o) { return ReadInt(o, "k", &n, ""); },
       "json: cannot unmarshal bool into field k of type int"},
      {R"("text")", [&](const Ordered& o) { return RequireObjectOrNull(o, "browser.adspower"); },
       "json: cannot unmarshal string into field browser.adspower of type object"},
      {R"([])", [&](const Ordered& o) { return RequireObjectOrNull(o, "browser"); },
       "json: cannot unmarshal array into field browser of type object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    base::Err e = c.read(Ordered::parse(c.doc));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), c.want);
  }
}

TEST(ConfigJsonFieldsTest, ReadsValuesAndLeavesAbsentOnesAlone) {
  // n is the largest value that fits, the neighbour of the number refused in the test above.
  const Ordered doc = Ordered::parse(R"({"s":"v","b":true,"n":9223372036854775807,"m":-3,"z":null})");
  std::string s = "keep";
  bool b = false;
  int64_t n = 1;
  // No error and no change: null counts as absent, so a default put in the target beforehand
  // stays.
  ASSERT_FALSE(ReadString(doc, "z", &s, ""));
  ASSERT_FALSE(ReadString(doc, "absent", &s, ""));
  EXPECT_EQ(s, "keep");
  ASSERT_FALSE(ReadString(doc, "s", &s, ""));
  EXPECT_EQ(s, "v");
  ASSERT_FALSE(ReadBool(doc, "b", &b, ""));
  EXPECT_TRUE(b);
  ASSERT_FALSE(ReadInt(doc, "n", &n, ""));
  EXPECT_EQ(n, INT64_MAX);
  ASSERT_FALSE(ReadInt(doc, "m", &n, ""));
  EXPECT_EQ(n, -3);
  ASSERT_FALSE(ReadString(Ordered::parse("[1]"), "s", &s, ""));  // not an object: nothing to read
  // Null passes as an object without members, so a section set to null is not an error.
  EXPECT_FALSE(RequireObjectOrNull(Ordered(nullptr), "x"));
  EXPECT_FALSE(RequireObjectOrNull(Ordered::object(), "x"));
}

}  // namespace
}  // namespace vantelo::settings::fields
