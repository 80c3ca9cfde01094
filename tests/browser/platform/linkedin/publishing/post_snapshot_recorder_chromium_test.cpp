// Records the tool output the publishing tests read (tests/browser/platform/linkedin/snapshots/
// publish_*.txt and click_timeout_*.txt), from the real tool and chromium over the fixture feed.
// Runs only when VANTELO_RECORD_POST_SNAPSHOTS names the folder to write to:
//
//   VANTELO_RECORD_POST_SNAPSHOTS=$PWD/tests/browser/platform/linkedin/snapshots \
//     build/vantelo_browser_tests --gtest_filter='PostSnapshotRecorder*'

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "browser/core/core.h"
#include "browser/core/snapshot.h"
#include "browser/core/text.h"
#include "support/chromium.h"
#include "support/snapshot_recording.h"
#include "support/fixture_site.h"
#include "support/linkedin_post_site.h"
#include "support/wait_until.h"

namespace vantelo::testing {
namespace {

using browser::core::Core;

const base::Context kCtx = base::Context::Background();

TEST(PostSnapshotRecorder, RecordsThePublishingPages) {
  const char* dir = std::getenv("VANTELO_RECORD_POST_SNAPSHOTS");
  if (dir == nullptr || !BrowserToolsAvailable()) GTEST_SKIP() << "recording not asked for";
  FixtureSite site;
  LinkedInPostRecorder recorder(site, LinkedInPostRecorder::View::kLink);
  TestChromium chrome(site.ChromeFlags());
  SnapshotRecording recording(chrome, dir);
  Core& core = recording.core;

  auto write = [&](const std::string& name, const std::string& text) { recording.Write(name, text); };
  auto save = [&](const std::string& name) { return recording.Save(name); };
  auto run = [&](const std::string& name, const std::vector<std::string>& args) {
    return core.RunCommand(kCtx, name, args, false).first;
  };
  auto click = [&](const std::string& snapshot, const std::string& label) {
    const std::string ref = core.FindElement({label}, snapshot);
    ASSERT_FALSE(ref.empty()) << label;
    ASSERT_TRUE(core.ClickWithRetry(kCtx, ref, 1)) << label;
  };
  // The messaging pop-up goes, the composer opens, the notice shows: each is waited for.
  auto close_chat = [&] {
    click(core.Snapshot(kCtx).first, "Close your conversation");
    recording.SnapshotWithout("Close your conversation");
  };
  auto editor_text = [&] { return run("eval", {"() => document.getElementById('editor').innerText"}); };
  // Opens the composer from a fresh feed (its messaging pop-up closed), types the text and posts
  // it; done once the page's notice shows.
  auto compose = [&](const std::string& text, const std::string& dialog_name) {
    ASSERT_FALSE(core.Navigate(kCtx, "https://www.linkedin.com/feed/"));
    close_chat();
    click(core.Snapshot(kCtx).first, "button \"Start a post\"");
    recording.SnapshotShowing("dialog \"Create a post\"");
    const std::string dialog = dialog_name.empty() ? core.Snapshot(kCtx).first : save(dialog_name);
    const std::string editor = core.FindElement({"textbox \"Text editor for creating content\""}, dialog);
    ASSERT_FALSE(editor.empty());
    if (!dialog_name.empty()) write("publish_editor_text_draft.txt", editor_text());
    write("publish_fill_clear.txt", run("fill", {"--", editor, ""}));
    if (!dialog_name.empty()) write("publish_editor_text_cleared.txt", editor_text());
    ASSERT_FALSE(core.TypeText(kCtx, editor, text, false));
    click(core.Snapshot(kCtx).first, "button \"Post\"");
    recording.SnapshotShowing("Post successful.");
  };

  ASSERT_FALSE(core.Navigate(kCtx, "https://www.linkedin.com/feed/"));
  close_chat();
  save("publish_feed.txt");

  // A draft the composer puts back; the notice links the new post, below the older post's link.
  recorder.SetDraft("Unsent text from last time");
  compose("Hello 你好", "publish_dialog_draft.txt");
  save("publish_toast_link.txt");
  // Another tab showing the older post, the feed current.
  run("tab-new", {"--", LinkedInPostRecorder::OlderPostURL() + "/"});
  EXPECT_TRUE(WaitUntil([&] { return run("tab-list", {}).find("[Post | LinkedIn](") != std::string::npos; },
                        kHangLimit, std::chrono::milliseconds(200)))
      << "the older post's tab never loaded";
  run("tab-select", {"0"});
  write("publish_tab_list_two_tabs.txt", run("tab-list", {}));
  run("tab-close", {"1"});

  recorder.SetView(LinkedInPostRecorder::View::kButton);
  compose("Hello 你好", "");
  const std::string toast = save("publish_toast_button.txt");
  std::string view;
  for (const auto& line : browser::core::SplitLines(toast)) {
    if (line.find("button \"View post\"") != std::string::npos) view = browser::core::FirstRef(line);
  }
  ASSERT_FALSE(view.empty());
  ASSERT_TRUE(core.ClickWithRetry(kCtx, view, 1));
  // The button moves this tab to the post's page.
  recording.SnapshotShowing("- Page Title: Post | LinkedIn");
  write("publish_tab_list_detail.txt", run("tab-list", {}));
  save("publish_detail.txt");

  recorder.SetView(LinkedInPostRecorder::View::kNone);
  compose("Hello 你好", "");
  save("publish_toast_none.txt");
  EXPECT_EQ(recorder.Posts().size(), 3u);
  for (const auto& post : recorder.Posts()) EXPECT_EQ(post.text, "Hello 你好");

  // A click that lands and then keeps the page busy past the tool's action time-out.
  ASSERT_FALSE(core.Navigate(kCtx, "https://www.linkedin.com/fixture/slow_click.html"));
  const std::string slow = core.Snapshot(kCtx).first;
  browser::core::Command press;
  press.Name = "click";
  press.Args = {core.FindElement({"button \"Post\""}, slow)};
  auto [result, err] = core.Run(kCtx, press);
  EXPECT_TRUE(err);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_FALSE(result.TimedOut);
  write("click_timeout_after_press.txt", result.Stdout + result.Stderr);
  // The count is read once the page is free again (the handler keeps it busy for seconds).
  std::string clicks;
  EXPECT_TRUE(WaitUntil(
      [&] {
        clicks = run("eval", {"() => document.getElementById('clicks').textContent"});
        return clicks.find("\"1\"") != std::string::npos;
      },
      kHangLimit, std::chrono::milliseconds(200)))
      << clicks;
  write("click_timeout_after_press_clicks.txt", clicks);
}

}  // namespace
}  // namespace vantelo::testing
