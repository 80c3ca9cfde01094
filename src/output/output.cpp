/*
 * Prints JSON envelopes, stores command data in new files and filters outside text line by line.
 * Write either puts the data in the envelope or hands it to CreateUniqueFile first and then prints
 * the path it got back. CreateUniqueFile relies on the "exist" tag from CreateExclusive to tell a
 * taken name from a real failure. WriteError prints, flushes and ends the process, through the
 * hook that SetExitFuncForTesting swaps when one is set.
 */
#include "output/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "base/fileio.h"
#include "base/strings.h"
#include "paths/paths.h"

namespace vantelo::output {

namespace {

// A function-local static is built on first use, so the hook is ready even if another file's
// static initialisation asks for it. The reference lets callers both read and replace it.
ExitFunc& ExitHook() {
  static ExitFunc hook;
  return hook;
}

// Creates `path` exclusively and writes the bytes. Tag "exist" when the name is taken (a link at
// the name counts as taken and is never followed).
base::Err CreateExclusive(const std::string& path, std::string_view bytes, mode_t mode) {
  // O_EXCL makes the existence test and the creation one step, so two processes cannot both take
  // the name. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return base::ErrnoError("open " + path, errno);
  base::Err err;
  size_t off = 0;
  // One write may take fewer bytes than asked: if 4 of 10 go out, the next call offers the
  // remaining 6. An interrupted call repeats with the offset unchanged, and empty input leaves an
  // empty file.
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = base::ErrnoError("write " + path, errno);
      break;
    }
    off += static_cast<size_t>(n);
  }
  // The close comes first in the condition so that it runs even after a failed write. Its own
  // error counts only when there is no earlier one; some file systems report a lost write only
  // here.
  if (::close(fd) != 0 && !err) err = base::ErrnoError("close " + path, errno);
  // The file is ours (we just created it), so a half-written one is not left behind.
  if (err) ::unlink(path.c_str());
  return err;
}

// The pieces of the requested path, kept so that each numbered name is built from the original:
// r(1).json is followed by r(2).json, not r(1)(2).json.
struct NameParts {
  std::string cleaned;
  std::string dir;
  std::string stem;
  std::string ext;
};

NameParts Split(const std::string& path) {
  NameParts p;
  p.cleaned = paths::Clean(path);
  p.dir = paths::Dir(p.cleaned);
  std::string base = paths::Base(p.cleaned);
  p.ext = paths::Ext(base);
  p.stem = base.substr(0, base.size() - p.ext.size());
  return p;
}

std::string Candidate(const NameParts& p, unsigned long long n) {
  return paths::Join({p.dir, p.stem + "(" + std::to_string(n) + ")" + p.ext});
}

}  // namespace

// The order of these assignments is the order in the printed envelope.
base::Ordered ToJson(const Result& result) {
  base::Ordered v = base::Ordered::object();
  v["success"] = result.success;
  if (result.data) v["data"] = *result.data;
  if (!result.error.empty()) v["error"] = result.error;
  if (!result.file.empty()) v["file"] = result.file;
  return v;
}

namespace {

base::Err Print(std::ostream& out, const std::string& text, std::ostream* report) {
  out << text;
  // The flush has to precede the test, since a buffered stream may not notice a full disk or
  // closed pipe until its bytes are pushed out.
  out.flush();
  if (out) return nullptr;
  auto e = base::NewError("write standard output failed");
  if (report) {
    *report << "output encode error: " << e->message() << "\n";
    report->flush();
  }
  return e;
}

}  // namespace

base::Err PrintJSON(std::ostream& out, const base::Ordered& value, std::ostream* report) {
  return Print(out, base::EncodeJson(value, base::JsonForm::kStdout), report);
}

base::Err PrintJSON(std::ostream& out, const base::Json& value, std::ostream* report) {
  return Print(out, base::EncodeJson(value, base::JsonForm::kStdout), report);
}

base::Err Write(std::ostream& out, std::ostream& err, const std::optional<base::Ordered>& data,
                const std::string& output_path) {
  Result result;
  result.success = true;
  if (output_path.empty()) {
    result.data = data;
    return PrintJSON(out, ToJson(result), &err);
  }
  // Absent data is stored as JSON null, so the file still holds a valid document; the printed
  // envelope would leave the member out.
  const std::string bytes = base::EncodeJson(data ? *data : base::Ordered(nullptr), base::JsonForm::kDataFile);
  auto written = CreateUniqueFile(output_path, bytes);
  if (!written.ok()) return written.error();
  result.file = *written;
  return PrintJSON(out, ToJson(result), &err);
}

