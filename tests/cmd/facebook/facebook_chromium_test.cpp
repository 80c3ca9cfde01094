// The `browser facebook` commands end to end: the command tree runs in this process (so the
// platform's long pauses can be cut short through the core's clock hook), the real Playwright
// tool drives a real chromium, and the fixture site's Facebook recorders say what arrived.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/json.h"
#include "browser/core/core.h"
#include "browser/providers/localchrome/provider.h"
#include "browser/session/session.h"
#include "cli/cli.h"
#include "cmd/browser/platform_session.h"
#include "cmd/browser/runtime.h"
#include "cmd/commands.h"
#include "support/blackbox.h"
#include "support/chromium.h"
#include "support/facebook_site.h"
#include "support/fixture_site.h"
#include "support/scoped_env.h"
#include "support/shortened_pauses.h"
#include "support/tool_run_log.h"
#include "support/wait_until.h"

namespace vantelo::cmd {
namespace {

namespace fs = std::filesystem;
namespace core = browser::core;
namespace lc = browser::providers::localchrome;

// Both comment commands open this address, so the authors, the total of 3 and the id c1003
// expected further down all depend on what the fixture serves for it.
constexpr const char* kSeedPost = "https://www.facebook.com/fixture.user/posts/pfbid0Seed2";

// The test's chromium, already running: reused, never stopped by the program.
class RunningChromium : public lc::Provider {
 public:
  // Keeps only a reference. The suite's chromium lives until TearDownTestSuite, so it outlasts the
  // provider that each command run builds.
  explicit RunningChromium(const testing::TestChromium& chrome) : chrome_(chrome) {}
  // Launches nothing and ignores both arguments, so no settings value can steer a command to
  // another browser. The session it returns points at the port and CDP address of the suite's
  // chromium.
  base::Expected<lc::SessionInfo> AttachOrLaunch(const base::Context&, const settings::Settings&) override {
    return lc::SessionInfo{chrome_.port(), chrome_.CDPURL(), true};
  }
  // Reports success without touching the browser, because the next command and the next test use
  // the same process.
  base::Err Stop(const base::Context&, const lc::SessionInfo&) override { return nullptr; }

 private:
  const testing::TestChromium& chrome_;
};

// What one in-process command left behind. json stays null when standard output was not JSON, so
// the raw out and err are what to print when a check fails.
struct CommandRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  base::Json json;
  std::vector<testing::ToolRun> tool_runs;
};

// The site, its recorders and the browser are started once for the suite, while the loader, the
// core hook and TMPDIR are set for each test. The recorders keep their entries from test to test,
// which is why each test writes to a recorder of its own kind: posts and images, replies, or
// messages.
class FacebookE2ETest : public ::testing::Test {
 protected:
  // Without the browser tools this returns early and leaves the pointers null, which SetUp reads
  // as the signal to skip. The site comes first because both the recorders and chromium's flags
  // are built from it.
  static void SetUpTestSuite() {
    if (!testing::BrowserToolsAvailable()) return;
    site_ = new testing::FixtureSite();
    facebook_ = new testing::FacebookSite(*site_);
    chrome_ = new testing::TestChromium(site_->ChromeFlags());
    // A workspace of our own, so the tool's "social-browser" session is not shared with anyone.
    dir_ = testing::MakeTempDir("vantelo-fb-e2e-");
    fs::create_directories(dir_ + "/workspace/.playwright");
    fs::create_directories(dir_ + "/tmp");
  }
  static void TearDownTestSuite() {
    // Torn down in reverse order of creation: the browser and the recorders go before the site
    // they were built on.
    delete chrome_;
    delete facebook_;
    delete site_;
    chrome_ = nullptr;
    facebook_ = nullptr;
    site_ = nullptr;
    std::error_code ec;
    // dir_ is empty when the suite was skipped. The error_code overload keeps a failed removal
    // from throwing out of the teardown.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, but gtest still calls TearDown, so TearDown repeats
    // this null check.
    if (chrome_ == nullptr) GTEST_SKIP() << "chromium or playwright-cli not installed";
    // The commands run in this process: their temporary folder (the debug snapshots) is ours.
    tmpdir_.emplace("TMPDIR", TempDir().c_str());
    // The loader is a global that outlives this test, so the old value is kept for TearDown to put
    // back.
    saved_loader_ = browserRuntimeLoader;
    // The lambda captures nothing and reaches the browser and folders through static members. Each
    // command gets a new runner and manager, yet all of them work in the same workspace folder and
    // on the same chromium.
    browserRuntimeLoader = [](std::ostream&) -> base::Expected<BrowserRuntime> {
      BrowserRuntime rt;
      auto runner = std::make_shared<core::Runner>(chrome_->ToolRunner(ToolRunLog()));
      runner->WorkDir = dir_ + "/workspace";
      rt.runner = runner;
      rt.manager = browser::session::NewManager(rt.runner, nullptr, std::make_shared<RunningChromium>(*chrome_));
      return rt;
    };
    // The fixture answers at once; Facebook's long pauses shrink to a moment (long enough for
    // the tool-run log to tell a poll from a repeated read).
    static const testing::ShortenedPauses pauses(testing::ShortenedPauses::kLogVisible);
    // pauses is a function static, so the hook can use it without a capture and it is still there
    // for later tests. Sleep and Now are taken from the same object and belong together: replacing
    // only one would leave the core sleeping by one clock and reading another.
    platformCoreHook = [](core::Core& c) {
      c.Sleep = pauses.Sleep();
      c.Now = pauses.Now();
      c.UploadWorkingDir = dir_ + "/uploads";
    };
  }
  void TearDown() override {
    if (chrome_ == nullptr) return;
    browserRuntimeLoader = saved_loader_;
    platformCoreHook = nullptr;
    // TMPDIR is released before the last check, which then reports any debug snapshot that landed
    // in the system folder instead of the test's own.
    tmpdir_.reset();
    EXPECT_EQ(system_tmp_.Added(), std::vector<std::string>{}) << "left in " << system_tmp_.dir();
  }

