/*
 * Checks which commands may run without the API variables, what the pre-run hook returns and sets,
 * and how a command's error becomes an exit code. The skip rules are tried on the real tree from
 * NewRootCommand, to catch a command that was left off the lists, and on a small hand-built tree,
 * where names and depth are chosen to separate one rule from another. The hook tests change the
 * process environment and the log level, so they go through a fixture that clears the variables
 * before each test and restores them after it.
 */
#include "cmd/prerun.h"

#include <cstdlib>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "base/log.h"
#include "cmd/commands.h"

namespace vantelo::cmd {
namespace {

// Finds a command by its path of names below the root ("browser linkedin comments scan").
cli::Command* Find(cli::Command& root, const std::vector<std::string>& path) {
  // An empty path gives the root itself; the first name without a match ends the search with null.
  cli::Command* c = &root;
  for (const auto& name : path) {
    c = c->FindChild(name);
    if (c == nullptr) return nullptr;
  }
  return c;
}

// Visits the command itself first, then its children depth first, so a group is checked as well as
// its leaves.
void Walk(cli::Command& c, const std::function<void(cli::Command&)>& fn) {
  fn(c);
  for (const auto& child : c.commands()) Walk(*child, fn);
}

// Being on either list is enough here; the test below does not care which one.
bool Skips(const cli::Command& c) { return ShouldSkipGlobalAPIValidation(c) || ShouldSkipAPIConfig(c); }

TEST(SkipListsTest, EveryCommandOfTheTreeSkipsOnlyGeneratedOnesCheck) {
  auto root = NewRootCommand();
  int checked = 0;
  for (const auto& child : root->commands()) {
    const std::string name = child->Name();
    // These names are the exception: they must not skip the check, while every other command below
    // the root must.
    const bool generated = name == "help" || name == "completion" || name == "__complete" || name == "__completeNoDesc";
    Walk(*child, [&](cli::Command& c) {
      ++checked;
      if (generated) {
        // A generated group without a body has nothing to run, so only runnable ones are checked.
        if (c.run) EXPECT_FALSE(Skips(c)) << c.CommandPath();
      } else {
        EXPECT_TRUE(Skips(c)) << c.CommandPath();
      }
    });
  }
  // Guards against an empty or shrunken tree, on which the loop would pass without having checked
  // much.
  EXPECT_GT(checked, 17);
  // The loop would also pass if help were absent or had no body, so it is looked up and checked by
  // name.
  auto* help = Find(*root, {"help"});
  ASSERT_NE(help, nullptr);
  EXPECT_FALSE(Skips(*help));
}

// Own name, parent name and any ancestor are three different rules, and the two lists apply them
// to different names. The tree puts the same word at several depths: "schedule" counts for itself
// and its child but not for its grandchild, while "dingtalk" still counts two levels up.
TEST(SkipListsTest, ExactNamesParentsAndAncestors) {
  cli::Command root("vantelo", "");
  auto& schedule = root.AddCommand("schedule", "");
  auto& under_schedule = schedule.AddCommand("query", "");
  auto& deep = under_schedule.AddCommand("deep", "");
  auto& dingtalk = root.AddCommand("dingtalk", "");
  auto& dt_leaf = dingtalk.AddCommand("ensure", "").AddCommand("aitable", "");
  auto& auth_upper = root.AddCommand("Auth", "");
  auto& config = root.AddCommand("config [flags]", "");
  auto& config_leaf = config.AddCommand("show", "");
  auto& config_deep = config_leaf.AddCommand("x", "");
  auto& other = root.AddCommand("other", "");
  auto& stats_under_other = other.AddCommand("stats", "");
  auto& auth_deep = other.AddCommand("auth", "").AddCommand("login", "");

  struct Case {
    cli::Command* cmd;
    bool global;
    bool api;
  };
  const Case cases[] = {
      {&schedule, true, true},          // own name
      {&under_schedule, true, true},    // parent
      {&deep, false, false},            // grandparent "schedule" is not enough
      {&dt_leaf, true, false},          // dingtalk ancestor: global list only
      {&auth_upper, false, false},      // letter case matters
      {&config, false, true},           // name from the first word of the use text
      {&config_leaf, false, true},      // parent "config"
      {&config_deep, false, false},
      {&stats_under_other, false, true},
      {&auth_deep, true, true},         // "auth" anywhere above
      {&root, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShouldSkipGlobalAPIValidation(*c.cmd), c.global) << c.cmd->CommandPath();
    EXPECT_EQ(ShouldSkipAPIConfig(*c.cmd), c.api) << c.cmd->CommandPath();
  }
  // The search starts at the command itself and reaches up to the root, so both ends of the path
  // count as ancestors.
  EXPECT_TRUE(HasCommandAncestor(deep, "deep"));
  EXPECT_TRUE(HasCommandAncestor(deep, "vantelo"));
  EXPECT_FALSE(HasCommandAncestor(deep, "dingtalk"));
}

// Keeps the outer environment apart from the tests: the variables are unset before each one and
// put back after it.
class HookEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : kVars) {
      const char* v = std::getenv(k);
      // nullopt records an unset variable, which TearDown must unset again; an empty string would
      // restore it as set but empty.
      saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(k);
    }
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    // The hook changes the process-wide log level, so a debug level left by one test would leak
    // into the next.
    base::log::Install(base::log::Level::kInfo);
  }
  static constexpr const char* kVars[] = {"DEBUG", "QUISP_API_BASE_URL", "QUISP_API_TOKEN"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HookEnvTest, RequiresBaseUrlThenTokenForUnlistedCommands) {
  cli::Command root("vantelo", "");
  auto& help = root.AddCommand("help", "");
  auto& listed = root.AddCommand("stats", "");

  // Both variables are missing, and the message names the base URL, so that one is checked first.
  auto e = RootPersistentPreRun(help, {});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "缺少环境变量 QUISP_API_BASE_URL");
  ::setenv("QUISP_API_TOKEN", "t", 1);
  ::setenv("QUISP_API_BASE_URL", "", 1);  // empty counts as missing
  e = RootPersistentPreRun(help, {});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "缺少环境变量 QUISP_API_BASE_URL");
  ::setenv("QUISP_API_BASE_URL", "http://api.invalid", 1);
  ::unsetenv("QUISP_API_TOKEN");
  e = RootPersistentPreRun(help, {});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message(), "缺少环境变量 QUISP_API_TOKEN");
  ::setenv("QUISP_API_TOKEN", "t", 1);
  EXPECT_EQ(RootPersistentPreRun(help, {}), nullptr);

  ::unsetenv("QUISP_API_BASE_URL");
  ::unsetenv("QUISP_API_TOKEN");
  // With both variables gone again, "stats" still passes because it is on a skip list, unlike
  // "help" above.
  EXPECT_EQ(RootPersistentPreRun(listed, {}), nullptr);
}

