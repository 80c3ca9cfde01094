/*
 * Checks how a path written by a user becomes a usable one: variables are filled in, a tilde is
 * replaced by the home folder, and the rest is made absolute. Most tests pass in a fake
 * environment, so their answers do not depend on the machine; the others read the real user
 * database and current folder. Both tilde forms rest on the home lookup and pass its error on.
 */
#include "paths/expand.h"

#include <pwd.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "base/platform.h"
#include "paths/paths.h"
#include "support/scoped_env.h"

namespace vantelo::paths {
namespace {

// Holds the variables and the user database's answer for one test.
struct FakeWorld {
  std::map<std::string, std::string> vars;
  std::optional<std::string> recorded_home;
  // The returned functions keep a pointer to this object, so it must outlive them. They read the
  // members at call time, which makes later changes to vars visible.
  Environment Env() {
    return {[this](const std::string& n) -> std::optional<std::string> {
              auto it = vars.find(n);
              if (it == vars.end()) return std::nullopt;
              return it->second;
            },
            [this] { return recorded_home; }};
  }
};

// The database is asked only when HOME is unset. An empty HOME is an error even with "/db" on
// record, because joining to it would give a path in the wrong place. An empty database entry is
// an error too.
TEST(UserHomeDirTest, HomeThenTheUserDatabaseOnlyWhenHomeIsUnset) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> recorded;
    const char* want;  // "ERR" for "$HOME is not defined"
  };
  const Case cases[] = {
      {"home wins", "/h", "/db", "/h"},
      {"home kept as written", "/h/", "/db", "/h/"},
      {"unset home asks the database", std::nullopt, "/db", "/db"},
      {"an empty home is refused, not taken as the current folder", "", "/db", "ERR"},
      {"no home and no database entry", std::nullopt, std::nullopt, "ERR"},
      {"a database entry without a folder", std::nullopt, "", "ERR"},
  };
  for (const Case& c : cases) {
    FakeWorld w;
    // Leaving the key out means unset; storing an empty string means set but empty, and the two
    // give different answers.
    if (c.home) w.vars["HOME"] = *c.home;
    w.recorded_home = c.recorded;
    auto got = UserHomeDir(w.Env());
    if (std::string(c.want) == "ERR") {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error()->message(), "$HOME is not defined") << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(UserHomeDirTest, AStandInEnvironmentHasNoUserDatabase) {
  auto env = EnvironmentOf([](const std::string&) { return std::nullopt; });
  EXPECT_FALSE(UserHomeDir(env).ok());
}

TEST(UserHomeDirTest, TheProcessFallsBackToThePasswordDatabase) {
  const passwd* pw = ::getpwuid(::getuid());
  // Some containers run under a user id with no password entry, and there is then nothing to
  // compare with.
  if (pw == nullptr || pw->pw_dir == nullptr || *pw->pw_dir == '\0') GTEST_SKIP() << "no password entry here";
  EXPECT_EQ(base::PasswordDatabaseHome(), std::string(pw->pw_dir));
  // A null value unsets HOME for this scope, which forces the fallback for both lookups below.
  testing::ScopedEnv no_home("HOME", nullptr);
  auto got = UserHomeDir();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, pw->pw_dir);
  auto settings = SettingsFilePath();
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(*settings, Join({pw->pw_dir, ".zorvik-agent/social-media/settings.json"}));
}

TEST(ExpandEnvVarsTest, DollarThenPercentForms) {
  FakeWorld w;
  // P holds a percent form to show the order of the passes: $P becomes %A%, which the second pass
  // turns into x. "a b" is set too, so %a b% staying as it is proves the name was refused, not
  // merely unset.
  w.vars = {{"A", "x"}, {"P", "%A%"}, {"ÉTÉ", "u"}, {"*", "star"}, {"1", "one"}, {"a b", "no"}};
  const std::pair<const char*, const char*> cases[] = {
      {"$A/${A}/%A%", "x/x/x"},
      {"%UNSET%/y", "/y"},
      {"$UNSET/y", "/y"},
      {"%a b%", "%a b%"},  // a blank is no name character
      {"%%", "%%"},
      {"50%", "50%"},
      {"%A%%A%", "xx"},
      {"%A%B%", "xB%"},      // a closing sign never opens the next pair
      {"$P", "x"},           // the dollar forms' value is expanded by the percent pass
      {"${}z", "z"},
      {"${A", "A"},          // an unclosed brace is dropped with the dollar sign
      {"$", "$"},
      {"a$", "a$"},
      {"a$-b", "ab"},
      {"$*/${*}/${1}/$12", "star/star/one/one2"},
      {"$A_b", ""},            // the name runs over letters, digits and underscores
      {"${A}_b", "x_b"},
      {"%ÉTÉ%", "u"},          // Unicode letters are name characters
      {"%a\xE2\x80\x94" "b%", "%a\xE2\x80\x94" "b%"},  // an em dash is not
      {"%a\xFF" "b%", "%a\xFF" "b%"},                  // nor a broken byte
      {"", ""},
  };
  // In "a$-b" the minus is a one-character name that is not set, so both signs vanish. $12 reads
  // only the 1 and leaves the 2, giving "one2".
  for (const auto& [in, want] : cases) EXPECT_EQ(ExpandEnvVars(in, w.Env()), want) << in;
}

// The two modes differ only for a name right after the tilde: "~a" either stays as written or
// becomes a folder below home.
TEST(ExpandTildeTest, FormsAndNameRule) {
  FakeWorld w;
  // The trailing slash shows that the joined result is cleaned: "~" gives /home/u.
  w.vars["HOME"] = "/home/u/";
  struct Case {
    const char* in;
    const char* stays;       // TildeName::kStays
    const char* below_home;  // TildeName::kBelowHome
  };
  const Case cases[] = {
      {"~", "/home/u", "/home/u"},
      {"~/", "/home/u", "/home/u"},
      {"~/a/./b/../c/", "/home/u/a/c", "/home/u/a/c"},
      {"~\\a", "/home/u/a", "/home/u/a"},
      {"~//a", "/home/u/a", "/home/u/a"},
      {"~a", "~a", "/home/u/a"},
      {"~a/b", "~a/b", "/home/u/a/b"},
      {"a/~", "a/~", "a/~"},
      {"rel/../x", "rel/../x", "rel/../x"},  // untouched: no tilde, nothing cleaned
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*ExpandTilde(c.in, TildeName::kStays, w.Env()), c.stays) << c.in;
    EXPECT_EQ(*ExpandTilde(c.in, TildeName::kBelowHome, w.Env()), c.below_home) << c.in;
  }
  // The environment reads vars live, so from here the home lookup fails.
  w.vars.erase("HOME");
  EXPECT_EQ(ExpandTilde("~/a", TildeName::kStays, w.Env()).error()->message(), "$HOME is not defined");
  EXPECT_EQ(*ExpandTilde("~a", TildeName::kStays, w.Env()), "~a");  // no lookup needed, none made
  EXPECT_FALSE(ExpandTilde("~a", TildeName::kBelowHome, w.Env()).ok());
}

TEST(AbsolutePathTest, AgainstTheCurrentFolder) {
  auto cwd = WorkingDir();
  ASSERT_TRUE(cwd.ok());
  EXPECT_EQ(*AbsolutePath("/a//b/./c/.."), "/a/b");
  // Expected values are built from the real current folder. "x/.." cancels out and the trailing
  // slash goes, leaving y below it.
  EXPECT_EQ(*AbsolutePath("x/../y/"), Join({*cwd, "y"}));
  // An empty path means the current folder itself, not an error.
  EXPECT_EQ(*AbsolutePath(""), Clean(*cwd));
  EXPECT_EQ(Absolute("z"), Join({*cwd, "z"}));
}

}  // namespace
}  // namespace vantelo::paths
