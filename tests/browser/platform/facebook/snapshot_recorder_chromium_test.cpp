// Records the conversation and comment recordings the Facebook tests read (testdata/messages*.txt
// and testdata/post_no_own_reply.txt), from the real tool and chromium over the fixture pages.
// Runs only when VANTELO_RECORD_FACEBOOK_SNAPSHOTS names the folder to write to:
//
//   VANTELO_RECORD_FACEBOOK_SNAPSHOTS=$PWD/tests/browser/platform/facebook/testdata \
//     build/vantelo_browser_tests --gtest_filter='FacebookSnapshotRecorder*'

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "browser/core/core.h"
#include "browser/platform/facebook/vocabulary.h"
#include "support/chromium.h"
#include "support/snapshot_recording.h"
#include "support/facebook_site.h"
#include "support/fixture_site.h"
#include "support/wait_until.h"

namespace vantelo::testing {
namespace {

using browser::core::Core;
namespace fb = browser::platform::facebook;

const base::Context kCtx = base::Context::Background();

TEST(FacebookSnapshotRecorder, RecordsConversationsAndComments) {
  const char* dir = std::getenv("VANTELO_RECORD_FACEBOOK_SNAPSHOTS");
  if (dir == nullptr || !BrowserToolsAvailable()) GTEST_SKIP() << "recording not asked for";
  FixtureSite site;
  FacebookSite facebook(site);
  TestChromium chrome(site.ChromeFlags());
  SnapshotRecording recording(chrome, dir);
  Core& core = recording.core;

  auto save = [&](const std::string& name) { return recording.Save(name); };
  // Opens Linus's chat from a fresh messages page and sends `lines` the way the workflow does.
  auto send_to_linus = [&](const std::vector<std::string>& lines, const std::string& list_name,
                           const std::string& open_name, const std::string& sent_name) {
    ASSERT_FALSE(core.Navigate(kCtx, fb::MessagesPageURL()));
    const std::string list = list_name.empty() ? core.Snapshot(kCtx).first : save(list_name);
    ASSERT_TRUE(core.ClickWithRetry(kCtx, core.FindElement({"row \"Linus"}, list), 1));
    const std::string open = recording.SnapshotShowing("Shall we meet on Friday?");
    if (!open_name.empty()) recording.Write(open_name, open);
    const std::string box = fb::FindRef(fb::LabelsFor("message_textbox"), open);
    ASSERT_FALSE(box.empty());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) (void)core.RunCommand(kCtx, "press", {"Shift+Enter"}, false);
      ASSERT_FALSE(core.TypeText(kCtx, box, lines[i], false));
    }
    const size_t before = facebook.Messages().size();
    (void)core.RunCommand(kCtx, "press", {"Enter"}, false);
    // The chat list shows the message once the site has answered its post.
    EXPECT_TRUE(WaitUntil([&] { return facebook.Messages().size() > before; })) << "the send never reached the site";
    recording.SaveShowing(sent_name, "· Just now");
  };

  send_to_linus({"Friday works.", "10:00 at the shop?"}, "messages.txt", "messages_open.txt", "messages_sent.txt");
  // The same words as the chat's last turn of ours.
  send_to_linus({"see you then"}, "", "", "messages_sent_again.txt");
  ASSERT_EQ(facebook.Messages().size(), 2u);

  ASSERT_FALSE(core.Navigate(kCtx, "https://www.facebook.com/fixture.user/posts/pfbid0Seed3"));
  save("post_no_own_reply.txt");
}

}  // namespace
}  // namespace vantelo::testing
