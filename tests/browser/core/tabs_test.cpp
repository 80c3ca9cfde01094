/*
 * Checks how the tool's printed tab list becomes TabMeta records and how those records decide
 * which tab to reuse, keep or protect. The parser accepts two list forms, and the address and
 * title it reads feed the address classes, which in turn rank tabs for reuse and for keeping. A
 * baseline captured from an earlier list is later matched against a new one by position and by
 * identity key, to find the indexes that are protected. The modal checks read the same kind of raw
 * output for a pending dialog or file chooser.
 */
#include "browser/core/tabs.h"

#include <gtest/gtest.h>

#include "support/tool_output.h"

namespace vantelo::browser::core {
namespace {

namespace out = testing::tool_output;

// Leaves ID empty and makes Selector the index as text, as the parser does for a tab listed
// without an id.
TabMeta Tab(int index, std::string url, std::string title = "", bool current = false) {
  TabMeta t;
  t.Index = index;
  t.URL = std::move(url);
  t.Title = std::move(title);
  t.Selector = std::to_string(index);
  t.Current = current;
  return t;
}

TEST(ParseTabsOutputTest, CurrentForm) {
  auto tabs = ParseTabsOutput(out::kTabListThree);
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0].Index, 0);
  EXPECT_EQ(tabs[0].Title, "Upload | LinkedIn");
  EXPECT_EQ(tabs[0].URL, "https://www.linkedin.com/fixture/upload.html");
  EXPECT_EQ(tabs[0].Selector, "0");
  EXPECT_TRUE(tabs[0].Current);
  EXPECT_FALSE(tabs[1].Current);
  EXPECT_EQ(tabs[2].Title, "");
  EXPECT_EQ(tabs[2].URL, "about:blank");
  EXPECT_EQ(tabs[2].ID, "");

  // The modal-state lines of a pending dialog are not tabs.
  auto blocked = ParseTabsOutput(out::kTabListAlert);
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0].URL, "https://www.linkedin.com/fixture/dialog.html");

  // Indexes come from the printed number, not from the line's place in the list, and spaces around
  // a line are ignored.
  auto one = ParseTabsOutput("  - 2: (current) [Feed](https://x/)  \n- 3: [A (current) title](https://y/)\n");
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].Index, 2);
  EXPECT_EQ(one[0].Selector, "2");
  EXPECT_TRUE(one[0].Current);
  EXPECT_TRUE(one[1].Current);  // "(current)" anywhere on the line
  EXPECT_EQ(one[1].Title, "A (current) title");
}

// This form counts from 1, so each printed number is lowered by one, and indented lines belong to
// the numbered line above them. A number too large for an int makes no tab, which is why four
// numbered lines give three tabs.
TEST(ParseTabsOutputTest, OlderNumberedForm) {
  auto tabs = ParseTabsOutput(
      "### Tabs\n"
      "1. Feed | LinkedIn\n"
      "   id: first\n"
      "   https://www.linkedin.com/feed/\n"
      "   https://second-address.example/\n"
      "   note: ignored\n"
      "   id: tab-A\n"
      "2. Blank\n"
      "   about:blank\n"
      "0. Zero\n"
      "99999999999999999999. Too large\n"
      "   id: lost\n");
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0].Index, 0);
  EXPECT_EQ(tabs[0].Title, "Feed | LinkedIn");
  EXPECT_EQ(tabs[0].ID, "tab-A");  // the last id line wins
  // An id, where there is one, replaces the index as the selector.
  EXPECT_EQ(tabs[0].Selector, "tab-A");
  EXPECT_EQ(tabs[0].URL, "https://www.linkedin.com/feed/");  // the first address wins
  EXPECT_FALSE(tabs[0].Current);
  EXPECT_EQ(tabs[1].Index, 1);
  EXPECT_EQ(tabs[1].Selector, "1");
  EXPECT_EQ(tabs[1].URL, "about:blank");
  // Printed 0 would become -1 and is held at 0, so two tabs here share an index.
  EXPECT_EQ(tabs[2].Index, 0);  // never below 0
  EXPECT_TRUE(ParseTabsOutput("").empty());
  // An error message in place of a list gives no tabs rather than a failure.
  EXPECT_TRUE(ParseTabsOutput("The browser 'x' is not open, please run open first").empty());
}

// Values are trimmed, and addresses and titles are lowercased as well. The prefix keeps an id, an
// address and a title with the same text from being equal.
TEST(TabIdentityKeyTest, PrefersIdThenAddressThenTitle) {
  TabMeta t = Tab(0, " HTTPS://WWW.LinkedIn.com/Feed/ ", " My Title ");
  EXPECT_EQ(TabIdentityKey(t), "url:https://www.linkedin.com/feed/");
  // The index is no part of the key, so a tab that moved can still be recognised.
  EXPECT_EQ(TabIdentityKey(Tab(5, "https://www.linkedin.com/feed/")), TabIdentityKey(t));
  t.ID = " abc ";
  EXPECT_EQ(TabIdentityKey(t), "id:abc");
  EXPECT_EQ(TabIdentityKey(Tab(0, "", " My Title ")), "title:my title");
}

// Both the "### Modal state" heading and a dialog entry under it are needed. Page text that merely
// mentions a dialog does not count, and a file chooser is a modal state but not a blocking dialog.
TEST(HasBlockingDialogModalTest, ReadsModalState) {
  EXPECT_TRUE(HasBlockingDialogModal(out::kTabListAlert));
  EXPECT_TRUE(HasBlockingDialogModal(out::kClickRaisedConfirm));
  EXPECT_TRUE(HasBlockingDialogModal("### Modal state\n- [\"beforeunload\" dialog]"));
  EXPECT_FALSE(HasBlockingDialogModal(out::kTabListThree));
  EXPECT_FALSE(HasBlockingDialogModal("### Modal state\n- [File chooser]: can be handled by upload"));
  EXPECT_FALSE(HasBlockingDialogModal("- paragraph: a dialog with message"));
  EXPECT_TRUE(HasFileChooserModal("### Modal state\n- [File chooser]: can be handled by upload"));
  EXPECT_FALSE(HasFileChooserModal(out::kTabListAlert));
}

