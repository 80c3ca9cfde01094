#include "settings/resolve_path.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantelo::settings {
namespace {

class ResolvePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
    setenv("HOME", "/home/tester", 1);
    setenv("VT_DIR", "/data/dir", 1);
    setenv("VT_TILDE", "~/from-var", 1);
    setenv("VT_ÉTÉ", "/unicode", 1);
    unsetenv("VT_UNSET");
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    unsetenv("VT_DIR");
    unsetenv("VT_TILDE");
    unsetenv("VT_ÉTÉ");
  }
  std::string saved_home_;
  std::string cwd_;
};

TEST_F(ResolvePathTest, ExpandsAndMakesAbsolute) {
  struct Case {
    const char* in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"  /a/b/../c/  ", "/a/c"},
      {"$VT_DIR/x", "/data/dir/x"},
      {"${VT_DIR}/x", "/data/dir/x"},
      {"/p/${VT_DIR}y", "/p/data/diry"},
      {"/p/$VT_UNSET/x", "/p/x"},
      {"/p/${}/x", "/p/x"},
      {"/p/${VT_DIR", "/p/VT_DIR"},
      {"/p/$", "/p/$"},
      {"/p/$/x", "/p/$/x"},
      {"%VT_DIR%/x", "/data/dir/x"},
      {"/p/%VT_ÉTÉ%", "/p/unicode"},
      {"/p/%%VT_DIR%", "/p/%%VT_DIR%"},
      {"/p/%VT DIR%/x", "/p/%VT DIR%/x"},
      {"/p/100%", "/p/100%"},
      {"/p/%VT_UNSET%x", "/p/x"},
      {"~", "/home/tester"},
      {"~/a/b", "/home/tester/a/b"},
      {"~\\a", "/home/tester/a"},
      {"~other/a", cwd_ + "/~other/a"},
      {"$VT_TILDE/x", "/home/tester/from-var/x"},
      {"%VT_TILDE%", "/home/tester/from-var"},
      {"rel/./dir", cwd_ + "/rel/dir"},
  };
  for (const auto& c : cases) {
    auto got = ResolvePath(c.in);
    ASSERT_TRUE(got.ok()) << c.in;
    EXPECT_EQ(*got, c.want) << "in: " << c.in;
  }
}

// A name between percent signs is letters and decimal digits in the Unicode sense (and
// underscores): the answer is the same whatever locale the process has or lacks.
TEST_F(ResolvePathTest, PercentNamesAreUnicodeLettersAndDecimalDigits) {
  struct Case {
    const char* name;
    bool expands;
  };
  const std::vector<Case> cases = {
      {"VT_中文", true},        // Lo
      {"VT_Ωμέγα", true},       // Lu, Ll
      {"VT_ǅ", true},           // Lt
      {"VT_٣", true},           // Nd (Arabic-Indic three)
      {"VT_Ⅻ", false},          // Nl: a number, not a decimal digit
      {"VT_²", false},          // No
      {"VT_e\xCC\x81", false}, // a combining mark (Mn)
      {"VT_\xC1\x81", false},  // an overlong 'A' is no letter
      {"VT_\xFF", false},       // not UTF-8
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    setenv(name.c_str(), "/set", 1);
    auto got = ResolvePath("/p/%" + name + "%");
    unsetenv(name.c_str());
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, c.expands ? "/p/set" : "/p/%" + name + "%") << "name: " << c.name;
  }
}

TEST_F(ResolvePathTest, MissingHomeFailsOnlyWhenATildeNeedsIt) {
  setenv("HOME", "", 1);  // an unset one falls back to the user database
  auto got = ResolvePath("~/x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error()->message().rfind("解析用户目录失败: ", 0), 0u) << got.error()->message();
  EXPECT_TRUE(ResolvePath("/abs").ok());
}

}  // namespace
}  // namespace vantelo::settings
