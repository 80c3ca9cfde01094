// Reading a file the user named: only a regular file is read, and nothing else can make the
// read wait or run on for ever.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "support/blackbox.h"

namespace vantelo::base {
namespace {

namespace fs = std::filesystem;

// Each path is read once and compared with its exact content or exact error. Links are followed
// first and the kind of the target decides, but the message names the path the caller gave, not
// the target.
TEST(ReadRegularFileTest, RefusesAnythingButARegularFileBeforeReading) {
  const std::string dir = testing::MakeTempDir("vantelo-regular-");
  std::ofstream(dir + "/plain.json") << "[1]";
  // Nobody opens this pipe for writing, so an ordinary blocking open for reading would wait
  // without end.
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  fs::create_symlink(dir + "/pipe", dir + "/link-to-pipe");
  fs::create_symlink(dir + "/plain.json", dir + "/link-to-plain");
  fs::create_directory(dir + "/folder");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir + "/sock";
  // sun_path is a short fixed array. snprintf keeps the write inside it and ends it with a NUL,
  // but a longer path would be cut and the socket would then not sit at sock_path.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  // Binding alone creates the socket's entry in the folder, which is all the test needs; nothing
  // listens on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    std::string want;  // content, or the whole error
    bool ok;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {dir + "/plain.json", "[1]", true, ""},
      {dir + "/link-to-plain", "[1]", true, ""},
      {dir + "/pipe", "open " + dir + "/pipe: not a regular file (named pipe)", false, "not_regular"},
      {dir + "/link-to-pipe", "open " + dir + "/link-to-pipe: not a regular file (named pipe)", false, "not_regular"},
      {"/dev/zero", "open /dev/zero: not a regular file (character device)", false, "not_regular"},
      {dir + "/folder", "open " + dir + "/folder: not a regular file (folder)", false, "not_regular"},
      {sock_path, "open " + sock_path + ": not a regular file (socket)", false, "not_regular"},
      {dir + "/missing", "open " + dir + "/missing: no such file or directory", false, "not_exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    auto got = ReadRegularFile(c.path);
    // Covers the accepted files as well as the refused ones, since the check comes before the two
    // part ways.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error()->message();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error()->message(), c.want);
    EXPECT_TRUE(HasTag(got.error(), c.tag));
  }
  ::close(sock);
  fs::remove_all(dir);
}

// The limit is inclusive: with 1024 allowed, the file of 1024 bytes is read whole and the one of
// 1025 bytes gives an error, not its first 1024 bytes.
TEST(ReadRegularFileTest, AFileOverTheBoundIsRefusedWholeAndOneAtTheBoundIsRead) {
  const std::string dir = testing::MakeTempDir("vantelo-bounded-");
  const std::string at = dir + "/at-limit", over = dir + "/over-limit";
  std::ofstream(at) << std::string(1024, 'a');
  std::ofstream(over) << std::string(1025, 'a');
  fs::create_symlink(over, dir + "/link-to-over");

  auto got = ReadRegularFile(at, 1024);
  ASSERT_TRUE(got.ok()) << got.error()->message();
  EXPECT_EQ(got->size(), 1024u);
  auto input = ReadInputFile(at, 1024);
  ASSERT_TRUE(input.ok()) << input.error()->message();
  EXPECT_EQ(*input, *got);

  struct Case {
    std::string path;
    uint64_t limit;
    std::string want;
  };
  // The message states the limit, not the file's size, and uses a larger unit only when it divides
  // evenly: 1024 reads as 1 KiB while 1000 stays in bytes. The FileTooLarge checks below show the
  // same for MiB and GiB, where one byte over 1 MiB falls back to 1048577 bytes.
  const std::vector<Case> cases = {
      {over, 1024, "open " + over + ": file is larger than 1 KiB"},
      {dir + "/link-to-over", 1024, "open " + dir + "/link-to-over: file is larger than 1 KiB"},
      {over, 1000, "open " + over + ": file is larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    // Both readers must answer alike, so each case runs through both. The list compiles only while
    // the two functions share one signature, and default arguments are not available through a
    // pointer, so the limit is always passed.
    for (auto* read : {&ReadRegularFile, &ReadInputFile}) {
      auto r = (*read)(c.path, c.limit);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error()->message(), c.want);
      EXPECT_TRUE(HasTag(r.error(), "too_large"));
    }
    // The size is already checked on opening, so the caller gets the same error and no descriptor.
    auto fd = OpenInputFile(c.path, c.limit);
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error()->message(), c.want);
  }
  EXPECT_EQ(FileTooLarge("read", "/x", uint64_t{1} << 20)->message(), "read /x: file is larger than 1 MiB");
  EXPECT_EQ(FileTooLarge("read", "/x", uint64_t{3} << 30)->message(), "read /x: file is larger than 3 GiB");
  EXPECT_EQ(FileTooLarge("read", "/x", (uint64_t{1} << 20) + 1)->message(), "read /x: file is larger than 1048577 bytes");
  fs::remove_all(dir);
}

TEST(ReadRegularFileTest, AFileThatReadsPastItsStatedSizeIsCutAtTheBound) {
  // Files of /proc say they are empty and still give their text: the bound holds on what is read,
  // not only on what the file says of itself.
  const std::string path = "/proc/self/maps";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // If the file stated its real size, the check on opening would refuse it and the check during
  // reading would go untested.
  ASSERT_EQ(st.st_size, 0) << "this test needs a file that reads past its stated size";
  for (auto* read : {&ReadRegularFile, &ReadInputFile}) {
    auto r = (*read)(path, 64);
    ASSERT_FALSE(r.ok());
    // The message starts with "read" where the refusals above start with "open": the stated size
    // of 0 passed, and the limit was met only while the text came in.
    EXPECT_EQ(r.error()->message(), "read " + path + ": file is larger than 64 bytes");
    EXPECT_TRUE(HasTag(r.error(), "too_large"));
    // The same file without a limit gives more than 64 bytes, which proves that the limit caused
    // the error above.
    auto whole = (*read)(path, kAnySize);
    ASSERT_TRUE(whole.ok()) << whole.error()->message();
    EXPECT_GT(whole->size(), 64u);
  }
}

// ReadFile serves as the reference here: wherever it answers at once, ReadInputFile must give the
// same content, message and tag, so one can replace the other without callers noticing.
TEST(ReadInputFileTest, AnswersAsReadFileDoesExceptForWhatWouldBlockOrNeverEnd) {
  const std::string dir = testing::MakeTempDir("vantelo-input-");
  std::ofstream(dir + "/plain.json") << "{}";
  fs::create_directory(dir + "/folder");
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir + "/zero");
  fs::create_symlink(dir + "/missing", dir + "/dangling");

