#pragma once
// What the handles of both LinkedIn task queues hold, and the index both keep. Each store's handle
// (CommentStateStore, MessageStateStore) adds only where its root lies by default.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/disk.h"
#include "base/error.h"
#include "browser/platform/linkedin/queue/queue_files.h"

namespace vantelo::browser::platform::linkedin {

/// A queue's handle: its root folder (blank: the store's default root), optional clock and sleep
/// hooks, the act's typing hook and the disk its files are on.
struct QueueStore {
  std::string root;
  std::function<base::SystemTime()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  /// Told whenever an act records its typing: what is typed ("comment task <id>", "message task
  /// <id>") and until when a typing run of its own may still go on (nothing: none does). Empty:
  /// nobody is told.
  std::function<base::Err(const std::string& what, std::optional<base::SystemTime> until)> on_act_typing;
  /// The time and sleep behind empty `now` and `sleep`.
  base::Clock clock = base::SystemClock();
  /// What every file operation of the queue goes through (not owned: it outlives the handle). A
  /// test puts a fake here to fail a chosen write.
  base::Disk* disk = base::RealDisk();

  /// The `now` hook's time, else the clock's (UTC).
  QueueTime Now() const;
  /// Calls the `sleep` hook, else the clock's sleep.
  void Sleep(std::chrono::milliseconds d) const;
};

/// A queue's task index (state/index.json), with the store's lease record.
template <class Record>
struct QueueIndex {
  std::map<std::string, std::string> processed_ids;  // id -> terminal status
  std::map<std::string, std::string> failed_ids;     // id -> failure reason
  std::vector<std::string> pending_ids;              // in enqueue order
  std::map<std::string, Record> processing_ids;      // id -> lease
};

/// Where a sweep of stale leases starts from.
enum class SweepFrom {
  /// The index as it is on disk (the sweep reads it under the queue lock).
  kDisk,
  /// The caller's copy, loaded under the queue lock that the caller still holds: the sweep reads
  /// nothing again.
  kLoadedCopy,
};

}  // namespace vantelo::browser::platform::linkedin
