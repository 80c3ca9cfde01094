/*
 * Checks the core's decisions without a browser: which tool runs it makes, in which order, and
 * which it saves. A scripted runner hands out prepared outputs and records the commands, while a
 * fake clock stands in for sleeping and for the current time, so waits cost nothing and can be
 * asserted exactly. Replies for an action are used in order and the last one repeats. The tests go
 * from single runs through snapshot reuse, click retries and polling to typing and the file
 * upload, which builds on clicks and tab lists.
 */
#include "browser/core/core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "support/blackbox.h"
#include "support/linkedin_post_snapshots.h"
#include "support/scripted_runner.h"
#include "support/tool_output.h"

namespace vantelo::browser::core {
namespace {

using testing::FakeClock;
using testing::ScriptedRunner;
using testing::ToolFail;
using testing::ToolLogError;
using testing::ToolOk;
using testing::ToolTimeout;
namespace out = testing::tool_output;
namespace snap = testing::linkedin_post_snapshots;
using std::chrono::milliseconds;

const base::Context kCtx = base::Context::Background();

// A core wired to one scripted tool and one clock. Sleep and Now must come from the same clock: a
// polling loop that sleeps on one and reads the time from another would never reach its deadline.
// The core is declared last, so it is destroyed before the clock.
struct Fixture {
  std::shared_ptr<ScriptedRunner> tool = std::make_shared<ScriptedRunner>();
  FakeClock clock;
  Core core;
  Fixture() {
    core.Runner = tool;
    core.PrefixArgs = {"-s=social-browser"};
    core.Sleep = clock.SleepFn();
    core.Now = clock.NowFn();
  }
};

// The core's session argument goes ahead of the command's own prefix arguments; name, arguments,
// environment and directory pass through unchanged.
TEST(CoreRunTest, PutsSessionPrefixFirst) {
  Fixture f;
  Command cmd;
  cmd.PrefixArgs = {"--own"};
  cmd.Name = "goto";
  cmd.Args = {"https://x/"};
  cmd.Env = {"A=1"};
  cmd.Dir = "/d";
  auto [res, err] = f.core.Run(kCtx, cmd);
  ASSERT_FALSE(err);
  ASSERT_EQ(f.tool->calls().size(), 1u);
  const Command& got = f.tool->calls()[0];
  EXPECT_EQ(got.PrefixArgs, (std::vector<std::string>{"-s=social-browser", "--own"}));
  EXPECT_EQ(got.Name, "goto");
  EXPECT_EQ(got.Args, (std::vector<std::string>{"https://x/"}));
  EXPECT_EQ(got.Env, (std::vector<std::string>{"A=1"}));
  EXPECT_EQ(got.Dir, "/d");
}

// A core with no runner reports the problem only where errors are asked for. Run, a checked
// RunCommand and Navigate return the message, while an unchecked RunCommand and Snapshot return no
// error and a click just returns false.
TEST(CoreRunTest, WithoutRunner) {
  Core core;
  auto [res, err] = core.Run(kCtx, Command{{}, "snapshot", {}, {}, {}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "缺少命令执行器");
  EXPECT_FALSE(core.RunCommand(kCtx, "tab-list", {}, false).second);
  EXPECT_EQ(core.RunCommand(kCtx, "tab-list", {}, true).second->message(), "缺少命令执行器");
  auto [snap, snap_err] = core.Snapshot(kCtx);
  EXPECT_EQ(snap, "");
  EXPECT_FALSE(snap_err);
  EXPECT_FALSE(core.ClickWithRetry(kCtx, "e1", 3));
  EXPECT_EQ(core.Navigate(kCtx, "https://x/")->message(), "缺少命令执行器");
}

// The check flag decides only whether a failed run becomes an error. The text comes back trimmed
// in both cases, so a caller that can use the output of a failed run passes false.
TEST(CoreRunCommandTest, TrimsOutputAndChecksOnlyWhenAsked) {
  Fixture f;
  f.tool->On("eval", {ToolFail("  \"https://www.linkedin.com/login\"\n")});
  auto [text, err] = f.core.RunCommand(kCtx, "eval", {"() => window.location.href"}, false);
  EXPECT_EQ(text, "\"https://www.linkedin.com/login\"");
  EXPECT_FALSE(err);
  auto [text2, err2] = f.core.RunCommand(kCtx, "eval", {}, true);
  EXPECT_EQ(text2, "\"https://www.linkedin.com/login\"");
  ASSERT_TRUE(err2);
}

// The three replies are taken in order. A failure that printed nothing is an error; a failure that
// printed something counts as a snapshot, so the caller can see the dialog text; the success is
// returned as it is.
TEST(CoreSnapshotTest, FailedRunsThatPrintedStillCount) {
  Fixture f;
  f.tool->On("snapshot", {ToolFail(""), ToolFail(out::kSnapshotBlockedByAlert), ToolOk(out::kLinkedInFeedSnapshot)});
  auto [empty, err] = f.core.Snapshot(kCtx);
  EXPECT_EQ(empty, "");
  ASSERT_TRUE(err);
  auto [blocked, err2] = f.core.Snapshot(kCtx);
  EXPECT_FALSE(err2);
  EXPECT_NE(blocked.find("does not handle the modal state"), std::string::npos);
  auto [feed, err3] = f.core.SnapshotFull(kCtx);
  EXPECT_FALSE(err3);
  EXPECT_EQ(feed, out::kLinkedInFeedSnapshot);
}

TEST(CoreSnapshotTest, AJustTakenSnapshotIsHandedOutUntilThePageMayHaveChanged) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> steps;
    // Only the "snapshot" runs count, since several cases run other actions in between.
    size_t snapshots;  // runs of "snapshot"
  };
  // Checks the text on each read too, so a case cannot pass by handing out an empty or wrong page.
  auto read = [](Fixture& f) { EXPECT_EQ(f.core.Snapshot(kCtx).first, out::kLinkedInFeedSnapshot); };
  const std::vector<Case> cases = {
      {"read twice", [&](Fixture& f) { read(f); read(f); (void)f.core.SnapshotFull(kCtx); }, 1},
      {"read again after a wait", [&](Fixture& f) { read(f); f.clock.now += kRereadWindow; read(f); }, 2},
      {"reads in a row stay one read",
       [&](Fixture& f) {
         // The four reads fall at 0, 0.5, 1 and 1.5 windows. Measured from the tool's run the last
         // two would be too old, so one run is enough only because each read renews the age.
         for (int i = 0; i < 4; ++i) {
           read(f);
           f.clock.now += kRereadWindow / 2;
         }
       },
       1},
      {"a click between", [&](Fixture& f) { read(f); f.core.ClickWithRetry(kCtx, "e10", 1); read(f); }, 2},
      {"typing between",
       [&](Fixture& f) {
         read(f);
         (void)f.core.RunCommand(kCtx, "press", {"Enter"}, false);
         read(f);
       },
       2},
      {"eval may change the page",
       [&](Fixture& f) {
         // The core does not look into the script: even "1", which changes nothing, makes the kept
         // snapshot unusable.
         read(f);
         (void)f.core.RunCommand(kCtx, "eval", {"1"}, false);
         read(f);
       },
       2},
      {"a tab list is only a read",
       [&](Fixture& f) {
         read(f);
         (void)f.core.RunCommand(kCtx, "tab-list", {}, false);
         read(f);
       },
       1},
      {"the element a wait found is what the next reader gets",
       [&](Fixture& f) {
         // The wait's successful poll leaves its snapshot behind, so the ref it returned and the
         // text the next reader gets belong to the same page.
         EXPECT_EQ(f.core.WaitForElement(kCtx, {"Start a post"}, milliseconds(8000), milliseconds(1000)), "e10");
         read(f);
         (void)f.core.SnapshotFull(kCtx);
       },
       1},
      // The page a command starts on, read by the login check, serves its first reader however
      // late that comes; once only, and never across a page action.
      {"a held read serves the next reader once",
       [&](Fixture& f) {
         // The second read comes eight windows late and is still served by the hold, which it uses
         // up. The third is just as late and runs the tool, which makes two runs.
         read(f);
         f.core.HoldSnapshotForNextRead();
         f.clock.now += kRereadWindow * 8;
         read(f);
         f.clock.now += kRereadWindow * 8;
         read(f);
       },
       2},
      {"a held read does not outlive a page action",
       [&](Fixture& f) {
         // The key press cancels the hold; otherwise the late read would get the page as it was
         // before the press.
         read(f);
         f.core.HoldSnapshotForNextRead();
         (void)f.core.RunCommand(kCtx, "press", {"Enter"}, false);
         f.clock.now += kRereadWindow * 8;
         read(f);
       },
       2},
      {"nothing to hold before any read",
       [&](Fixture& f) {
         // Holding with nothing read yet must not invent a snapshot: the first read runs the tool
         // and the second reuses that run.
         f.core.HoldSnapshotForNextRead();
         f.clock.now += kRereadWindow * 8;
         read(f);
         read(f);
       },
       1},
      // A poll waits between reads: each poll reads the page anew.
      {"a wait polls afresh",
       [&](Fixture& f) {
         // The first poll comes at once and uses the snapshot just read. The polls at 1 s and 2 s
         // each run the tool, so with the first read there are three runs.
         read(f);
         EXPECT_EQ(f.core.WaitForElement(kCtx, {"absent"}, milliseconds(2500), milliseconds(1000)), "");
       },
       3},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.tool->On("snapshot", {ToolOk(out::kLinkedInFeedSnapshot)});
    c.steps(f);
    size_t n = 0;
    for (const auto& name : f.tool->Names()) n += name == "snapshot";
    EXPECT_EQ(n, c.snapshots) << c.name;
  }
  // A failed snapshot is not handed out: the next reader asks again.
  Fixture f;
  // The text of the blocked run is returned but not kept, so the second reader reaches the tool
  // although no time has passed.
  f.tool->On("snapshot", {ToolFail(out::kSnapshotBlockedByAlert), ToolOk(out::kLinkedInFeedSnapshot)});
  EXPECT_NE(f.core.Snapshot(kCtx).first.find("does not handle the modal state"), std::string::npos);
  EXPECT_EQ(f.core.Snapshot(kCtx).first, out::kLinkedInFeedSnapshot);
  EXPECT_EQ(f.tool->calls().size(), 2u);
}

// A snapshot's output also lists the tabs, so a "tab-list" right after it is answered from that
// text, cut down to the tab section. The comparison covers the exact text, because callers parse
// it as if the tool had printed it.
TEST(CoreRunCommandTest, ATabListTheLatestRunAnsweredIsNotRunAgain) {
  const std::string tabs =
      "### Result\n- 0: (current) [Messenger | Facebook](https://www.facebook.com/messages)\n"
      "- 1: [Messaging | LinkedIn](https://www.linkedin.com/messaging/)";
  {
    Fixture f;
    f.tool->On("snapshot", {ToolOk(out::kFacebookMessagesSnapshot)});
    (void)f.core.Snapshot(kCtx);
    EXPECT_EQ(f.core.RunCommand(kCtx, "tab-list", {}, true), (TextResult{tabs, nullptr}));
    EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"snapshot"}));
    // Later, or with arguments, the tool is asked.
    f.clock.now += kRereadWindow;
    (void)f.core.RunCommand(kCtx, "tab-list", {}, false);
    (void)f.core.RunCommand(kCtx, "tab-list", {"--all"}, false);
    EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"snapshot", "tab-list", "tab-list"}));
  }
  {
    // An output that shows no tabs answers nothing.
    Fixture f;
    f.tool->On("click", {ToolOk("### Ran Playwright code\n```js\nawait page.click();\n```")});
    f.core.ClickWithRetry(kCtx, "e1", 1);
    (void)f.core.RunCommand(kCtx, "tab-list", {}, false);
    EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"click", "tab-list"}));
  }
}

