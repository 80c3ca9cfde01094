// `browser linkedin post` end to end: the real tool and chromium on the fixture site, the
// command run from the parser as a user runs it. The fixture server, not the program's output,
// says what was published. Only the pauses meant for the real site are cut short.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "browser/providers/localchrome/provider.h"
#include "browser/session/session.h"
#include "cli/cli.h"
#include "cmd/browser/platform_session.h"
#include "cmd/browser/runtime.h"
#include "cmd/commands.h"
#include "cmd/linkedin/post.h"
#include "support/blackbox.h"
#include "support/chromium.h"
#include "support/fixture_site.h"
#include "support/shortened_pauses.h"
#include "support/tool_run_log.h"
#include "support/linkedin_post_site.h"

namespace vantelo::cmd {
namespace {

namespace core = browser::core;
namespace lc = browser::providers::localchrome;
using testing::LinkedInPostRecorder;

// The test's chromium as the local Chrome the session attaches to; it is never stopped here.
class TestChromiumProvider : public lc::Provider {
 public:
  explicit TestChromiumProvider(int port) : port_(port) {}
  base::Expected<lc::SessionInfo> AttachOrLaunch(const base::Context&, const settings::Settings&) override {
    return lc::SessionInfo{port_, "http://127.0.0.1:" + std::to_string(port_), false};
  }
  base::Err Stop(const base::Context&, const lc::SessionInfo&) override { return nullptr; }

 private:
  int port_;
};

struct CommandRun {
  std::string out;
  std::string err;
  int exit_code = -1;
  std::vector<testing::ToolRun> tool_runs;
};

class LinkedInPostE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::BrowserToolsAvailable()) GTEST_SKIP() << "chromium or playwright-cli not installed";
    chrome_ = std::make_unique<testing::TestChromium>(site_.ChromeFlags());
    dir_ = testing::MakeTempDir("vantelo-li-post-");
    std::filesystem::create_directories(dir_ + "/workspace/.playwright");
    saved_loader_ = browserRuntimeLoader;
    browserRuntimeLoader = [this](std::ostream&) -> base::Expected<BrowserRuntime> {
      BrowserRuntime rt;
      rt.settings = settings::DefaultBrowserSettings();
      // A workspace of our own, so the tool's "social-browser" session is not shared with a test
      // running beside this one.
      auto runner = std::make_shared<core::Runner>(chrome_->ToolRunner(dir_ + "/tool-runs.log"));
      runner->WorkDir = dir_ + "/workspace";
      rt.runner = runner;
      rt.manager = browser::session::NewManager(rt.runner, nullptr,
                                                std::make_shared<TestChromiumProvider>(chrome_->port()));
      return rt;
    };
    // The fixture answers at once: pauses shrink to a moment, but the core's clock counts them.
    platformCoreHook = [this](core::Core& c) {
      c.Sleep = pauses_.Sleep();
      c.Now = pauses_.Now();
      c.UploadWorkingDir = dir_ + "/work";
    };
    linkedInPostSleepHook = pauses_.Sleep();
  }
  void TearDown() override {
    if (!chrome_) return;
    browserRuntimeLoader = saved_loader_;
    platformCoreHook = nullptr;
    linkedInPostSleepHook = nullptr;
    chrome_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string Image(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  CommandRun Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    auto root = NewRootCommand();
    root->SetIO({&out, &err, nullptr});
    std::filesystem::remove(dir_ + "/tool-runs.log");
    base::Err e = cli::Execute(*root, args);
    return {out.str(), err.str(), base::ExitCodeForError(e), testing::ReadToolRunLog(dir_ + "/tool-runs.log")};
  }

  testing::FixtureSite site_;
  testing::ShortenedPauses pauses_{testing::ShortenedPauses::kLogVisible};
  std::unique_ptr<testing::TestChromium> chrome_;
  std::string dir_;
  decltype(browserRuntimeLoader) saved_loader_;
};

// The log lines that say what happened, in order (the rest is page detail).
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const auto& line : lines) {
    const size_t found = log.find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << log;
    at = found + line.size();
  }
}

