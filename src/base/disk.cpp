/*
 * Passes disk operations through to the real file system. Whole-file reads, atomic writes, folder
 * creation and locks go straight to shared helpers; opening in pieces, listing and removal are
 * done here with system calls and std::filesystem. Open hands its descriptor to a RealFile, which
 * reads from it and closes it when destroyed. Failures come back as error values built from errno.
 */
#include "base/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace vantelo::base {

namespace fs = std::filesystem;

namespace {

class RealFile : public DiskFile {
 public:
  RealFile(int fd, std::string path, bool regular, uint64_t size)
      : fd_(fd), path_(std::move(path)), regular_(regular), size_(size) {}
  ~RealFile() override { ::close(fd_); }
  bool regular() const override { return regular_; }
  uint64_t size() const override { return size_; }
  // Retries a read that a signal interrupted. It may give fewer than `n` bytes before the end, so
  // callers loop until 0.
  Expected<size_t> Read(char* at, size_t n) override {
    while (true) {
      const ssize_t got = ::read(fd_, at, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return ErrnoError("read " + path_, errno);
    }
  }

 private:
  int fd_;
  std::string path_;
  bool regular_;
  uint64_t size_;
};

// symlink_status looks at the entry itself, so a link to a folder gives kLink, not kFolder.
EntryKind KindOf(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status st = entry.symlink_status(ec);
  if (ec) return EntryKind::kUnknown;
  if (fs::is_symlink(st)) return EntryKind::kLink;
  if (fs::is_directory(st)) return EntryKind::kFolder;
  if (fs::is_regular_file(st)) return EntryKind::kRegular;
  return EntryKind::kOther;
}

class Real : public Disk {
 public:
  Expected<std::string> Read(const std::string& path) override { return ReadInputFile(path); }
  Expected<std::string> ReadRegular(const std::string& path) override { return ReadRegularFile(path); }

  Expected<std::unique_ptr<DiskFile>> Open(const std::string& path) override {
    auto opened = OpenInputFile(path);
    if (!opened) return opened.error();
    const int fd = *opened;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    // OpenInputFile lets folders through, so they are turned away here, with the descriptor closed
    // because no RealFile owns it yet.
    if (known && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return ErrnoError("read " + path, EISDIR);
    }
    // If fstat failed, the file still opens, as not regular with size 0.
    const bool regular = known && S_ISREG(st.st_mode);
    return std::unique_ptr<DiskFile>(
        std::make_unique<RealFile>(fd, path, regular, regular ? static_cast<uint64_t>(st.st_size) : 0));
  }

  Expected<std::vector<DiskEntry>> List(const std::string& dir) override {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return ErrnoError("open " + dir, ec.value());
    std::vector<DiskEntry> entries;
    // A failed increment sets `ec` and makes the iterator equal to the end, so the loop stops and
    // the check after it reports a listing cut short.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      entries.push_back({it->path().filename().string(), KindOf(*it)});
    }
    if (ec) return ErrnoError("read " + dir, ec.value());
    return entries;
  }

  Err WriteAtomic(const std::string& path, const PieceWriter& write, const AtomicWriteOptions& opts) override {
    return WriteFileAtomicPieces(path, write, opts);
  }
  Err MakeDirs(const std::string& path, mode_t mode) override { return MkdirAll(path, mode); }
  Err Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return ErrnoError("remove " + path, errno);
    return nullptr;
  }
  Expected<FileLock> Lock(const std::string& path) override { return FileLock::Acquire(path); }
};

}  // namespace

Err Disk::WriteAtomicBytes(const std::string& path, std::string_view data, const AtomicWriteOptions& opts) {
  return WriteAtomic(path, [&](const std::function<Err(std::string_view)>& put) { return put(data); }, opts);
}

Disk* RealDisk() {
  static Real* disk = new Real();  // never destroyed: stores may still use it while the process ends
  return disk;
}

}  // namespace vantelo::base