// Call logs of clicks that timed out without pressing, in the real tool's wording.
constexpr const char* kClickBlockedThenTimedOut = R"(### Error
TimeoutError: Timeout 5000ms exceeded.
Call log:
  - waiting for locator('aria-ref=e7')
  - attempting click action
    - element is visible, enabled and stable
    - done scrolling
    - performing click action
    - <div class="overlay"></div> intercepts pointer events
  - retrying click action
    - waiting for element to be visible, enabled and stable
)";
// The log ends while still waiting for the element, with no click attempt in it, so another click
// cannot press twice.
constexpr const char* kClickNeverReached = R"(### Error
TimeoutError: Timeout 5000ms exceeded.
Call log:
  - waiting for locator('aria-ref=e7')
)";

// A second press could post twice, so a failed click is repeated only when the tool's log shows
// that no press went out. A log that shows the press counts as success even though the run failed.
TEST(ClickWithRetryTest, RetriesOnlyClicksThatCannotHavePressed) {
  struct Case {
    std::string name;
    std::vector<testing::ToolReply> replies;
    // Counts all clicks, the first included; zero and negative values still click once.
    int max;
    // Zero selects the default pause of 2000 ms.
    milliseconds retry_delay;
    bool want;
    size_t clicks;
    // Pauses lie only between clicks: three failed clicks give two pauses, with none after the
    // last.
    std::vector<milliseconds> sleeps;
  };
  const std::vector<Case> cases = {
      {"always fails", {ToolFail(out::kClickStaleRef)}, 3, milliseconds(0), false, 3, {milliseconds(2000), milliseconds(2000)}},
      {"zero means once", {ToolFail()}, 0, milliseconds(0), false, 1, {}},
      {"negative means once", {ToolFail()}, -5, milliseconds(0), false, 1, {}},
      {"own delay", {ToolFail(), ToolOk()}, 3, milliseconds(300), true, 2, {milliseconds(300)}},
      // Our own deadline ended the run at an unknown point: the press may be out, so no second one.
      {"cut off by our deadline", {ToolTimeout(), ToolOk()}, 3, milliseconds(0), false, 1, {}},
      // The tool clicked (exit 0); only its log looked wrong. Clicking again could post twice.
      {"done despite log text", {ToolLogError("### Ran Playwright code", "Error: x"), ToolOk()}, 3, milliseconds(0), true, 1, {}},
      // The real tool's answer when it pressed, then timed out waiting for the page to settle.
      {"timed out after pressing", {ToolFail(snap::Recorded("click_timeout_after_press.txt")), ToolOk()}, 3,
       milliseconds(0), true, 1, {}},
      // The press was blocked and the tool went back to retrying: it never landed.
      {"press blocked, then timed out", {ToolFail(kClickBlockedThenTimedOut), ToolOk()}, 3, milliseconds(0), true, 2,
       {milliseconds(2000)}},
      {"failed before reaching the element", {ToolFail(kClickNeverReached)}, 2, milliseconds(0), false, 2,
       {milliseconds(2000)}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.core.RetryDelay = c.retry_delay;
    f.tool->On("click", c.replies);
    EXPECT_EQ(f.core.ClickWithRetry(kCtx, "e7", c.max), c.want) << c.name;
    EXPECT_EQ(f.tool->calls().size(), c.clicks) << c.name;
    EXPECT_EQ(f.clock.sleeps, c.sleeps) << c.name;
    for (const auto& call : f.tool->calls()) EXPECT_EQ(call.Args, (std::vector<std::string>{"e7"})) << c.name;
  }
}

TEST(WaitForElementTest, PollsOnTheClock) {
  {
    Fixture f;
    // With no time to wait the tool is not asked even once.
    EXPECT_EQ(f.core.WaitForElement(kCtx, {"Post"}, milliseconds(0), milliseconds(1000)), "");
    EXPECT_TRUE(f.tool->calls().empty());
  }
  {
    // 2.5 s with 1 s polls: snapshots at 0, 1 and 2 s, no pause after the last.
    Fixture f;
    f.tool->On("snapshot", {ToolOk(out::kLinkedInLoginSnapshot)});
    EXPECT_EQ(f.core.WaitForElement(kCtx, {"Start a post"}, milliseconds(2500), milliseconds(1000)), "");
    EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"snapshot", "snapshot", "snapshot"}));
    EXPECT_EQ(f.clock.sleeps, (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));
  }
  {
    // A failed snapshot is a miss; the element shows up on the third poll; interval 0 means 1 s.
    Fixture f;
    // The failed run printed nothing and the login page lacks the button, so both polls miss in
    // the same way and the wait goes on.
    f.tool->On("snapshot", {ToolFail(), ToolOk(out::kLinkedInLoginSnapshot), ToolOk(out::kLinkedInFeedSnapshot)});
    EXPECT_EQ(f.core.WaitForElement(kCtx, {"button \"Start a post\""}, milliseconds(8000), milliseconds(0)), "e10");
    EXPECT_EQ(f.clock.sleeps, (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));
  }
}

