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

}  // namespace
}  // namespace vantelo::base::log
