#include "browser/platform/linkedin/queue/queue_piece_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantelo::browser::platform::linkedin::detail {

namespace {

// Reads exactly n bytes; false at an early end of the file or on an error.
bool ReadFull(int fd, char* at, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool FileHoldsPieces(const std::string& path, const base::PieceWriter& write) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t at = 0;
  std::string file_piece;
  const Err differs = base::NewError("differs");  // stops the writing at the first difference
  Err err = write([&](std::string_view piece) -> Err {
    if (at + piece.size() > size) return differs;
    file_piece.resize(piece.size());
    if (!ReadFull(fd, file_piece.data(), piece.size()) || std::string_view(file_piece) != piece) return differs;
    at += piece.size();
    return nullptr;
  });
  ::close(fd);
  return !err && at == size;
}

}  // namespace vantelo::browser::platform::linkedin::detail