TEST(CoreTypeTextTest, EveryStepCarriesTheSessionAndFitsTheRunDeadline) {
  // The tool runner gives runs 10 s: a 200-character text (at least 8 s of key pauses plus the
  // tool's own time) would be cut off mid-way through "run-code", so it goes to "type".
  auto tool = std::make_shared<ScriptedRunner>();
  // A real Runner is used here because the typing route depends on its Timeout; only its exec is
  // replaced, so no process starts.
  auto runner = std::make_shared<Runner>();
  runner->Timeout = std::chrono::seconds(10);
  // Turns the runner's flat argument list back into a Command: entry 0 is the session prefix,
  // entry 1 the action, the rest its arguments. The at() calls throw on a list that is too short,
  // before begin() + 2 is formed.
  runner->exec = [tool](const base::Context& ctx, const ExecRequest& req) {
    Command c;
    c.Name = req.Args.at(1);
    c.PrefixArgs = {req.Args.at(0)};
    c.Args.assign(req.Args.begin() + 2, req.Args.end());
    return tool->Run(ctx, c);
  };
  Core core;
  core.Runner = runner;
  core.PrefixArgs = {"-s=social-browser"};
  const std::string text(200, 'a');
  ASSERT_FALSE(core.TypeText(kCtx, "e5", text, true));
  // The "--" ends the options, so a text that starts with "-" is not taken for a flag. Submitting
  // is part of the same run, with no separate key press.
  EXPECT_EQ(tool->Trace(), (std::vector<std::string>{"click e5", "type --submit -- " + text}));
  for (const auto& c : tool->calls()) EXPECT_EQ(c.PrefixArgs, (std::vector<std::string>{"-s=social-browser"}));

  // A short text fits and is typed in the page.
  tool->ClearCalls();
  ASSERT_FALSE(core.TypeText(kCtx, "e5", "hello", false));
  EXPECT_EQ(tool->Names(), (std::vector<std::string>{"click", "run-code"}));
}

