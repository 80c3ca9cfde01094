/*
 * Drives a test browser through a core of its own and writes the page snapshots it reads to files.
 * The waiting methods all go through SnapshotWhen(), which polls with fresh snapshots and hands
 * back the last one read. Failures are reported with EXPECT, so a test runs on after them and the
 * files are still written.
 */
#include "support/snapshot_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include "support/wait_until.h"

namespace vantelo::testing {

using browser::core::Millis;

SnapshotRecording::SnapshotRecording(TestChromium& chrome, std::string dir) : dir_(std::move(dir)) {
  const std::string session = chrome.Attach();
  core.Runner = std::make_shared<browser::core::Runner>(chrome.ToolRunner());
  core.PrefixArgs = {"-s=" + session};
  // Shortens only long pauses: 2000 ms becomes 300 ms, while 100 ms stays as it is.
  core.Sleep = [](Millis d) { std::this_thread::sleep_for(std::min(d, Millis(300))); };
}

void SnapshotRecording::Write(const std::string& name, const std::string& text) const {
  std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
}

std::string SnapshotRecording::Save(const std::string& name) {
  auto [text, err] = core.Snapshot(base::Context::Background());
  EXPECT_FALSE(err) << name;
  Write(name, text);
  return text;
}

std::string SnapshotRecording::SnapshotWhen(const std::function<bool(const std::string&)>& done,
                                            const std::string& what) {
  // Kept outside the polling lambda so that the caller gets the very snapshot `done` accepted, not
  // a later read of a page that may have changed.
  std::string page;
  const bool reached = WaitUntil(
      [&] {
        page = core.Snapshot(base::Context::Background()).first;
        return done(page);
      },
      kHangLimit, Millis(200));
  EXPECT_TRUE(reached) << "the page never came to " << what << ":\n" << page;
  return page;
}

std::string SnapshotRecording::SnapshotShowing(const std::string& text) {
  return SnapshotWhen([&](const std::string& page) { return page.find(text) != std::string::npos; },
                      "show " + text);
}

std::string SnapshotRecording::SnapshotWithout(const std::string& text) {
  return SnapshotWhen([&](const std::string& page) { return page.find(text) == std::string::npos; },
                      "lose " + text);
}

std::string SnapshotRecording::SaveShowing(const std::string& name, const std::string& text) {
  const std::string page = SnapshotShowing(text);
  // Writes the snapshot that matched; calling Save() here would read the page again and could
  // record a different state.
  Write(name, page);
  return page;
}

}  // namespace vantelo::testing
