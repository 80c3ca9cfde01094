// Decoding only the members a reader reads: what nobody reads never fails a document, what is read
// fails as the full reader would.
#include <gtest/gtest.h>

#include "base/json.h"

namespace vantelo::base {
namespace {

// Each text is parsed with a list of paths, and the compact form of the result shows what was
// kept. A dot steps into a member and [] into the items of a list.
TEST(JsonMembersTest, KeepsOnlyThePathsAndNeverFailsOnTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
    std::string want;  // compact form of the result, or the start of the error
    bool ok;
  };
  // 9000 levels plus the object around them stay under the limit of 10000. The limit covers unread
  // parts too: the case with 10001 levels fails although no path leads there.
  const std::string deep = std::string(9000, '[') + std::string(9000, ']');
  const std::vector<Case> cases = {
      {"a huge number nobody reads", R"({"url":"u","n":1e400,"m":-1e400})", {"url", "object_key"}, R"({"url":"u"})", true},
      {"a huge number read", R"({"url":"u","content_length":1e400})", {"url", "content_length"},
       "[json.exception.out_of_range.406] number overflow parsing '1e400'", false},
      {"nested paths through a list",
       R"({"code":0,"data":{"items":[{"id":"a","x":1e999},{"id":"b","review":[1e999]}],"total":2,"extra":{"n":1e400}}})",
       {"code", "data.items[].id", "data.total"}, R"({"code":0,"data":{"items":[{"id":"a"},{"id":"b"}],"total":2}})", true},
      {"a path's end keeps the whole value", R"({"data":{"a":[1,{"b":2}]},"z":1e400})", {"data"},
       R"({"data":{"a":[1,{"b":2}]}})", true},
      {"a list where an object is wanted", R"({"data":[1e400,2]})", {"data.id"}, R"({"data":[]})", true},
      {"an object where a list is wanted", R"({"items":{"a":1e400}})", {"items[].id"}, R"({"items":{}})", true},
      {"a scalar on the way comes whole", R"({"data":"text"})", {"data.id"}, R"({"data":"text"})", true},
      {"not an object at all", R"([1e400])", {"url"}, "[]", true},
      {"null", " null ", {"url"}, "null", true},
      {"escaped member names", R"({"\u0075rl":"u"})", {"url"}, R"({"url":"u"})", true},
      {"the later of two equal names", R"({"url":"a","url":"b"})", {"url"}, R"({"url":"b"})", true},
      {"invalid UTF-8 is replaced", "{\"url\":\"a\xFF\"}", {"url"}, "{\"url\":\"a\xEF\xBF\xBD\"}", true},
      {"a byte-order mark", "\xEF\xBB\xBF{\"url\":\"u\"}", {"url"}, R"({"url":"u"})", true},
      {"deep nesting nobody reads", R"({"url":"u","d":)" + deep + "}", {"url"}, R"({"url":"u"})", true},
      {"too deep", R"({"d":)" + std::string(10001, '[') + std::string(10001, ']') + "}", {"url"},
       "JSON nested deeper than 10000 levels", false},
      {"broken text", R"({"url":"u",)", {"url"}, "[json.exception.parse_error.101]", false},
      {"broken text after a huge number", R"({"n":1e400,"url":})", {"url"}, "[json.exception.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseJsonMembers(c.text, c.paths);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error()->message();
      EXPECT_EQ(EncodeJson(*got, JsonForm::kCompact), c.want);
    } else {
      ASSERT_FALSE(got.ok()) << EncodeJson(*got, JsonForm::kCompact);
      // Only the start of the message is compared, as the parser's own text goes on with details
      // of the position.
      EXPECT_EQ(got.error()->message().rfind(c.want, 0), 0u) << got.error()->message();
    }
  }
}

}  // namespace
}  // namespace vantelo::base
