#include "browser/platform/linkedin/queue/queue_lock.h"

#include <map>
#include <mutex>

#include "base/file_lock.h"

namespace vantelo::browser::platform::linkedin {

namespace {

struct HeldLock {
  base::FileLock lock;
  int depth = 0;
};

// One process-wide registry: a thread that holds a queue's lock may take it again; other threads
// of the process wait on the mutex, other processes on the file lock.
std::recursive_mutex& RegistryMutex() {
  static std::recursive_mutex mu;
  return mu;
}

std::map<std::string, HeldLock>& Registry() {
  static std::map<std::string, HeldLock> held;
  return held;
}

}  // namespace

base::Err WithQueueLock(base::Disk& disk, const std::string& state_dir, const std::function<base::Err()>& fn) {
  std::lock_guard<std::recursive_mutex> guard(RegistryMutex());
  const std::string path = state_dir + "/" + kQueueLockFileName;
  auto& held = Registry();
  auto it = held.find(path);
  if (it != held.end()) {
    ++it->second.depth;
    struct Leave {
      HeldLock& h;
      ~Leave() { --h.depth; }
    } leave{it->second};
    return fn();
  }
  if (base::Err e = disk.MakeDirs(state_dir, 0755)) return e;
  auto lock = disk.Lock(path);
  if (!lock) return lock.error();
  held[path] = HeldLock{std::move(*lock), 1};
  struct Release {
    std::map<std::string, HeldLock>& held;
    const std::string& path;
    ~Release() { held.erase(path); }  // the lock's descriptor is closed with it
  } release{held, path};
  return fn();
}

}  // namespace vantelo::browser::platform::linkedin