  static std::string ToolRunLog() { return dir_ + "/tool-runs.log"; }
  static std::string TempDir() { return dir_ + "/tmp"; }

  // Runs one command line inside this process and collects its result. The old log is removed
  // first, so tool_runs holds this command's calls only; removing a file that is not there is no
  // error. A new command tree for each call keeps flag values of one run out of the next.
  static CommandRun Vantelo(const std::vector<std::string>& args) {
    fs::remove(ToolRunLog());
    auto root = NewRootCommand();
    std::ostringstream out, err;
    root->SetIO({&out, &err, nullptr});
    CommandRun run;
    run.exit_code = base::ExitCodeForError(cli::Execute(*root, args));
    run.out = out.str();
    run.err = err.str();
    // Output that is not JSON is no failure here; json is left null and the caller's check on the
    // exit code or on out decides.
    if (auto parsed = base::ParseJson(run.out); parsed.ok()) run.json = *parsed;
    run.tool_runs = testing::ReadToolRunLog(ToolRunLog());
    return run;
  }

  static testing::FixtureSite* site_;
  static testing::FacebookSite* facebook_;
  static testing::TestChromium* chrome_;
  static std::string dir_;
  decltype(browserRuntimeLoader) saved_loader_;
  // Built together with the fixture object, so before SetUp changes TMPDIR.
  testing::SystemTempWatch system_tmp_{{testing::kFacebookDebugSnapshotPrefix}};
  // Optional because the override has to start in SetUp and end at a chosen point in TearDown, not
  // with the object's own lifetime.
  std::optional<testing::ScopedEnv> tmpdir_;
};

testing::FixtureSite* FacebookE2ETest::site_ = nullptr;
testing::FacebookSite* FacebookE2ETest::facebook_ = nullptr;
testing::TestChromium* FacebookE2ETest::chrome_ = nullptr;
std::string FacebookE2ETest::dir_;

TEST_F(FacebookE2ETest, PublishesAPostWithAnImageThenFindsItsAddress) {
  const std::string image = dir_ + "/shop.png";
  // The first eight bytes are a PNG signature, which includes a carriage return, newlines and a
  // byte above 0x7F. An upload path that treated the file as text would change them and fail the
  // comparison below.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "fixture image bytes";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command reads it.
  std::ofstream(image, std::ios::binary) << bytes;
  const std::string text = "Autumn sale starts Friday\nAll prices down #News";

  CommandRun post = Vantelo({"browser", "facebook", "post", "--text", text, "--images", image});
  ASSERT_EQ(post.exit_code, 0) << post.out << post.err;
  EXPECT_EQ(post.out, "{\n  \"success\": true,\n  \"uncertain\": false\n}\n");
  // The recorder may hear of the post slightly after the command has returned, hence the wait
  // instead of a direct check.
  ASSERT_TRUE(testing::WaitUntil([] { return !facebook_->Posts().empty(); }));
  const auto posts = facebook_->Posts();
  ASSERT_EQ(posts.size(), 1u);
  // The text arrived once, whole, with the space that closes the trailing hashtag.
  EXPECT_EQ(posts[0].text, text + " ");
  ASSERT_EQ(posts[0].images.size(), 1u);
  EXPECT_EQ(posts[0].images[0].name, "shop.png");
  EXPECT_EQ(posts[0].images[0].bytes, bytes);
  // Findings come back as text, so an empty string passes and anything else shows up in the
  // failure message.
  EXPECT_EQ(testing::ToolRunFindings(post.tool_runs, testing::kBrowserCommandPrefix, 16), "");

  // Searches for the post published above by its text, so this half cannot run without the first;
  // the expected address ends in the id that the recorder gave.
  CommandRun find = Vantelo({"browser", "facebook", "find-post-url", "--text", text});
  ASSERT_EQ(find.exit_code, 0) << find.out << find.err;
  // The defaults are the opposite of the wanted values, here and for uncertain, so a missing
  // member fails the check and does not pass by accident.
  EXPECT_EQ(find.json.value("success", false), true) << find.out;
  EXPECT_EQ(find.json.value("uncertain", true), false) << find.out << find.err;
  EXPECT_EQ(find.json.value("post_url", ""), "https://www.facebook.com/fixture.user/posts/" + posts[0].id);
  const std::string shot = find.json.value("screenshot", "");
  EXPECT_TRUE(fs::path(shot).is_absolute()) << shot;
  EXPECT_TRUE(fs::exists(shot)) << shot;
  EXPECT_EQ(testing::ToolRunFindings(find.tool_runs, testing::kBrowserCommandPrefix, 13), "");
  // Each attempt's page was kept in the temporary folder, the one this test gave.
  const std::string saved = "snapshot saved to " + TempDir() + "/facebook_debug_find_attempt_";
  EXPECT_NE(find.err.find(saved), std::string::npos) << find.err;
}

TEST_F(FacebookE2ETest, ListsCommentsAndAnswersTheOneTheCallerPicked) {
  CommandRun list = Vantelo({"browser", "facebook", "comments", "list", "--url", kSeedPost});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  ASSERT_EQ(list.json.value("total", 0), 3) << list.out;
  EXPECT_EQ(list.json["comments"][0].value("author", ""), "Alice");
  EXPECT_EQ(list.json["comments"][1].value("author", ""), "王芳");
  EXPECT_EQ(list.json["comments"][2].value("text", ""), "Is there a digital version?");
  // The command's own page needs one goto and one snapshot after the session start and login check.
  EXPECT_EQ(testing::ToolRunActions(list.tool_runs), std::string(testing::kBrowserCommandPrefix) + " goto snapshot close");

  // The newline is part of one argument. Had it been typed as a key that submits, the reply would
  // arrive cut short or as two entries; the checks ask for one entry with both lines.
  CommandRun reply =
      Vantelo({"browser", "facebook", "comments", "reply", "3", "Yes, as a PDF.\nLink below.", "--url", kSeedPost});
  ASSERT_EQ(reply.exit_code, 0) << reply.out << reply.err;
  EXPECT_EQ(reply.out, "{\n  \"success\": true\n}\n");
  ASSERT_TRUE(testing::WaitUntil([] { return !facebook_->Replies().empty(); }));
  const auto replies = facebook_->Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].comment, "c1003");
  EXPECT_EQ(replies[0].text, "Yes, as a PDF.\nLink below.");
  EXPECT_EQ(testing::ToolRunFindings(reply.tool_runs, testing::kBrowserCommandPrefix, 17), "");
}

