// The tool's page snapshots and tab lists.
#include "browser/core/snapshot.h"
#include "browser/core/tabs.h"
#include "fuzz/fuzz_support.h"

using namespace vantelo;
namespace core = browser::core;

// The snapshot helpers take the raw text, while most tab helpers work on the list parsed from it.
// Results are dropped, so only a crash or a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  (void)core::FilterSnapshotOutput(text);
  (void)core::FirstRef(text);
  (void)core::FindEditorNextButtonRef(text);
  for (const auto& [name, patterns] : core::LinkedInPostElementPatterns()) (void)core::FindElement(patterns, text);
  auto tabs = core::ParseTabsOutput(text);
  for (const auto& t : tabs) (void)core::TabIdentityKey(t);
  (void)core::HasBlockingDialogModal(text);
  (void)core::HasFileChooserModal(text);
  (void)core::SelectReusableLinkedInTabSelector(text);
  (void)core::ChooseTabsToKeep(tabs, 3);
  // Baseline and current tabs are the same list, so the resolver sees nothing closed or moved.
  auto baseline = core::CaptureBaseline(tabs);
  (void)core::ResolveProtectedBaselineIndexes(baseline, tabs);
  return 0;
}
