#include "browser/platform/linkedin/queue/queue_store.h"

namespace vantelo::browser::platform::linkedin {

QueueTime QueueStore::Now() const {
  auto t = now ? now() : clock.now();
  return std::chrono::floor<std::chrono::microseconds>(t);
}

void QueueStore::Sleep(std::chrono::milliseconds d) const {
  if (sleep) {
    sleep(d);
  } else {
    clock.sleep(d);
  }
}

}  // namespace vantelo::browser::platform::linkedin
