#include "browser/platform/linkedin/queue_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "base/fileio.h"

namespace vantelo::browser::platform::linkedin {

namespace {

struct HeldLock {
  int fd = -1;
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

base::Err WithQueueLock(const std::string& state_dir, const std::function<base::Err()>& fn) {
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
  if (base::Err e = base::MkdirAll(state_dir, 0755)) return e;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::ErrnoError("open " + path, errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return base::ErrnoError("lock " + path, e);
  }
  held[path] = HeldLock{fd, 1};
  struct Release {
    std::map<std::string, HeldLock>& held;
    const std::string& path;
    int fd;
    ~Release() {
      held.erase(path);
      ::close(fd);  // closing the only descriptor releases the lock
    }
  } release{held, path, fd};
  return fn();
}

}  // namespace vantelo::browser::platform::linkedin
