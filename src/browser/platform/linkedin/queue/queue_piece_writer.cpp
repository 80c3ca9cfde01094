#include "browser/platform/linkedin/queue/queue_piece_writer.h"

namespace vantelo::browser::platform::linkedin::detail {

bool FileHoldsPieces(base::Disk& disk, const std::string& path, const base::PieceWriter& write) {
  auto opened = disk.Open(path);
  if (!opened) return false;
  base::DiskFile& file = **opened;
  if (!file.regular()) return false;
  const uint64_t size = file.size();
  uint64_t at = 0;
  std::string file_piece;
  // Reads exactly n bytes; false at an early end of the file or on an error.
  auto read_full = [&](char* to, size_t n) {
    while (n > 0) {
      auto got = file.Read(to, n);
      if (!got || *got == 0) return false;
      to += *got;
      n -= *got;
    }
    return true;
  };
  const Err differs = base::NewError("differs");  // stops the writing at the first difference
  Err err = write([&](std::string_view piece) -> Err {
    if (at + piece.size() > size) return differs;
    file_piece.resize(piece.size());
    if (!read_full(file_piece.data(), piece.size()) || std::string_view(file_piece) != piece) return differs;
    at += piece.size();
    return nullptr;
  });
  return !err && at == size;
}

}  // namespace vantelo::browser::platform::linkedin::detail
