#pragma once
// Waiting for an event a test cannot be told of directly (a file appearing, a request reaching a
// fixture server, a process going away): the condition is polled until it holds. The limit only
// ends a wait for something that never comes; it is minutes, far beyond the slowest normal run on
// a machine whose every core is busy, so a verdict never depends on it.

#include <chrono>
#include <thread>

namespace vantelo::testing {

/// How long a wait for an event may last before the test calls it a hang.
inline constexpr std::chrono::minutes kHangLimit{2};

/// Polls `done` every `interval` until it gives true or `limit` has passed; gives its last answer.
template <class Pred>
bool WaitUntil(Pred&& done, std::chrono::milliseconds limit = kHangLimit,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace vantelo::testing
