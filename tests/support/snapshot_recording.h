#pragma once

// What the tests that record snapshot files share: a core attached to a test chromium under a
// fresh session (its pauses cut to 300 ms), and the folder the recordings go to.

#include <string>

#include "browser/core/core.h"
#include "support/chromium.h"

namespace vantelo::testing {

class SnapshotRecording {
 public:
  /// Attaches `chrome` (throws when that fails); the files go to `dir`.
  SnapshotRecording(TestChromium& chrome, std::string dir);

  /// Writes `text` to `dir/name`.
  void Write(const std::string& name, const std::string& text) const;
  /// Snapshots the current page, writes it to `dir/name` and gives it (a failed snapshot fails
  /// the test, naming the file).
  std::string Save(const std::string& name);

  browser::core::Core core;

 private:
  std::string dir_;
};

}  // namespace vantelo::testing
