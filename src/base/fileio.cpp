#include "base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

namespace vantelo::base {

namespace fs = std::filesystem;

namespace {

Err WriteAll(int fd, std::string_view data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write " + path, errno);
    }
    off += static_cast<size_t>(n);
  }
  return nullptr;
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng());
}

std::string ParentOf(const std::string& path) {
  fs::path p(path);
  auto parent = p.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

Err MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return nullptr;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return nullptr;
    return ErrnoError("mkdir " + path, ENOTDIR);
  }
  fs::path p(path);
  auto parent = p.parent_path();
  if (!parent.empty() && parent != p) {
    if (auto e = MkdirAll(parent.string(), mode)) return e;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return ErrnoError("mkdir " + path, errno);
  return nullptr;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Err WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& opts) {
  const std::string dir = ParentOf(path);
  if (auto e = MkdirAll(dir, opts.dir_mode)) return e;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = (fs::path(dir) / (".tmp." + RandomSuffix() + ".swap")).string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, opts.mode);
    if (fd < 0 && errno != EEXIST) return ErrnoError("open " + tmp, errno);
  }
  if (fd < 0) return ErrnoError("open " + tmp, EEXIST);
  // The umask may have narrowed the mode; the file is ours, so set it exactly.
  ::fchmod(fd, opts.mode);
  Err err = WriteAll(fd, data, tmp);
  if (!err && opts.sync && ::fsync(fd) != 0) err = ErrnoError("sync " + tmp, errno);
  if (::close(fd) != 0 && !err) err = ErrnoError("close " + tmp, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = ErrnoError("rename " + tmp + " " + path, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (opts.sync) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return nullptr;
}

Err WriteFileInPlace(const std::string& path, std::string_view data, mode_t mode) {
  if (auto e = MkdirAll(ParentOf(path), 0755)) return e;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoError("open " + path, errno);
  Err err = WriteAll(fd, data, path);
  if (::close(fd) != 0 && !err) err = ErrnoError("close " + path, errno);
  return err;
}

Err WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode) {
  if (auto e = MkdirAll(ParentOf(path), 0755)) return e;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoError("open " + path, errno);
  Err err = WriteAll(fd, data, path);
  if (::close(fd) != 0 && !err) err = ErrnoError("close " + path, errno);
  return err;
}

Expected<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open " + path, errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ErrnoError("read " + path, EISDIR);
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return ErrnoError("read " + path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace vantelo::base
