#include "browser/core/tabs.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "base/unicode.h"
#include "browser/core/hosts.h"
#include "browser/core/text.h"

namespace vantelo::browser::core {

namespace {

const RE2& PlaywrightTabPattern() {
  static const RE2 re(R"(^-\s+(\d+):\s*(?:\(current\)\s*)?\[(.*?)\]\((.*?)\)\s*$)");
  return re;
}

const RE2& LegacyTabIndexPattern() {
  static const RE2 re(R"(^(\d+)\.\s+)");
  return re;
}

[[maybe_unused]] const bool kPatternsBuilt = (PlaywrightTabPattern(), LegacyTabIndexPattern(), true);

bool ParseIndex(const std::string& digits, int* out) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  *out = v;
  return true;
}


bool Contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

std::string NormalizedURL(std::string_view url) { return base::ToLowerUnicode(base::TrimAsciiSpaceCopy(url)); }

}  // namespace

std::vector<TabMeta> ParseTabsOutput(std::string_view output) {
  std::vector<TabMeta> tabs;
  // Index into `tabs` of the open older-form entry, -1 when none.
  int legacy = -1;
  bool legacy_has_url = false;
  for (const auto& raw : SplitLines(output)) {
    const std::string line = base::TrimAsciiSpaceCopy(raw);
    if (line.empty()) continue;
    std::string digits, title, url;
    if (RE2::FullMatch(line, PlaywrightTabPattern(), &digits, &title, &url)) {
      TabMeta tab;
      if (!ParseIndex(digits, &tab.Index)) continue;
      tab.Title = base::TrimAsciiSpaceCopy(title);
      tab.URL = base::TrimAsciiSpaceCopy(url);
      tab.Selector = std::to_string(tab.Index);
      tab.Current = Contains(line, "(current)");
      tabs.push_back(std::move(tab));
      continue;
    }
    re2::StringPiece rest(line);
    if (RE2::Consume(&rest, LegacyTabIndexPattern(), &digits)) {
      int number = 0;
      if (!ParseIndex(digits, &number)) continue;
      TabMeta tab;
      tab.Index = std::max(0, number - 1);
      tab.Title = base::TrimAsciiSpaceCopy(std::string_view(rest.data(), rest.size()));
      tab.Selector = std::to_string(tab.Index);
      tabs.push_back(std::move(tab));
      legacy = static_cast<int>(tabs.size()) - 1;
      legacy_has_url = false;
      continue;
    }
    if (legacy < 0) continue;
    TabMeta& tab = tabs[legacy];
    if (line.starts_with("id:")) {
      tab.ID = base::TrimAsciiSpaceCopy(std::string_view(line).substr(3));
      tab.Selector = tab.ID.empty() ? std::to_string(tab.Index) : tab.ID;
    } else if (!legacy_has_url &&
               (line.starts_with("http://") || line.starts_with("https://") || line.starts_with("about:"))) {
      tab.URL = line;
      legacy_has_url = true;
    }
  }
  return tabs;
}

std::string TabIdentityKey(const TabMeta& tab) {
  const std::string id = base::TrimAsciiSpaceCopy(tab.ID);
  if (!id.empty()) return "id:" + id;
  const std::string url = NormalizedURL(tab.URL);
  if (!url.empty()) return "url:" + url;
  return "title:" + base::ToLowerUnicode(base::TrimAsciiSpaceCopy(tab.Title));
}

bool HasBlockingDialogModal(std::string_view output) {
  const std::string lower = base::ToLowerUnicode(output);
  if (!Contains(lower, "modal state")) return false;
  return Contains(lower, "beforeunload") || Contains(lower, "dialog with message") ||
         Contains(lower, "can be handled by dialog-accept or dialog-dismiss");
}

bool HasFileChooserModal(std::string_view output) { return Contains(base::ToLowerUnicode(output), "file chooser"); }

