#pragma once
// Pauses cut short for end-to-end tests on the fixture site (which answers at once), on a clock
// that still counts them whole: a core given Sleep() and Now() waits only a moment, but its
// deadlines and its "was the page just read" test see the full pause, so a poll still reads the
// page afresh as it does in a real run.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vantelo::testing {

class ShortenedPauses {
 public:
  using Millis = std::chrono::milliseconds;

  /// Each pause really lasts at most `longest`.
  explicit ShortenedPauses(Millis longest) : longest_(longest) {}
  /// A real pause the tool-run log shows as one (above kPollPauseMs of tool_run_log.h), so the
  /// read after it counts there as a poll, not a repeat.
  static constexpr Millis kLogVisible{300};

  std::function<void(Millis)> Sleep() const {
    auto skipped = skipped_;
    const Millis longest = longest_;
    return [skipped, longest](Millis d) {
      const Millis real = std::min(d, longest);
      if (real.count() > 0) std::this_thread::sleep_for(real);
      *skipped += d - real;
    };
  }
  std::function<std::chrono::steady_clock::time_point()> Now() const {
    auto skipped = skipped_;
    return [skipped] { return std::chrono::steady_clock::now() + *skipped; };
  }

 private:
  Millis longest_;
  std::shared_ptr<Millis> skipped_ = std::make_shared<Millis>(0);
};

}  // namespace vantelo::testing
