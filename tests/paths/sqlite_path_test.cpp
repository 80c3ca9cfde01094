/*
 * Checks which database path is chosen from the environment and how it is made absolute. The
 * choice runs from the named variables, in list order, to the user database under HOME and then to
 * a relative path. The fixture clears both test variables before and after each test and restores
 * HOME, since all three belong to the process.
 */
#include "paths/sqlite_path.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace vantelo::paths {
namespace {

class SQLitePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    saved_home_ = home ? home : "";
    had_home_ = home != nullptr;
    unsetenv("VANTELO_TEST_DB_A");
    unsetenv("VANTELO_TEST_DB_B");
  }
  void TearDown() override {
    if (had_home_) setenv("HOME", saved_home_.c_str(), 1); else unsetenv("HOME");
    unsetenv("VANTELO_TEST_DB_A");
    unsetenv("VANTELO_TEST_DB_B");
  }
  std::string saved_home_;
  bool had_home_ = false;
};

TEST_F(SQLitePathTest, FirstNonEmptyVariableThenHomeThenRelative) {
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(SocialMediaDBPath({"VANTELO_TEST_DB_A", "VANTELO_TEST_DB_B"}),
            "/home/u/.razereve/workspace/output/social-media/data/social_media.sqlite");
  setenv("VANTELO_TEST_DB_A", "", 1);  // empty counts as absent
  setenv("VANTELO_TEST_DB_B", " b.db", 1);
  EXPECT_EQ(SocialMediaDBPath({"VANTELO_TEST_DB_A", "VANTELO_TEST_DB_B"}), " b.db");  // untrimmed
  setenv("VANTELO_TEST_DB_A", "a.db", 1);
  EXPECT_EQ(SocialMediaDBPath({"VANTELO_TEST_DB_A", "VANTELO_TEST_DB_B"}), "a.db");
  setenv("HOME", "", 1);  // an unset one falls back to the user database
  EXPECT_EQ(SocialMediaDBPath({}), ".razereve/workspace/output/social-media/data/social_media.sqlite");
}

TEST_F(SQLitePathTest, AbsoluteNeverLeavesAUriOrSpecialName) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  const std::string cwd = buf;
  EXPECT_EQ(AbsoluteDBPath("/tmp//x.db"), "/tmp/x.db");
  // SQLite can read a name starting with "file:" as a URI and takes ":memory:" as a database
  // without a file. The working directory in front turns both into ordinary file names.
  EXPECT_EQ(AbsoluteDBPath("file:x.db?mode=ro"), cwd + "/file:x.db?mode=ro");
  EXPECT_EQ(AbsoluteDBPath(":memory:"), cwd + "/:memory:");
  EXPECT_EQ(AbsoluteDBPath("./d/../y.db"), cwd + "/y.db");
}

}  // namespace
}  // namespace vantelo::paths
