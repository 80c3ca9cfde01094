#pragma once
// An exclusive advisory lock on a lock file, held through an open descriptor (flock): the kernel
// releases it when the descriptor is closed or the holding process ends, however it ends, so a
// killed holder never leaves a lock behind. The file itself carries no meaning beyond what its
// holder writes into it.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantelo::base {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  /// Opens the lock file (created owner-only, 0600, when missing; a symbolic link is refused; one
  /// of ours that an earlier run left wider is tightened) and waits as long as it takes for the
  /// exclusive lock. Errors: "open <path>: ..." and "lock <path>: ...".
  static Expected<FileLock> Acquire(const std::string& path);
  /// The same, without waiting: no lock (and no error) when another holder has it.
  static Expected<std::optional<FileLock>> TryAcquire(const std::string& path);

  bool held() const { return fd_ >= 0; }
  /// Replaces what the file holds (only the holder writes it). Errors: "write <path>: ...".
  Err Write(std::string_view content, const std::string& path_for_errors) const;
  /// Closes the descriptor, which releases the lock. Nothing when not held.
  void Release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  static Expected<std::optional<FileLock>> Take(const std::string& path, bool wait);

  int fd_ = -1;
};

}  // namespace vantelo::base
