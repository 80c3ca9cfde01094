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
    if (!HasBlockingDialogModal(PendingModals(ctx))) break;
    // Whether a dismiss or accept worked is read from the page: the probe after it says whether
    // the dialog is still up, so the run's own error tells nothing more.
    (void)RunTool(ctx, "dialog-dismiss", {});
    if (!HasBlockingDialogModal(PendingModals(ctx))) return true;
    (void)RunTool(ctx, "dialog-accept", {});
    --attempts;
    handled = true;
  }
  return handled;
}

namespace {

bool IsCurrentTab(const std::string& tab_list, const std::string& selector) {
  for (const auto& tab : ParseTabsOutput(tab_list)) {
    if (tab.Selector == selector) return tab.Current;
  }
  return false;
}

}  // namespace

std::string Core::CurrentPageURL() {
  for (const auto& tab : ParseTabsOutput(memory_.report.tabs)) {
    if (tab.Current) return tab.URL;
  }
  return "";
}

bool Core::FocusReusableLinkedInTab(const base::Context& ctx) {
  std::string tabs = KnownTabs(ctx);
  std::string selector = SelectReusableLinkedInTabSelector(tabs);
  if (selector.empty()) return false;
  if (IsCurrentTab(tabs, selector)) return true;
  // Selecting goes by index: take the list as it is now unless it was just read.
  if (const std::string now = FreshTabs(ctx); now != tabs) {
    tabs = now;
    selector = SelectReusableLinkedInTabSelector(tabs);
    if (selector.empty()) return false;
    if (IsCurrentTab(tabs, selector)) return true;
  }
  // A select that failed leaves another tab current: the goto that follows then opens the page in
  // that tab, which is where it would have gone without a reusable one.
  (void)RunTool(ctx, "tab-select", {selector});
  return true;
}

base::Err Core::Navigate(const base::Context& ctx, const std::string& url) {
  // The dialog is looked for before the goto: with one up, the tool's goto stays on the old page
  // and still ends well (exit 0, the dialog under "Modal state"), so its failure cannot tell.
  ClearBlockingDialogs(ctx, kDialogAttempts);
  FocusReusableLinkedInTab(ctx);
  Command cmd;
  cmd.Name = "goto";
  // "--" ends the options, so an address can never be read as one.
  cmd.Args = {"--", url};
  if (auto [result, err] = Run(ctx, cmd); err) return err;
  // The pauses let the page settle; what the goto (and any dialog handling) printed is what
  // Navigate reads of the page after each of them.
  Settle(kAfterGotoPause);
  memory_.report_at = Clock();
  ClearBlockingDialogs(ctx, kDialogAttempts);
  Settle(kAfterNavigatePause);
  memory_.report_at = Clock();
  return nullptr;
}

base::Err Core::CaptureTabBaseline(const base::Context& ctx) {
  std::string tabs = memory_.report.tabs;
  if (tabs.empty()) {
    auto [out, err] = RunTool(ctx, "tab-list", {});
    if (err) return err;
    tabs = out;
  }
  baseline_ = CaptureBaseline(ParseTabsOutput(tabs));
  return nullptr;
}

// A close whose run failed leaves a tab open; the cleanup is best effort and never fails, so the
// runs' errors here are not read: what is still open shows in the next tab list.
void Core::CloseTab(const base::Context& ctx, const TabMeta& tab, const std::vector<TabMeta>& before) {
  (void)RunTool(ctx, "tab-close", {std::to_string(tab.Index)});
  if (!ClearBlockingDialogs(ctx, kDialogAttempts)) return;
  // The dialog may have let the tab close after all, and the tabs after it moved down by one:
  // closing the old index again could hit a tab of the user's. Close the intended tab only where
  // the fresh list still shows it.
  const std::string key = TabIdentityKey(tab);
  const auto now = ParseTabsOutput(FreshTabs(ctx));
  std::vector<const TabMeta*> same;
  for (const auto& t : now) {
    if (TabIdentityKey(t) != key) continue;
    if (t.Index == tab.Index) {
      (void)RunTool(ctx, "tab-close", {std::to_string(t.Index)});
      return;
    }
    same.push_back(&t);
  }
  const auto before_count = std::count_if(before.begin(), before.end(),
                                          [&](const TabMeta& t) { return TabIdentityKey(t) == key; });
  // Unambiguous only when this was the one tab of its identity and it is still the only one.
  if (before_count == 1 && same.size() == 1) (void)RunTool(ctx, "tab-close", {std::to_string(same[0]->Index)});
}

std::pair<int, base::Err> Core::CleanupTabs(const base::Context& ctx, int max_keep) {
  ClearBlockingDialogs(ctx, kDialogAttempts);
  // Closing goes by index: the list as it is now.
  const std::vector<TabMeta> tabs = ParseTabsOutput(FreshTabs(ctx));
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
