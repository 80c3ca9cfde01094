/*
 * Runs PostToLinkedIn against a scripted core instead of a browser: each page is a snapshot with a
 * tab list and a location, and clicks and uploads move the core from page to page. One script
 * follows a post with images from a feed with an open messaging pop-up; the other follows a text
 * post on a feed where an older post could be mistaken for the new one. Tests change one part of a
 * script, then compare outcome, address, log and the recorded calls. The core keeps the state of a
 * run, so each run needs a new one, and the fixture's log must be emptied before it judges another
 * run.
 */
#include "browser/platform/linkedin/publishing/post.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "support/blackbox.h"
#include "support/linkedin_post_site.h"
#include "support/linkedin_post_snapshots.h"
#include "support/recorded_steps.h"
#include "support/scripted_post_core.h"

namespace vantelo::browser::platform::linkedin {
namespace {

namespace snap = testing::linkedin_post_snapshots;
using std::chrono::milliseconds;
using testing::ScriptedPostCore;

const base::Context kCtx = base::Context::Background();
// The parentheses matter: they give sixty "=" signs, while braces would make a string of two
// characters out of the same arguments.
const std::string kRule(60, '=');
constexpr const char* kPostURL = "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001";

// Drops the whole first line that holds the given part, with its newline. In "a\nbc\nd" the part
// "bc" is found at 2, the line starts at 2 and ends at 4, so three characters go and "a\nd" is
// left.
std::string Without(std::string text, const std::string& line_part) {
  const size_t at = text.find(line_part);
  // A part that is not there leaves the text as it was, without an error, so a case built on a
  // misspelt part would run on the unchanged page.
  if (at == std::string::npos) return text;
  // On the first line rfind finds no newline and returns npos; adding 1 wraps that to 0, the start
  // of the text.
  const size_t start = text.rfind('\n', at) + 1;
  const size_t end = text.find('\n', at);
  return text.erase(start, end - start + 1);
}

// The fixture pages as the real tool showed them, and the clicks and uploads between them.
void FixturePages(ScriptedPostCore& core, const char* toast) {
  // This entry only carries the feed's tab list and location for the lambda below; its empty
  // snapshot is not used.
  const ScriptedPostCore::Page feed_tabs{"", snap::kTabListOnFeed, snap::kEvalOnFeed};
  auto page = [&](const char* snapshot) { return ScriptedPostCore::Page{snapshot, feed_tabs.tab_list, feed_tabs.location}; };
  // Every page up to the toast reports the feed's tabs and location. Only "detail" has its own, so
  // the tabs and the location can give the post's address only after the move to that page.
  core.pages = {{"feed_chat", page(snap::kFeedWithChat)},
                {"feed", page(snap::kFeed)},
                {"dialog", page(snap::kDialogTyped)},
                {"editor_one", page(snap::kEditorOne)},
                {"editor_two", page(snap::kEditorTwo)},
                {"dialog_images", page(snap::kDialogImages)},
                {"toast", page(toast)},
                {"detail", {snap::kDetail, snap::kTabListOnDetail, snap::kEvalOnDetail}}};
  // The run starts with a messaging pop-up open, so "e16" has to be clicked before the feed's post
  // button is within reach.
  core.state = "feed_chat";
  // Read as page, then clicked ref, then next page. A click without an entry still succeeds but
  // leaves the page as it is, which is how the cases below script a dialog that does not open or
  // an editor that is not left.
  core.click_to = {{"feed_chat", {{"e16", "feed"}}},
                   {"feed", {{"e10", "dialog"}}},
                   {"dialog", {{"e22", "toast"}}},
                   {"editor_one", {{"e28", "dialog_images"}}},
                   {"editor_two", {{"e28", "dialog_images"}}},
                   {"dialog_images", {{"e22", "toast"}}},
                   {"toast", {{"e37", "detail"}}}};
  // Uploads move the page too: the first leads from the dialog into the image editor, the second
  // stays in the editor but shows the next page of it.
  core.upload_to = {{"dialog", "editor_one"}, {"editor_one", "editor_two"}};
}

class PostToLinkedInTest : public ::testing::Test {
 protected:
  // The two files have to exist because missing images are skipped with a warning. Their content
  // is not an image, which is enough here since the scripted core stands in for the browser.
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-li-post-unit-");
    first_ = dir_ + "/first.png";
    second_ = dir_ + "/second.png";
    std::ofstream(first_) << "one";
    std::ofstream(second_) << "two";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the post with the log kept in log_ and the waits added up in slept_ instead of spent.
  // Both keep growing over several calls in one test, so a test that loops has to empty log_
  // itself.
  std::pair<PostResult, base::Err> Post(ScriptedPostCore& core, const PostInput& input) {
    PostOptions options;
    options.Out = &log_;
    // Adding the time up keeps the test fast and lets it check the pauses: the full run with two
    // images asks for 27.5 seconds.
    options.Sleep = [this](milliseconds d) { slept_ += d; };
    return PostToLinkedIn(kCtx, &core, input, options);
  }

