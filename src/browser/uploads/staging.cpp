#include "browser/uploads/staging.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/fileio.h"
#include "base/unicode.h"

namespace vantelo::browser::uploads {

namespace fs = std::filesystem;

namespace {

// Absolute and lexically clean, without a trailing separator.
base::Expected<std::string> Absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return base::NewError("abs " + path + ": " + ec.message());
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

base::Expected<std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::string(pw->pw_dir);
  }
  return base::NewError("$HOME is not defined");
}

base::Expected<std::string> ExpandUserPath(const std::string& value) {
  if (value.empty() || value[0] != '~') return Absolute(value);
  auto home = HomeDir();
  if (!home) return base::Wrap("解析用户目录失败", home.error());
  if (value == "~") return *home;
  // "~/x", "~//x" and "~x" all stay below the home folder: the rest never counts as absolute.
  std::string rest = value.substr(1);
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  if (rest.empty()) return *home;
  return (fs::path(*home) / rest).lexically_normal().string();
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool SameFile(const struct stat& a, const std::string& path) {
  struct stat b {};
  if (::stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteAllTo(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies the source into a fresh temporary file next to the target, a piece at a time (a large
// video never sits in memory whole), then renames it into place. The temporary file is removed on
// every failure.
base::Err CopyIntoPlace(const std::string& source, const std::string& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::Wrap("打开源文件失败", base::ErrnoError("open " + source, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_in{in};
  struct stat info {};
  if (::fstat(in, &info) != 0) return base::Wrap("读取源文件信息失败", base::ErrnoError("stat " + source, errno));
  if (S_ISDIR(info.st_mode)) return base::Wrap("复制暂存文件失败", base::ErrnoError("read " + source, EISDIR));
  const mode_t mode = info.st_mode & 07777;

  const std::string dir = fs::path(target).parent_path().string();
  std::string tmp;
  int out = -1;
  for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
    tmp = dir + "/.tmp." + std::to_string(::getpid()) + std::to_string(attempt) + std::to_string(::random()) + ".swap";
    out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0 && errno != EEXIST) return base::Wrap("创建暂存文件失败", base::ErrnoError("open " + tmp, errno));
  }
  if (out < 0) return base::Wrap("创建暂存文件失败", base::ErrnoError("open " + tmp, EEXIST));
  ::fchmod(out, mode);
  base::Err err;
  std::vector<char> buf(1 << 20);
  while (!err) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = base::Wrap("复制暂存文件失败", base::ErrnoError("read " + source, errno));
    } else if (n == 0) {
      break;
    } else if (!WriteAllTo(out, buf.data(), static_cast<size_t>(n))) {
      err = base::Wrap("创建暂存文件失败", base::ErrnoError("write " + tmp, errno ? errno : EIO));
    }
  }
  if (::close(out) != 0 && !err) err = base::Wrap("创建暂存文件失败", base::ErrnoError("close " + tmp, errno));
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) {
    err = base::Wrap("创建暂存文件失败", base::ErrnoError("rename " + tmp + " " + target, errno));
  }
  if (err) ::unlink(tmp.c_str());
  return err;
}

}  // namespace

base::Expected<std::string> ResolveLinkedInUploadsDir(const std::string& working_dir) {
  const char* env = std::getenv(kUploadsDirEnv);
  const std::string value = env != nullptr ? base::TrimAsciiSpaceCopy(env) : std::string();
  if (!value.empty()) return ExpandUserPath(value);
  return Absolute((fs::path(working_dir) / ".playwright-cli" / "uploads").string());
}

base::Expected<std::string> StageLinkedInUpload(const std::string& source, const std::string& working_dir) {
  struct stat src_info {};
  if (::stat(source.c_str(), &src_info) != 0) return base::NewError("文件不存在: " + source);

  auto dir = ResolveLinkedInUploadsDir(working_dir);
  if (!dir) return dir.error();
  if (auto err = base::MkdirAll(*dir, 0755)) return base::Wrap("创建上传暂存目录失败", err);

  auto target = Absolute((fs::path(*dir) / BaseName(source)).string());
  if (!target) return target.error();
  // Already staged (the same file, whatever path or link leads to it): nothing to copy.
  if (SameFile(src_info, *target)) return *target;

  if (auto err = CopyIntoPlace(source, *target)) return err;
  return *target;
}

}  // namespace vantelo::browser::uploads
