/*
 * Reads whole files and replaces them. An atomic write makes the parent folders, fills a temporary
 * file beside the target and renames it over the target, so readers see the old or the new content
 * and a failure before the rename leaves the target alone. Checked reads go through OpenChecked,
 * which refuses pipes, devices and sockets and yields a descriptor for ReadToEnd, which closes it
 * on every way out. Size limits are tested both at the open and while reading, because a file can
 * grow in between.
 */
#include "base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <chrono>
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
  // One generator per thread needs no locking; names may still collide, which the O_EXCL open
  // catches.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng());
}

std::string ParentOf(const std::string& path) {
  fs::path p(path);
  auto parent = p.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

// Creates missing parents first, by recursion: for /a/b/c with only /a there, it makes /a/b, then
// /a/b/c. An empty path counts as done.
Err MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return nullptr;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return nullptr;
    return ErrnoError("mkdir " + path, ENOTDIR);
  }
  fs::path p(path);
  auto parent = p.parent_path();
  // The root is its own parent, so the second test keeps the recursion from repeating on it.
  if (!parent.empty() && parent != p) {
    if (auto e = MkdirAll(parent.string(), mode)) return e;
  }
  // EEXIST means the name appeared since the stat above, as when two processes create the same
  // folders; it is taken as done.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return ErrnoError("mkdir " + path, errno);
  return nullptr;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

Err WithContext(const std::string& context, Err err) {
  if (!err || context.empty()) return err;
  return Wrap(context, err);
}

// The file a chain of symbolic links ends at (the path itself when it is no link). Relative link
// texts count from the link's own folder.
std::string FinalLinkTarget(const std::string& path) {
  fs::path p(path);
  // The bound ends a loop of links. A dangling link yields its missing target, which the writer
  // then creates.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) break;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p.string();
}

// Removes "<name>.tmp-*" files of a writer that died, once they are older than `age_sec`.
void RemoveStaleTemps(const std::string& dir, const std::string& prefix, int age_sec) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code sec;
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    const auto mtime = it->last_write_time(sec);
    // The age test spares a recent file, which a live writer may still be filling. A time in the
    // future gives a negative age and is kept too.
    if (sec || now - mtime < std::chrono::seconds(age_sec)) continue;
    fs::remove(it->path(), sec);
  }
}

}  // namespace

Err WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& opts) {
  return WriteFileAtomicPieces(
      path, [&](const std::function<Err(std::string_view)>& put) { return put(data); }, opts);
}

Err WriteFileAtomicPieces(const std::string& given, const PieceWriter& write, const AtomicWriteOptions& opts) {
  // Resolving first makes the rename replace the file behind the link; otherwise the link itself
  // is replaced.
  const std::string path = opts.follow_symlink ? FinalLinkTarget(given) : given;
  // The temporary file goes into the target's own folder, since rename cannot cross file systems.
  const std::string dir = ParentOf(path);
  const auto& ctx = opts.contexts;
  if (auto e = MkdirAll(dir, opts.dir_mode)) return WithContext(ctx.mkdir, e);
  const std::string temp_prefix = fs::path(path).filename().string() + ".tmp-";
  if (opts.named_temp && opts.remove_stale_temp_after_sec > 0) {
    RemoveStaleTemps(dir, temp_prefix, opts.remove_stale_temp_after_sec);
  }
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    const std::string name = opts.named_temp ? temp_prefix + RandomSuffix() : ".tmp." + RandomSuffix() + ".swap";
    tmp = (fs::path(dir) / name).string();
    // O_EXCL makes sure the file is new, so nothing existing is overwritten or removed below; a
    // name already taken brings another try, up to 100.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, opts.mode);
    if (fd < 0 && errno != EEXIST) return WithContext(ctx.create, ErrnoError("open " + tmp, errno));
  }
  if (fd < 0) return WithContext(ctx.create, ErrnoError("open " + tmp, EEXIST));
  // The umask may have narrowed the mode; the file is ours, so set it exactly.
  Err err;
  if (::fchmod(fd, opts.mode) != 0) err = WithContext(ctx.chmod, ErrnoError("chmod " + tmp, errno));
  // `write` must return any error `put` gives it, since nothing else records one and the rename
  // would follow.
  if (!err) err = write([&](std::string_view piece) { return WithContext(ctx.write, WriteAll(fd, piece, tmp)); });
  // Synced before the rename, so that after a crash the new name does not point at unwritten data.
  if (!err && opts.sync && ::fsync(fd) != 0) err = WithContext(ctx.write, ErrnoError("sync " + tmp, errno));
  if (::close(fd) != 0 && !err) err = WithContext(ctx.close, ErrnoError("close " + tmp, errno));
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = WithContext(ctx.rename, ErrnoError("rename " + tmp + " " + path, errno));
  }
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // Syncs the folder so the rename itself lasts. The target is already replaced, so a failure here
  // is not reported.
  if (opts.sync) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return nullptr;
}

