// Records the snapshot files the comment-reader tests read (tests/browser/platform/linkedin/
// snapshots/), from the real tool and chromium over the fixture pages. Runs only when
// VANTELO_RECORD_COMMENT_SNAPSHOTS names the folder to write to:
//
//   VANTELO_RECORD_COMMENT_SNAPSHOTS=$PWD/tests/browser/platform/linkedin/snapshots \
//     build/vantelo_browser_tests --gtest_filter='CommentSnapshotRecorder*'

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "browser/core/core.h"
#include "browser/core/snapshot.h"
#include "browser/core/text.h"
#include "support/chromium.h"
#include "support/snapshot_recording.h"
#include "support/fixture_site.h"
#include "support/linkedin_comment_pages.h"

namespace vantelo::testing {
namespace {

using browser::core::Core;

const base::Context kCtx = base::Context::Background();

TEST(CommentSnapshotRecorder, RecordsThePagesTheReadersAreTestedOn) {
  const char* dir = std::getenv("VANTELO_RECORD_COMMENT_SNAPSHOTS");
  if (dir == nullptr || !BrowserToolsAvailable()) GTEST_SKIP() << "recording not asked for";
  FixtureSite site;
  LinkedInCommentPages pages(site);
  TestChromium chrome(site.ChromeFlags());
  SnapshotRecording recording(chrome, dir);
  Core& core = recording.core;

  auto save = [&](const std::string& name) { return recording.Save(name); };
  auto open = [&](const std::string& path) { ASSERT_FALSE(core.Navigate(kCtx, "https://www.linkedin.com" + path)); };
  auto ref_of = [&](const std::string& text, const std::string& label) {
    return core.FindElement({label}, text);
  };

  open("/feed/");
  save("feed.txt");
  open("/notifications/?filter=my_posts_comments");
  save("notifications.txt");

  const std::string newer = CommentPostPath(kNewerLayoutActivity);
  const std::string ana = CommentURN(kNewerLayoutActivity, "7100000000000000101");
  open(newer);
  save("post_newer_no_box.txt");
  open(newer + "?commentUrn=" + ana);
  const std::string before = save("post_newer_box_open.txt");
  const std::string box = ref_of(before, "textbox \"Add a reply");
  ASSERT_FALSE(box.empty());
  ASSERT_FALSE(core.TypeText(kCtx, box, "Thanks Ana!\nWe will share the slides.", true));
  const std::string typed = save("post_newer_reply_typed.txt");
  std::string submit;
  for (const auto& line : browser::core::SplitLines(typed)) {
    if (line.find("button \"Reply\" [ref=") != std::string::npos) submit = browser::core::FirstRef(line);
  }
  ASSERT_FALSE(submit.empty());
  ASSERT_TRUE(core.ClickWithRetry(kCtx, submit, 1));
  // The page shows the reply once the site has answered its post.
  recording.SaveShowing("post_newer_reply_sent.txt", "article \"Reply by Fixture Member\"");
  open(newer + "?commentUrn=" + ana);
  save("post_newer_already_replied.txt");

  const std::string older = CommentPostPath(kOlderLayoutActivity);
  open(older + "?commentUrn=" + CommentURN(kOlderLayoutActivity, "7100000000000000201"));
  save("post_older_box_open.txt");
  open(older + "?commentUrn=" + CommentURN(kOlderLayoutActivity, "7100000000000000202"));
  save("post_older_other_box_open.txt");

  // Carla's comment carries a reply by Ana that tags the post's author; Carla's box holds a draft
  // left by an earlier run.
  const std::string carla = CommentURN(kNewerLayoutActivity, "7100000000000000102");
  pages.SetDraft(carla, "Sorry, one more thing");
  open(newer + "?commentUrn=" + carla);
  save("post_newer_tagged_reply_draft.txt");
  EXPECT_EQ(pages.Replies().size(), 1u);
}

}  // namespace
}  // namespace vantelo::testing
