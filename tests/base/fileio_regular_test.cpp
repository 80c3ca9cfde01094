// Reading a file the user named: only a regular file is read, and nothing else can make the
// read wait or run on for ever.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "support/blackbox.h"

namespace vantelo::base {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFileTest, RefusesAnythingButARegularFileBeforeReading) {
  const std::string dir = testing::MakeTempDir("vantelo-regular-");
  std::ofstream(dir + "/plain.json") << "[1]";
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  fs::create_symlink(dir + "/pipe", dir + "/link-to-pipe");
  fs::create_symlink(dir + "/plain.json", dir + "/link-to-plain");
  fs::create_directory(dir + "/folder");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir + "/sock";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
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

}  // namespace
}  // namespace vantelo::base
