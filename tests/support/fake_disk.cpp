/*
 * Stands between the code under test and a real disk and decides whether a mutating call reaches
 * it. A write passes through Admit, which logs and numbers it and may refuse it, then the real
 * operation, then Done, which sets off a crash that is due. Reads consult ReadFault alone and go
 * on working after a crash. One mutex guards the log, the fault lists and the crash state; it is
 * not held while the real disk works.
 */
#include "support/fake_disk.h"

#include <sys/stat.h>

#include <utility>

namespace vantelo::testing {

namespace {

// The size test is strict so that the index of the character before the ending cannot wrap below
// zero. That character must be a slash: "index.json" names "/r/state/index.json" but not
// "/r/myindex.json".
bool NamesFile(const std::string& path, const std::string& name) {
  if (path == name) return true;
  return path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
         path[path.size() - name.size() - 1] == '/';
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void FakeDisk::FailWrite(int n, int errnum) {
  std::lock_guard<std::mutex> hold(mu_);
  fail_nth_.emplace_back(n, errnum);
}

void FakeDisk::FailWritesTo(std::string name, int errnum) {
  std::lock_guard<std::mutex> hold(mu_);
  fail_named_.emplace_back(std::move(name), errnum);
}

void FakeDisk::FailReadsOf(std::string name, int errnum) {
  std::lock_guard<std::mutex> hold(mu_);
  fail_reads_.emplace_back(std::move(name), errnum);
}

void FakeDisk::CrashAfterWrite(int n) {
  std::lock_guard<std::mutex> hold(mu_);
  crash_after_ = n;
  // Writes already seen count too: with 3 logged and n = 2 the crash is immediate, as it is for n
  // = 0.
  if (static_cast<int>(writes_.size()) >= n) crashed_ = true;
}

bool FakeDisk::crashed() const {
  std::lock_guard<std::mutex> hold(mu_);
  return crashed_;
}

void FakeDisk::Reset() {
  std::lock_guard<std::mutex> hold(mu_);
  writes_.clear();
  fail_nth_.clear();
  fail_named_.clear();
  fail_reads_.clear();
  crash_after_.reset();
  crashed_ = false;
}

void FakeDisk::Heal() {
  std::lock_guard<std::mutex> hold(mu_);
  fail_nth_.clear();
  fail_named_.clear();
  fail_reads_.clear();
  // The log keeps its length here, so a crash point left set would be met again by the next Done.
  // Numbers given to FailWrite afterwards count on from the kept log.
  crash_after_.reset();
  crashed_ = false;
}

std::vector<DiskWrite> FakeDisk::writes() const {
  std::lock_guard<std::mutex> hold(mu_);
  return writes_;
}

int FakeDisk::write_count() const {
  std::lock_guard<std::mutex> hold(mu_);
  return static_cast<int>(writes_.size());
}

base::Err FakeDisk::Admit(const char* op, const std::string& path) {
  std::lock_guard<std::mutex> hold(mu_);
  writes_.push_back({op, path, false});
  const int number = static_cast<int>(writes_.size());
  if (crashed_) {
    writes_.back().failed = true;
    return base::NewTaggedError(std::string("fake disk: the run crashed before ") + op + " " + path,
                                kFakeDiskCrashedTag);
  }
  std::optional<int> errnum;
  for (const auto& [n, e] : fail_nth_) {
    if (n == number) errnum = e;
  }
  // A fault set by number wins over one set by name. Among equal numbers the last set wins, among
  // matching names the first.
  for (const auto& [name, e] : fail_named_) {
    if (!errnum && NamesFile(path, name)) errnum = e;
  }
  if (!errnum) return nullptr;
  writes_.back().failed = true;
  // A write failed here does not reach Done, so a crash due at this number starts here: with
  // FailWrite(2) and CrashAfterWrite(2), write 2 gets its errno and write 3 is refused as crashed.
  if (crash_after_ && number >= *crash_after_) crashed_ = true;
  return base::ErrnoError(std::string(op) + " " + path, *errnum);
}

void FakeDisk::Done() {
  std::lock_guard<std::mutex> hold(mu_);
  if (crash_after_ && static_cast<int>(writes_.size()) >= *crash_after_) crashed_ = true;
}

base::Err FakeDisk::ReadFault(const std::string& path) const {
  std::lock_guard<std::mutex> hold(mu_);
  for (const auto& [name, errnum] : fail_reads_) {
    if (NamesFile(path, name)) return base::ErrnoError("read " + path, errnum);
  }
  return nullptr;
}

base::Expected<std::string> FakeDisk::Read(const std::string& path) {
  if (base::Err e = ReadFault(path)) return e;
  return real_->Read(path);
}

base::Expected<std::string> FakeDisk::ReadRegular(const std::string& path) {
  if (base::Err e = ReadFault(path)) return e;
  return real_->ReadRegular(path);
}

base::Expected<std::unique_ptr<base::DiskFile>> FakeDisk::Open(const std::string& path) {
  if (base::Err e = ReadFault(path)) return e;
  return real_->Open(path);
}

base::Err FakeDisk::WriteAtomic(const std::string& path, const base::PieceWriter& write,
                                const base::AtomicWriteOptions& opts) {
  if (base::Err e = Admit("write", path)) return e;
  base::Err err = real_->WriteAtomic(path, write, opts);
  Done();
  return err;
}

base::Err FakeDisk::MakeDirs(const std::string& path, mode_t mode) {
  // Checked ahead of Admit, so a standing folder is passed on even after a crash.
  if (path.empty() || IsFolder(path)) return real_->MakeDirs(path, mode);  // nothing to write
  if (base::Err e = Admit("mkdir", path)) return e;
  base::Err err = real_->MakeDirs(path, mode);
  Done();
  return err;
}

base::Err FakeDisk::Remove(const std::string& path) {
  if (base::Err e = Admit("remove", path)) return e;
  base::Err err = real_->Remove(path);
  // Runs even when the real removal gave an error, since the attempt was numbered; its log entry
  // keeps failed = false.
  Done();
  return err;
}

base::Expected<base::FileLock> FakeDisk::Lock(const std::string& path) {
  if (crashed()) {
    return base::NewTaggedError("fake disk: the run crashed before lock " + path, kFakeDiskCrashedTag);
  }
  return real_->Lock(path);
}

}  // namespace vantelo::testing