TEST(AddressClassesTest, Table) {
  struct Case {
    std::string url;
    // The classes overlap: a merchantpool1 address is both noise and LinkedIn, while
    // li.protechts.net is noise only.
    bool noise, primary, linkedin;
  };
  const std::vector<Case> cases = {
      {"https://www.linkedin.com/feed/", false, true, true},
      {"HTTP://WWW.LINKEDIN.COM/in/x", false, true, true},
      {"https://www.linkedin.com", false, false, true},  // no "/" after the host
      {"https://de.linkedin.com/feed/", false, false, true},
      {"https://merchantpool1.linkedin.com/x", true, false, true},
      {"https://li.protechts.net/index.html", true, false, false},
      {"https://www.facebook.com/", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNoiseLinkedInURL(c.url), c.noise) << c.url;
    EXPECT_EQ(IsPrimaryLinkedInURL(c.url), c.primary) << c.url;
    EXPECT_EQ(IsLinkedInURL(c.url), c.linkedin) << c.url;
  }
  EXPECT_TRUE(IsAutomationOwnedTab(Tab(0, "about:blank")));
  EXPECT_TRUE(IsAutomationOwnedTab(Tab(0, "https://li.protechts.net/x")));
  // The title alone is enough here, as the address belongs to no LinkedIn host.
  EXPECT_TRUE(IsAutomationOwnedTab(Tab(0, "https://example.com/", "LinkedIn Help")));
  EXPECT_FALSE(IsAutomationOwnedTab(Tab(0, "https://www.facebook.com/messages", "Messenger")));
}

// Noise tabs are passed over even when they come first. An empty result means there is no tab to
// reuse.
TEST(SelectReusableLinkedInTabSelectorTest, PicksBestTab) {
  EXPECT_EQ(SelectReusableLinkedInTabSelector("- 0: [Pool](https://merchantpool1.linkedin.com/)\n"
                                              "- 1: [Feed](https://www.linkedin.com/feed/)\n"),
            "1");
  EXPECT_EQ(SelectReusableLinkedInTabSelector("- 0: [Mail](https://mail.example/)\n"
                                              "- 1: [LinkedIn](https://example.com/)\n"),
            "1");
  // A non-noise LinkedIn address is preferred to a title match.
  EXPECT_EQ(SelectReusableLinkedInTabSelector("- 0: [LinkedIn](https://example.com/)\n"
                                              "- 1: [x](https://de.linkedin.com/feed/)\n"),
            "1");
  EXPECT_EQ(SelectReusableLinkedInTabSelector(out::kTabListThree), "0");
  EXPECT_EQ(SelectReusableLinkedInTabSelector("- 0: [Mail](https://mail.example/)\n"), "");
  EXPECT_EQ(SelectReusableLinkedInTabSelector(""), "");
}

TEST(ChooseTabsToKeepTest, PrefersLinkedInThenCurrent) {
  std::vector<TabMeta> tabs = {Tab(0, "https://mail.example/", "", true), Tab(1, "https://www.linkedin.com/feed/"),
                               Tab(2, "https://merchantpool1.linkedin.com/"), Tab(3, "https://de.linkedin.com/")};
  // With room for one, even the current tab is given up for a LinkedIn tab.
  EXPECT_EQ(ChooseTabsToKeep(tabs, 1), (std::vector<int>{1}));
  EXPECT_EQ(ChooseTabsToKeep(tabs, 2), (std::vector<int>{1, 3}));
  EXPECT_EQ(ChooseTabsToKeep(tabs, 3), (std::vector<int>{1, 3, 0}));
  // A limit above the number of tabs keeps them all.
  EXPECT_EQ(ChooseTabsToKeep(tabs, 9), (std::vector<int>{1, 3, 0, 2}));
}

TEST(ResolveProtectedBaselineIndexesTest, EachBaselineTabProtectsOneTab) {
  TabBaseline none;
  // Without a captured baseline nothing is protected.
  EXPECT_TRUE(ResolveProtectedBaselineIndexes(none, {Tab(0, "about:blank")}).empty());

  // The user had the feed open at 0 and mail at 1.
  TabBaseline base = CaptureBaseline({Tab(0, "https://www.linkedin.com/feed/"), Tab(1, "https://mail.example/")});
  EXPECT_TRUE(base.Captured);
  // The automation opened a second feed tab at 2: the index-0 tab claims the one feed count, so
  // the copy at 2 is not protected.
  auto prot = ResolveProtectedBaselineIndexes(
      base, {Tab(0, "https://www.linkedin.com/feed/"), Tab(1, "https://mail.example/"),
             Tab(2, "https://www.linkedin.com/feed/")});
  EXPECT_EQ(prot, (std::set<int>{0, 1}));
  // The user's mail tab moved to index 3 (tab 1 now holds something new): protected by identity.
  prot = ResolveProtectedBaselineIndexes(
      base, {Tab(0, "https://www.linkedin.com/feed/"), Tab(1, "about:blank"), Tab(3, "https://mail.example/")});
  // Index 1 stays protected by its position although it now holds about:blank, and index 3 is
  // added by its address, so two baseline tabs give three protected indexes.
  EXPECT_EQ(prot, (std::set<int>{0, 1, 3}));
}

}  // namespace
}  // namespace vantelo::browser::core
