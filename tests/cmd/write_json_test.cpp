/*
 * Checks that WriteJSON prints a table as two-space indented JSON with its keys sorted, angle
 * brackets and ampersands left as they are and a newline at the end, and that a stream which has
 * already failed yields an error.
 */
#include "cmd/write_json.h"

#include <sstream>

#include <gtest/gtest.h>

namespace vantelo::cmd {
namespace {

TEST(WriteJSONTest, StandardOutputFormTablesSorted) {
  base::Json table = base::Json::object();
  table["status"] = "ok";
  table["command"] = "sync";
  table["target"] = "<linkedin & co>";
  std::ostringstream out;
  ASSERT_EQ(WriteJSON(out, table), nullptr);
  EXPECT_EQ(out.str(),
            "{\n  \"command\": \"sync\",\n  \"status\": \"ok\",\n  \"target\": \"<linkedin & co>\"\n}\n");
}

TEST(WriteJSONTest, StreamFailureIsReturned) {
  std::ostringstream out;
  out.setstate(std::ios::failbit);
  base::Err e = WriteJSON(out, base::Ordered::object());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "write standard output failed");
}

}  // namespace
}  // namespace vantelo::cmd
