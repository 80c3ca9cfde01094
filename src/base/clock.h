#pragma once
// Replaceable clock and sleep, so waits and pauses can run without real time in tests.

#include <chrono>
#include <functional>

namespace vantelo::base {

using SystemTime = std::chrono::system_clock::time_point;

struct Clock {
  std::function<SystemTime()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  /// Monotonic time for measuring elapsed waits.
  std::function<std::chrono::steady_clock::time_point()> steady_now;
};

/// The real clock and sleep.
Clock SystemClock();

}  // namespace vantelo::base
