#pragma once
// The tool's tab list and the rules that tell the user's tabs from the ones the automation
// opened. Two list forms are read:
//   current:  "- 0: (current) [Title](https://example/)"
//   older:    "1. Title" followed by detail lines "id: ..." and the address

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantelo::browser::core {

/// One entry of the tab list.
struct TabMeta {
  std::string Title;
  /// Empty when the list gives none.
  std::string URL;
  /// Identifier of the older form; empty in the current form.
  std::string ID;
  /// What "tab-select" takes: the identifier when there is one, else the index in decimal.
  std::string Selector;
  /// What "tab-close" takes.
  int Index = 0;
  bool Current = false;
};

/// Parses a tab-list output (both forms, line by line; other lines are ignored).
std::vector<TabMeta> ParseTabsOutput(std::string_view output);

/// The key a tab is recognised by when its index moved: "id:<id>", else "url:<lower-case url>",
/// else "title:<lower-case title>".
std::string TabIdentityKey(const TabMeta& tab);

/// Whether a command output reports a pending page dialog (alert, confirm, prompt or
/// beforeunload) under its "Modal state" heading.
bool HasBlockingDialogModal(std::string_view output);
/// Whether a command output reports a pending file chooser.
bool HasFileChooserModal(std::string_view output);

/// A LinkedIn address of the tracking or bot-check hosts.
bool IsNoiseLinkedInURL(std::string_view url);
/// An http(s) address on LinkedIn's main web host that is not noise.
bool IsPrimaryLinkedInURL(std::string_view url);
/// An address containing LinkedIn's domain.
bool IsLinkedInURL(std::string_view url);
/// A tab the automation may close: about:blank, a LinkedIn (or LinkedIn helper) address, or a
/// title holding "linkedin".
bool IsAutomationOwnedTab(const TabMeta& tab);

/// The selector of the tab to reuse for navigation: the first primary LinkedIn tab; else the
/// first non-noise LinkedIn tab; else the first non-noise tab titled LinkedIn; else empty.
std::string SelectReusableLinkedInTabSelector(std::string_view tab_list_output);

/// At most `max` indexes of tabs to keep, best first: primary LinkedIn tabs, other non-noise
/// LinkedIn tabs, the current tab, then any tab.
std::vector<int> ChooseTabsToKeep(const std::vector<TabMeta>& tabs, int max);

/// The tabs that were open when a session started.
struct TabBaseline {
  bool Captured = false;
  std::set<int> Indexes;
  std::map<std::string, int> Counts;
};

/// Records a baseline from the tabs open now.
TabBaseline CaptureBaseline(const std::vector<TabMeta>& tabs);

/// The indexes of the current tabs that belong to the user: a tab at a baseline index is
/// protected; a tab at a new index is protected while its identity still has baseline tabs
/// unclaimed. Each baseline tab protects at most one current tab by identity.
std::set<int> ResolveProtectedBaselineIndexes(const TabBaseline& baseline, const std::vector<TabMeta>& tabs);

}  // namespace vantelo::browser::core