// Keeps an existing file's inode and mode: `mode` counts only when the file is created. Truncation
// comes at the open, before the new bytes are written.
Err WriteFileInPlace(const std::string& path, std::string_view data, mode_t mode) {
  if (auto e = MkdirAll(ParentOf(path), 0755)) return e;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoError("open " + path, errno);
  Err err = WriteAll(fd, data, path);
  if (::close(fd) != 0 && !err) err = ErrnoError("close " + path, errno);
  return err;
}

namespace {

// "1 MiB", "64 KiB", "1 GiB", or "<n> bytes" for a limit that is no whole number of those.
std::string LimitText(uint64_t bytes) {
  const struct {
    uint64_t size;
    const char* unit;
  } units[] = {{uint64_t{1} << 30, "GiB"}, {uint64_t{1} << 20, "MiB"}, {uint64_t{1} << 10, "KiB"}};
  // The largest unit that divides evenly wins: 1572864 gives "1536 KiB", 1025 gives "1025 bytes".
  for (const auto& u : units) {
    if (bytes >= u.size && bytes % u.size == 0) return std::to_string(bytes / u.size) + " " + u.unit;
  }
  return std::to_string(bytes) + " bytes";
}

// Reads what is left of an open descriptor, at most `max_bytes` bytes, and closes it.
Expected<std::string> ReadToEnd(int fd, const std::string& path, uint64_t max_bytes = kAnySize) {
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
    // `out` never exceeds the limit, so the subtraction cannot wrap. With a limit of 100000, a
    // first read of 65536 leaves 34464; a longer next read is refused.
    if (static_cast<uint64_t>(n) > max_bytes - out.size()) {
      ::close(fd);
      return FileTooLarge("read", path, max_bytes);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

const char* FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISDIR(mode)) return "folder";
  return "special file";
}

enum class Folders { kRefuse, kOpen };

// Opens a regular file (or, when `folders` says so, a folder) for plain blocking reads; anything
// else is refused without a byte read and without waiting for a writer.
Expected<int> OpenChecked(const std::string& path, Folders folders, uint64_t max_bytes) {
  auto acceptable = [&](mode_t mode) { return S_ISREG(mode) || (folders == Folders::kOpen && S_ISDIR(mode)); };
  auto refuse = [&](mode_t mode) -> Expected<int> {
    return NewTaggedError("open " + path + ": not a regular file (" + FileKind(mode) + ")", "not_regular");
  };
  // A look first, so no device is ever opened (opening one may do something); then the open,
  // non-blocking so that a pipe put in the file's place meanwhile cannot hold it, and a second
  // look at what was really opened.
  struct stat st {};
  // A failed stat is left to the open below, which reports the cause.
  if (::stat(path.c_str(), &st) == 0 && !acceptable(st.st_mode)) return refuse(st.st_mode);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ErrnoError("open " + path, errno);
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return ErrnoError("open " + path, e);
  }
  if (!acceptable(st.st_mode)) {
    ::close(fd);
    return refuse(st.st_mode);
  }
  // Refuses early from the recorded size, before a byte is read; ReadToEnd catches later growth.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return FileTooLarge("open", path, max_bytes);
  }
  // Plain blocking reads from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Err FileTooLarge(std::string_view op, const std::string& path, uint64_t max_bytes) {
  return NewTaggedError(std::string(op) + " " + path + ": file is larger than " + LimitText(max_bytes), "too_large");
}

// Checks the file kind only for folders and sets no size limit; a pipe is waited on.
Expected<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open " + path, errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ErrnoError("read " + path, EISDIR);
  }
  return ReadToEnd(fd, path);
}

Expected<int> OpenRegularFile(const std::string& path, uint64_t max_bytes) {
  return OpenChecked(path, Folders::kRefuse, max_bytes);
}

Expected<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes) {
  auto fd = OpenRegularFile(path, max_bytes);
  if (!fd) return fd.error();
  return ReadToEnd(*fd, path, max_bytes);
}

Expected<int> OpenInputFile(const std::string& path, uint64_t max_bytes) {
  return OpenChecked(path, Folders::kOpen, max_bytes);
}

// A folder passes the open and fails at the first read, giving "read <path>: is a directory".
Expected<std::string> ReadInputFile(const std::string& path, uint64_t max_bytes) {
  auto fd = OpenInputFile(path, max_bytes);
  if (!fd) return fd.error();
  return ReadToEnd(*fd, path, max_bytes);
}

}  // namespace vantelo::base
