/*
 * Binds the replaceable clock to the standard clocks and thread sleep; zero or negative sleeps
 * return at once.
 */
#include "base/clock.h"

#include <thread>

namespace vantelo::base {

Clock SystemClock() {
  Clock c;
  c.now = [] { return std::chrono::system_clock::now(); };
  c.sleep = [](std::chrono::milliseconds d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  };
  c.steady_now = [] { return std::chrono::steady_clock::now(); };
  return c;
}

}  // namespace vantelo::base
