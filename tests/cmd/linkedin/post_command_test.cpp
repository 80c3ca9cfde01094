// `browser linkedin post` from the parser: with its body replaced (flags, positional image
// paths, the image check before the browser, the exit codes of each outcome), and whole, over a
// scripted tool that answers with the recorded pages, for the failures a real browser cannot be
// made to show on demand (a runner's deadline, a tool that throws).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <stdexcept>

#include "browser/providers/localchrome/provider.h"
#include "browser/session/session.h"
#include "cli/cli.h"
#include "cmd/browser/platform_session.h"
#include "cmd/browser/runtime.h"
#include "cmd/commands.h"
#include "cmd/linkedin/post.h"
#include "support/blackbox.h"
#include "support/linkedin_post_snapshots.h"
#include "support/scoped_env.h"
#include "support/scripted_runner.h"

namespace vantelo::cmd {
namespace {

namespace li = browser::platform::linkedin;

// Checks what the command does around its body: parsing flags and paths, refusing bad input,
// escaping output and turning an outcome into an exit code. SetUp swaps the global
// runLinkedInPostCommand for a lambda that records its arguments and answers from the fixture's
// fields, so a test sets those fields, calls Run, then inspects the recorded text, images, output
// and call count. The second fixture below leaves that body in place and replaces the browser
// runtime instead, so the whole workflow runs against scripted tool replies and page states.
class LinkedInPostCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-li-post-cmd-");
    // Each file holds only its own name as text. That is enough here, because the replaced body
    // never opens the images.
    for (const char* n : {"a.png", "b.png", "c.png"}) std::ofstream(dir_ + "/" + n) << n;
    saved_ = runLinkedInPostCommand;
    // The lambda reads outcome_, err_ and log_ when it is called, so a test may change them
    // between runs without installing it again.
    runLinkedInPostCommand = [this](const base::Context&, std::ostream& out, std::ostream&, const std::string& text,
                                    const std::vector<std::string>& images, browser::core::Progress* steps) {
      ++calls_;
      // The steps pointer is null when no progress is to be shown; the terminal cases below depend
      // on this one step being passed on.
      if (steps != nullptr) steps->Step("打开 LinkedIn 首页");
      text_ = text;
      images_ = images;
      out << log_;
      return std::make_pair(outcome_, err_);
    };
  }
  // The replacement captures this fixture, so the global must be restored before the fixture is
  // destroyed, or a later call would use a dangling pointer.
  void TearDown() override {
    runLinkedInPostCommand = saved_;
    std::filesystem::remove_all(dir_);
  }
  std::string P(const char* name) { return dir_ + "/" + name; }
  // Returns the exit code with standard error, and leaves standard output in out_, which the next
  // run overwrites. The command tree is built anew each time, so flags parsed in one run cannot
  // carry over to the next; calls_ does add up over runs.
  std::pair<int, std::string> Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    auto root = NewRootCommand();
    // The last two values say whether standard output and standard error count as terminals. They
    // are set separately because escaping depends on the first and progress lines on the second.
    root->SetIO({&out, &err, nullptr, terminal_, err_terminal_});
    base::Err e = cli::Execute(*root, args);
    out_ = out.str();
    return {base::ExitCodeForError(e), err.str()};
  }

  std::string dir_;
  LinkedInPostCommandFunc saved_;
  int calls_ = 0;
  std::string text_, out_;
  std::string log_ = "log\n";
  bool terminal_ = false;
  bool err_terminal_ = false;
  std::vector<std::string> images_;
  li::PostOutcome outcome_ = li::PostOutcome::kPublished;
  base::Err err_;
};

// Only a.png directly follows the flag; b.png and c.png arrive as positional arguments and must be
// appended in the order given.
TEST_F(LinkedInPostCommandTest, PositionalPathsFollowTheImagesFlag) {
  auto [code, err] = Run({"browser", "linkedin", "post", "--text", "hi", "--images", P("a.png"), P("b.png"), P("c.png")});
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(text_, "hi");
  EXPECT_EQ(images_, (std::vector<std::string>{P("a.png"), P("b.png"), P("c.png")}));
  EXPECT_EQ(out_, "log\n");
}

