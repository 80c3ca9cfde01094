#pragma once
// A disk for tests that fails the writes it is told to, or "crashes": it wraps a real disk (the
// files are real files, in the test's scratch folder) and hands every operation on to it, except
// the writes it was told to fail, and every write once it has crashed.
//
// What counts as a write: every mutating operation the code asks of the disk, in the order asked,
// numbered from 1 since the fake was made (or last Reset):
//   "write"   an atomic replacement (Disk::WriteAtomic): the target is replaced whole or not at all
//   "mkdir"   creating a folder that does not stand yet (making one that stands is no write: it is
//             passed on and neither counted nor failed, since every operation of the queues
//             makes its folders first)
//   "remove"  removing a file (asked for even when it is missing)
// Reads, listings and locks are never counted and never failed (a lock is refused after a crash),
// except the reads of a file it was told to fail (FailReadsOf): a read error no real file shows.
//
// Typical uses:
//
//   testing::FakeDisk disk;
//   store.disk = &disk;                      // the store's every file operation goes through it
//
//   // 1. Which writes does this step make?
//   ASSERT_FALSE(Step(store));
//   for (const auto& w : disk.writes()) ...  // w.op ("write", "mkdir", "remove"), w.path
//
//   // 2. The 2nd write of the step fails with ENOSPC (the earlier ones are done, the later ones
//   //    are attempted as the code goes on):
//   disk.Reset();
//   disk.FailWrite(2, ENOSPC);
//   auto err = Step(store);                  // "write <path>: no space left on device"
//
//   // 3. Every write of one file fails (a file-size limit that only that file meets):
//   disk.FailWritesTo("state/act_claims.json", EFBIG);
//
//   // 4. The run dies right after its 2nd write: that write is done, nothing after it is; the
//   //    step gets errors tagged "crashed" from then on, which the test ignores. The files stand
//   //    as the killed run left them: the next command runs on the real disk (or after Heal())
//   //    to see what a restarted program finds.
//   disk.Reset();
//   disk.CrashAfterWrite(2);
//   (void)Step(store);
//   store.disk = base::RealDisk();
//
// A table test enumerates the writes of a step once (1), then for each i in 1..writes().size()
// restores the files, Reset()s, and runs the step with FailWrite(i, ENOSPC) and again with
// CrashAfterWrite(i). A failure of a write counts it (it was asked for) and so does a refusal
// after a crash; writes() lists them all, each with `failed` set when it did not happen.
//
// Safe to use from several threads at once.

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/disk.h"

namespace vantelo::testing {

/// Tag of the error a crashed FakeDisk gives for every write (and lock) asked of it.
inline constexpr const char* kFakeDiskCrashedTag = "crashed";

/// One write a FakeDisk was asked for.
struct DiskWrite {
  /// "write", "mkdir" or "remove".
  std::string op;
  std::string path;
  /// It did not happen: it was failed on purpose, or refused after the crash.
  bool failed = false;
};

class FakeDisk : public base::Disk {
 public:
  /// Hands what it does not fail on to `real` (not owned), by default the file system itself.
  explicit FakeDisk(base::Disk* real = base::RealDisk()) : real_(real) {}

  // ---- what to fail ----

  /// The `n`th write (counting from 1 since the fake was made or last Reset) fails with `errnum`
  /// (ENOSPC, EIO, EFBIG, ...) and does not happen: "<op> <path>: <cause>", worded and tagged as
  /// base::ErrnoError does ("no space left on device", tag "errno:28"). May be called for several
  /// writes.
  void FailWrite(int n, int errnum = ENOSPC);
  /// Every write of the file `name` fails with `errnum`: `name` is the whole path or its ending
  /// after a "/" ("state/act_claims.json", "index.json").
  void FailWritesTo(std::string name, int errnum = ENOSPC);
  /// Every read of the file `name` (Read, ReadRegular, Open; named as for FailWritesTo) fails with
  /// `errnum`: "read <path>: <cause>", worded and tagged as base::ErrnoError does. Not counted.
  void FailReadsOf(std::string name, int errnum = EIO);
  /// The run dies right after its `n`th write (that one is done); 0: before the next one. From
  /// then on every write and every lock is refused with an error tagged kFakeDiskCrashedTag.
  void CrashAfterWrite(int n);
  /// Whether the crash has happened.
  bool crashed() const;
  /// Forgets the writes seen and what to fail, and undoes the crash: a fresh fake on the same disk.
  void Reset();
  /// Undoes the crash and forgets what to fail, keeping the writes seen.
  void Heal();

  // ---- what it saw ----

  /// The writes asked for so far, in order.
  std::vector<DiskWrite> writes() const;
  /// How many writes were asked for so far (the number of the last one).
  int write_count() const;

  // ---- base::Disk ----
  base::Expected<std::string> Read(const std::string& path) override;
  base::Expected<std::string> ReadRegular(const std::string& path) override;
  base::Expected<std::unique_ptr<base::DiskFile>> Open(const std::string& path) override;
  base::Expected<std::vector<base::DiskEntry>> List(const std::string& dir) override { return real_->List(dir); }
  base::Err WriteAtomic(const std::string& path, const base::PieceWriter& write,
                        const base::AtomicWriteOptions& opts) override;
  base::Err MakeDirs(const std::string& path, mode_t mode) override;
  base::Err Remove(const std::string& path) override;
  base::Expected<base::FileLock> Lock(const std::string& path) override;

 private:
  // Counts the write and says whether it may happen: null, or the error it fails with.
  base::Err Admit(const char* op, const std::string& path);
  // After a write that happened: crashes when it was the last one before the crash.
  void Done();
  // The error a read of `path` fails with; null when it may go on.
  base::Err ReadFault(const std::string& path) const;

  base::Disk* real_;
  mutable std::mutex mu_;
  std::vector<DiskWrite> writes_;
  std::vector<std::pair<int, int>> fail_nth_;             // write number, errno
  std::vector<std::pair<std::string, int>> fail_named_;  // file name, errno
  std::vector<std::pair<std::string, int>> fail_reads_;  // file name, errno
  std::optional<int> crash_after_;
  bool crashed_ = false;
};

}  // namespace vantelo::testing
