// The built program's LinkedIn queue commands with their standard error on a pseudo-terminal, as a
// person watching them sees it, against the scripted playwright-cli (pages replayed from the
// recorded snapshots): each step is told in one line as it starts; on a pipe nothing of it is
// written, and what a script reads is the same either way.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/scripted_linkedin_box.h"
#include "support/terminal_run.h"

namespace vantelo::testing {
namespace {

namespace fs = std::filesystem;

const char kStep[] = "[进度] ";

/// The step lines of a standard error, without their prefix.
std::vector<std::string> Steps(const std::string& err) {
  std::vector<std::string> steps;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kStep, 0) == 0) steps.push_back(line.substr(std::string(kStep).size()));
  }
  return steps;
}

/// A standard error without its step lines.
std::string WithoutSteps(const std::string& err) {
  std::string rest;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kStep, 0) != 0) rest += line + "\n";
  }
  if (!err.empty() && err.back() != '\n' && !rest.empty()) rest.pop_back();
  return rest;
}

/// The times a run writes (each run its own).
std::string WithoutTimes(const std::string& text) {
  static const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  return std::regex_replace(text, time, "<TIME>");
}

class ProgressLinesTest : public ScriptedLinkedInBoxTest {
 protected:
  void SetUp() override {
    ScriptedLinkedInBoxTest::SetUp();
    // The steps carry no colour, whatever NO_COLOR says.
    box_.Unsetenv("NO_COLOR");
  }

  struct Both {
    RunResult terminal, pipe;
  };
  /// Runs `browser linkedin <group> args...` twice from the same files and the same pages (`pages`
  /// sets them): first with standard error on a terminal, then, from the files as they were
  /// before, on a pipe. The files go on from the second run.
  Both OnTerminalAndPipe(const std::string& group, const std::vector<std::string>& args,
                         const std::function<void()>& pages) {
    std::vector<std::string> all = {"browser", "linkedin", group};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path state = box_.Path(".zorvik-agent"), kept = box_.Path("kept-state");
    fs::remove_all(kept);
    fs::copy(state, kept, fs::copy_options::recursive);
    Both both;
    pages();
    both.terminal = RunWithTerminalStderr(box_, all, std::chrono::seconds(90));
    fs::remove_all(state);
    fs::copy(kept, state, fs::copy_options::recursive);
    pages();
    both.pipe = Queue(group, args);
    return both;
  }

  /// What a script reads is the same on a terminal and on a pipe, and the terminal shows exactly
  /// `steps` besides, without a control byte of its own.
  void ExpectSameBut(const Both& both, const std::vector<std::string>& steps) {
    EXPECT_FALSE(both.terminal.timed_out);
    EXPECT_EQ(both.terminal.exit_code, both.pipe.exit_code) << both.terminal.err;
    EXPECT_EQ(WithoutTimes(both.terminal.out), WithoutTimes(both.pipe.out));
    EXPECT_EQ(WithoutSteps(both.terminal.err), both.pipe.err);
    EXPECT_EQ(Steps(both.terminal.err), steps) << both.terminal.err;
    EXPECT_EQ(both.terminal.err.find('\x1b'), std::string::npos) << both.terminal.err;
    EXPECT_EQ(both.pipe.err.find(kStep), std::string::npos) << both.pipe.err;
  }
};

const std::vector<std::string> kSessionStart = {"启动浏览器会话",
                                                "检查 LinkedIn 登录状态: 打开 https://www.linkedin.com/feed/"};

std::vector<std::string> Session(std::vector<std::string> steps) {
  std::vector<std::string> all = kSessionStart;
  all.insert(all.end(), steps.begin(), steps.end());
  all.push_back("关闭浏览器会话");
  return all;
}

TEST_F(ProgressLinesTest, TheCommentRoundTellsItsStepsOnATerminalOnly) {
  auto scan = OnTerminalAndPipe("comments", {"scan"}, [&] { Pages({}, "notifications.txt"); });
  ExpectSameBut(scan, Session({"打开评论通知页面", "已读取 4 张评论通知卡片"}));
  ASSERT_EQ(scan.pipe.exit_code, 0) << scan.pipe.err;

  auto consume = OnTerminalAndPipe("comments", {"consume"}, [&] { Pages({}, "post_newer_box_open.txt"); });
  // The post's address, without the query that names the comment.
  const std::string post = "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/";
  ExpectSameBut(consume, Session({"打开帖子页面，读取评论: " + post}));
  ASSERT_EQ(consume.pipe.exit_code, 0) << consume.pipe.err;

  auto act = OnTerminalAndPipe(
      "comments", {"act", "--task-id", kAna, "--action", "reply", "--text", "Thanks Ana! We will share the slides."},
      [&] { Pages({{2, "post_newer_box_open.txt"}}, "post_newer_reply_sent.txt"); });
  ExpectSameBut(act, Session({"打开帖子页面，读取评论: " + post, "输入回复（37 个字符）", "检查回复是否已发出"}));
  EXPECT_EQ(act.pipe.exit_code, 0) << act.pipe.err;
}

TEST_F(ProgressLinesTest, TheMessageRoundTellsItsStepsOnATerminalOnly) {
  auto scan = OnTerminalAndPipe("messages", {"scan"},
                                [&] { Pages({{2, "messaging_inbox_focused.txt"}}, "messaging_inbox_unread.txt"); });
  ExpectSameBut(scan, Session({"打开私信收件箱", "筛选未读会话", "已读取 2 个未读会话"}));
  ASSERT_EQ(scan.pipe.exit_code, 0) << scan.pipe.err;

  auto consume = OnTerminalAndPipe("messages", {"consume"}, [&] {
    Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_inbox_unread.txt"}}, "messaging_thread_ada.txt");
  });
  ExpectSameBut(consume, Session({"打开私信收件箱", "筛选未读会话", "打开会话: Ada Lovelace"}));
  ASSERT_EQ(consume.pipe.exit_code, 0) << consume.pipe.err;

  const std::string reply = "Thanks Ada, next week works. Slides are attached.";
  auto act = OnTerminalAndPipe("messages", {"act", "--task-id", kAda, "--action", "reply", "--text", reply}, [&] {
    Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada.txt"}, {4, "messaging_thread_ada_typed.txt"}},
          "messaging_thread_ada_sent.txt");
  });
  ExpectSameBut(act, Session({"打开私信收件箱", "打开会话: Ada Lovelace", "输入回复（49 个字符）", "发送回复",
                              "检查回复是否已发出"}));
  EXPECT_EQ(act.pipe.exit_code, 0) << act.pipe.err;
}

// The user can keep the steps off a terminal too.
TEST_F(ProgressLinesTest, NoStepsWhenTurnedOff) {
  box_.Setenv("VANTELO_NO_PROGRESS", "1");
  Pages({}, "notifications.txt");
  auto r = RunWithTerminalStderr(box_, {"browser", "linkedin", "comments", "scan"}, std::chrono::seconds(90));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find(kStep), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantelo::testing
