// The core against the real Playwright tool and chromium, on the fixture site.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/core/core.h"
#include "browser/core/typing.h"

#include <thread>
#include "cmd/browser/platform_session.h"
#include "support/blackbox.h"
#include "support/chromium.h"
#include "support/fixture_site.h"
#include "support/wait_until.h"

namespace vantelo::browser::core {
namespace {

// Runs the core's navigation, typing, upload and login checks in a real chromium that is served by
// a local fixture site. The suite starts the site, then the browser with the site's flags, and
// attaches one session that the tests share. Each test gets its own core, tied to that session by
// its prefix argument, so what a core remembers ends with the test while the page and the site's
// state carry over. Results are read back from page snapshots and from the requests the site
// recorded.
const base::Context kCtx = base::Context::Background();

// One browser for the whole suite: each chromium start and attach costs seconds.
class CoreE2ETest : public ::testing::Test {
 protected:
  // When the tools are absent the static pointers stay null, which is the sign SetUp reads to skip
  // each test.
  static void SetUpTestSuite() {
    if (!testing::BrowserToolsAvailable()) return;
    site_ = new testing::FixtureSite();
    chrome_ = new testing::TestChromium(site_->ChromeFlags());
    session_ = chrome_->Attach();
  }
  static void TearDownTestSuite() {
    // The browser goes before the site it was started against; after a skipped suite both pointers
    // are null and the deletes do nothing.
    delete chrome_;
    delete site_;
    chrome_ = nullptr;
    site_ = nullptr;
  }
  void SetUp() override {
    if (chrome_ == nullptr) GTEST_SKIP() << "chromium or playwright-cli not installed";
    core_.Runner = std::make_shared<Runner>(chrome_->ToolRunner());
    core_.PrefixArgs = {"-s=" + session_};
    // Navigation pauses are for real sites; the fixture answers at once.
    core_.Sleep = [](Millis d) { std::this_thread::sleep_for(std::min(d, Millis(100))); };
  }

  // Uses EXPECT because ASSERT needs a function returning void; after an error the caller still
  // gets the text, and its own search then fails.
  std::string Snap() {
    auto [text, err] = core_.Snapshot(kCtx);
    EXPECT_FALSE(err) << err->message();
    return text;
  }

  static testing::FixtureSite* site_;
  static testing::TestChromium* chrome_;
  static std::string session_;
  Core core_;
};

testing::FixtureSite* CoreE2ETest::site_ = nullptr;
testing::TestChromium* CoreE2ETest::chrome_ = nullptr;
std::string CoreE2ETest::session_;

TEST_F(CoreE2ETest, TypesIntoARealTextBoxAndSubmits) {
  ASSERT_FALSE(core_.Navigate(kCtx, "https://www.linkedin.com/fixture/textbox.html"));
  const std::string ref = core_.FindElement({"textbox \"Add a reply"}, Snap());
  ASSERT_FALSE(ref.empty());
  // The scripted path: the page shows every character, the one outside the BMP included.
  ASSERT_FALSE(core_.TypeText(kCtx, ref, "Hi 你好 😀", false));
  // The quotes on both sides are part of the search, so a lost or an extra character at either end
  // fails it.
  EXPECT_NE(Snap().find("\"Typed: Hi 你好 😀\""), std::string::npos);
  // A text starting with "-" through the tool's own "type", with Enter: the form posts exactly
  // that text.
  ASSERT_FALSE(core_.RunCommand(kCtx, "fill", {ref, ""}, true).second);
  // One millisecond is too little for typing in the page, which forces the route through "type".
  ASSERT_FALSE(TypeLikeHuman(kCtx, &core_, ref, "-x & y", true, {WithMaxRunCodeMs(1)}));
  // The form's post reaches the site after the tool has pressed Enter.
  ASSERT_TRUE(testing::WaitUntil([] { return !site_->RequestsTo("POST", "/fixture/echo").empty(); }));
  // Form encoding turns each space into "+" and "&" into "%26", so "-x & y" arrives as "-x+%26+y".
  EXPECT_EQ(site_->RequestsTo("POST", "/fixture/echo").back().body, "reply=-x+%26+y");
}

TEST_F(CoreE2ETest, UploadsThroughARealFileInput) {
  const std::string dir = testing::MakeTempDir("vantelo-e2e-upload-");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // upload. It holds 27 + 12 = 39 bytes, the size the page reports below.
  std::ofstream(dir + "/notes.txt") << "staged through the chooser\nsecond line\n";
  core_.UploadWorkingDir = dir + "/work";
  ASSERT_FALSE(core_.Navigate(kCtx, "https://www.linkedin.com/fixture/upload.html"));
  const std::string button = core_.FindElement({"button \"Add media\""}, Snap());
  ASSERT_FALSE(button.empty());
  ASSERT_TRUE(core_.UploadFile(kCtx, dir + "/notes.txt", button)) << core_.LastUploadError();
  EXPECT_NE(Snap().find("Selected notes.txt (39 bytes): staged through the chooser"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir + "/work/.playwright-cli/uploads/notes.txt"));
  std::filesystem::remove_all(dir);
}

TEST_F(CoreE2ETest, LoginCheckOnTheFixturePages) {
  site_->SetLoginState("linkedin", testing::FixtureSite::LoginState::kLoggedIn);
  EXPECT_FALSE(cmd::ensurePlatformLoginState(kCtx, &core_, "linkedin"));
  EXPECT_FALSE(cmd::ensurePlatformLoginState(kCtx, &core_, "facebook"));

  site_->SetLoginState("linkedin", testing::FixtureSite::LoginState::kRedirectToLogin);
  auto err = cmd::ensurePlatformLoginState(kCtx, &core_, "linkedin");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "检测到 LinkedIn 当前 profile 未登录，请先执行 \"vantelo browser linkedin login\" "
            "打开登录页面完成登录后重试。 当前页面: https://www.linkedin.com/login?next=%2Ffeed%2F");

  // Unlike the redirect above, the address stays at /messages here, so the address alone does not
  // tell a missing login.
  site_->SetLoginState("facebook", testing::FixtureSite::LoginState::kLoginWall);
  err = cmd::ensurePlatformLoginState(kCtx, &core_, "facebook");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "检测到 Facebook 当前 profile 未登录，请先执行 \"vantelo browser facebook login\" "
            "打开登录页面完成登录后重试。 当前页面: https://www.facebook.com/messages");
  // The site outlives this test, so both platforms are put back to logged in.
  site_->SetLoginState("linkedin", testing::FixtureSite::LoginState::kLoggedIn);
  site_->SetLoginState("facebook", testing::FixtureSite::LoginState::kLoggedIn);
}

}  // namespace
}  // namespace vantelo::browser::core
