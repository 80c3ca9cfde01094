// The piecewise writer of the queue files: the JSON text written a piece at a time, and the check
// whether a file already holds exactly what a writer would write.

#include "browser/platform/linkedin/queue/queue_store_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/json_append.h"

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

// ---- writing ----

void JsonWriter::Newline(size_t depth) {
  out_->push_back('\n');
  out_->append(2 * depth, ' ');
}

void JsonWriter::BeforeValue() {
  if (levels_.empty() || !levels_.back().array) return;
  if (levels_.back().count++ > 0) out_->push_back(',');
  if (indented_) Newline(levels_.size());
}

void JsonWriter::Open(char c) {
  BeforeValue();
  out_->push_back(c);
  levels_.push_back({c == '[', 0});
}

void JsonWriter::Close(char c) {
  const bool any = levels_.back().count > 0;
  levels_.pop_back();
  if (any && indented_) Newline(levels_.size());
  out_->push_back(c);
}

void JsonWriter::Key(std::string_view key) {
  if (levels_.back().count++ > 0) out_->push_back(',');
  if (indented_) Newline(levels_.size());
  base::AppendJsonString(*out_, key, true);
  out_->append(indented_ ? ": " : ":");
}

void JsonWriter::String(std::string_view s) {
  BeforeValue();
  base::AppendJsonString(*out_, s, true);
}

void JsonWriter::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}

void JsonWriter::Null() {
  BeforeValue();
  out_->append("null");
}

void JsonWriter::Value(const Json& v) {
  BeforeValue();
  base::AppendJson(*out_, v, base::StyleFor(indented_ ? base::JsonForm::kIndentedFile : base::JsonForm::kCompact),
                   static_cast<int>(levels_.size()));
}

}  // namespace vantelo::browser::platform::linkedin::detail
