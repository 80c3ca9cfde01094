#include "browser/session/session_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/file_lock.h"
#include "support/blackbox.h"

namespace vantelo::browser::session {
namespace {

namespace chr = std::chrono;

// The wait for a held session is measured and slept on the clock given: ten minutes of it pass
// in no real time, polling every 100 ms, and then the command gives up with the holder named.
TEST(BrowserSessionLockTest, TheWaitRunsOnTheClockGiven) {
  const std::string dir = testing::MakeTempDir("vantelo-session-lock-");
  const std::string path = dir + "/social-browser.session.lock";
  auto held = base::FileLock::TryAcquire(path);
  ASSERT_TRUE(held.ok() && held->has_value());
  chr::steady_clock::time_point fake{};
  int polls = 0;
  base::Clock clock = base::SystemClock();
  clock.steady_now = [&] { return fake; };
  clock.sleep = [&](chr::milliseconds d) {
    ++polls;
    fake += d;
  };
  std::ostringstream err;
  const auto real_start = chr::steady_clock::now();
  auto got = acquireBrowserSessionLock(path, "social-browser", err, clock);
  EXPECT_LT(chr::steady_clock::now() - real_start, chr::seconds(5));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(polls, 6000);
  EXPECT_NE(got.error()->message().find("browser session social-browser is still in use by "), std::string::npos);
  EXPECT_NE(got.error()->message().find(" after 10 minutes; nothing was done"), std::string::npos)
      << got.error()->message();
  EXPECT_EQ(err.str().rfind("waiting for browser session social-browser: ", 0), 0u) << err.str();
  held->reset();
  auto free = acquireBrowserSessionLock(path, "social-browser", err, clock);
  EXPECT_TRUE(free.ok());
  EXPECT_EQ(polls, 6000);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantelo::browser::session
