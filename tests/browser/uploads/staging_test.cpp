/*
 * Runs StageLinkedInUpload on real files in a temporary folder and checks the path it returns, the
 * bytes and mode of the staged copy, and what is left behind when it fails. The fixture gives each
 * test its own root folder and clears the uploads variable, so the default place below the working
 * folder applies until a test sets the variable itself. Where memory is measured or file size is
 * limited, a forked child does the staging and answers through its exit code.
 */
#include "browser/uploads/staging.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/fileio.h"
#include "support/blackbox.h"

namespace vantelo::browser::uploads {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  // The old value is copied into a string before the change, because the pointer getenv returns
  // may go stale once setenv runs. An empty optional removes the variable, which differs from
  // setting it to an empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class StagingTest : public ::testing::Test {
 protected:
  // The canonical path matters because results are compared as text: the current folder reads back
  // with links resolved, so a root reached through a link might not match in the relative-value
  // case.
  void SetUp() override { root_ = fs::canonical(testing::MakeTempDir("vantelo-stage-")).string(); }
  void TearDown() override { fs::remove_all(root_); }
  std::string Write(const std::string& rel, const std::string& data, mode_t mode = 0644) {
    const std::string p = root_ + "/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    // The temporary stream closes at the end of this statement. The chmod that follows sets the
    // mode exactly, whatever the umask, and also on a file that was already there.
    std::ofstream(p) << data;
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string Read(const std::string& p) { return *base::ReadFile(p); }

  std::string root_;
  // Lives as long as the fixture. A test's own ScopedEnv nests inside it and on leaving its block
  // goes back to unset, not to the caller's value.
  ScopedEnv no_env_{kUploadsDirEnv, std::nullopt};
};

TEST_F(StagingTest, StagesBelowWorkingFolder) {
  const std::string src = Write("src/a.png", "first", 0640);
  auto staged = StageLinkedInUpload(src, root_ + "/w");
  ASSERT_TRUE(staged.ok()) << staged.error()->message();
  EXPECT_EQ(*staged, root_ + "/w/.playwright-cli/uploads/a.png");
  EXPECT_EQ(Read(*staged), "first");
  struct stat st {};
  ASSERT_EQ(::stat(staged->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A second file of the same name replaces the first.
  const std::string other = Write("other/a.png", "second");
  ASSERT_EQ(*StageLinkedInUpload(other, root_ + "/w"), *staged);
  EXPECT_EQ(Read(*staged), "second");
  EXPECT_EQ(Read(src), "first");
}

TEST_F(StagingTest, UploadsDirVariable) {
  const std::string src = Write("src/b.png", "bee");
  {
    ScopedEnv home("HOME", root_ + "/home");
    // Blanks around the value are dropped and ~ becomes HOME. The working folder argument plays no
    // part once the variable has a value.
    ScopedEnv env(kUploadsDirEnv, "  ~/up  ");
    EXPECT_EQ(*StageLinkedInUpload(src, "/ignored"), root_ + "/home/up/b.png");
  }
  // Every spelling that starts with "~" stays below the home folder, doubled slashes included.
  for (auto [value, want] : {std::pair{"~", "/home/b.png"}, {"~//up", "/home/up/b.png"},
                             {"~///up//", "/home/up/b.png"}, {"~up", "/home/up/b.png"}, {"~/", "/home/b.png"}}) {
    SCOPED_TRACE(value);
    ScopedEnv home("HOME", root_ + "/home");
    // In a shell ~up would name another user's home; here it means up below HOME. With ~///up//
    // the extra slashes on both sides go, giving /home/up/b.png under the root.
    ScopedEnv env(kUploadsDirEnv, value);
    auto staged = StageLinkedInUpload(src, "/ignored");
    ASSERT_TRUE(staged.ok()) << staged.error()->message();
    EXPECT_EQ(*staged, root_ + want);
  }
  {
    // A relative value is taken from the process's current folder, not the working folder.
    ScopedEnv env(kUploadsDirEnv, "rel/up");
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    auto staged = StageLinkedInUpload(src, "/ignored");
    // The current folder belongs to the whole process, so it is put back before the check and
    // before the root is removed.
    fs::current_path(cwd);
    EXPECT_EQ(*staged, root_ + "/rel/up/b.png");
  }
  {
    // Only blanks count as no value, so the default place is used again.
    ScopedEnv env(kUploadsDirEnv, "   ");
    EXPECT_EQ(*StageLinkedInUpload(src, root_ + "/w"), root_ + "/w/.playwright-cli/uploads/b.png");
  }
}

TEST_F(StagingTest, LargeFileIsCopiedInPiecesNotHeldInMemory) {
  // A 96 MB file (sparse, so it costs no disk to make) is staged in a child process whose peak
  // memory growth must stay far below the file's size.
  const std::string src = root_ + "/src/video.mp4";
  fs::create_directories(root_ + "/src");
  constexpr off_t kSize = 96 << 20;
  {
    int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Three bytes written at the very end give the file its full 100663296 bytes, with a hole
    // before them.
    ASSERT_EQ(::pwrite(fd, "end", 3, kSize - 3), 3);
    ::close(fd);
  }
  // Peak memory is a high-water mark that does not fall again, so a child of its own keeps earlier
  // tests' peaks from hiding the growth.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    auto staged = StageLinkedInUpload(src, root_ + "/w");
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in kilobytes on Linux, so 24 * 1024 is 24 MB, while a copy held whole would add
    // about 98304. The child leaves by _exit so that it neither reports as a test nor removes the
    // root folder the parent still reads.
    const long grown_kb = after.ru_maxrss - before.ru_maxrss;
    ::_exit(!staged.ok() ? 2 : grown_kb > 24 * 1024 ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: staging failed, 3: memory grew by more than 24 MB";
  const std::string staged = root_ + "/w/.playwright-cli/uploads/video.mp4";
  ASSERT_EQ(fs::file_size(staged), static_cast<uintmax_t>(kSize));
  std::ifstream in(staged, std::ios::binary);
  in.seekg(kSize - 3);
  std::string tail(3, '\0');
  in.read(tail.data(), 3);
  EXPECT_EQ(tail, "end");
  for (const auto& e : fs::directory_iterator(root_ + "/w/.playwright-cli/uploads")) {
    EXPECT_EQ(e.path().filename(), "video.mp4");  // no temporary file left behind
  }
}

TEST_F(StagingTest, MissingSourceCreatesNothing) {
  auto staged = StageLinkedInUpload(root_ + "/nope.png", root_ + "/w");
  ASSERT_FALSE(staged.ok());
  EXPECT_EQ(staged.error()->message(), "文件不存在: " + root_ + "/nope.png");
  // The source is checked before any folder is made, so not even w appears.
  EXPECT_FALSE(fs::exists(root_ + "/w"));
}

TEST_F(StagingTest, AlreadyStagedFileIsLeftAlone) {
  const std::string inside = Write("w/.playwright-cli/uploads/c.png", "cee");
  struct stat before {};
  ::stat(inside.c_str(), &before);
  EXPECT_EQ(*StageLinkedInUpload(inside, root_ + "/w"), inside);
  // The same file through another path (a link in the source folder) is not copied onto itself.
  fs::create_directories(root_ + "/links");
  fs::create_symlink(inside, root_ + "/links/c.png");
  EXPECT_EQ(*StageLinkedInUpload(root_ + "/links/c.png", root_ + "/w"), inside);
  struct stat after {};
  ::stat(inside.c_str(), &after);
  // An unchanged inode shows the file was not replaced by an identical copy, which the content
  // check alone would miss.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Read(inside), "cee");
}

TEST_F(StagingTest, NeverWritesThroughALinkAtTheTarget) {
  // Someone left a link in the staging folder pointing at a file elsewhere.
  const std::string victim = Write("elsewhere/keep.txt", "precious");
  fs::create_directories(root_ + "/w/.playwright-cli/uploads");
  fs::create_symlink(victim, root_ + "/w/.playwright-cli/uploads/d.png");
  const std::string src = Write("src/d.png", "new bytes");
  auto staged = StageLinkedInUpload(src, root_ + "/w");
  ASSERT_TRUE(staged.ok());
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(*staged));
  EXPECT_EQ(Read(*staged), "new bytes");
}

TEST_F(StagingTest, SourceThatIsTheTargetsLinkIsNotTruncated) {
  // The staged name is a link to the source itself: staging must not empty the source.
  const std::string src = Write("src/e.png", "original");
  fs::create_directories(root_ + "/w/.playwright-cli/uploads");
  fs::create_symlink(src, root_ + "/w/.playwright-cli/uploads/e.png");
  auto staged = StageLinkedInUpload(src, root_ + "/w");
  ASSERT_TRUE(staged.ok());
  EXPECT_EQ(Read(src), "original");
  EXPECT_EQ(Read(*staged), "original");
}

TEST_F(StagingTest, FolderAsSourceFailsToCopy) {
  fs::create_directories(root_ + "/adir");
  auto staged = StageLinkedInUpload(root_ + "/adir", root_ + "/w");
  ASSERT_FALSE(staged.ok());
  // A folder passes the existence check and fails at the copying, so its message differs from the
  // one for a missing file.
  EXPECT_EQ(staged.error()->message().rfind("复制暂存文件失败: ", 0), 0u) << staged.error()->message();
}

TEST_F(StagingTest, AFailedCopyLeavesTheEarlierStagedFileWhole) {
  // The copy of a second a.png fails half way (the file-size limit stops its writes): the one
  // staged before stays as it was and no temporary file is left behind.
  const std::string first = Write("src/a.png", "first bytes", 0600);
  auto staged = StageLinkedInUpload(first, root_ + "/w");
  ASSERT_TRUE(staged.ok());
  const std::string second = Write("other/a.png", std::string(64 * 1024, 'x'), 0644);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 65536 bytes against a limit of 4096 make a write fail part way. With SIGXFSZ ignored the
    // write returns an error instead of killing the process. The lowered hard limit stays inside
    // the child, because an ordinary process cannot raise it again.
    struct rlimit limit {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto again = StageLinkedInUpload(second, root_ + "/w");
    const bool said = !again.ok() && again.error()->message().rfind("创建暂存文件失败: write ", 0) == 0;
    ::_exit(again.ok() ? 2 : said ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the copy did not fail, 3: its message is not the write failure";
  EXPECT_EQ(Read(*staged), "first bytes");
  struct stat st {};
  ASSERT_EQ(::stat(staged->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (const auto& e : fs::directory_iterator(root_ + "/w/.playwright-cli/uploads")) {
    EXPECT_EQ(e.path().filename(), "a.png");
  }
}

TEST_F(StagingTest, StagedModeIsTheSourcesWhateverTheUmask) {
  // Under this umask a plain create with 0644 would end as 0600 and one with 0755 as 0700, so the
  // mode has to be set apart from the creation.
  const mode_t old_mask = ::umask(077);
  for (mode_t mode : {mode_t{0644}, mode_t{0755}, mode_t{0600}}) {
    const std::string src = Write("src/m.sh", "#!/bin/sh\n", mode);
    auto staged = StageLinkedInUpload(src, root_ + "/w");
    ASSERT_TRUE(staged.ok());
    struct stat st {};
    ASSERT_EQ(::stat(staged->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(Read(*staged), "#!/bin/sh\n");
  }
  ::umask(old_mask);
}

}  // namespace
}  // namespace vantelo::browser::uploads