// Each test gets its own temporary directory with the source file and the staging area in it, so
// an existing staged copy can only come from that test.
class UploadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-upload-");
    file_ = dir_ + "/photo.png";
    std::ofstream(file_) << "PNG";
    f_.core.UploadWorkingDir = dir_ + "/work";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The copy keeps the source's file name below the working directory's upload folder.
  std::string Staged() const { return dir_ + "/work/.playwright-cli/uploads/photo.png"; }

  std::string dir_, file_;
  Fixture f_;
  // The two lists differ in the modal state section, which is what tells the core that a chooser
  // is open.
  static constexpr const char* kChooser = "### Result\n- 0: (current) [](https://x/)\n### Modal state\n- [File chooser]: can be handled by upload";
  static constexpr const char* kPlain = "### Result\n- 0: (current) [Upload](https://x/)";
};

// The three lists answer three questions in turn: no chooser is open before the click, one is open
// after it, and it is gone after the upload.
TEST_F(UploadFileTest, ClicksTriggerThenUploadsStagedCopy) {
  f_.tool->On("tab-list", {ToolOk(kPlain), ToolOk(kChooser), ToolOk(kPlain)});
  ASSERT_TRUE(f_.core.UploadFile(kCtx, file_, "e4"));
  EXPECT_EQ(f_.core.LastUploadError(), "");
  EXPECT_EQ(f_.tool->Trace(), (std::vector<std::string>{"tab-list", "click e4", "tab-list", "upload " + Staged(), "tab-list"}));
  EXPECT_TRUE(std::filesystem::exists(Staged()));
}