TEST_F(LinkedInPostCommandTest, TheProgressLogQuotesThePageEscapedOnATerminalOnly) {
  // A snapshot preview in the log carries page text: a title with ESC, BEL and a C1 control.
  log_ = "DEBUG: Snapshot preview:\n- heading \"bad \x1b[31mred\x1b[0m \x07" "bell \xc2\x9b\" 中文\n";
  terminal_ = true;
  auto [code, err] = Run({"browser", "linkedin", "post", "--text", "hi"});
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(out_, "DEBUG: Snapshot preview:\n- heading \"bad \\x1b[31mred\\x1b[0m \\x07bell \\u009b\" 中文\n");
  // The same log must come through byte for byte when standard output is not a terminal, so that
  // redirected output stays exact.
  terminal_ = false;
  Run({"browser", "linkedin", "post", "--text", "hi"});
  EXPECT_EQ(out_, log_);
}

// The workflow's steps reach standard error only when that is a terminal, and not when the user
// turned them off; standard output is the same either way.
TEST_F(LinkedInPostCommandTest, StepsAreToldOnATerminalsStandardErrorOnly) {
  struct Case {
    bool err_terminal;
    const char* no_progress;  // VANTELO_NO_PROGRESS; null: unset
    std::string err;
  } cases[] = {
      {true, nullptr, "[进度] 打开 LinkedIn 首页\n"},
      {true, "", "[进度] 打开 LinkedIn 首页\n"},
      {true, "1", ""},
      {false, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Scoped to one iteration, so each case starts from the environment as it was. The table shows
    // that an empty value counts as unset, while "1" turns the steps off.
    testing::ScopedEnv off("VANTELO_NO_PROGRESS", c.no_progress);
    err_terminal_ = c.err_terminal;
    auto [code, err] = Run({"browser", "linkedin", "post", "--text", "hi"});
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(err, c.err) << c.err_terminal << " " << (c.no_progress ? c.no_progress : "<unset>");
    EXPECT_EQ(out_, "log\n");
  }
}

// A path without --images is refused as an argument, whereas one after the flag is checked as a
// file: it must exist and must not be a directory.
TEST_F(LinkedInPostCommandTest, RefusalsBeforeTheBrowser) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"browser", "linkedin", "post", "--text", "hi", P("a.png")}, "ERROR: unexpected arguments: " + P("a.png") + "\n"},
      {{"browser", "linkedin", "post", "--text", "hi", "--images", P("a.png"), P("missing.png")},
       "ERROR: image file not found: " + P("missing.png") + "\n"},
      {{"browser", "linkedin", "post", "--text", "hi", "--images", dir_}, "ERROR: image path is not a file: " + dir_ + "\n"},
      // The parser's own error, as the command's own line.
      {{"browser", "linkedin", "post", "--images", P("a.png")}, "ERROR: required flag(s) \"text\" not set\n"},
  };
  for (const auto& c : cases) {
    auto [code, err] = Run(c.args);
    EXPECT_EQ(code, 1) << c.err;
    EXPECT_EQ(err, c.err);
  }
  // Checked once after the loop, since the counter covers all the cases: not one refusal may reach
  // the body.
  EXPECT_EQ(calls_, 0);
}

// Exit code 1 means nothing was published, and 3 means the post was or may have been sent but
// something is unresolved. An error therefore does not decide the code by itself: with
// kNotPublished it gives 1, with kPublished it gives 3.
TEST_F(LinkedInPostCommandTest, ExitCodesOfTheOutcomes) {
  struct Case {
    li::PostOutcome outcome;
    base::Err err;
    int code;
    std::string stderr_text;
  } cases[] = {
      {li::PostOutcome::kPublished, nullptr, 0, ""},
      {li::PostOutcome::kNotPublished, nullptr, 1, ""},
      {li::PostOutcome::kPublishedWithoutURL, nullptr, 3, ""},
      {li::PostOutcome::kUncertain, nullptr, 3, ""},
      {li::PostOutcome::kNotPublished, base::NewError("初始化浏览器会话失败: x"), 1, "ERROR: 初始化浏览器会话失败: x\n"},
      // The post went out; only closing the session failed: not a "not published".
      {li::PostOutcome::kPublished, base::NewError("关闭浏览器会话失败: y"), 3, "ERROR: 关闭浏览器会话失败: y\n"},
  };
  for (const auto& c : cases) {
    outcome_ = c.outcome;
    err_ = c.err;
    auto [code, err] = Run({"browser", "linkedin", "post", "--text", "hi"});
    EXPECT_EQ(code, c.code) << static_cast<int>(c.outcome);
    EXPECT_EQ(err, c.stderr_text);
  }
}

TEST_F(LinkedInPostCommandTest, HelpNamesTheExitCodes) {
  auto [code, err] = Run({"browser", "linkedin", "post", "--help"});
  EXPECT_EQ(code, 0);
  EXPECT_NE(out_.find("  3  the post was sent"), std::string::npos) << out_;
  EXPECT_EQ(calls_, 0);
}

