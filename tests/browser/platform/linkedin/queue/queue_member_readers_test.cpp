// The queue files' member readers: what each reads, and the exact text of each refusal (the text
// reaches the user inside "decode <file>: ..." messages).
#include <gtest/gtest.h>

#include <functional>

#include "browser/platform/linkedin/queue/queue_store_internal.h"

namespace vantelo::browser::platform::linkedin::detail {
namespace {

TEST(QueueMemberReadersTest, RefusalsNameTheRowAndTheMember) {
  struct Case {
    const char* doc;
    // The last case ignores its document and calls TypeError directly, so "{}" there only has to
    // parse.
    std::function<Err(const Json&)> read;
    std::string want;  // the error text
  };
  // The lambdas below hold these two by reference and run later, in the loop, so both must outlive
  // the table.
  std::string text;
  std::optional<std::string> opt;
  // The braces in "w {key}" must come out unchanged: the prefix is plain text, not a format
  // pattern.
  const Case cases[] = {
      {R"({"k":1})", [&](const Json& j) { return ReadText(j, "k", &text, "decode f: row 2"); },
       "decode f: row 2: k: want a text"},
      {R"({"k":[]})", [&](const Json& j) { return ReadText(j, "k", &text, "w"); }, "w: k: want a text"},
      {R"({"k":true})", [&](const Json& j) { return ReadOptionalText(j, "k", &opt, "w"); },
       "w: k: want a text or null"},
      {R"({"k":{}})", [&](const Json& j) { return ReadOptionalText(j, "k", &opt, "w {key}"); },
       "w {key}: k: want a text or null"},
      {"{}", [](const Json&) { return TypeError("decode f", "identity", "want an object or null"); },
       "decode f: identity: want an object or null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    Err e = c.read(Json::parse(c.doc));
    // A null Err means success, so this must stop the test before the message is read through it.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), c.want);
    EXPECT_TRUE(base::HasTag(e, "json_type"));
  }
}

TEST(QueueMemberReadersTest, ReadValuesAndLeaveMissingOnesEmpty) {
  const Json doc = Json::parse(R"({"t":"x","o":"y","nul":null})");
  std::string text = "keep";
  std::optional<std::string> opt = "old";

  // Null and missing both succeed without touching the target, so these reads come before the one
  // that replaces "keep".
  ASSERT_FALSE(ReadText(doc, "nul", &text, "w"));
  ASSERT_FALSE(ReadText(doc, "missing", &text, "w"));
  EXPECT_EQ(text, "keep");
  ASSERT_FALSE(ReadText(doc, "t", &text, "w"));
  EXPECT_EQ(text, "x");

  ASSERT_FALSE(ReadOptionalText(doc, "o", &opt, "w"));
  EXPECT_EQ(opt, "y");
  ASSERT_FALSE(ReadOptionalText(doc, "nul", &opt, "w"));
  EXPECT_FALSE(opt);
  // The null read has just emptied it; without a fresh value the missing case would pass even if
  // the reader did nothing.
  opt = "old";
  ASSERT_FALSE(ReadOptionalText(doc, "missing", &opt, "w"));
  EXPECT_FALSE(opt);

  // A null member, a missing one and a document that is no object all give nullptr.
  EXPECT_EQ(Member(doc, "nul"), nullptr);
  EXPECT_EQ(Member(doc, "missing"), nullptr);
  EXPECT_EQ(Member(Json::parse("[1]"), "t"), nullptr);
  ASSERT_NE(Member(doc, "t"), nullptr);
  EXPECT_EQ(*Member(doc, "t"), "x");
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin::detail
