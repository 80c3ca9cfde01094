#pragma once
// File writes every part of the program shares. Nobody replaces a file by hand elsewhere.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace vantelo::base {

struct AtomicWriteOptions {
  /// Mode of the new file (the temporary file is created with it, so it is private from the
  /// first byte when 0600).
  mode_t mode = 0600;
  /// Mode of missing parent folders.
  mode_t dir_mode = 0755;
  /// Flush the temporary file before the rename and the folder after it.
  bool sync = true;
  /// When `path` is a symbolic link, replace the file it points to and keep the link.
  bool follow_symlink = false;
  /// Name temporary files "<target name>.tmp-<random>" instead of ".tmp.<random>.swap", and remove
  /// such files older than this many seconds, left behind by a writer that died (0: keep them).
  bool named_temp = false;
  int remove_stale_temp_after_sec = 0;
  /// Contexts put in front of each step's error ("<context>: <cause>"); empty ones add nothing.
  struct StepContexts {
    std::string mkdir, create, chmod, write, close, rename;
  } contexts;
};

/// Replaces `path` atomically: creates missing parent folders, writes a fresh temporary file
/// (".tmp.<random>.swap", or as the options name it) in the same folder, flushes it, renames it over the target and flushes
/// the folder. The target is never opened for writing and never removed first; the temporary file
/// is removed on every failure.
Err WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& opts = {});

/// Writes a file's bytes piece by piece: each call of `put` appends one piece (and gives the write's error).
using PieceWriter = std::function<Err(const std::function<Err(std::string_view)>& put)>;

/// The same, with the bytes made by `write` as it goes, so they are never held whole; an error
/// `write` gives fails the write (the temporary file is removed).
Err WriteFileAtomicPieces(const std::string& path, const PieceWriter& write, const AtomicWriteOptions& opts = {});

/// Creates missing parent folders (0755) and writes the file in place (created 0644, an existing
/// one truncated).
Err WriteFileInPlace(const std::string& path, std::string_view data, mode_t mode = 0644);

/// Reads a whole file. A missing file fails with tag "not_exist"; a folder at the path fails.
Expected<std::string> ReadFile(const std::string& path);

/// No bound on a file's size (the default of the readers below).
inline constexpr uint64_t kAnySize = UINT64_MAX;

/// Opens a file for reading only when it is a regular file, links followed: a named pipe, a
/// device, a socket or a folder is refused before a byte is read, and the open never waits for a
/// writer. The refusal reads "open <path>: not a regular file (named pipe)" (or "character
/// device", "block device", "socket", "folder"), tag "not_regular"; a missing file fails with
/// tag "not_exist". A file of more than `max_bytes` bytes is refused too: "open <path>: file is
/// larger than 1 MiB" (the limit as it reads best), tag "too_large". The caller closes the
/// descriptor.
Expected<int> OpenRegularFile(const std::string& path, uint64_t max_bytes = kAnySize);

/// Reads the whole of a regular file, refusing anything else as OpenRegularFile does. A file that
/// grows past `max_bytes` while it is read fails "read <path>: file is larger than <limit>", tag
/// "too_large".
Expected<std::string> ReadRegularFile(const std::string& path, uint64_t max_bytes = kAnySize);

/// For files that a user or another program may put in place and that are read as ReadFile
/// reads them: a missing file and a folder are answered as ReadFile answers them (tag
/// "not_exist"; "read <path>: is a directory", given by the first read of the folder's
/// descriptor), and everything else that is not a regular file, or holds more than `max_bytes`
/// bytes, is refused as OpenRegularFile refuses it, at once and without waiting for a writer.
Expected<int> OpenInputFile(const std::string& path, uint64_t max_bytes = kAnySize);
/// The whole file, opened as OpenInputFile opens it, and read as ReadRegularFile reads.
Expected<std::string> ReadInputFile(const std::string& path, uint64_t max_bytes = kAnySize);

/// The refusal of a file past a reader's limit, for readers that read the descriptor themselves:
/// "<op> <path>: file is larger than <limit>", tag "too_large".
Err FileTooLarge(std::string_view op, const std::string& path, uint64_t max_bytes);

/// Creates a folder and its parents with this mode (existing ones are left as they are).
Err MkdirAll(const std::string& path, mode_t mode = 0755);

/// True when something (file, folder, link) exists at the path.
bool PathExists(const std::string& path);

}  // namespace vantelo::base
