#pragma once
// The seam between the program and the file system for the files whose writes must come in order
// (the task queues, the act's claims, the browser's typing mark): everything those do to files,
// reads, atomic replacements, folders, listings, removals and locks, goes through a Disk, so that a
// test can make any one write fail, or refuse every write from some point on as a run killed there
// would leave the files. RealDisk() is the one the program uses; each operation keeps the
// contract, the messages and the tags of the base/fileio (or FileLock) function it stands for.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_lock.h"
#include "base/fileio.h"

namespace vantelo::base {

/// What a folder entry is, looked at without following a symbolic link.
enum class EntryKind {
  kRegular,
  kFolder,
  kLink,
  kOther,
  /// It could not be looked at (it went away meanwhile, say).
  kUnknown,
};

/// One entry of a folder: its name (no path) and kind.
struct DiskEntry {
  std::string name;
  EntryKind kind = EntryKind::kUnknown;
};

/// A file open for reading from its start, a piece at a time. Closed when destroyed.
class DiskFile {
 public:
  virtual ~DiskFile() = default;
  /// Whether it was a regular file when it was opened, and its size then (0 when not regular).
  virtual bool regular() const = 0;
  virtual uint64_t size() const = 0;
  /// Reads up to `n` bytes into `at`: gives how many, 0 at the end. Errors: "read <path>: <cause>".
  virtual Expected<size_t> Read(char* at, size_t n) = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // ---- reads: they change nothing ----

  /// The whole file, as base::ReadInputFile reads it with no bound on its size (the queue's files
  /// grow with the queue): a missing file fails with tag "not_exist", a folder fails as
  /// base::ReadFile says, and anything else that is not a regular file is refused (tag
  /// "not_regular") at once.
  virtual Expected<std::string> Read(const std::string& path) = 0;
  /// The whole of a regular file, as base::ReadRegularFile: anything else is refused (tag
  /// "not_regular") before a byte is read and without waiting for a writer.
  virtual Expected<std::string> ReadRegular(const std::string& path) = 0;
  /// Opens a file for reading in pieces, failing as base::ReadFile does ("open <path>: ..." with
  /// tag "not_exist" for a missing file, "read <path>: Is a directory" for a folder), and refusing
  /// as base::OpenInputFile does anything else that is not a regular file.
  virtual Expected<std::unique_ptr<DiskFile>> Open(const std::string& path) = 0;
  /// The entries of a folder, in no particular order ("." and ".." left out). A missing folder
  /// fails with tag "not_exist"; errors read "open <dir>: ..." (the folder cannot be opened) and
  /// "read <dir>: ..." (reading it failed part way).
  virtual Expected<std::vector<DiskEntry>> List(const std::string& dir) = 0;

  // ---- writes ----

  /// Replaces `path` atomically with the bytes `write` makes, as base::WriteFileAtomicPieces: on
  /// any failure the target is as it was.
  virtual Err WriteAtomic(const std::string& path, const PieceWriter& write, const AtomicWriteOptions& opts) = 0;
  /// Creates a folder and its missing parents, as base::MkdirAll.
  virtual Err MakeDirs(const std::string& path, mode_t mode) = 0;
  /// Removes a file (never a folder). A missing one fails with tag "not_exist"; errors read
  /// "remove <path>: <cause>".
  virtual Err Remove(const std::string& path) = 0;
  /// Takes the exclusive lock on a lock file, waiting for it, as base::FileLock::Acquire.
  virtual Expected<FileLock> Lock(const std::string& path) = 0;

  // ---- shorthands over the operations above ----

  /// WriteAtomic with the bytes at hand.
  Err WriteAtomicBytes(const std::string& path, std::string_view data, const AtomicWriteOptions& opts);
};

/// The file system itself; one for the process, never destroyed.
Disk* RealDisk();

}  // namespace vantelo::base
