/*
 * Pins the exact bytes the JSON encoder writes: layout, escaping, member order and number format.
 * Values are built in code or parsed, encoded in one of the forms and compared with the full text,
 * so even a changed space or newline fails.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace vantelo::base {
namespace {

// Only kStdout leaves <, > and & as they are, and only it ends with a newline.
TEST(JsonTest, ThreeFormsDifferInIndentEscapingAndNewline) {
  Ordered v = Ordered::object();
  v["success"] = true;
  v["data"] = "<a&b>";
  EXPECT_EQ(EncodeJson(v, JsonForm::kStdout), "{\n  \"success\": true,\n  \"data\": \"<a&b>\"\n}\n");
  EXPECT_EQ(EncodeJson(v, JsonForm::kDataFile),
            "{\n  \"success\": true,\n  \"data\": \"\\u003ca\\u0026b\\u003e\"\n}");
  EXPECT_EQ(EncodeJson(v, JsonForm::kSettings),
            "{\n\t\"success\": true,\n\t\"data\": \"\\u003ca\\u0026b\\u003e\"\n}");
  EXPECT_EQ(EncodeJson(v, JsonForm::kCompact), "{\"success\":true,\"data\":\"\\u003ca\\u0026b\\u003e\"}");
}

TEST(JsonTest, RecordsKeepOrderTablesSortByteWise) {
  Ordered rec = Ordered::object();
  rec["z"] = 1;
  rec["a"] = 2;
  EXPECT_EQ(EncodeJson(rec, JsonForm::kCompact), "{\"z\":1,\"a\":2}");
  // Byte order puts "B" (0x42) before "a" (0x61), and "é" last because its UTF-8 form starts with
  // 0xC3.
  Json table = Json::object();
  table["b"] = 1;
  table["B"] = 2;
  table["é"] = 3;
  table["a"] = 4;
  EXPECT_EQ(EncodeJson(table, JsonForm::kCompact), "{\"B\":2,\"a\":4,\"b\":1,\"é\":3}");
}

TEST(JsonTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  // U+2028 and U+2029 are legal in JSON strings but were line ends in older JavaScript, so they
  // are written as escapes.
  const Case cases[] = {
      {"line\nbreak\ttab\r", "\"line\\nbreak\\ttab\\r\""},
      {std::string("nul\x01", 4), "\"nul\\u0001\""},
      {"quote\"back\\", "\"quote\\\"back\\\\\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"bad\xFFutf", "\"bad\xEF\xBF\xBDutf\""},
      {"中文", "\"中文\""},
  };
  for (const auto& c : cases) {
    Json v = c.in;
    EXPECT_EQ(EncodeJson(v, JsonForm::kCompact), c.want) << c.in;
  }
}

TEST(JsonTest, NumbersAndEmptyContainers) {
  // A whole float loses its fraction: 2.0 prints as 2 and reads back as an integer.
  Ordered v = Ordered::object();
  v["i"] = -3;
  v["f"] = 1.5;
  v["whole"] = 2.0;
  v["tiny"] = 1e-7;
  v["obj"] = Ordered::object();
  v["arr"] = Ordered::array();
  v["null"] = nullptr;
  EXPECT_EQ(EncodeJson(v, JsonForm::kStdout),
            "{\n  \"i\": -3,\n  \"f\": 1.5,\n  \"whole\": 2,\n  \"tiny\": 1e-7,\n  \"obj\": {},\n  \"arr\": [],\n"
            "  \"null\": null\n}\n");
  // Negative zero prints as zero, so what is printed reads back and prints the same.
  auto parsed = ParseOrdered("[-0e2,-0.0]");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(EncodeJson(*parsed, JsonForm::kCompact), "[0,0]");
}

}  // namespace
}  // namespace vantelo::base
