#include "base/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "support/blackbox.h"

namespace vantelo::base::log {
namespace {

std::string UtcSecond(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The record's time is UTC, labelled Z, whatever zone the process runs in: Tokyo is nine hours
// ahead, so a local time shows at once. The search logs its start before it asks the gateway,
// which here answers nothing.
TEST(LogTimeTest, UtcUnderAZoneAheadOfIt) {
  testing::BlackBox box;
  box.Setenv("TZ", "Asia/Tokyo");
  box.Setenv("QUISP_GATEWAY_BASE_URL", "http://127.0.0.1:1");
  const auto before = std::chrono::system_clock::now();
  auto r = box.Run({"search", "spring"});
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(r.err.rfind("time=", 0), 0u) << r.err;
  const std::string time = r.err.substr(5, r.err.find(' ') - 5);
  // Same second as one of the clock's readings around the run, or between them.
  const std::string low = UtcSecond(before), high = UtcSecond(after);
  EXPECT_EQ(time.size(), low.size()) << time;
  EXPECT_GE(time, low);
  EXPECT_LE(time, high);
  EXPECT_NE(r.err.find(" level=INFO msg=开始搜索 "), std::string::npos) << r.err;
}

// Outside text in a value cannot act on the terminal: every control and every broken byte is
// escaped; plain UTF-8 stands bare as before.
TEST(LogFormatTest, ValuesAreTerminalSafe) {
  const std::pair<std::string, std::string> cases[] = {
      {"开始搜索", "开始搜索"},
      {"plain", "plain"},
      {"a b", "\"a b\""},
      {"bell\x07", "\"bell\\x07\""},
      {"esc\x1b[31m", "\"esc\\x1b[31m\""},
      {"del\x7f", "\"del\\x7f\""},
      {"csi\xc2\x9b", "\"csi\\u009b\""},
      {"broken\xff", "\"broken\\xff\""},
      {"quote\"and\\", "\"quote\\\"and\\\\\""},
  };
  for (const auto& [value, shown] : cases) {
    EXPECT_EQ(FormatRecord("T", Level::kDebug, "m", {{"k", value}}), "time=T level=DEBUG msg=m k=" + shown + "\n")
        << value;
  }
  EXPECT_EQ(Millis(std::chrono::microseconds(812999)), "812ms");
}

}  // namespace
}  // namespace vantelo::base::log
