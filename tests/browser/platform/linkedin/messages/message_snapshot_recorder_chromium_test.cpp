// Records the snapshot files the message-reader tests read (tests/browser/platform/linkedin/
// snapshots/messaging_*.txt), from the real tool and chromium over the fixture messaging pages.
// Runs only when VANTELO_RECORD_MESSAGING_SNAPSHOTS names the folder to write to:
//
//   VANTELO_RECORD_MESSAGING_SNAPSHOTS=$PWD/tests/browser/platform/linkedin/snapshots \
//     build/vantelo_browser_tests --gtest_filter='MessageSnapshotRecorder*'

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "browser/core/core.h"
#include "browser/core/snapshot.h"
#include "support/chromium.h"
#include "support/snapshot_recording.h"
#include "support/fixture_site.h"
#include "support/linkedin_messaging_site.h"
#include "support/wait_until.h"

namespace vantelo::testing {
namespace {

using browser::core::Core;

const base::Context kCtx = base::Context::Background();

TEST(MessageSnapshotRecorder, RecordsThePagesTheReadersAreTestedOn) {
  const char* dir = std::getenv("VANTELO_RECORD_MESSAGING_SNAPSHOTS");
  if (dir == nullptr || !BrowserToolsAvailable()) GTEST_SKIP() << "recording not asked for";
  FixtureSite site;
  LinkedInMessagingRecorder recorder(site);
  TestChromium chrome(site.ChromeFlags());
  SnapshotRecording recording(chrome, dir);
  Core& core = recording.core;

  auto save = [&](const std::string& name) { return recording.Save(name + ".txt"); };
  auto look = [&]() -> std::string {
    auto [text, err] = core.Snapshot(kCtx);
    EXPECT_FALSE(err);
    return text;
  };
  auto open = [&](const std::string& path) { ASSERT_FALSE(core.Navigate(kCtx, "https://www.linkedin.com" + path)); };
  auto run = [&](const std::string& name, const std::vector<std::string>& args) {
    auto [out, err] = core.RunCommand(kCtx, name, args, true);
    ASSERT_FALSE(err) << name << ": " << err->message();
  };
  // Types the two lines of the reply the way the program does: Shift+Enter between them.
  auto type_reply = [&](const std::string& page) {
    const std::string box = core.FindElement({"textbox \"Write a message"}, page);
    ASSERT_FALSE(box.empty());
    run("fill", {"--", box, ""});
    ASSERT_FALSE(core.TypeText(kCtx, box, "Thanks Ada, next week works.", false));
    run("press", {"Shift+Enter"});
    run("type", {"--", "Slides are attached."});
  };
  // Presses Send. A send that goes out is done once the site has it and the thread shows it; the
  // page refusing it does nothing that comes later.
  auto send = [&](const std::string& typed, bool goes_out) {
    const std::string button = core.FindElement({"button \"Send\""}, typed);
    ASSERT_FALSE(button.empty());
    const size_t before = recorder.sent().size();
    ASSERT_TRUE(core.ClickWithRetry(kCtx, button, 1));
    if (!goes_out) return;
    EXPECT_TRUE(WaitUntil([&] { return recorder.sent().size() > before; })) << "the send never reached the site";
    recording.SnapshotShowing("sent the following message at now");
  };

  open("/messaging/?filter=focused");
  const std::string focused = save("messaging_inbox_focused");
  ASSERT_TRUE(core.ClickWithRetry(kCtx, core.FindElement({"button \"Unread\""}, focused), 1));
  recording.SaveShowing("messaging_inbox_unread.txt", "?filter=unread");

  open("/messaging/thread/2-grace/");
  save("messaging_thread_grace");
  open("/messaging/thread/2-alan/");
  save("messaging_thread_alan");

  // One load of Ada's thread, so the states share their references: a draft left in the box,
  // the box cleared, the reply typed, the reply sent.
  recorder.SetDraft("2-ada", "Sorry, one more thing");
  open("/messaging/thread/2-ada/");
  // The page asks the site for the draft once it has loaded.
  const std::string drafted = recording.SaveShowing("messaging_thread_ada_draft.txt", "Sorry, one more thing");
  run("fill", {"--", core.FindElement({"textbox \"Write a message"}, drafted), ""});
  const std::string cleared = save("messaging_thread_ada");
  type_reply(cleared);
  const std::string typed = save("messaging_thread_ada_typed");
  send(typed, true);
  save("messaging_thread_ada_sent");
  ASSERT_EQ(recorder.sent().size(), 1u);
  EXPECT_EQ(recorder.sent()[0].text, "Thanks Ada, next week works.\nSlides are attached.");

  open("/messaging/thread/2-ada/?broken=1");
  type_reply(look());
  send(look(), false);
  save("messaging_thread_ada_unsent");
  EXPECT_EQ(recorder.sent().size(), 1u);

  // The pages saying less: a feed with only the "Me" link to the own profile, and a thread whose
  // conversation list is not redrawn after the send (only the thread shows the new turn).
  recorder.SetOptions({false, false});
  open("/feed/");
  save("feed_no_own_name");
  open("/messaging/thread/2-ada/");
  type_reply(look());
  send(look(), true);
  save("messaging_thread_ada_sent_list_kept");
  EXPECT_EQ(recorder.sent().size(), 2u);
}

}  // namespace
}  // namespace vantelo::testing
