/*
 * Runs the Facebook posting workflow from start to finish without a browser. Each test queues
 * recorded snapshots on a scripted core, runs the workflow, then compares the core's trace, the
 * log and the returned error with what is expected. The core hands out one snapshot per look at
 * the page and repeats the last, so a queue must follow the order in which the workflow looks.
 * Sleeping is replaced by a running sum, so waits take no real time. The last test checks, without
 * a core, the helpers that read a snapshot.
 */
#include "browser/platform/facebook/post.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "browser/platform/facebook/find_post_url.h"
#include "browser/platform/facebook/recorded.h"
#include "browser/platform/facebook/scripted_core.h"
#include "support/blackbox.h"
#include "support/recorded_steps.h"
#include "support/scoped_env.h"

namespace vantelo::browser::platform::facebook {
namespace {

using std::chrono::milliseconds;
using testdata::Recorded;
using testdata::RefOnLine;
using testdata::ScriptedCore;

const base::Context kCtx = base::Context::Background();
const std::string kText = "Autumn sale starts Friday\nAll prices down #News";

class FacebookPostTest : public ::testing::Test {
 protected:
  // The image needs no real picture data: the scripted core records its path without opening it,
  // while the workflow does check that the file exists. The temporary stream closes at the end of
  // its statement, so the file is on disk before a test runs.
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-fb-post-");
    image_ = dir_ + "/shop.png";
    std::ofstream(image_) << "png";
    options_.Sleep = [this](milliseconds d) { slept_ += d; ++pauses_; };
    options_.Log = &log_;
    // A debug snapshot goes to the temporary folder: here, this test's own.
    tmpdir_.emplace("TMPDIR", dir_.c_str());
  }
  // The folder goes last, after the check that no debug snapshot landed in the system's temporary
  // folder instead of this test's own.
  void TearDown() override {
    tmpdir_.reset();
    EXPECT_EQ(system_tmp_.Added(), std::vector<std::string>{}) << "written to " << system_tmp_.dir();
    std::filesystem::remove_all(dir_);
  }

  // Queue the snapshots on core_ before calling this, since the workflow starts reading them at
  // once. A test that needs another core calls RunFacebookPost itself.
  std::pair<PostResult, base::Err> Post(const std::string& text, const std::vector<std::string>& images) {
    return RunFacebookPost(kCtx, &core_, {text, images}, options_);
  }