namespace core = browser::core;
namespace lc = browser::providers::localchrome;
namespace snap = testing::linkedin_post_snapshots;
using testing::ToolFail;
using testing::ToolOk;
using testing::ToolReply;
using testing::ToolTimeout;

// Reports a fixed local endpoint and stops without doing anything, so the session manager can run
// its normal start and stop with no Chrome process.
class FakeChrome : public lc::Provider {
 public:
  base::Expected<lc::SessionInfo> AttachOrLaunch(const base::Context&, const settings::Settings&) override {
    return lc::SessionInfo{9333, "http://127.0.0.1:9333", true};
  }
  base::Err Stop(const base::Context&, const lc::SessionInfo&) override { return nullptr; }
};

// The whole command, session glue and Core included, over a tool that shows the recorded
// fixture pages: the feed, the composer, and after "Post" whatever the case says.
class LinkedInPostOverScriptedToolTest : public ::testing::Test {
 public:
  // Also called by hand between table cases. It saves the current loader before replacing it, so
  // TearDown must run first; otherwise the fake would be saved as the original and restored for
  // later tests.
  void SetUp() override {
    saved_loader_ = browserRuntimeLoader;
    browserRuntimeLoader = [this](std::ostream&) -> base::Expected<BrowserRuntime> {
      BrowserRuntime rt;
      auto runner = std::make_shared<core::Runner>();
      // A copy of the shared pointer keeps this tool alive inside the runner and ties the runner
      // to the tool in use when the runtime was loaded.
      auto tool = tool_;
      // Turns the flat argument list back into a command: leading "-s=" items become prefix
      // arguments, the next item is the name and the rest are its arguments. For example, {"-s=x",
      // "click", "e10"} gives prefix "-s=x", name "click" and argument "e10".
      runner->exec = [tool](const base::Context& ctx, const core::ExecRequest& req) {
        core::Command c;
        size_t i = 0;
        while (i < req.Args.size() && req.Args[i].rfind("-s=", 0) == 0) c.PrefixArgs.push_back(req.Args[i++]);
        c.Name = req.Args.at(i++);
        c.Args.assign(req.Args.begin() + static_cast<long>(i), req.Args.end());
        return tool->Run(ctx, c);
      };
      rt.runner = runner;
      rt.manager = browser::session::NewManager(rt.runner, nullptr, std::make_shared<FakeChrome>());
      return rt;
    };
    // Waits and deadlines run on the fake clock, and the separate sleep hook below does nothing,
    // so the extended wait for a confirmation costs no real time.
    platformCoreHook = [this](core::Core& c) {
      c.Sleep = clock_.SleepFn();
      c.Now = clock_.NowFn();
    };
    linkedInPostSleepHook = [](std::chrono::milliseconds) {};

    pages_ = {{"feed", snap::Recorded("publish_feed.txt")},
              {"dialog", snap::Recorded("publish_dialog_draft.txt")},
              {"toast", snap::Recorded("publish_toast_link.txt")}};
    // The page is looked up by state_ at each snapshot, so a click that changes the state changes
    // what the workflow sees next.
    tool_->OnCall("snapshot", [this](const core::Command&) { return ToolOk(pages_[state_]); });
    tool_->On("tab-list", {ToolOk(snap::kTabListOnFeed)});
    tool_->On("eval", {ToolOk(snap::kEvalOnFeed)});
    tool_->On("screenshot", {ToolOk(snap::kScreenshot)});
    tool_->On("fill", {ToolOk(snap::Recorded("publish_fill_clear.txt"))});
    // Acts as a small state machine: e10 on the feed opens the dialog, f1e24 leaves it open, and
    // f1e26 hands over to the case's post_click_. A reference that does not belong to the current
    // page fails, so a click made out of order cannot pass unnoticed.
    tool_->OnCall("click", [this](const core::Command& c) -> ToolReply {
      const std::string ref = c.Args.at(0);
      if (state_ == "feed" && ref == "e10") {
        state_ = "dialog";
        return ToolOk();
      }
      if (state_ == "dialog" && ref == "f1e24") return ToolOk();  // the editor, before typing
      if (state_ == "dialog" && ref == "f1e26") return post_click_();
      // What the tool says for a reference the page no longer has.
      return ToolFail("### Error\nError: Ref " + ref + " not found in the current page snapshot. Try capturing new snapshot.");
    });
  }
  void TearDown() override {
    browserRuntimeLoader = saved_loader_;
    platformCoreHook = nullptr;
    linkedInPostSleepHook = nullptr;
  }

