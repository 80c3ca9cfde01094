#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace vantelo::base {
namespace {

// The writer's text is the encoder's for the same document, in both layouts: escaping, empty
// containers, lists of mixed values and a whole value nested at depth.
TEST(JsonWriterTest, WritesWhatTheEncoderWrites) {
  Ordered doc = Ordered::object();
  doc["text"] = "<x>&\n\"q\"";
  doc["empty_object"] = Ordered::object();
  doc["empty_list"] = Ordered::array();
  doc["list"] = Ordered::array({1, -7, "s", nullptr});
  doc["nested"] = Ordered::object({{"a", Ordered::array({Ordered::object({{"k", 2}})})}, {"b", "y"}});
  const Json nested = Json::object({{"a", Json::array({Json::object({{"k", 2}})})}, {"b", "y"}});
  for (bool indented : {true, false}) {
    std::string out;
    JsonWriter w(&out, indented);
    w.BeginObject();
    w.Key("text");
    w.String("<x>&\n\"q\"");
    w.Key("empty_object");
    w.BeginObject();
    w.EndObject();
    w.Key("empty_list");
    w.BeginArray();
    w.EndArray();
    w.Key("list");
    w.BeginArray();
    w.Int(1);
    w.Int(-7);
    w.String("s");
    w.Null();
    w.EndArray();
    w.Key("nested");
    w.Value(nested);
    w.EndObject();
    std::string want = EncodeJson(doc, indented ? JsonForm::kIndentedFile : JsonForm::kCompact);
    if (indented) want.pop_back();  // the file form's final newline is the caller's
    EXPECT_EQ(out, want) << (indented ? "indented" : "compact");
  }
}

}  // namespace
}  // namespace vantelo::base