  ScriptedCore core_;
  PostOptions options_;
  std::ostringstream log_;
  // Adds up every pause asked for through options_, across all runs within one test.
  milliseconds slept_{0};
  int pauses_ = 0;
  std::string dir_, image_;
  testing::SystemTempWatch system_tmp_{{testing::kFacebookDebugSnapshotPrefix}};
  // Optional because the override can start only once SetUp knows dir_, and has to end inside
  // TearDown rather than with the fixture.
  std::optional<testing::ScopedEnv> tmpdir_;
};

TEST_F(FacebookPostTest, PublishesTextAndImageOnTheRecordedComposer) {
  const std::string home = Recorded("home.txt"), open = Recorded("home_composer_open.txt");
  const std::string typed = Recorded("home_composer_typed.txt"), attached = Recorded("home_composer_image.txt");
  // Seven looks at the page: home twice, the open composer twice, the typed text twice, then the
  // attached image, which repeats for any further look.
  for (const auto& s : {home, home, open, open, typed, typed, attached}) core_.Then(s);
  auto [result, err] = Post(kText, {image_});
  ASSERT_FALSE(err) << err->message();
  EXPECT_TRUE(result.Success);
  EXPECT_EQ(base::EncodeJson(ToJson(result), base::JsonForm::kCompact), R"({"success":true,"uncertain":false})");
  const std::string box = RefOnLine(open, "textbox \"What's on your mind");
  EXPECT_EQ(core_.Calls("navigate"), (std::vector<std::string>{"navigate https://www.facebook.com/"}));
  // Each ref must come from the page as it stood at that moment: the composer's button from the
  // home page, the Post button from the snapshot taken after the upload. "x3" is the number of
  // tries passed to ClickWithRetry.
  EXPECT_EQ(core_.Calls("click"),
            (std::vector<std::string>{"click " + RefOnLine(home, "What's on your mind") + " x3",
                                      "click " + RefOnLine(attached, "button \"Post\"") + " x3"}));
  // Typed once, by the tool's "type" into the focused box; no retry, so nothing was cleared.
  EXPECT_EQ(core_.Calls("run"), (std::vector<std::string>{"run type -- " + kText + " "}));
  EXPECT_EQ(core_.Calls("upload"),
            (std::vector<std::string>{"upload " + image_ + " via " + RefOnLine(typed, "button \"Photo/video\"")}));
  // Home page, composer, typing, the image and the final pause: no re-checks were needed.
  EXPECT_EQ(slept_, milliseconds(45000));
  // kText has 47 characters: 25, the newline and 21. It ends in a hashtag, so normalizing adds one
  // space, and the log counts the 48 that are typed.
  EXPECT_NE(log_.str().find("[FB-POST] 开始，文本长度: 48 字符\n"), std::string::npos) << log_.str();
}

// The run tells each step as it starts, for a person watching the command.
TEST_F(FacebookPostTest, TellsItsStepsAsTheyStart) {
  // Replaces just the progress channel; clicks, snapshots and uploads still answer as in
  // ScriptedCore.
  class SteppedCore : public ScriptedCore {
   public:
    core::Progress& Steps() override { return recorded; }
    testing::RecordedSteps recorded;
  } stepped;
  for (const char* s : {"home.txt", "home.txt", "home_composer_open.txt", "home_composer_open.txt",
                        "home_composer_typed.txt", "home_composer_typed.txt", "home_composer_image.txt"}) {
    stepped.Then(Recorded(s));
  }
  auto [result, err] = RunFacebookPost(kCtx, &stepped, {kText, {image_}}, options_);
  ASSERT_FALSE(err) << err->message();
  EXPECT_TRUE(result.Success);
  // The order matters as much as the wording. The upload step shows the file's name without its
  // folder.
  EXPECT_EQ(stepped.recorded.steps, (std::vector<std::string>{"打开 Facebook 主页", "打开发帖框", "输入帖子（48 个字符）",
                                                              "上传图片 1/1: shop.png", "点击发布"}));
}

TEST_F(FacebookPostTest, RefusalsBeforeThePageIsTouched) {
  struct Case {
    std::string text;
    std::vector<std::string> images;
    std::string error;
  };
  // "\\n" is a backslash and an n, which normalizing turns into a newline, so that text is blank
  // too. The row with IMAGE first shows that one good image does not let a missing second one
  // through, and DIR that an existing folder does not count as an image file.
  const std::vector<Case> cases = {
      {"   ", {}, "text 不能为空"},
      {"\\n", {}, "text 不能为空"},
      {"hello", {"/nonexistent/a.png"}, "image file not found: /nonexistent/a.png"},
      {"hello", {"IMAGE", "/nonexistent/b.png"}, "image file not found: /nonexistent/b.png"},
      {"hello", {"DIR"}, "image file not found: DIR"},
  };
  // Copied by value because IMAGE and DIR stand for paths known only at run time and are replaced
  // in the copy.
  for (auto c : cases) {
    for (auto& i : c.images) {
      if (i == "IMAGE") i = image_;
      if (i == "DIR") i = dir_;
    }
    if (c.error == "image file not found: DIR") c.error = "image file not found: " + dir_;
    ScriptedCore fresh;
    auto [result, err] = RunFacebookPost(kCtx, &fresh, {c.text, c.images}, options_);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err->message(), c.error);
    // The core records even a plain snapshot, so an empty trace proves that the refusal came
    // before any look at the page.
    EXPECT_TRUE(fresh.trace.empty()) << c.error;
  }
  EXPECT_EQ(RunFacebookPost(kCtx, nullptr, {"x", {}}, options_).second->message(), "缺少 facebook workflow core");
}

TEST_F(FacebookPostTest, ARetriedTypingClearsTheBoxFirst) {
  const std::string open = Recorded("home_composer_open.txt"), typed = Recorded("home_composer_typed.txt");
  // RunCommand hands this error back only to a caller that asks for a checked run.
  core_.command_errs["type"] = base::NewError("error: too many arguments");
  // After "type" the box still shows nothing; after the human typing the text is there.
  for (const auto& s : {Recorded("home.txt"), Recorded("home.txt"), open, open, open, typed}) core_.Then(s);
  auto [result, err] = Post(kText, {});
  ASSERT_FALSE(err) << err->message();
  const std::string box = RefOnLine(open, "textbox \"What's on your mind");
  std::vector<std::string> typing;
  for (const auto& t : core_.trace) {
    if (t.rfind("run ", 0) == 0 || t.rfind("type-text", 0) == 0) typing.push_back(t);
  }
  // The space after the box's ref in the fill line is an empty last argument: filling with nothing
  // is what clears the box. The typed text ends in a space of its own, added after the closing
  // hashtag.
  EXPECT_EQ(typing, (std::vector<std::string>{"run type -- " + kText + " ", "run fill -- " + box + " ",
                                              "type-text " + box + " " + kText + " "}));
  EXPECT_NE(log_.str().find("[FB-TYPE] 方法失败: error: too many arguments\n"), std::string::npos);
}

// The box could not be cleared after the first method: it may hold what that method typed, so no
// later method types the text again on top of it.
TEST_F(FacebookPostTest, ABoxThatCannotBeClearedIsNotTypedIntoAgain) {
  const std::string open = Recorded("home_composer_open.txt");
  core_.command_errs["type"] = base::NewError("error: too many arguments");
  core_.command_errs["fill"] = base::NewError("命令执行失败，退出码 1: Error: Ref e18 not found");
  for (const auto& s : {Recorded("home.txt"), Recorded("home.txt"), open, open, open}) core_.Then(s);
  auto [result, err] = Post(kText, {});
  ASSERT_TRUE(err);
  // The error that surfaces is the failed clearing, not the earlier failure of "type".
  EXPECT_EQ(err->message(), "failed to input post text into facebook composer: 命令执行失败，退出码 1: Error: Ref e18 not found");
  EXPECT_FALSE(result.Success);
  const std::string box = RefOnLine(open, "textbox \"What's on your mind");
  std::vector<std::string> typing;
  for (const auto& t : core_.trace) {
    if (t.rfind("run ", 0) == 0 || t.rfind("type-text", 0) == 0) typing.push_back(t);
  }
  EXPECT_EQ(typing, (std::vector<std::string>{"run type -- " + kText + " ", "run fill -- " + box + " "}));
  EXPECT_EQ(core_.Calls("click").size(), 1u) << "the composer was opened, nothing was posted";
}

