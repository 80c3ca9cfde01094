#pragma once
// The exclusive advisory lock of one queue, held around every load-change-save of its files so
// that runs working the same queue at once (an agent's scan beside its act) never lose each
// other's changes. The lock file is `queue.lock` in the queue's `state` folder; it holds no data.

#include <functional>
#include <string>

#include "base/disk.h"
#include "base/error.h"

namespace vantelo::browser::platform::linkedin {

/// Name of the lock file inside a queue's `state` folder.
inline constexpr const char* kQueueLockFileName = "queue.lock";

/// Runs `fn` while holding the exclusive lock on `<state_dir>/queue.lock` (the folder made and the
/// lock taken on `disk`), waiting for other processes that hold it. Re-entrant within the process:
/// a nested call for the same folder runs at once under the lock already held. Gives the error of
/// taking the lock or `fn`'s result.
base::Err WithQueueLock(base::Disk& disk, const std::string& state_dir, const std::function<base::Err()>& fn);

}  // namespace vantelo::browser::platform::linkedin
