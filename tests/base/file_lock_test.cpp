/*
 * Checks a file lock from the outside: who may hold it, when it is freed and how its file is
 * created. The fixture gives each test a temporary folder of its own and removes it afterwards.
 * The first test forks a rival holder and waits on a pipe until that child has the lock; the
 * second looks at the file's mode and at a symlink standing in its place.
 */
#include "base/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/blackbox.h"

namespace vantelo::base {
namespace {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir("vantelo-lock-"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path() const { return dir_ + "/x.lock"; }
  // A failed stat gives 0, so a missing file cannot pass for 0600.
  mode_t Mode() const {
    struct stat st {};
    return ::stat(Path().c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  std::string dir_;
};

TEST_F(FileLockTest, OneHolderAtATimeAndTheKernelFreesAKilledOne) {
  // A holder in another process, killed the hard way while it holds the lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = FileLock::Acquire(Path());
    if (!lock) ::_exit(3);
    (void)lock->Write("child\n", Path());
    (void)::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  // The child writes this byte only after it has the lock; without the wait the parent could try
  // first and win.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto busy = FileLock::TryAcquire(Path());
  ASSERT_TRUE(busy.ok()) << busy.error()->message();
  // A lock held elsewhere is no error: the call succeeds with an empty optional.
  EXPECT_FALSE(busy->has_value()) << "taken while the other process holds it";
  std::ifstream in(Path());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "child\n");

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Once reaped, the child is gone and its descriptors are closed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto free = FileLock::TryAcquire(Path());
  ASSERT_TRUE(free.ok());
  ASSERT_TRUE(free->has_value()) << "the dead holder's lock was not freed";

  // Within one process a second open of the file is a second holder too.
  auto again = FileLock::TryAcquire(Path());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
  (*free)->Release();
  EXPECT_TRUE(FileLock::TryAcquire(Path())->has_value());
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(FileLockTest, TheLockFileIsOwnerOnlyAndNeverASymlink) {
  { ASSERT_TRUE(FileLock::Acquire(Path()).ok()); }
  EXPECT_EQ(Mode(), 0600u);
  // One an earlier run left open to others is tightened.
  ASSERT_EQ(::chmod(Path().c_str(), 0644), 0);
  { ASSERT_TRUE(FileLock::Acquire(Path()).ok()); }
  EXPECT_EQ(Mode(), 0600u);

  const std::string link = dir_ + "/link.lock";
  std::filesystem::create_symlink(dir_ + "/elsewhere", link);
  auto refused = FileLock::Acquire(link);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error()->message().rfind("open " + link + ": ", 0), 0u) << refused.error()->message();
  // The target was not created, so the link was not followed.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere"));
}

}  // namespace
}  // namespace vantelo::base