TEST_F(FacebookPostTest, FailuresOnTheWay) {
  const std::string home = Recorded("home.txt"), open = Recorded("home_composer_open.txt");
  const std::string typed = Recorded("home_composer_typed.txt"), chat = Recorded("messages.txt");
  struct Case {
    std::string name;
    std::vector<std::string> snapshots;
    std::function<void(ScriptedCore&)> setup;
    std::vector<std::string> images;
    std::string error_prefix;
  };
  // Each queue ends at the stage where its run should fail, and its last snapshot then repeats. In
  // "post stays disabled" the typed page lets the text check pass, then the open composer, whose
  // Post button is disabled, comes back.
  const std::vector<Case> cases = {
      {"no composer", {chat}, nullptr, {}, "could not find post creation button"},
      {"composer refuses", {home}, [](ScriptedCore& c) { c.click_ok = false; }, {}, "failed to click post creation button"},
      {"no textbox", {home, home, home}, nullptr, {}, "could not find textbox in post dialog (debug snapshot saved to: "},
      {"text never arrives", {home, home, open}, nullptr, {}, "failed to input post text into facebook composer"},
      {"post stays disabled", {home, home, open, open, typed, open}, nullptr, {},
       "post submit button is disabled; text input or image upload may have failed"},
      {"upload refused twice", {home, home, open, open, typed},
       [](ScriptedCore& c) {
         // The refusal and its reason travel apart: UploadFile returns just false, and the text
         // comes from LastUploadError.
         c.upload_ok = false;
         c.upload_error = "click succeeded but File chooser did not appear (button_ref=e19)";
       },
       {"IMAGE"}, "failed to upload image shop.png: click succeeded but File chooser did not appear (button_ref=e19)"},
  };
  for (const auto& c : cases) {
    ScriptedCore fresh;
    for (const auto& s : c.snapshots) fresh.Then(s);
    // Calling an empty std::function throws, and most rows have no setup.
    if (c.setup) c.setup(fresh);
    std::vector<std::string> images;
    for (const auto& i : c.images) images.push_back(i == "IMAGE" ? image_ : i);
    auto [result, err] = RunFacebookPost(kCtx, &fresh, {kText, images}, options_);
    ASSERT_TRUE(err) << c.name;
    // Matches the start alone, because the debug snapshot's path at the end of one message changes
    // from run to run.
    EXPECT_EQ(err->message().rfind(c.error_prefix, 0), 0u) << c.name << ": " << err->message();
    EXPECT_FALSE(result.Success);
  }
  // The snapshot of the dialog without a textbox went to the temporary folder.
  size_t snapshots = 0;
  // The folder also holds shop.png, so files are counted by name; each comparison adds 0 or 1.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    snapshots += e.path().filename().string().rfind("facebook_debug_textbox_not_found_", 0) == 0;
  }
  EXPECT_EQ(snapshots, 1u);
}

// FindPostSubmitRef returns the button's ref and whether it is disabled. A page without the button
// gives an empty ref with false, so the flag means something only when the ref is not empty.
TEST(FacebookPostHelpersTest, PostButtonAndLoadMarkers) {
  EXPECT_EQ(FindPostSubmitRef(Recorded("home_composer_open.txt")).second, true);
  EXPECT_EQ(FindPostSubmitRef(Recorded("home_composer_typed.txt")).second, false);
  // An enabled button wins over a disabled one that stands earlier: a1 is passed over for a2.
  EXPECT_EQ(FindPostSubmitRef("- button \"发布\" [disabled] [ref=a1]\n- button \"發帖\" [ref=a2]\n"),
            (std::pair<std::string, bool>{"a2", false}));
  EXPECT_EQ(FindPostSubmitRef(Recorded("messages.txt")), (std::pair<std::string, bool>{"", false}));
  EXPECT_TRUE(ContainsAnyLoadMarker(Recorded("home.txt")));
  EXPECT_FALSE(ContainsAnyLoadMarker("- heading \"Home\" [ref=e1]"));
  EXPECT_TRUE(ContainsAnyLoadMarker("Facebook 首页"));
  EXPECT_TRUE(IsTextVisibleInSnapshot(Recorded("home_composer_typed.txt"), kText + " "));
  EXPECT_FALSE(IsTextVisibleInSnapshot(Recorded("home_composer_open.txt"), kText));
}

}  // namespace
}  // namespace vantelo::browser::platform::facebook
