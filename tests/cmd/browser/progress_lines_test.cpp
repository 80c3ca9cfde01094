// The steps of a platform command as a person at a terminal sees them: one escaped line a step,
// given to the workflow only when standard error is a terminal and the user has not turned them
// off.

#include "cmd/browser/progress_lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/commands.h"
#include "cmd/facebook/facebook_commands.h"
#include "support/scoped_env.h"

namespace vantelo::cmd {
namespace {

TEST(TerminalStepsTest, OneEscapedLineAStep) {
  const std::string long_name(170, 'x');
  struct Case {
    std::string step, line;
  } cases[] = {
      {"打开评论通知页面", "[进度] 打开评论通知页面\n"},
      // A page's text cannot colour, ring or retitle the terminal.
      {"打开会话: Ana \x1b[31mLima\x1b[0m\x07", "[进度] 打开会话: Ana \\x1b[31mLima\\x1b[0m\\x07\n"},
      {"打开会话: bad \xc2\x9b" "2J \xff", "[进度] 打开会话: bad \\u009b2J \\xff\n"},
      // A line break in a page's text does not start another line.
      {"打开会话: Ana\nLima\r\nSmith", "[进度] 打开会话: Ana Lima  Smith\n"},
      // A long step is cut, by characters, not bytes.
      {"打开会话: " + long_name, "[进度] 打开会话: " + long_name.substr(0, 154) + "…\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    TerminalSteps steps(err);
    steps.Step(c.step);
    EXPECT_EQ(err.str(), c.line) << c.step;
  }
  std::ostringstream err;
  TerminalSteps steps(err);
  steps.Step("启动浏览器会话");
  steps.Step("关闭浏览器会话");
  EXPECT_EQ(err.str(), "[进度] 启动浏览器会话\n[进度] 关闭浏览器会话\n");
}

class FacebookPostStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = runFacebookWithSessionCommand;
    runFacebookWithSessionCommand = [this](const base::Context&, std::ostream&, bool, const PlatformAction&,
                                           browser::core::Progress* progress) -> base::Err {
      ++runs_;
      // The workflow's first step, told where the command said.
      if (progress != nullptr) progress->Step("打开 Facebook 主页");
      return nullptr;
    };
  }
  void TearDown() override { runFacebookWithSessionCommand = saved_; }

  std::string Run(const std::vector<std::string>& args, bool err_terminal) {
    std::ostringstream out, err;
    auto root = NewRootCommand();
    root->SetIO({&out, &err, nullptr, false, err_terminal});
    EXPECT_FALSE(cli::Execute(*root, args));
    EXPECT_EQ(out.str(), "");
    return err.str();
  }

  FacebookSessionFunc saved_;
  int runs_ = 0;
};

TEST_F(FacebookPostStepsTest, StepsAreToldOnATerminalsStandardErrorOnly) {
  const std::vector<std::string> post = {"browser", "facebook", "post", "--text", "hello"};
  {
    testing::ScopedEnv off(kNoProgressEnv, nullptr);
    EXPECT_EQ(Run(post, true), "[进度] 打开 Facebook 主页\n");
    EXPECT_EQ(Run(post, false), "");
    // The leaves that read or answer comments tell no steps.
    EXPECT_EQ(Run({"browser", "facebook", "comments", "list", "--url", "https://www.facebook.com/x"}, true), "");
  }
  {
    testing::ScopedEnv off(kNoProgressEnv, "1");
    EXPECT_EQ(Run(post, true), "");
  }
  {
    testing::ScopedEnv off(kNoProgressEnv, "");
    EXPECT_EQ(Run(post, true), "[进度] 打开 Facebook 主页\n");
  }
  EXPECT_EQ(runs_, 5);
}

}  // namespace
}  // namespace vantelo::cmd
