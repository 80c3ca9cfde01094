// `browser linkedin post` from the parser, with its body replaced: flags, positional image
// paths, the image check before the browser, and the exit codes of each outcome.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "cmd/commands.h"
#include "cmd/linkedin_post.h"
#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

namespace li = browser::platform::linkedin;

// Swaps the global runLinkedInPostCommand for a lambda that records its arguments and returns
// whatever outcome_ and err_ hold, so a run covers parsing, the image checks and the exit code
// without the real body.
class LinkedInPostCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-li-post-cmd-");
    for (const char* n : {"a.png", "b.png", "c.png"}) std::ofstream(dir_ + "/" + n) << n;
    saved_ = runLinkedInPostCommand;
    // The lambda captures this, so it must not outlive the fixture: saved_ is taken first and
    // TearDown puts it back.
    runLinkedInPostCommand = [this](const base::Context&, std::ostream& out, std::ostream&, const std::string& text,
                                    const std::vector<std::string>& images) {
      ++calls_;
      text_ = text;
      images_ = images;
      out << "log\n";
      return std::make_pair(outcome_, err_);
    };
  }
  void TearDown() override {
    runLinkedInPostCommand = saved_;
    std::filesystem::remove_all(dir_);
  }
  std::string P(const char* name) { return dir_ + "/" + name; }
  // Returns the exit code and the stderr text, and leaves stdout in out_. Each call builds a new
  // command tree, so the cases of a loop do not share a parsed one.
  std::pair<int, std::string> Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    auto root = NewRootCommand();
    root->SetIO({&out, &err, nullptr});
    base::Err e = cli::Execute(*root, args);
    out_ = out.str();
    // The code is computed from the returned error, without ending the process, which lets one
    // test make several runs.
    return {base::ExitCodeForError(e), err.str()};
  }

  std::string dir_;
  LinkedInPostCommandFunc saved_;
  int calls_ = 0;
  std::string text_, out_;
  std::vector<std::string> images_;
  li::PostOutcome outcome_ = li::PostOutcome::kPublished;
  base::Err err_;
};

TEST_F(LinkedInPostCommandTest, PositionalPathsFollowTheImagesFlag) {
  // The parser gives --images only a.png; b.png and c.png arrive as positional arguments and must
  // be appended after it in the order given.
  auto [code, err] = Run({"browser", "linkedin", "post", "--text", "hi", "--images", P("a.png"), P("b.png"), P("c.png")});
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(text_, "hi");
  EXPECT_EQ(images_, (std::vector<std::string>{P("a.png"), P("b.png"), P("c.png")}));
  EXPECT_EQ(out_, "log\n");
}

// a.png exists from SetUp, so in the second case the error names missing.png alone. Without
// --images a positional path is refused, even when the file exists.
TEST_F(LinkedInPostCommandTest, RefusalsBeforeTheBrowser) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"browser", "linkedin", "post", "--text", "hi", P("a.png")}, "ERROR: unexpected arguments: " + P("a.png") + "\n"},
      {{"browser", "linkedin", "post", "--text", "hi", "--images", P("a.png"), P("missing.png")},
       "ERROR: image file not found: " + P("missing.png") + "\n"},
      {{"browser", "linkedin", "post", "--text", "hi", "--images", dir_}, "ERROR: image path is not a file: " + dir_ + "\n"},
      // The parser's own error is silenced.
      {{"browser", "linkedin", "post", "--images", P("a.png")}, ""},
  };
  for (const auto& c : cases) {
    auto [code, err] = Run(c.args);
    EXPECT_EQ(code, 1) << c.err;
    EXPECT_EQ(err, c.err);
  }
  // The counter adds up over the whole loop, so one check at the end covers all the cases.
  EXPECT_EQ(calls_, 0);
}

TEST_F(LinkedInPostCommandTest, ExitCodesOfTheOutcomes) {
  struct Case {
    li::PostOutcome outcome;
    base::Err err;
    // The error alone does not decide the code: a session error gives 1 with kNotPublished but 3
    // with kPublished.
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
    // The replaced body reads these members when it is called, so setting them before Run is
    // enough.
    outcome_ = c.outcome;
    err_ = c.err;
    auto [code, err] = Run({"browser", "linkedin", "post", "--text", "hi"});
    EXPECT_EQ(code, c.code) << static_cast<int>(c.outcome);
    EXPECT_EQ(err, c.stderr_text);
  }
}

TEST_F(LinkedInPostCommandTest, HelpNamesTheExitCodes) {
  auto [code, err] = Run({"browser", "linkedin", "post", "--help"});
  // Help succeeds without --text and goes to stdout, and the body is not entered.
  EXPECT_EQ(code, 0);
  EXPECT_NE(out_.find("  3  the post was sent"), std::string::npos) << out_;
  EXPECT_EQ(calls_, 0);
}

}  // namespace
}  // namespace vantelo::cmd