TEST_F(FacebookE2ETest, ListsUnreadConversationsAndAnswersOne) {
  CommandRun unread = Vantelo({"browser", "facebook", "messages", "unread"});
  ASSERT_EQ(unread.exit_code, 0) << unread.err;
  ASSERT_EQ(unread.json.value("total", 0), 2) << unread.out;
  EXPECT_EQ(unread.json["conversations"][0].value("preview", ""), "Grace Hopper · Unread message · 2h");
  EXPECT_EQ(unread.json["conversations"][1].value("preview", ""), "Grace Lin · Unread message · 3d");
  EXPECT_EQ(testing::ToolRunActions(unread.tool_runs),
            std::string(testing::kBrowserCommandPrefix) + " goto snapshot close");

  // The name is given in lower case and matches neither unread preview above, so a reply does not
  // depend on the conversation being listed as unread. It has to land in thread 1000002.
  CommandRun reply = Vantelo({"browser", "facebook", "messages", "reply", "linus", "Friday works.\n10:00 at the shop?"});
  ASSERT_EQ(reply.exit_code, 0) << reply.out << reply.err;
  EXPECT_EQ(reply.out, "{\n  \"success\": true\n}\n");
  ASSERT_TRUE(testing::WaitUntil([] { return !facebook_->Messages().empty(); }));
  const auto messages = facebook_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].thread, "1000002");
  EXPECT_EQ(messages[0].text, "Friday works.\n10:00 at the shop?");
  EXPECT_EQ(testing::ToolRunFindings(reply.tool_runs, testing::kBrowserCommandPrefix, 16), "");
}

}  // namespace
}  // namespace vantelo::cmd
