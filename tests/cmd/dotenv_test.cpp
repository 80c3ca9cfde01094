/*
 * Checks dotenv loading in two layers: parsing a single line into a key and a value, and reading a
 * whole file into the process environment. The line tests are tables of input and expected result.
 * The file tests write a .env into a temporary folder, load it and look at the environment, which
 * is shared by the whole process and so has to be cleaned after each test. They also fix the
 * limits on line length, file size and kind of file.
 */
#include "cmd/dotenv.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

TEST(ParseDotEnvLineTest, Pairs) {
  struct Case {
    std::string line;
    std::string key;
    std::string value;
  };
  // The line is split at the first =, so b=c== survives as a value. Quotes go only as one matching
  // pair around the value, and blanks inside them stay, as trimming comes before unquoting. A lone
  // quote is too short to be a pair. The export prefix needs a blank after it, so exportA is a
  // key.
  const Case cases[] = {
      {"A=1", "A", "1"},
      {"export A=1", "A", "1"},
      {"export   A = 1 ", "A", "1"},
      {"exportA=1", "exportA", "1"},
      {"A=b=c==", "A", "b=c=="},
      {"A=", "A", ""},
      {"  A  =  v  ", "A", "v"},
      {"A=\" in side \"", "A", " in side "},
      {"A=' single '", "A", " single "},
      {"A=\"mixed'", "A", "\"mixed'"},
      {"A='mixed\"", "A", "'mixed\""},
      {"A=\"", "A", "\""},
      {"A=''", "A", ""},
      {"A=\"a\"b\"", "A", "a\"b"},
      {"A=v # not a comment", "A", "v # not a comment"},
      {"A=$HOME\\n", "A", "$HOME\\n"},
      {"中文=值", "中文", "值"},
  };
  for (const auto& c : cases) {
    auto r = ParseVanteloDotEnvLine(c.line);
    ASSERT_TRUE(r.ok()) << c.line << ": " << r.error()->message();
    EXPECT_EQ(r->key, c.key) << c.line;
    EXPECT_EQ(r->value, c.value) << c.line;
  }
}

TEST(ParseDotEnvLineTest, InvalidLinesQuoteTheTrimmedLine) {
  // The message shows the line trimmed but with its export prefix, and with quotes and backslashes
  // escaped. In "export =x" the key is empty once the prefix is taken off.
  const std::pair<std::string, std::string> cases[] = {
      {"=value", "invalid dotenv line: \"=value\""},
      {"  no equals here  ", "invalid dotenv line: \"no equals here\""},
      {"export", "invalid dotenv line: \"export\""},
      {"export =x", "invalid dotenv line: \"export =x\""},
      {" = ", "invalid dotenv line: \"=\""},
      {"say \"hi\" \\ there", "invalid dotenv line: \"say \\\"hi\\\" \\\\ there\""},
  };
  for (const auto& [line, want] : cases) {
    auto r = ParseVanteloDotEnvLine(line);
    ASSERT_FALSE(r.ok()) << line;
    EXPECT_EQ(r.error()->message(), want);
  }
}

class DotEnvFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = vantelo::testing::MakeTempDir("vantelo-dotenv-"); }
  // Variables left set would leak into later tests of the same process. The error_code overload
  // keeps a failed removal from throwing.
  void TearDown() override {
    for (const auto& k : {"VT_A", "VT_B", "VT_C", "VT_LONG"}) ::unsetenv(k);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string& content) {
    std::string p = dir_ + "/.env";
    EXPECT_EQ(base::WriteFileInPlace(p, content), nullptr);
    return p;
  }
  // The marker tells a variable that is not set from one set to an empty value, such as VT_C= in a
  // file.
  static std::string Get(const char* k) {
    const char* v = std::getenv(k);
    return v ? v : "<unset>";
  }
  std::string dir_;
};

TEST_F(DotEnvFileTest, MissingFileIsNoError) { EXPECT_EQ(LoadDotEnvFile(dir_ + "/absent"), nullptr); }

TEST_F(DotEnvFileTest, AppliesPairsWithCrlfCommentsAndNoFinalNewline) {
  ::setenv("VT_A", "old", 1);
  // VT_A is already set to "old", so this also shows that the file wins over the existing
  // environment.
  auto p = Write("# comment\r\n\r\n   # indented comment\nVT_A=new\r\nexport VT_B='x y'\nVT_C=");
  EXPECT_EQ(LoadDotEnvFile(p), nullptr);
  EXPECT_EQ(Get("VT_A"), "new");
  EXPECT_EQ(Get("VT_B"), "x y");
  EXPECT_EQ(Get("VT_C"), "");
}

