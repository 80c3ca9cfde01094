// Navigation, dialog clearing and tab bookkeeping of the page-driving core.

#include <algorithm>

#include "browser/core/core.h"

namespace vantelo::browser::core {

namespace {

constexpr int kDialogAttempts = 2;
constexpr Millis kAfterGotoPause{3000};
constexpr Millis kAfterNavigatePause{1000};

}  // namespace

bool Core::ClearBlockingDialogs(const base::Context& ctx, int max_attempts) {
  int attempts = max_attempts > 0 ? max_attempts : 1;
  bool handled = false;
  while (attempts > 0) {
    if (!HasBlockingDialogModal(RunCommand(ctx, "tab-list", {}, false).first)) break;
    RunCommand(ctx, "dialog-dismiss", {}, false);
    if (!HasBlockingDialogModal(RunCommand(ctx, "tab-list", {}, false).first)) return true;
    RunCommand(ctx, "dialog-accept", {}, false);
    --attempts;
    handled = true;
  }
  return handled;
}

bool Core::FocusReusableLinkedInTab(const base::Context& ctx) {
  const std::string selector = SelectReusableLinkedInTabSelector(RunCommand(ctx, "tab-list", {}, false).first);
  if (selector.empty()) return false;
  RunCommand(ctx, "tab-select", {selector}, false);
  return true;
}

base::Err Core::Navigate(const base::Context& ctx, const std::string& url) {
  ClearBlockingDialogs(ctx, kDialogAttempts);
  FocusReusableLinkedInTab(ctx);
  Command cmd;
  cmd.Name = "goto";
  // "--" ends the options, so an address can never be read as one.
  cmd.Args = {"--", url};
  if (auto [result, err] = Run(ctx, cmd); err) return err;
  Pause(kAfterGotoPause);
  ClearBlockingDialogs(ctx, kDialogAttempts);
  Pause(kAfterNavigatePause);
  return nullptr;
}

base::Err Core::CaptureTabBaseline(const base::Context& ctx) {
  auto [out, err] = RunCommand(ctx, "tab-list", {}, true);
  if (err) return err;
  baseline_ = CaptureBaseline(ParseTabsOutput(out));
  return nullptr;
}

void Core::CloseTab(const base::Context& ctx, const TabMeta& tab, const std::vector<TabMeta>& before) {
  RunCommand(ctx, "tab-close", {std::to_string(tab.Index)}, false);
  if (!ClearBlockingDialogs(ctx, kDialogAttempts)) return;
  // The dialog may have let the tab close after all, and the tabs after it moved down by one:
  // closing the old index again could hit a tab of the user's. Close the intended tab only where
  // the fresh list still shows it.
  const std::string key = TabIdentityKey(tab);
  const auto now = ParseTabsOutput(RunCommand(ctx, "tab-list", {}, false).first);
  std::vector<const TabMeta*> same;
  for (const auto& t : now) {
    if (TabIdentityKey(t) != key) continue;
    if (t.Index == tab.Index) {
      RunCommand(ctx, "tab-close", {std::to_string(t.Index)}, false);
      return;
    }
    same.push_back(&t);
  }
  const auto before_count = std::count_if(before.begin(), before.end(),
                                          [&](const TabMeta& t) { return TabIdentityKey(t) == key; });
  // Unambiguous only when this was the one tab of its identity and it is still the only one.
  if (before_count == 1 && same.size() == 1) RunCommand(ctx, "tab-close", {std::to_string(same[0]->Index)}, false);
}

std::pair<int, base::Err> Core::CleanupTabs(const base::Context& ctx, int max_keep) {
  ClearBlockingDialogs(ctx, kDialogAttempts);
  const std::vector<TabMeta> tabs = ParseTabsOutput(RunCommand(ctx, "tab-list", {}, false).first);
  if (max_keep <= 0) max_keep = 1;
  if (static_cast<int>(tabs.size()) <= max_keep) return {0, nullptr};

  std::vector<const TabMeta*> to_close;
  if (baseline_.Captured) {
    const std::set<int> protect = ResolveProtectedBaselineIndexes(baseline_, tabs);
    for (const auto& tab : tabs) {
      if (tab.Index >= 0 && !protect.count(tab.Index) && IsAutomationOwnedTab(tab)) to_close.push_back(&tab);
    }
  } else {
    const std::vector<int> keep = ChooseTabsToKeep(tabs, max_keep);
    for (const auto& tab : tabs) {
      if (tab.Index >= 0 && std::find(keep.begin(), keep.end(), tab.Index) == keep.end()) to_close.push_back(&tab);
    }
  }
  std::stable_sort(to_close.begin(), to_close.end(),
                   [](const TabMeta* a, const TabMeta* b) { return a->Index > b->Index; });
  for (const TabMeta* tab : to_close) CloseTab(ctx, *tab, tabs);
  ClearBlockingDialogs(ctx, kDialogAttempts);
  return {static_cast<int>(to_close.size()), nullptr};
}

}  // namespace vantelo::browser::core
