// Records the snapshot files the message-reader tests read (tests/browser/platform/linkedin/
// snapshots/messaging_*.txt), from the real tool and chromium over the fixture messaging pages.
// Runs only when VANTELO_RECORD_MESSAGING_SNAPSHOTS names the folder to write to:
//
//   VANTELO_RECORD_MESSAGING_SNAPSHOTS=$PWD/tests/browser/platform/linkedin/snapshots \
//     build/vantelo_tests --gtest_filter='MessageSnapshotRecorder*'

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "browser/core/core.h"
#include "browser/core/snapshot.h"
#include "support/chromium.h"
#include "support/snapshot_recording.h"
#include "support/fixture_site.h"
#include "support/linkedin_messaging_site.h"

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
  auto send = [&](const std::string& typed) {
    const std::string button = core.FindElement({"button \"Send\""}, typed);
    ASSERT_FALSE(button.empty());
    ASSERT_TRUE(core.ClickWithRetry(kCtx, button, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  };

  open("/messaging/?filter=focused");
  const std::string focused = save("messaging_inbox_focused");
  ASSERT_TRUE(core.ClickWithRetry(kCtx, core.FindElement({"button \"Unread\""}, focused), 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  save("messaging_inbox_unread");

  open("/messaging/thread/2-grace/");
  save("messaging_thread_grace");
  open("/messaging/thread/2-alan/");
  save("messaging_thread_alan");

  // One load of Ada's thread, so the states share their references: a draft left in the box,
  // the box cleared, the reply typed, the reply sent.
  recorder.SetDraft("2-ada", "Sorry, one more thing");
  open("/messaging/thread/2-ada/");
  const std::string drafted = save("messaging_thread_ada_draft");
  run("fill", {"--", core.FindElement({"textbox \"Write a message"}, drafted), ""});
  const std::string cleared = save("messaging_thread_ada");
  type_reply(cleared);
  const std::string typed = save("messaging_thread_ada_typed");
  send(typed);
  save("messaging_thread_ada_sent");
  ASSERT_EQ(recorder.sent().size(), 1u);
  EXPECT_EQ(recorder.sent()[0].text, "Thanks Ada, next week works.\nSlides are attached.");

  open("/messaging/thread/2-ada/?broken=1");
  type_reply(look());
  send(look());
  save("messaging_thread_ada_unsent");
  EXPECT_EQ(recorder.sent().size(), 1u);

  // The pages saying less: a feed with only the "Me" link to the own profile, and a thread whose
  // conversation list is not redrawn after the send (only the thread shows the new turn).
  recorder.SetOptions({false, false});
  open("/feed/");
  save("feed_no_own_name");
  open("/messaging/thread/2-ada/");
  type_reply(look());
  send(look());
  save("messaging_thread_ada_sent_list_kept");
  EXPECT_EQ(recorder.sent().size(), 2u);
}

}  // namespace
}  // namespace vantelo::testing
