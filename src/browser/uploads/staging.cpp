#include "browser/uploads/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/strings.h"
#include "paths/expand.h"
#include "paths/paths.h"

namespace vantelo::browser::uploads {

namespace {

// The staging folder named by the variable: "~", "~/rest" and "~rest" below the home folder,
// anything else absolute against the current folder (no variables are expanded here).
base::Expected<std::string> ExpandUserPath(const std::string& value) {
  if (value.empty() || value[0] != '~') return paths::AbsolutePath(value);
  auto path = paths::ExpandTilde(value, paths::TildeName::kBelowHome);
  if (!path) return base::Wrap("解析用户目录失败", path.error());
  return *path;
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

// Copies the source into place a piece at a time (a large video never sits in memory whole),
// through an atomic replacement, so the target is never seen half written. The staged copy keeps
// the source's permission bits.
base::Err CopyIntoPlace(const std::string& source, const std::string& target) {
  // A pipe or a device put at the path after the caller looked would hold the copy or feed it
  // for ever: only a regular file (or a folder, refused below) is opened, without waiting.
  auto opened = base::OpenInputFile(source);
  if (!opened) return base::Wrap("打开源文件失败", opened.error());
  const int in = *opened;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } close_in{in};
  struct stat info {};
  if (::fstat(in, &info) != 0) return base::Wrap("读取源文件信息失败", base::ErrnoError("stat " + source, errno));
  if (S_ISDIR(info.st_mode)) return base::Wrap("复制暂存文件失败", base::ErrnoError("read " + source, EISDIR));

  base::AtomicWriteOptions opts;
  opts.mode = info.st_mode & 07777;
  opts.dir_mode = 0755;
  opts.contexts.mkdir = "创建上传暂存目录失败";
  opts.contexts.create = opts.contexts.chmod = opts.contexts.write = opts.contexts.close = opts.contexts.rename =
      "创建暂存文件失败";
  return base::WriteFileAtomicPieces(
      target,
      [&](const std::function<base::Err(std::string_view)>& put) -> base::Err {
        std::vector<char> buf(1 << 20);
        while (true) {
          ssize_t n = ::read(in, buf.data(), buf.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return base::Wrap("复制暂存文件失败", base::ErrnoError("read " + source, errno));
          if (n == 0) return nullptr;
          if (auto err = put(std::string_view(buf.data(), static_cast<size_t>(n)))) return err;
        }
      },
      opts);
}

}  // namespace

base::Expected<std::string> ResolveLinkedInUploadsDir(const std::string& working_dir) {
  const char* env = std::getenv(kUploadsDirEnv);
  const std::string value = env != nullptr ? base::TrimAsciiSpaceCopy(env) : std::string();
  if (!value.empty()) return ExpandUserPath(value);
  return paths::AbsolutePath(paths::Join({working_dir, ".playwright-cli", "uploads"}));
}

base::Expected<std::string> StageLinkedInUpload(const std::string& source, const std::string& working_dir) {
  struct stat src_info {};
  if (::stat(source.c_str(), &src_info) != 0) return base::NewError("文件不存在: " + source);

  auto dir = ResolveLinkedInUploadsDir(working_dir);
  if (!dir) return dir.error();
  if (auto err = base::MkdirAll(*dir, 0755)) return base::Wrap("创建上传暂存目录失败", err);

  auto target = paths::AbsolutePath(paths::Join({*dir, BaseName(source)}));
  if (!target) return target.error();
  // Already staged (the same file, whatever path or link leads to it): nothing to copy.
  if (SameFile(src_info, *target)) return *target;

  if (auto err = CopyIntoPlace(source, *target)) return err;
  return *target;
}

}  // namespace vantelo::browser::uploads
