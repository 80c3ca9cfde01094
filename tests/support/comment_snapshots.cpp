/*
 * Supplies page snapshots to comment workflow tests, from recorded files or from a scripted queue.
 */
#include "support/comment_snapshots.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/error.h"

namespace vantelo::testing {

std::string CommentSnapshot(const std::string& name) {
  const std::string path = std::string(VANTELO_SOURCE_DIR) + "/tests/browser/platform/linkedin/snapshots/" + name;
  std::ifstream in(path, std::ios::binary);
  // EXPECT does not stop the test: a missing file is reported and an empty text returned.
  EXPECT_TRUE(in.good()) << "missing snapshot " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

browser::core::TextResult ScriptedCommentsCore::Next() {
  ++snapshot_calls;
  if (snapshots.empty()) return {"", nullptr};
  std::string text = snapshots.front();
  // The last text stays queued, so "a", "b" answers a, b, b and so on.
  if (snapshots.size() > 1) snapshots.pop_front();
  if (text == kFailedSnapshot) return {"", base::NewError("snapshot failed")};
  return {text, nullptr};
}

}  // namespace vantelo::testing