  std::string dir_, first_, second_;
  std::ostringstream log_;
  milliseconds slept_{0};
};

TEST_F(PostToLinkedInTest, PublishesTextAndTwoImagesWithTheWholeLog) {
  ScriptedPostCore core;
  FixturePages(core, snap::kToastWithLink);
  auto [result, err] = Post(core, {"Hello 你好", {first_, second_}});
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(result.Outcome, PostOutcome::kPublished);
  EXPECT_EQ(result.URL, kPostURL);
  // The log is compared as a whole, so a changed word, blank line or step number in the workflow's
  // output has to be changed here as well.
  EXPECT_EQ(log_.str(), kRule + "\nLinkedIn Post Automation\n" + kRule +
                            "\n"
                            "\n1. Opening LinkedIn feed...\n"
                            "   Found open messaging dialog(s), closing...\n"
                            "   Closed 1 messaging dialog(s)\n"
                            "2. Opening post dialog...\n"
                            "   Found post button: e10\n"
                            "3. Waiting for post dialog...\n"
                            "   Found textbox: e20\n"
                            "4. Typing post content...\n"
                            "\n5. Uploading 2 image(s)...\n"
                            "   Uploading 1/2: first.png\n"
                            "   Uploading 2/2: second.png\n"
                            "   Uploaded 2/2 image(s)\n"
                            "   Exiting image editing mode...\n"
                            "   Clicking Next (1/3)...\n"
                            "   Returned to post dialog\n"
                            "\n6. Publishing post...\n"
                            "   Found Post button: e22\n"
                            "7. Waiting for post to publish...\n"
                            "8. Verifying post submission...\n"
                            "   Screenshot: .playwright-cli/page-2026-12-15T13-30-00-000Z.png\n"
                            "\n" + kRule + "\n"
                            "Post published successfully!\n"
                            "  (Success toast detected)\n"
                            "\n9. Capturing published post URL...\n"
                            "   Post URL: " + kPostURL + "\n"
                            "\n10. Cleaning up tabs...\n" + kRule + "\n");
  EXPECT_EQ(core.navigations, (std::vector<std::string>{"https://www.linkedin.com/feed/"}));
  ASSERT_EQ(core.typed.size(), 1u);
  EXPECT_EQ(core.typed[0], (std::pair<std::string, std::string>{"e20", "Hello 你好"}));
  // The first image through "Add media", the second through the editor's "Add".
  EXPECT_EQ(core.uploads, (std::vector<std::pair<std::string, std::string>>{{first_, "e21"}, {second_, "e27"}}));
  // In order: close the pop-up, open the dialog, leave the image editor, press Post. The buttons
  // that take an image, e21 and e27, are recorded under uploads and do not appear here.
  EXPECT_EQ(core.clicks, (std::vector<std::string>{"e16", "e10", "e28", "e22"}));
  // The tabs are cleaned up once, at the end of the run.
  EXPECT_EQ(core.cleanups, 1);
  // 3 feed + 0.5 + 1 pop-up + 2 dialog + 1 typing + 2x3 uploads + 4 Next + 5 publish + 5 clean-up.
  EXPECT_EQ(slept_, milliseconds(27500));
}

// The run tells each step as it starts, for a person watching the command.
TEST_F(PostToLinkedInTest, TellsItsStepsAsTheyStart) {
  // Hands the workflow a recorder for its steps, owned by the core itself, so the reference it
  // returns is good for as long as the core lives.
  class SteppedCore : public ScriptedPostCore {
   public:
    core::Progress& Steps() override { return recorded; }
    testing::RecordedSteps recorded;
  } stepped;
  FixturePages(stepped, snap::kToastWithLink);
  auto [result, err] = Post(stepped, {"Hello 你好", {first_, second_}});
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(result.Outcome, PostOutcome::kPublished);
  // The typing step counts characters and not bytes: "Hello 你好" is five letters, a blank and two
  // Chinese characters, so 8, although it takes 12 bytes in UTF-8. Closing the pop-up and clicking
  // Next show up in the log but are not steps of their own.
  EXPECT_EQ(stepped.recorded.steps,
            (std::vector<std::string>{"打开 LinkedIn 首页", "打开发帖对话框", "输入帖子（8 个字符）",
                                      "上传图片 1/2: first.png", "上传图片 2/2: second.png", "点击发布",
                                      "检查帖子是否已发布", "读取帖子地址", "关闭本次打开的标签页"}));
}

// Each case changes one thing in the script of a successful run with two images and names the
// outcome that must follow. Trouble with images alone does not stop the post, unless the image
// editor cannot be left; trouble at or after the Post click must not be reported as "not
// published".
TEST_F(PostToLinkedInTest, OutcomesAndTheirLogs) {
  struct Case {
    const char* name;
    // Gets the input as well as the core, because the case with missing images changes the input
    // and not the pages.
    std::function<void(ScriptedPostCore&, PostInput&)> setup;
    PostOutcome outcome;
    std::vector<std::string> lines;  // in this order in the log
    std::vector<std::string> absent;
    int cleanups;
  };
  // Kept outside the table because a case holds it by reference; it has to live until the loop has
  // run that case's setup.
  const std::string editor_without_add = Without(snap::kEditorOne, "button \"Add\"");
  const Case cases[] = {
      {"no Start a post button",
       [](ScriptedPostCore& c, PostInput&) { c.pages["feed"].snapshot = Without(snap::kFeed, "Start a post"); },
       PostOutcome::kNotPublished,
       {"ERROR: Could not find 'Start a post' button", "Hint: Make sure you are logged into LinkedIn",
        "DEBUG: Snapshot preview:"},
       {"3. Waiting"},
       1},
      {"Start a post not clickable", [](ScriptedPostCore& c, PostInput&) { c.failing_clicks = {"e10"}; },
       PostOutcome::kNotPublished,
       {"   Found post button: e10", "ERROR: Failed to click post button", "DEBUG: Snapshot preview:"},
       {"3. Waiting"},
       1},
      {"dialog never opens", [](ScriptedPostCore& c, PostInput&) { c.click_to["feed"].clear(); },
       PostOutcome::kNotPublished,
       {"3. Waiting for post dialog...", "   Post dialog not detected, retrying click once...",
        "ERROR: Post dialog did not open"},
       {"4. Typing"},
       1},
      {"both images missing",
       [this](ScriptedPostCore&, PostInput& in) { in.Images = {dir_ + "/no-a.png", dir_ + "/no-b.png"}; },
       PostOutcome::kPublished,
       {"\n5. Uploading 2 image(s)...", "   WARNING: 2 image(s) not found, skipping", "   Uploaded 0/0 image(s)",
        "\n6. Publishing post...", "   Post URL: " + std::string(kPostURL)},
       {"Exiting image editing mode"},
       1},
      {"first upload fails",
       [](ScriptedPostCore& c, PostInput&) {
         // One failed upload ends the uploading, so "Uploading 2/2" must not appear, and the post
         // still goes out with its text. As no image went in, there is no image editor to leave.
         c.upload_ok = false;
         c.upload_error = "click succeeded but File chooser did not appear (button_ref=e21)";
       },
       PostOutcome::kPublished,
       {"   WARNING: Failed to upload " + first_,
        "   Detail: click succeeded but File chooser did not appear (button_ref=e21)", "   Uploaded 0/2 image(s)",
        "\n6. Publishing post..."},
       {"Exiting image editing mode", "Uploading 2/2"},
       1},
      {"no Add button for the second image",
       [&](ScriptedPostCore& c, PostInput&) { c.pages["editor_one"].snapshot = editor_without_add; },
       PostOutcome::kPublished,
       {"   Uploading 2/2: second.png", "   WARNING: Could not find 'Add' button in editing mode",
        "   Only uploaded 1/2 image(s)", "   Uploaded 1/2 image(s)", "   Clicking Next (1/3)...",
        "   Returned to post dialog"},
       {},
       1},
      {"image editor never left",
       [](ScriptedPostCore& c, PostInput&) { c.click_to["editor_two"].clear(); },
       PostOutcome::kNotPublished,
       {"   Clicking Next (1/3)...", "   Clicking Next (2/3)...", "   Clicking Next (3/3)...",
        "   Verifying image preview is present on the post dialog...",
        "   ERROR: Could not confirm image preview after returning to the post dialog",
        "   Screenshot: .playwright-cli/page-2026-12-15T13-30-00-000Z.png", "DEBUG: Snapshot preview:"},
       {"6. Publishing", "Hint: detected pending file chooser"},
       1},
      // The click reported a failure, but a click may land and still fail (the tool's action
      // time-out, or a retry after the first press closed the dialog): one look, then uncertain.
      {"Post click reports a failure", [](ScriptedPostCore& c, PostInput&) { c.failing_clicks = {"e22"}; },
       PostOutcome::kUncertain,
       {"   Found Post button: e22", "ERROR: Failed to click Post button",
        "   The click may still have gone through; checking the page once...",
        "   Screenshot: .playwright-cli/page-2026-12-15T13-30-00-000Z.png", "\n" + kRule,
        "WARNING: Post status uncertain - tabs will be cleaned after diagnostics",
        "  (The Post click reported a failure and no success confirmation was found)", "DEBUG: Snapshot preview:",
        kRule},
       {"7. Waiting", "8. Verifying", "Post published successfully!"},
       1},
      {"Post click reports a failure but went through",
       [](ScriptedPostCore& c, PostInput&) { c.landing_failures = {"e22"}; },
       PostOutcome::kPublished,
       {"ERROR: Failed to click Post button", "   The click may still have gone through; checking the page once...",
        "Post published successfully!", "  (Success toast detected)", "   Post URL: " + std::string(kPostURL)},
       {"7. Waiting", "WARNING"},
       1},
      {"no proof of publication", [](ScriptedPostCore& c, PostInput&) { c.click_to["dialog_images"].clear(); },
       PostOutcome::kUncertain,
       {"8. Verifying post submission...", "   Screenshot: .playwright-cli/page-2026-12-15T13-30-00-000Z.png",
        "\n" + kRule, "WARNING: Post status uncertain - tabs will be cleaned after diagnostics",
        "  (No success confirmation found after extended wait)", "DEBUG: Snapshot preview:", kRule},
       {"Post published successfully!", "9. Capturing"},
       1},
      {"published, no address anywhere",
       [](ScriptedPostCore& c, PostInput&) { c.pages["toast"].snapshot = snap::kToastNone; },
       PostOutcome::kPublishedWithoutURL,
       {"Post published successfully!", "  (Success toast detected)", "\n9. Capturing published post URL...",
        "ERROR: Post was published but failed to capture the post URL", "DEBUG: Snapshot preview:"},
       {"10. Cleaning up tabs", "Post URL:"},
       1},
      {"address through the notice's button",
       [](ScriptedPostCore& c, PostInput&) { c.pages["toast"].snapshot = snap::kToastWithButton; },
       PostOutcome::kPublished,
       {"\n9. Capturing published post URL...", "   Opened post detail via View Post to capture URL...",
        "   Post URL: " + std::string(kPostURL), "\n10. Cleaning up tabs..."},
       {},
       1},
      {"back on the feed without a notice",
       [](ScriptedPostCore& c, PostInput&) { c.click_to["dialog_images"]["e22"] = "feed"; },
       PostOutcome::kPublishedWithoutURL,
       {"Post published successfully!", "  (Post dialog closed, returned to feed)",
        "ERROR: Post was published but failed to capture the post URL"},
       {},
       1},
  };
  for (const auto& c : cases) {
    ScriptedPostCore core;
    FixturePages(core, snap::kToastWithLink);
    PostInput input{"Hello 你好", {first_, second_}};
    // Must come after FixturePages, which assigns the page and click tables anew and would wipe
    // out the case's change.
    c.setup(core, input);
    log_.str("");
    auto [result, err] = Post(core, input);
    // A post that failed on the page is told through the outcome and the log. The error is kept
    // for runs that could not go on, such as a failed navigation.
    EXPECT_FALSE(err) << c.name;
    EXPECT_EQ(result.Outcome, c.outcome) << c.name << "\n" << log_.str();
    // An address goes with kPublished and with no other outcome here: a post that is out but whose
    // address was not found has an outcome of its own.
    EXPECT_EQ(result.URL.empty(), c.outcome != PostOutcome::kPublished) << c.name;
    const std::string log = log_.str();
    // Where the next search begins. It moves past each line found, so the lines must appear in the
    // order given, and the rule listed twice in a case must be there twice.
    size_t at = 0;
    for (const auto& line : c.lines) {
      // The added newline makes the entry reach the end of its line: "Uploaded 1/2 image(s)" would
      // not match if more words followed. The start is not tied, unless the entry itself opens
      // with a newline.
      const size_t found = log.find(line + "\n", at);
      EXPECT_NE(found, std::string::npos) << c.name << ": missing " << line << "\n" << log;
      // Steps over the words but not over their newline, so an entry that opens with "\n" can
      // still use it. After a missing line the position stays, and the remaining lines are still
      // checked.
      if (found != std::string::npos) at = found + line.size();
    }
    // These are looked for in the whole log and at any place in a line, so a short part such as
    // "WARNING" rules out every warning of the run.
    for (const auto& part : c.absent) EXPECT_EQ(log.find(part), std::string::npos) << c.name << ": " << part;
    // The clean-up is due once in each case, also where the log has no "10. Cleaning up tabs"
    // line.
    EXPECT_EQ(core.cleanups, c.cleanups) << c.name;
  }
}

// Covers the ends at which no tabs are cleaned up: empty text, a null core, and errors from
// navigation or typing that are handed back to the caller.
TEST_F(PostToLinkedInTest, InputAndRunErrorsStopWithoutCleanUp) {
  {
    ScriptedPostCore core;
    // Blanks, a tab and a newline count as empty. This is reported as an outcome and a log line,
    // not as an error, and before the core gets any call.
    auto [result, err] = Post(core, {" \t\n", {}});
    EXPECT_FALSE(err);
    EXPECT_EQ(result.Outcome, PostOutcome::kNotPublished);
    EXPECT_EQ(log_.str(), "ERROR: Post text cannot be empty\n");
    EXPECT_TRUE(core.Calls().empty());
  }
  {
    // The text is not empty, so the null core is what has to be refused, and with an error instead
    // of a crash.
    auto [result, err] = PostToLinkedIn(kCtx, nullptr, {"x", {}}, {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), "缺少 LinkedIn workflow core");
  }
  struct Case {
    const char* name;
    std::function<void(ScriptedPostCore&)> setup;
    const char* error;
    const char* last_line;
  } cases[] = {
      {"navigation", [](ScriptedPostCore& c) { c.navigate_err = base::NewError("goto failed"); }, "goto failed",
       "1. Opening LinkedIn feed..."},
      {"typing", [](ScriptedPostCore& c) { c.type_err = base::NewError("typing failed"); }, "typing failed",
       "4. Typing post content..."},
  };
  for (const auto& c : cases) {
    ScriptedPostCore core;
    FixturePages(core, snap::kToastWithLink);
    c.setup(core);
    log_.str("");
    // An image is passed so that the check for no uploads means something: the run has to stop
    // before it gets to the image.
    auto [result, err] = Post(core, {"Hello", {first_}});
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err->message(), c.error);
    EXPECT_EQ(result.Outcome, PostOutcome::kNotPublished);
    const std::string log = log_.str();
    // Compares the end of the log, newline included: for "4. Typing post content..." that is the
    // last 26 characters. So nothing may be logged after the step that failed.
    EXPECT_EQ(log.substr(log.size() - std::string(c.last_line).size() - 1), std::string(c.last_line) + "\n") << log;
    EXPECT_EQ(core.cleanups, 0) << c.name;
    EXPECT_TRUE(core.uploads.empty()) << c.name;
  }
}

// The fixture feed as it is now: the member's older post links to itself ("View post") above
// where the notice shows up, and the composer puts back a draft of an earlier run.
void FeedWithOlderPost(ScriptedPostCore& core, const std::string& toast_file) {
  // The second tab in this list shows the older post, so taking any post's address from the tabs
  // would give the wrong one.
  const std::string tabs = snap::Recorded("publish_tab_list_two_tabs.txt");
  auto page = [&](const std::string& snapshot) { return ScriptedPostCore::Page{snapshot, tabs, snap::kEvalOnFeed}; };
  core.pages = {{"feed", page(snap::Recorded("publish_feed.txt"))},
                {"dialog", page(snap::Recorded("publish_dialog_draft.txt"))},
                {"toast", page(snap::Recorded(toast_file))},
                {"detail",
                 {snap::Recorded("publish_detail.txt"), snap::Recorded("publish_tab_list_detail.txt"), ""}}};
  core.state = "feed";
  // The refs are those printed in the recorded files. If a new recording numbers its elements
  // differently, these tables and the refs expected in the tests have to follow.
  core.click_to = {{"feed", {{"e10", "dialog"}}}, {"dialog", {{"f1e26", "toast"}}}, {"toast", {{"f2e28", "detail"}}}};
}

TEST_F(PostToLinkedInTest, EmptiesTheEditorBeforeTheFirstTypingTry) {
  ScriptedPostCore core;
  FeedWithOlderPost(core, "publish_toast_link.txt");
  auto [result, err] = Post(core, {"Hello 你好", {}});
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(result.Outcome, PostOutcome::kPublished);
  // The editor of the recorded dialog held "Unsent text from last time" (its snapshot does not
  // show an editor's text): it is filled with nothing, then the post's text is typed.
  EXPECT_EQ(core.commands.front(), "fill -- f1e24 ''");
  // The order of the calls is what counts here: typing before the clearing would mix the new text
  // with the old draft or lose it.
  const auto& calls = core.Calls();
  const auto fill = std::find(calls.begin(), calls.end(), "fill");
  ASSERT_NE(fill, calls.end());
  // The search stops at the fill and returns that position when it finds nothing, so equality
  // means that no typing came before the clearing.
  EXPECT_EQ(std::find(calls.begin(), fill, "type"), fill);
  // Needed before the next line reads the call after the fill, which would be past the end if the
  // fill were the last one.
  ASSERT_NE(fill + 1, calls.end());
  EXPECT_EQ(*(fill + 1), "type");
  EXPECT_EQ(core.typed, (std::vector<std::pair<std::string, std::string>>{{"f1e24", "Hello 你好"}}));

  // An editor that cannot be emptied is not typed into: the old text would go out too.
  ScriptedPostCore stuck;
  FeedWithOlderPost(stuck, "publish_toast_link.txt");
  // Makes just the clearing command fail; the pages and clicks stay as in the successful run
  // above.
  stuck.command_errs["fill"] = base::NewError("命令执行失败，退出码 1: ### Error");
  log_.str("");
  auto [stuck_result, stuck_err] = Post(stuck, {"Hello 你好", {}});
  ASSERT_TRUE(stuck_err);
  // The command's own message is kept behind a prefix that tells which step failed.
  EXPECT_EQ(stuck_err->message(), "clear post editor: 命令执行失败，退出码 1: ### Error");
  EXPECT_EQ(stuck_result.Outcome, PostOutcome::kNotPublished);
  EXPECT_TRUE(stuck.typed.empty());
  // The dialog's Post button must stay untouched, or the old draft would be published.
  EXPECT_EQ(std::count(stuck.clicks.begin(), stuck.clicks.end(), "f1e26"), 0);
  EXPECT_EQ(stuck.cleanups, 0);
}

TEST_F(PostToLinkedInTest, TheAddressIsTheNewPostsNeverAnotherOne) {
  struct Case {
    const char* toast;
    PostOutcome outcome;
    std::string url;
    std::vector<std::string> clicks;
  } cases[] = {
      // The notice's own link, not the older post's "View post" higher on the page.
      {"publish_toast_link.txt", PostOutcome::kPublished,
       "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001", {"e10", "f1e26"}},
      // The notice's button opens the new post; the older post's link is never clicked.
      {"publish_toast_button.txt", PostOutcome::kPublished,
       "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000002", {"e10", "f1e26", "f2e28"}},
      // No way to the new post: neither the older post's link nor the other tab showing it
      // stands in for it.
      {"publish_toast_none.txt", PostOutcome::kPublishedWithoutURL, "", {"e10", "f1e26"}},
  };
  for (const auto& c : cases) {
    ScriptedPostCore core;
    FeedWithOlderPost(core, c.toast);
    log_.str("");
    auto [result, err] = Post(core, {"Hello 你好", {}});
    ASSERT_FALSE(err) << c.toast;
    EXPECT_EQ(result.Outcome, c.outcome) << c.toast << "\n" << log_.str();
    EXPECT_EQ(result.URL, c.url) << c.toast;
    // The list is exact, so any extra click fails the case. With the link notice the address is
    // read without opening the post, so there is no third click.
    EXPECT_EQ(core.clicks, c.clicks) << c.toast;
    EXPECT_EQ(log_.str().find("Post URL: " + testing::LinkedInPostRecorder::OlderPostURL()), std::string::npos)
        << c.toast;
  }
}

// An exception leaves no return value, so what the caller can know is what the run wrote into
// Progress before it. The cases throw at later and later points, and the outcome must grow from
// not published through uncertain to published.
TEST_F(PostToLinkedInTest, ProgressSaysWhatIsKnownWhenTheRunThrows) {
  struct Case {
    const char* name;
    const char* toast;
    // The call that throws, and how many of its kind go before it.
    const char* call;
    int after;
    PostOutcome outcome;
    std::string url;
  } cases[] = {
      {"typing", "publish_toast_link.txt", "type", 0, PostOutcome::kNotPublished, ""},
      {"the Post click itself", "publish_toast_link.txt", "click", 1, PostOutcome::kUncertain, ""},
      {"the check after the click", "publish_toast_link.txt", "screenshot", 0, PostOutcome::kUncertain, ""},
      {"the address capture", "publish_toast_none.txt", "eval", 0, PostOutcome::kPublishedWithoutURL, ""},
      {"the closing clean-up", "publish_toast_link.txt", "cleanup", 0, PostOutcome::kPublished,
       "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001"},
  };
  for (const auto& c : cases) {
    ScriptedPostCore core;
    FeedWithOlderPost(core, c.toast);
    int seen = 0;
    // Called before the core carries out a call, so a throw here means that the named action
    // itself did not happen in the script.
    core.before_call = [&](const std::string& call) {
      // The counter moves only for calls of the right kind. With "click" and 1, the click that
      // opens the dialog sees 0 and passes, and the Post click sees 1 and throws.
      if (call == c.call && seen++ == c.after) throw std::runtime_error("tool vanished");
    };
    PostResult progress;
    PostOptions options;
    options.Sleep = [](milliseconds) {};
    // The caller's own object, which outlives the throw.
    options.Progress = &progress;
    EXPECT_THROW(PostToLinkedIn(kCtx, &core, {"Hello 你好", {}}, options), std::runtime_error) << c.name;
    // For the throw in the Post click this asks for kUncertain, so the run has to note the doubt
    // before it clicks; noted afterwards, the result would still say "not published" for a post
    // that may be out.
    EXPECT_EQ(progress.Outcome, c.outcome) << c.name;
    // In the clean-up case the address is already known, so it must have been written down before
    // the tabs are closed.
    EXPECT_EQ(progress.URL, c.url) << c.name;
  }
}

TEST(PostHelpersTest, ScreenshotPathTruncateAndMarkers) {
  struct Shot {
    const char* output;
    const char* want;
  } shots[] = {
      {snap::kScreenshot, ".playwright-cli/page-2026-12-15T13-51-43-149Z.png"},
      {"  shot.png \n", "shot.png"},
      {"Screenshot saved: C:\\shots\\a.png", "\\shots\\a.png"},
      {"", ""},
  };
  // Covers the tool's own recorded output, a bare file name with blanks and a newline around it,
  // and empty output, which gives an empty path.
  for (const auto& s : shots) EXPECT_EQ(extractScreenshotPath(s.output), s.want) << s.output;
  // The markers are in lower case while the page prints "Post successful", so the comparison has
  // to ignore case.
  EXPECT_TRUE(hasAnyMarker(snap::kToastWithLink, {"post successful"}));
  EXPECT_TRUE(hasAnyMarker(snap::kFeed, {"button \"start a post\""}));
  // One marker is enough for a yes, so a no means that none of the three is there. An open dialog
  // must not look like the feed or like a success notice, or an unsent post would pass as
  // published.
  EXPECT_FALSE(hasAnyMarker(snap::kDialogTyped, {"button \"start a post\"", "post successful", "view post"}));
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