// Pairs are applied as lines are read, not after the whole file has been checked, so VT_A is set
// although line two fails.
TEST_F(DotEnvFileTest, FirstBadLineStopsAndEarlierPairsStay) {
  auto p = Write("VT_A=1\nbroken line\nVT_B=2\n");
  auto e = LoadDotEnvFile(p);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "parse dotenv " + p + ": invalid dotenv line: \"broken line\"");
  EXPECT_EQ(Get("VT_A"), "1");
  EXPECT_EQ(Get("VT_B"), "<unset>");
}

TEST_F(DotEnvFileTest, LineLengthLimit) {
  // 65,535 bytes and its terminator fit; 65,536 bytes do not, final line or not.
  const std::string ok_value(65535 - 8, 'v');
  auto p = Write("VT_LONG=" + ok_value + "\n");
  EXPECT_EQ(LoadDotEnvFile(p), nullptr);
  EXPECT_EQ(Get("VT_LONG").size(), ok_value.size());
  for (const std::string tail : {"\n", ""}) {
    p = Write("VT_A=1\nVT_LONG=" + ok_value + "v" + tail);
    auto e = LoadDotEnvFile(p);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message(), "scan dotenv " + p + ": bufio.Scanner: token too long");
  }
}

TEST_F(DotEnvFileTest, NulInValueCannotBeSet) {
  // The explicit length of 9 is needed, because a plain C string would end at the NUL.
  auto p = Write(std::string("VT_A=a\0b\n", 9));
  auto e = LoadDotEnvFile(p);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "set env from dotenv " + p + ": setenv: invalid argument");
}

TEST_F(DotEnvFileTest, FolderAtThePathIsAReadError) {
  std::filesystem::create_directories(dir_ + "/.env");
  auto e = LoadDotEnvFile(dir_ + "/.env");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "scan dotenv " + dir_ + "/.env: read " + dir_ + "/.env: is a directory");
}

TEST_F(DotEnvFileTest, OnlyARegularFileOfAtMostOneMebibyteIsApplied) {
  const std::string path = dir_ + "/.env";
  // Exactly 1 MiB of lines is read; one byte more and nothing of it is applied.
  std::string content = "VT_A=1\n";
  const std::string comment = "# " + std::string(1000, 'c') + "\n";
  while (content.size() + comment.size() <= 1024 * 1024) content += comment;
  // Fills the gap to the exact size: 7 bytes plus 1,045 comments of 1,003 leave 434, which makes
  // 433 # signs and a newline.
  content += std::string(1024 * 1024 - content.size() - 1, '#') + "\n";
  ASSERT_EQ(content.size(), 1024u * 1024u);
  Write(content);
  EXPECT_EQ(LoadDotEnvFile(path), nullptr);
  EXPECT_EQ(Get("VT_A"), "1");
  ::unsetenv("VT_A");
  // The extra byte is only an empty line, so the size alone causes the refusal.
  Write(content + "\n");
  auto e = LoadDotEnvFile(path);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "open dotenv " + path + ": open " + path + ": file is larger than 1 MiB");
  EXPECT_EQ(Get("VT_A"), "<unset>");

  // Nothing at the path can hold the load or feed it for ever.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string kind;
  };
  // The links are followed, so the expected kind is that of the target, not "link".
  const Case cases[] = {
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "named pipe"},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, "character device"},
      {"link to a named pipe",
       [&] {
         ASSERT_EQ(::mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
         std::filesystem::create_symlink(dir_ + "/pipe", path);
       },
       "named pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the previous case left has to go first, since a pipe or link cannot be created over
    // an existing entry. Removing a link leaves its target alone.
    std::filesystem::remove(path);
    std::filesystem::remove(dir_ + "/pipe");
    c.make();
    const auto start = std::chrono::steady_clock::now();
    e = LoadDotEnvFile(path);
    // Opening a pipe without a writer would normally block, and /dev/zero never ends, so the kind
    // must be checked without waiting or reading on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message(), "open dotenv " + path + ": open " + path + ": not a regular file (" + c.kind + ")");
  }
}

}  // namespace
}  // namespace vantelo::cmd