TEST_F(LinkedInPostE2ETest, PublishesTextAndTwoImagesOnceAndPrintsTheAddress) {
  LinkedInPostRecorder recorder(site_, LinkedInPostRecorder::View::kButton);
  // The composer puts back the text of an earlier run that was never sent; it must not go out.
  recorder.SetDraft("Unsent text from last time");
  // Binary image bytes, a NUL included, must arrive unchanged.
  const std::string first = Image("first.png", std::string("\x89PNG\r\n\x1a\n\0one", 12));
  const std::string second = Image("second.png", "\x89PNG second image");
  const std::string text = "Launch day 🚀 — 新品发布 & more";

  auto r = Run({"browser", "linkedin", "post", "--text", text, "--images", first, second});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  const auto posts = recorder.Posts();
  ASSERT_EQ(posts.size(), 1u) << r.out;
  EXPECT_EQ(posts[0].text, text);
  ASSERT_EQ(posts[0].images.size(), 2u);
  EXPECT_EQ(posts[0].images[0].name, "first.png");
  EXPECT_EQ(posts[0].images[0].bytes, std::string("\x89PNG\r\n\x1a\n\0one", 12));
  EXPECT_EQ(posts[0].images[1].name, "second.png");
  EXPECT_EQ(posts[0].images[1].bytes, "\x89PNG second image");

  const std::string rule(60, '=');
  ExpectInOrder(r.out, {rule, "LinkedIn Post Automation", rule, "\n1. Opening LinkedIn feed...",
                        "   Found open messaging dialog(s), closing...", "   Closed 1 messaging dialog(s)",
                        "2. Opening post dialog...", "3. Waiting for post dialog...", "4. Typing post content...",
                        "\n5. Uploading 2 image(s)...", "   Uploading 1/2: first.png", "   Uploading 2/2: second.png",
                        "   Uploaded 2/2 image(s)", "   Exiting image editing mode...", "   Clicking Next (1/3)...",
                        "   Returned to post dialog", "\n6. Publishing post...", "7. Waiting for post to publish...",
                        "8. Verifying post submission...", "\n" + rule, "Post published successfully!",
                        "  (Success toast detected)", "\n9. Capturing published post URL...",
                        "   Opened post detail via View Post to capture URL...",
                        "   Post URL: " + LinkedInPostRecorder::PostURL(0), "\n10. Cleaning up tabs...", rule});
  EXPECT_TRUE(r.out.size() > rule.size() && r.out.substr(r.out.size() - rule.size() - 1) == rule + "\n") << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  // The post's page was opened through the notice's button, not the older post's link above it.
  EXPECT_EQ(site_.RequestsTo("GET", "/feed/update/" + posts[0].urn + "/").size(), 1u);
  EXPECT_TRUE(site_.RequestsTo("GET", "/feed/update/urn:li:activity:6900000000000000001/").empty());
  EXPECT_EQ(testing::ToolRunFindings(r.tool_runs, testing::kBrowserCommandPrefix, 32), "");
}

TEST_F(LinkedInPostE2ETest, PublishedWithoutAnAddressEndsWithTheUnconfirmedCode) {
  LinkedInPostRecorder recorder(site_, LinkedInPostRecorder::View::kNone);
  auto r = Run({"browser", "linkedin", "post", "--text", "No address anywhere"});
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  ASSERT_EQ(recorder.Posts().size(), 1u);
  EXPECT_EQ(recorder.Posts()[0].text, "No address anywhere");
  ExpectInOrder(r.out, {"4. Typing post content...", "\n6. Publishing post...", "Post published successfully!",
                        "\n9. Capturing published post URL...",
                        "ERROR: Post was published but failed to capture the post URL", "DEBUG: Snapshot preview:"});
  EXPECT_EQ(r.out.find("\n10. Cleaning up tabs..."), std::string::npos);
  // The feed's older post links to itself above the notice; that is not the new post.
  EXPECT_EQ(r.out.find("Post URL:"), std::string::npos);
  EXPECT_EQ(testing::ToolRunFindings(r.tool_runs, testing::kBrowserCommandPrefix, 43), "");
}

}  // namespace
}  // namespace vantelo::cmd