// The goto's output shows no chooser, the click's shows one and the upload's shows it answered, so
// each question has its answer already and "tab-list" is not run.
TEST_F(UploadFileTest, TheClickAndTheUploadSayWhetherTheChooserIsOpen) {
  f_.core.NoteToolOutput("goto", out::kGotoFeed);
  f_.tool->On("click", {ToolOk(out::kClickOpenedFileChooser)}).On("upload", {ToolOk(out::kUploadAnswered)});
  ASSERT_TRUE(f_.core.UploadFile(kCtx, file_, "f1e4")) << f_.core.LastUploadError();
  EXPECT_EQ(f_.tool->Trace(), (std::vector<std::string>{"click f1e4", "upload " + Staged()}));
}

// Clicking while a chooser is pending would act on a page that is waiting for a file, so the
// upload comes first and the button is left alone.
TEST_F(UploadFileTest, PendingChooserIsAnsweredWithoutClicking) {
  f_.tool->On("tab-list", {ToolOk(kChooser), ToolOk(kPlain)});
  ASSERT_TRUE(f_.core.UploadFile(kCtx, file_, "e4"));
  EXPECT_EQ(f_.tool->Names(), (std::vector<std::string>{"tab-list", "upload", "tab-list"}));
}

TEST_F(UploadFileTest, FailuresAreKeptForLastUploadError) {
  struct Case {
    std::string name;
    // A single reply repeats for the whole case: a plain list means the chooser never opens, a
    // chooser list means it never closes.
    std::vector<testing::ToolReply> tab_lists;
    std::vector<testing::ToolReply> clicks;
    std::vector<testing::ToolReply> uploads;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"click fails", {ToolOk(kPlain)}, {ToolFail()}, {ToolOk()}, "failed to click upload trigger: e4"},
      {"no chooser", {ToolOk(kPlain)}, {ToolOk()}, {ToolOk()},
       "click succeeded but File chooser did not appear (button_ref=e4)"},
      {"upload fails", {ToolOk(kChooser)}, {ToolOk()}, {ToolFail(out::kUploadWithoutChooser)},
       std::string("命令执行失败，退出码 1: ") + out::kUploadWithoutChooser},
      {"still pending", {ToolOk(kChooser)}, {ToolOk()}, {ToolOk()}, "upload completed but File chooser is still pending"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so an error kept from the case before cannot satisfy this one.
    Fixture f;
    f.core.UploadWorkingDir = dir_ + "/work";
    f.tool->On("tab-list", c.tab_lists).On("click", c.clicks).On("upload", c.uploads);
    EXPECT_FALSE(f.core.UploadFile(kCtx, file_, "e4")) << c.name;
    EXPECT_EQ(f.core.LastUploadError(), c.want) << c.name;
  }
  // Waiting for the chooser takes 5 s of polls every 250 ms, on the core's clock.
  Fixture f;
  f.core.UploadWorkingDir = dir_ + "/work";
  f.tool->On("tab-list", {ToolOk(kPlain)});
  EXPECT_FALSE(f.core.UploadFile(kCtx, file_, "e4"));
  // 5000 ms in steps of 250 ms is 20 pauses; the upper bound leaves room for one more poll.
  EXPECT_GE(f.clock.Slept(), milliseconds(5000));
  EXPECT_LE(f.clock.Slept(), milliseconds(5250));
  for (auto d : f.clock.sleeps) EXPECT_EQ(d, milliseconds(250));
}

// The file is checked before the tool is used, so a wrong path leaves the page untouched. The same
// core then uploads successfully, which shows that the kept error does not outlast the next
// success.
TEST_F(UploadFileTest, MissingFileRunsNothingAndSuccessClearsTheError) {
  EXPECT_FALSE(f_.core.UploadFile(kCtx, dir_ + "/nope.png", "e4"));
  EXPECT_EQ(f_.core.LastUploadError(), "file not found: " + dir_ + "/nope.png");
  EXPECT_TRUE(f_.tool->calls().empty());
  f_.tool->On("tab-list", {ToolOk(kChooser), ToolOk(kPlain)});
  EXPECT_TRUE(f_.core.UploadFile(kCtx, file_, "e4"));
  EXPECT_EQ(f_.core.LastUploadError(), "");
}

}  // namespace
}  // namespace vantelo::browser::core
