#include "support/snapshot_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

namespace vantelo::testing {

using browser::core::Millis;

SnapshotRecording::SnapshotRecording(TestChromium& chrome, std::string dir) : dir_(std::move(dir)) {
  const std::string session = chrome.Attach();
  core.Runner = std::make_shared<browser::core::Runner>(chrome.ToolRunner());
  core.PrefixArgs = {"-s=" + session};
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

}  // namespace vantelo::testing