  struct Outcome {
    int code;
    std::string out, err;
  };
  Outcome Post() {
    std::ostringstream out, err;
    auto root = NewRootCommand();
    root->SetIO({&out, &err, nullptr});
    base::Err e = cli::Execute(*root, {"browser", "linkedin", "post", "--text", "Hello 你好"});
    return {base::ExitCodeForError(e), out.str(), err.str()};
  }
  // Counts attempts to press f1e26, whether they succeeded or failed, by adding one for each
  // recorded call that matches.
  int PostClicks() const {
    int n = 0;
    for (const auto& c : tool_->calls()) n += c.Name == "click" && c.Args == std::vector<std::string>{"f1e26"};
    return n;
  }

  std::shared_ptr<testing::ScriptedRunner> tool_ = std::make_shared<testing::ScriptedRunner>();
  testing::FakeClock clock_;
  std::map<std::string, std::string> pages_;
  std::string state_ = "feed";
  // Must be set before Post() reaches the final click, as calling an empty std::function throws.
  std::function<ToolReply()> post_click_;
  decltype(browserRuntimeLoader) saved_loader_;
};

TEST_F(LinkedInPostOverScriptedToolTest, APressThatTheToolTimedOutButLandedIsFoundPublished) {
  // The real tool's answer when the press went through but the page stayed busy past its
  // action time-out: the press is out, so it is not made again and the post is looked for.
  post_click_ = [this] {
    // The page moves on before the failure is returned, which is what makes the press land
    // although the tool reports an error.
    state_ = "toast";
    return ToolFail(snap::Recorded("click_timeout_after_press.txt"));
  };
  auto r = Post();
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(PostClicks(), 1);
  EXPECT_NE(r.out.find("7. Waiting for post to publish...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   Post URL: https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(LinkedInPostOverScriptedToolTest, AClickThatMayHaveLandedOrAnExceptionAfterItIsUncertain) {
  struct Case {
    const char* name;
    std::function<void(LinkedInPostOverScriptedToolTest&)> setup;
    int code;
    std::string out_line;
    std::string err;
  } cases[] = {
      {"every try cut off by the runner's deadline, the page showing nothing",
       [](LinkedInPostOverScriptedToolTest& t) { t.post_click_ = [] { return ToolTimeout(); }; }, 3,
       "WARNING: Post status uncertain - tabs will be cleaned after diagnostics", ""},
      {"the tool's action time-out after pressing, the page showing nothing",
       [](LinkedInPostOverScriptedToolTest& t) {
         t.post_click_ = [] { return ToolFail(snap::Recorded("click_timeout_after_press.txt")); };
       },
       3, "  (No success confirmation found after extended wait)", ""},
      {"the tool throwing after the click",
       [](LinkedInPostOverScriptedToolTest& t) {
         t.post_click_ = [&t] {
           // This page carries the post's link, but the screenshot throws before a URL is
           // reported, so the result is uncertain, not published.
           t.state_ = "toast";
           return ToolOk();
         };
         t.tool_->OnCall("screenshot", [](const core::Command&) -> ToolReply { throw std::runtime_error("tool vanished"); });
       },
       3, "8. Verifying post submission...", "ERROR: unexpected failure: tool vanished\n"},
      {"the tool throwing before the click",
       [](LinkedInPostOverScriptedToolTest& t) {
         t.post_click_ = [] { return ToolOk(); };
         // Typing comes before the final click, so this exception proves that nothing was sent and
         // the exit code is 1 instead of 3.
         t.tool_->OnCall("fill", [](const core::Command&) -> ToolReply { throw std::runtime_error("tool vanished"); });
       },
       1, "4. Typing post content...", "ERROR: unexpected failure: tool vanished\n"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh tool, so that recorded clicks start from zero, and the feed as its
    // first page. The case's own setup runs after SetUp because it overrides replies installed
    // there.
    TearDown();
    tool_ = std::make_shared<testing::ScriptedRunner>();
    state_ = "feed";
    SetUp();
    c.setup(*this);
    auto r = Post();
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out << r.err;
    // The expected line shows how far the workflow got, which tells a failure before the click
    // from one after it.
    EXPECT_NE(r.out.find(c.out_line + "\n"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out.find("Post URL:"), std::string::npos) << c.name;
    // A press that may be out is never made again.
    EXPECT_LE(PostClicks(), 1) << c.name;
  }
}

}  // namespace
}  // namespace vantelo::cmd
