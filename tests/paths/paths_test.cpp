/*
 * Exercises the string rules of the path helpers and the lookup of the home folder. The lexical
 * tests compare input and output text directly. The home tests change HOME for the whole process,
 * so their fixture saves it before each test and restores it afterwards.
 */
#include "paths/paths.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace vantelo::paths {
namespace {

TEST(CleanTest, LexicalRules) {
  // A ".." removes the segment before it and survives only where none is left: "a/b/../../.."
  // drops b, then a, and ends as "..". Under a root it vanishes, so "/../a" gives "/a".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {".", "."},          {"a/./b", "a/b"},       {"a//b/", "a/b"},
      {"a/b/../c", "a/c"}, {"../a", "../a"},   {"a/../..", ".."},      {"/../a", "/a"},
      {"/a/b/..", "/a"},   {"./x", "x"},        {"a/b/../../..", ".."}, {"//", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(SplitTest, DirBaseExt) {
  EXPECT_EQ(Dir("out/report.json"), "out");
  EXPECT_EQ(Dir("report.json"), ".");
  EXPECT_EQ(Dir("/report.json"), "/");
  EXPECT_EQ(Base("out/report.json"), "report.json");
  EXPECT_EQ(Base("out/"), "out");
  EXPECT_EQ(Ext("archive.tar.gz"), ".gz");
  EXPECT_EQ(Ext(".env"), ".env");
  EXPECT_EQ(Ext("a.d/notes"), "");
  EXPECT_EQ(Join({"", "a", "", "b/../c"}), "a/c");
  EXPECT_EQ(Join({"", ""}), "");
}

class HomeEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* h = std::getenv("HOME");
    if (h) saved_ = h;
  }
  void TearDown() override {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  // Empty optional means HOME was unset, which TearDown must tell apart from HOME set to "".
  std::optional<std::string> saved_;
};

TEST_F(HomeEnvTest, JoinFromHomeCleans) {
  ::setenv("HOME", "/home/u/", 1);
  auto p = JoinFromHome({".zorvik-agent", "social-media", "settings.json"});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, "/home/u/.zorvik-agent/social-media/settings.json");
}

TEST_F(HomeEnvTest, MissingHomeIsWrapped) {
  ::setenv("HOME", "", 1);
  auto raw = UserHomeDir();
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error()->message(), "$HOME is not defined");
  auto p = JoinFromHome({"x"});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error()->message(), "获取用户目录失败: $HOME is not defined");
}

}  // namespace
}  // namespace vantelo::paths