base::Err Write(const std::optional<base::Ordered>& data, const std::string& output_path) {
  return Write(std::cout, std::cerr, data, output_path);
}

void PrintErrorLine(std::ostream& err, std::string_view message) {
  err << "ERROR: " << base::TerminalSafe(message) << "\n";
  err.flush();
}

OutsideTextStream::OutsideTextStream(std::ostream& out, bool escape) : std::ostream(nullptr), buffer_(out, escape) {
  // The base class is built before buffer_, so it starts with a null buffer, which sets badbit.
  // Attaching the buffer here also clears that state; without it every write would fail.
  rdbuf(&buffer_);
}

// The wrapped stream must outlive this one, because the last unfinished line is written to it
// here.
OutsideTextStream::~OutsideTextStream() { buffer_.pubsync(); }

void OutsideTextStream::Buffer::Emit() {
  if (held_.empty()) return;
  if (escape_) {
    out_ << base::TerminalSafe(held_);
  } else {
    out_ << held_;
  }
  held_.clear();
}

OutsideTextStream::Buffer::int_type OutsideTextStream::Buffer::overflow(int_type c) {
  // End-of-file as the argument means there is no character to store; the answer must differ from
  // end-of-file to signal success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  held_.push_back(ch);
  if (ch == '\n') Emit();
  return c;
}

// For "ab\ncd" the first line goes out and "cd" stays held. The full count is returned even if the
// wrapped stream has failed; that shows at the next sync.
std::streamsize OutsideTextStream::Buffer::xsputn(const char* s, std::streamsize n) {
  std::string_view piece(s, static_cast<size_t>(n));
  // Whole lines go out as they end: a character broken across two writes is never escaped alone.
  while (!piece.empty()) {
    const size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      held_.append(piece);
      break;
    }
    held_.append(piece.substr(0, end + 1));
    Emit();
    piece.remove_prefix(end + 1);
  }
  return n;
}

int OutsideTextStream::Buffer::sync() {
  Emit();
  out_.flush();
  // Returning -1 makes a flush of this stream set its own badbit, passing the wrapped stream's
  // failure on.
  return out_ ? 0 : -1;
}

void WriteError(std::ostream& out, const base::Err& error) {
  Result result;
  result.success = false;
  if (error) result.error = error->message();
  // Dropped: this prints an error already; a print that fails has nowhere left to be reported.
  (void)PrintJSON(out, ToJson(result), &std::cerr);
  // std::_Exit neither flushes buffers nor runs destructors, so whatever is still buffered must go
  // out before it.
  out.flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // A hook that throws leaves through here; one that returns still meets the exit below.
  if (auto& hook = ExitHook()) hook(1);
  std::_Exit(1);
}

void WriteError(const base::Err& error) { WriteError(std::cout, error); }

ExitFunc SetExitFuncForTesting(ExitFunc fn) { return std::exchange(ExitHook(), std::move(fn)); }

std::string ResolveOutputPath(const std::string& path) {
  if (path.empty()) return "";
  NameParts p = Split(path);
  if (!base::PathExists(p.cleaned)) return p.cleaned;
  for (unsigned long long n = 1;; ++n) {
    std::string candidate = Candidate(p, n);
    if (!base::PathExists(candidate)) return candidate;
  }
}

base::Expected<std::string> CreateUniqueFile(const std::string& path, std::string_view bytes,
                                             const CreateOptions& options) {
  if (path.empty()) return base::NewError("empty output path");
  NameParts p = Split(path);
  if (options.create_parents) {
    if (auto e = base::MkdirAll(p.dir, 0755)) return e;
  }
  std::string candidate = p.cleaned;
  for (unsigned long long n = 1;; ++n) {
    base::Err e = CreateExclusive(candidate, bytes, options.mode);
    if (!e) return candidate;
    // Other failures, such as a denied permission, would recur for every number, so going on could
    // loop without end.
    if (e->tag() != "exist") return e;
    // The number runs one ahead of the attempt: with r.json and r(1).json taken, n = 1 prepares
    // r(1).json and n = 2 prepares r(2).json, which the third pass creates.
    candidate = Candidate(p, n);
  }
}

}  // namespace vantelo::output