bool IsNoiseLinkedInURL(std::string_view url) {
  const std::string u = NormalizedURL(url);
  return !u.empty() && (Contains(u, kLinkedInMerchantPoolHost) || Contains(u, kLinkedInAuxiliaryHost));
}

bool IsPrimaryLinkedInURL(std::string_view url) {
  const std::string u = NormalizedURL(url);
  if (u.empty() || IsNoiseLinkedInURL(u)) return false;
  const std::string host = std::string(kLinkedInWebHost) + "/";
  return u.starts_with("https://" + host) || u.starts_with("http://" + host);
}

bool IsLinkedInURL(std::string_view url) { return Contains(NormalizedURL(url), kLinkedInDomain); }

bool IsAutomationOwnedTab(const TabMeta& tab) {
  const std::string u = NormalizedURL(tab.URL);
  if (u.starts_with("about:blank") || Contains(u, kLinkedInDomain) || Contains(u, kLinkedInAuxiliaryHost) ||
      Contains(u, kLinkedInMerchantPoolHost)) {
    return true;
  }
  return Contains(base::ToLowerUnicode(base::TrimAsciiSpaceCopy(tab.Title)), "linkedin");
}

std::string SelectReusableLinkedInTabSelector(std::string_view tab_list_output) {
  std::string fallback, by_title;
  for (const auto& tab : ParseTabsOutput(tab_list_output)) {
    if (tab.Selector.empty()) continue;
    if (IsPrimaryLinkedInURL(tab.URL)) return tab.Selector;
    const bool noise = IsNoiseLinkedInURL(tab.URL);
    if (fallback.empty() && IsLinkedInURL(tab.URL) && !noise) fallback = tab.Selector;
    if (by_title.empty() && !noise && Contains(base::ToLowerUnicode(tab.Title), "linkedin")) by_title = tab.Selector;
  }
  return !fallback.empty() ? fallback : by_title;
}

std::vector<int> ChooseTabsToKeep(const std::vector<TabMeta>& tabs, int max) {
  std::vector<int> keep;
  if (max <= 0) return keep;
  auto pass = [&](auto&& wanted) {
    for (const auto& tab : tabs) {
      if (static_cast<int>(keep.size()) >= max) return;
      if (!wanted(tab)) continue;
      if (std::find(keep.begin(), keep.end(), tab.Index) != keep.end()) continue;
      keep.push_back(tab.Index);
    }
  };
  pass([](const TabMeta& t) { return IsPrimaryLinkedInURL(t.URL); });
  pass([](const TabMeta& t) { return IsLinkedInURL(t.URL) && !IsNoiseLinkedInURL(t.URL); });
  pass([](const TabMeta& t) { return t.Current; });
  pass([](const TabMeta&) { return true; });
  return keep;
}

TabBaseline CaptureBaseline(const std::vector<TabMeta>& tabs) {
  TabBaseline b;
  for (const auto& tab : tabs) {
    if (tab.Index >= 0) b.Indexes.insert(tab.Index);
    b.Counts[TabIdentityKey(tab)] += 1;
  }
  b.Captured = true;
  return b;
}

std::set<int> ResolveProtectedBaselineIndexes(const TabBaseline& baseline, const std::vector<TabMeta>& tabs) {
  std::set<int> protect;
  if (baseline.Indexes.empty() && baseline.Counts.empty()) return protect;
  std::map<std::string, int> remaining = baseline.Counts;
  for (const auto& tab : tabs) {
    if (tab.Index < 0) continue;
    auto it = remaining.find(TabIdentityKey(tab));
    const bool unclaimed = it != remaining.end() && it->second > 0;
    if (baseline.Indexes.count(tab.Index)) {
      protect.insert(tab.Index);
      if (unclaimed) it->second -= 1;
    } else if (unclaimed) {
      protect.insert(tab.Index);
      it->second -= 1;
    }
  }
  return protect;
}

}  // namespace vantelo::browser::core