  // What ReadFile answered without waiting stays as it was, message and tag.
  for (const std::string name : {"plain.json", "folder", "missing", "dangling"}) {
    SCOPED_TRACE(name);
    auto before = ReadFile(dir + "/" + name);
    auto now = ReadInputFile(dir + "/" + name, 1024);
    ASSERT_EQ(now.ok(), before.ok());
    if (before.ok()) {
      EXPECT_EQ(*now, *before);
      continue;
    }
    EXPECT_EQ(now.error()->message(), before.error()->message());
    EXPECT_EQ(now.error()->tag(), before.error()->tag());
  }
  // A folder fails with "read" and "is a directory", unlike ReadRegularFile, which refuses it as
  // "not a regular file (folder)".
  EXPECT_EQ(ReadInputFile(dir + "/folder", 1024).error()->message(), "read " + dir + "/folder: is a directory");
  EXPECT_TRUE(HasTag(ReadInputFile(dir + "/missing", 1024).error(), "not_exist"));

  // A pipe would hold the read, a device feed it for ever: both refused at once.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {dir + "/pipe", "named pipe"}, {dir + "/zero", "character device"}, {"/dev/null", "character device"}};
  // The kind of file decides, not what a read would do: /dev/null would end at once and is still
  // refused. The link to /dev/zero shows that the target's kind counts.
  for (const auto& [path, kind] : refused) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    auto r = ReadInputFile(path, kAnySize);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()->message(), "open " + path + ": not a regular file (" + kind + ")");
    EXPECT_TRUE(HasTag(r.error(), "not_regular"));
  }

  // The descriptor of a folder is given; its first read fails as ReadFile's did.
  auto fd = OpenInputFile(dir + "/folder", 1024);
  ASSERT_TRUE(fd.ok()) << fd.error()->message();
  char c;
  // errno is checked straight after the failed read, before another system call can change it.
  EXPECT_LT(::read(*fd, &c, 1), 0);
  EXPECT_EQ(errno, EISDIR);
  ::close(*fd);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantelo::base