TEST_F(HookEnvTest, AnyNonEmptyDebugSelectsDebugLevel) {
  cli::Command root("vantelo", "");
  auto& stats = root.AddCommand("stats", "");
  ASSERT_EQ(RootPersistentPreRun(stats, {}), nullptr);
  EXPECT_FALSE(base::log::Enabled(base::log::Level::kDebug));
  EXPECT_TRUE(base::log::Enabled(base::log::Level::kInfo));
  ::setenv("DEBUG", "0", 1);
  // The value is not read as a switch: "0" turns debug on like any other text.
  ASSERT_EQ(RootPersistentPreRun(stats, {}), nullptr);
  EXPECT_TRUE(base::log::Enabled(base::log::Level::kDebug));
  ::setenv("DEBUG", "", 1);
  // The hook sets the level on each run, so an empty value brings it back down from debug.
  ASSERT_EQ(RootPersistentPreRun(stats, {}), nullptr);
  EXPECT_FALSE(base::log::Enabled(base::log::Level::kDebug));
}

// A code must survive wrapping: 3 is found below one Wrap, and 7 below a Wrap inside the second
// member of a Join. An error without a code gives 1, no error gives 0.
TEST(ExitCodeTest, CommandErrorCarryingACodeEndsWithIt) {
  struct Case {
    base::Err err;
    int want;
  };
  const Case cases[] = {
      {nullptr, 0},
      {base::NewError("plain"), 1},
      {base::Wrap("outer", base::WithExitCode(base::NewError("tool failed"), 3)), 3},
      {base::Join({base::NewError("a"), base::Wrap("b", base::NewExitCodeError("exit status 7", 7))}), 7},
  };
  for (const auto& c : cases) {
    cli::Command root("vantelo", "");
    auto& leaf = root.AddCommand("leaf", "");
    // Capturing c by reference is fine because the leaf runs within the same loop step.
    leaf.run = [&](cli::Command&, const std::vector<std::string>&) { return c.err; };
    std::ostringstream out, err;
    root.SetIO({&out, &err, nullptr});
    EXPECT_EQ(base::ExitCodeForError(cli::Execute(root, {"leaf"})), c.want) << (c.err ? c.err->message() : "none");
  }
}

}  // namespace
}  // namespace vantelo::cmd
