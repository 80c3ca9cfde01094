#pragma once

// What the tests that record snapshot files share: a core attached to a test chromium under a
// fresh session (its pauses cut to 300 ms), the folder the recordings go to, and waits for a page
// to show what a click or a fetch brings (at the page's own pace, never after a fixed pause).

#include <functional>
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
  /// Snapshots the current page until `done` holds for the snapshot and gives that snapshot; a
  /// page that never gets there fails the test (naming `what`) after the hang limit of
  /// wait_until.h.
  std::string SnapshotWhen(const std::function<bool(const std::string&)>& done, const std::string& what);
  /// SnapshotWhen the page holds `text`.
  std::string SnapshotShowing(const std::string& text);
  /// SnapshotWhen the page no longer holds `text`.
  std::string SnapshotWithout(const std::string& text);
  /// Save, once the page shows `text`.
  std::string SaveShowing(const std::string& name, const std::string& text);

  browser::core::Core core;

 private:
  std::string dir_;
};

}  // namespace vantelo::testing
