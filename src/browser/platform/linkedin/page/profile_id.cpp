#include "browser/platform/linkedin/page/profile_id.h"

#include <re2/re2.h>

#include <cstdlib>

#include "base/clock.h"
#include "base/unicode.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/publishing/post_url.h"

namespace vantelo::browser::platform::linkedin {

base::Expected<std::string> ResolveProfileIDFromFeed(const ProfileIDSteps& steps) {
  if (const char* env = std::getenv("LINKEDIN_PROFILE_ID")) {
    if (std::string id = base::TrimAsciiSpaceCopy(env); !id.empty()) return id;
  }
  using std::chrono::milliseconds;
  static const RE2 profile_link(R"(/in/([a-zA-Z0-9\-]+)/)");
  const milliseconds pause(2000);
  const milliseconds budget(15000);
  const std::string feed = LinkedInSiteRoot() + "/feed/";
  const std::string here = steps.current_url ? base::TrimAsciiSpaceCopy(steps.current_url()) : "";
  // The page the command starts on is often the feed already, read and settled: no second visit.
  if (here.rfind(feed, 0) != 0) {
    if (auto err = steps.navigate(feed)) return err;
    steps.sleep(pause);
  }
  // The deadline is real time; the pauses are counted too, so a sleep hook that does not sleep
  // still ends the search after the same number of tries.
  const base::Clock real = base::SystemClock();
  const auto deadline = real.now() + budget;
  milliseconds waited(0);
  while (real.now() <= deadline && waited <= budget) {
    // A failed snapshot is no reason to stop: whatever text it gave is searched.
    auto [snapshot, err] = steps.snapshot_full();
    (void)err;
    std::string id;
    if (RE2::PartialMatch(snapshot, profile_link, &id)) {
      id = base::TrimAsciiSpaceCopy(id);
      if (id.size() > 5 && id.find('-') != std::string::npos) return id;
    }
    steps.sleep(pause);
    waited += pause;
  }
  return base::NewError("could not extract profile ID from feed page");
}

}  // namespace vantelo::browser::platform::linkedin
