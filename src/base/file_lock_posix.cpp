/*
 * Takes and keeps a flock lock on a file. Acquire and TryAcquire share Take, which opens the file,
 * tightens its mode and then locks it; Write needs the lock held, and Release gives it up. One
 * FileLock owns the descriptor at a time, and moving leaves the source with -1.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantelo::base {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Expected<std::optional<FileLock>> FileLock::Take(const std::string& path, bool wait) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ErrnoError("open " + path, errno);
  FileLock lock(fd);  // closes the descriptor on every way out below
  struct stat st {};
  // Mode 0644 becomes 0600; a failure here does not stop the locking.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    (void)::fchmod(fd, st.st_mode & 0700);
  }
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR) continue;
    // Held elsewhere is no error: the empty optional says so.
    if (!wait && errno == EWOULDBLOCK) return std::optional<FileLock>();
    return ErrnoError("lock " + path, errno);
  }
  return std::optional<FileLock>(std::move(lock));
}

Expected<FileLock> FileLock::Acquire(const std::string& path) {
  auto taken = Take(path, true);
  if (!taken) return taken.error();
  // The first * opens the Expected, the second the optional, which is set whenever Take waits and
  // succeeds.
  return std::move(**taken);
}

Expected<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path) { return Take(path, false); }

Err FileLock::Write(std::string_view content, const std::string& path_for_errors) const {
  if (fd_ < 0) return NewError("write " + path_for_errors + ": lock not held");
  if (::ftruncate(fd_, 0) != 0) return ErrnoError("write " + path_for_errors, errno);
  size_t done = 0;
  while (done < content.size()) {
    // Writes at explicit offsets from 0, so a repeated Write starts at the beginning again.
    ssize_t n = ::pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write " + path_for_errors, errno);
    }
    done += static_cast<size_t>(n);
  }
  return nullptr;
}

void FileLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor releases the lock
    fd_ = -1;
  }
}

}  // namespace vantelo::base
