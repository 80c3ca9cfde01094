#include <gtest/gtest.h>

#include "browser/core/core.h"
#include "support/scripted_runner.h"
#include "support/tool_output.h"

namespace vantelo::browser::core {
namespace {

using testing::FakeClock;
using testing::ScriptedRunner;
using testing::ToolFail;
using testing::ToolOk;
namespace out = testing::tool_output;
using std::chrono::milliseconds;

const base::Context kCtx = base::Context::Background();

// A browser's tabs as the tool sees them: tab-list, tab-close, tab-select and the dialog actions
// change this state the way the real tool does. A tab with `asks_before_close` raises a dialog on
// close; dismissing keeps it open, accepting lets it close.
struct FakeTabs {
  struct T {
    std::string title, url;
    bool asks_before_close = false;
  };
  std::vector<T> tabs;
  int current = 0;
  bool dialog = false;
  int closing = -1;

  std::string List() const {
    std::string s = "### Result\n";
    for (size_t i = 0; i < tabs.size(); ++i) {
      s += "- " + std::to_string(i) + ": " + (static_cast<int>(i) == current ? "(current) " : "") + "[" +
           tabs[i].title + "](" + tabs[i].url + ")\n";
    }
    if (dialog) {
      s += "### Modal state\n- [\"beforeunload\" dialog with message \"\"]: can be handled by dialog-accept or "
           "dialog-dismiss\n";
    }
    return s;
  }

  void Install(ScriptedRunner& tool) {
    tool.OnCall("tab-list", [this](const Command&) { return ToolOk(List()); });
    tool.OnCall("tab-select", [this](const Command& c) {
      current = std::stoi(c.Args.at(0));
      return ToolOk(List());
    });
    tool.OnCall("tab-close", [this](const Command& c) {
      int i = std::stoi(c.Args.at(0));
      if (i < 0 || i >= static_cast<int>(tabs.size())) return ToolFail("### Error\nError: Tab " + c.Args[0] + " not found");
      if (tabs[i].asks_before_close) {
        dialog = true;
        closing = i;
        return ToolOk(List());
      }
      tabs.erase(tabs.begin() + i);
      if (current >= static_cast<int>(tabs.size())) current = 0;
      return ToolOk(List());
    });
    tool.OnCall("dialog-dismiss", [this](const Command&) {
      if (!dialog) return ToolFail("### Error\nError: no modal state");
      dialog = false;
      return ToolOk();
    });
    tool.OnCall("dialog-accept", [this](const Command&) {
      if (!dialog) return ToolFail("### Error\nError: no modal state");
      dialog = false;
      tabs.erase(tabs.begin() + closing);
      return ToolOk();
    });
  }

  std::vector<std::string> Urls() const {
    std::vector<std::string> u;
    for (const auto& t : tabs) u.push_back(t.url);
    return u;
  }
};

struct Fixture {
  std::shared_ptr<ScriptedRunner> tool = std::make_shared<ScriptedRunner>();
  FakeClock clock;
  Core core;
  Fixture() {
    core.Runner = tool;
    core.Sleep = clock.SleepFn();
    core.Now = clock.NowFn();
  }
};

TEST(ClearBlockingDialogsTest, DismissBeforeAccept) {
  {
    Fixture f;
    f.tool->On("tab-list", {ToolOk(out::kTabListOne)});
    EXPECT_FALSE(f.core.ClearBlockingDialogs(kCtx, 2));
    EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"tab-list"}));
  }
  {
    Fixture f;
    f.tool->On("tab-list", {ToolOk(out::kTabListAlert), ToolOk(out::kTabListOne)});
    EXPECT_TRUE(f.core.ClearBlockingDialogs(kCtx, 2));
    EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"tab-list", "dialog-dismiss", "tab-list"}));
  }
  {
    Fixture f;
    f.tool->On("tab-list", {ToolOk(out::kTabListAlert)});
    EXPECT_TRUE(f.core.ClearBlockingDialogs(kCtx, 2));
    EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"tab-list", "dialog-dismiss", "tab-list", "dialog-accept",
                                                         "tab-list", "dialog-dismiss", "tab-list", "dialog-accept"}));
  }
  {
    Fixture f;
    f.tool->On("tab-list", {ToolOk(out::kTabListAlert)});
    EXPECT_TRUE(f.core.ClearBlockingDialogs(kCtx, 0));
    EXPECT_EQ(f.tool->calls().size(), 4u);
  }
}

TEST(ClearBlockingDialogsTest, TheDialogActionsOutputsAnswerTheProbes) {
  // The click raised an alert; dismissing it shows the next one, accepting that shows the page.
  Fixture f;
  f.tool->On("click", {ToolOk(out::kClickRaisedAlert)});
  f.tool->On("dialog-dismiss", {ToolOk("### Modal state\n- [\"alert\" dialog with message \"two\"]: can be handled by "
                                      "dialog-accept or dialog-dismiss\n")});
  f.tool->On("dialog-accept", {ToolOk(out::kAlertDismissed)});
  ASSERT_TRUE(f.core.ClickWithRetry(kCtx, "e4", 1));
  EXPECT_TRUE(f.core.ClearBlockingDialogs(kCtx, 2));
  EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"click", "dialog-dismiss", "dialog-accept"}));
  // Nothing pending now: the next clearing asks nothing.
  EXPECT_FALSE(f.core.ClearBlockingDialogs(kCtx, 2));
  EXPECT_EQ(f.tool->calls().size(), 3u);

  // A dismissal that failed without a word on the page: asked again, the dialog is still there.
  Fixture g;
  g.core.NoteToolOutput("tab-list", out::kTabListAlert);
  g.tool->On("dialog-dismiss", {ToolFail("### Error\nError: cannot dismiss")});
  g.tool->On("tab-list", {ToolOk(out::kTabListAlert), ToolOk(out::kTabListOne)});
  EXPECT_TRUE(g.core.ClearBlockingDialogs(kCtx, 2));
  EXPECT_EQ(g.tool->Names(), (std::vector<std::string>{"dialog-dismiss", "tab-list", "dialog-accept", "tab-list"}));
}

TEST(NavigateTest, ReusesLinkedInTabAndPauses) {
  Fixture f;
  FakeTabs tabs;
  tabs.tabs = {{"Mail", "https://mail.example/"}, {"Feed | LinkedIn", "https://www.linkedin.com/feed/"}};
  tabs.Install(*f.tool);
  ASSERT_FALSE(f.core.Navigate(kCtx, "https://www.linkedin.com/notifications/"));
  // One list answers the dialog probe and the choice of tab; the goto printed nothing of the
  // page, so the probe after it asks.
  EXPECT_EQ(f.tool->Trace(), (std::vector<std::string>{"tab-list", "tab-select 1",
                                                       "goto -- https://www.linkedin.com/notifications/", "tab-list"}));
  EXPECT_EQ(f.clock.sleeps, (std::vector<milliseconds>{milliseconds(3000), milliseconds(1000)}));
}

TEST(NavigateTest, WhatTheToolJustPrintedAnswersTheProbes) {
  struct Case {
    std::string name;
    std::string before_action, before;  // the latest run before Navigate
    milliseconds since;                 // time passed since that run
    std::vector<testing::ToolReply> gotos;
    std::vector<std::string> want;
  };
  const std::string go = "goto -- https://www.linkedin.com/notifications/";
  const std::vector<Case> cases = {
      // The session start showed the one tab, the goto the page and no dialog: only the goto runs.
      {"one tab", "attach", out::kAttachOneTab, milliseconds(0), {ToolOk(out::kGotoFeed)}, {go}},
      // The LinkedIn tab is already the current one: no tab-select.
      {"current LinkedIn tab", "snapshot", out::kLinkedInLoginSnapshot, milliseconds(0), {ToolOk(out::kGotoFeed)}, {go}},
      // The LinkedIn tab is not current and the list was just read: selected at once.
      {"other tab just read", "dialog-dismiss", out::kAlertDismissed, milliseconds(0), {ToolOk(out::kGotoFeed)},
       {"tab-select 0", go}},
      // A dialog may have come up since an older output: the tool is asked, and its list serves
      // the choice of tab too.
      {"one tab a while ago", "attach", out::kAttachOneTab, milliseconds(1500), {ToolOk(out::kGotoFeed)},
       {"tab-list", "tab-select 1", go}},
      // An older list is read again before selecting by index.
      {"other tab read a while ago", "dialog-dismiss", out::kAlertDismissed, milliseconds(1500),
       {ToolOk(out::kGotoFeed)}, {"tab-list", "tab-select 1", go}},
      // The goto raised an alert: dismissed; the dismissal's output shows it gone.
      {"goto raised an alert", "attach", out::kAttachOneTab, milliseconds(0), {ToolOk(out::kClickRaisedAlert)},
       {go, "dialog-dismiss"}},
      // Nothing known: the tool is asked.
      {"nothing known", "attach", "", milliseconds(0), {ToolOk(out::kGotoFeed)}, {"tab-list", "tab-select 1", go}},
  };
  for (const auto& c : cases) {
    Fixture f;
    FakeTabs tabs;
    tabs.tabs = {{"Mail", "https://mail.example/"}, {"Feed | LinkedIn", "https://www.linkedin.com/feed/"}};
    tabs.Install(*f.tool);
    f.tool->On("goto", c.gotos);
    f.tool->OnCall("dialog-dismiss", [](const Command&) { return ToolOk(out::kAlertDismissed); });
    f.core.NoteToolOutput(c.before_action, c.before);
    f.clock.now += c.since;
    ASSERT_FALSE(f.core.Navigate(kCtx, "https://www.linkedin.com/notifications/")) << c.name;
    EXPECT_EQ(f.tool->Trace(), c.want) << c.name;
  }
}

TEST(NavigateTest, TheLoginCheckReadsTheAddressTheGotoPrinted) {
  Fixture f;
  f.core.NoteToolOutput("attach", out::kAttachOneTab);
  f.tool->On("goto", {ToolOk(out::kGotoFeed)});
  ASSERT_FALSE(f.core.Navigate(kCtx, "https://www.linkedin.com/feed/"));
  // Navigate's own pauses do not make its reading old: the tab list asked for right after it is
  // the goto's.
  auto [tabs, err] = f.core.RunCommand(kCtx, "tab-list", {}, false);
  EXPECT_FALSE(err);
  EXPECT_EQ(tabs, "### Result\n- 0: (current) [Feed | LinkedIn](https://www.linkedin.com/feed/)");
  EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"goto"}));
}

TEST(CurrentPageURLTest, TheCurrentTabOfTheLatestOutput) {
  struct Case {
    std::string name, action, output, want;
  };
  const std::vector<Case> cases = {
      {"nothing known", "attach", "", ""},
      {"the one tab a goto showed", "goto", out::kGotoFeed, "https://www.linkedin.com/feed/"},
      {"the current one of several", "click", out::kClickRaisedAlert, "https://www.linkedin.com/fixture/dialog.html"},
      {"a run that said nothing of the page", "click", out::kClickStaleRef, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.core.NoteToolOutput(c.action, c.output);
    EXPECT_EQ(f.core.CurrentPageURL(), c.want) << c.name;
  }
}

TEST(NavigateTest, GotoFailureIsReturnedWithoutPausing) {
  Fixture f;
  f.tool->On("tab-list", {ToolOk("### Result\n- 0: (current) [Mail](https://mail.example/)")});
  f.tool->On("goto", {ToolFail("### Error\nError: net::ERR_NAME_NOT_RESOLVED")});
  auto err = f.core.Navigate(kCtx, "https://nowhere.example/");
  ASSERT_TRUE(err);
  EXPECT_NE(err->message().find("ERR_NAME_NOT_RESOLVED"), std::string::npos);
  EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"tab-list", "goto"}));
  EXPECT_TRUE(f.clock.sleeps.empty());
}

TEST(CaptureTabBaselineTest, FailureLeavesNoBaseline) {
  Fixture f;
  f.tool->On("tab-list", {ToolFail("The browser 'social-browser' is not open, please run open first"),
                          ToolOk(out::kTabListThree)});
  EXPECT_TRUE(f.core.CaptureTabBaseline(kCtx));
  EXPECT_FALSE(f.core.Baseline().Captured);
  ASSERT_FALSE(f.core.CaptureTabBaseline(kCtx));
  EXPECT_TRUE(f.core.Baseline().Captured);
  EXPECT_EQ(f.core.Baseline().Indexes, (std::set<int>{0, 1, 2}));
}

TEST(CaptureTabBaselineTest, TheSessionStartsOutputIsTheBaseline) {
  struct Case {
    std::string action, output;
    std::vector<std::string> runs;
    std::set<int> indexes;
  };
  const std::vector<Case> cases = {
      {"tab-list", out::kTabListThree, {}, {0, 1, 2}},
      {"attach", out::kAttachOneTab, {}, {0}},
      {"snapshot", out::kFacebookMessagesSnapshot, {}, {0, 1}},
      // An attach that printed nothing of the page: the tool is asked.
      {"attach", "### Session `social-browser` created", {"tab-list"}, {0}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.tool->On("tab-list", {ToolOk(out::kTabListOne)});
    f.core.NoteToolOutput(c.action, c.output);
    ASSERT_FALSE(f.core.CaptureTabBaseline(kCtx)) << c.output;
    EXPECT_EQ(f.tool->Names(), c.runs) << c.output;
    EXPECT_EQ(f.core.Baseline().Indexes, c.indexes) << c.output;
  }
}

TEST(CleanupTabsTest, WithBaselineClosesOnlyWhatTheAutomationOpened) {
  Fixture f;
  FakeTabs tabs;
  tabs.tabs = {{"Mail", "https://mail.example/"},
               {"Feed | LinkedIn", "https://www.linkedin.com/feed/"},
               {"Docs", "https://docs.example/"}};
  tabs.Install(*f.tool);
  ASSERT_FALSE(f.core.CaptureTabBaseline(kCtx));
  // During the run: two LinkedIn tabs and a tab the user opened.
  tabs.tabs.push_back({"Post | LinkedIn", "https://www.linkedin.com/feed/update/1/"});
  tabs.tabs.push_back({"News", "https://news.example/"});
  tabs.tabs.push_back({"", "https://merchantpool1.linkedin.com/px"});
  f.clock.now += std::chrono::seconds(5);
  f.tool->ClearCalls();
  auto [closed, err] = f.core.CleanupTabs(kCtx, 1);
  EXPECT_FALSE(err);
  EXPECT_EQ(closed, 2);
  std::vector<std::string> closes;
  for (const auto& t : f.tool->Trace()) {
    if (t.rfind("tab-close", 0) == 0) closes.push_back(t);
  }
  EXPECT_EQ(closes, (std::vector<std::string>{"tab-close 5", "tab-close 3"}));
  EXPECT_EQ(tabs.Urls(), (std::vector<std::string>{"https://mail.example/", "https://www.linkedin.com/feed/",
                                                   "https://docs.example/", "https://news.example/"}));
}

TEST(CleanupTabsTest, WithoutBaselineKeepsTheBestTabs) {
  Fixture f;
  FakeTabs tabs;
  tabs.tabs = {{"Mail", "https://mail.example/"},
               {"Feed | LinkedIn", "https://www.linkedin.com/feed/"},
               {"", "https://merchantpool1.linkedin.com/px"}};
  tabs.Install(*f.tool);
  auto [closed, err] = f.core.CleanupTabs(kCtx, 1);
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(tabs.Urls(), (std::vector<std::string>{"https://www.linkedin.com/feed/"}));
  std::vector<std::string> closes;
  for (const auto& t : f.tool->Trace()) {
    if (t.rfind("tab-close", 0) == 0) closes.push_back(t);
  }
  EXPECT_EQ(closes, (std::vector<std::string>{"tab-close 2", "tab-close 0"}));
}

TEST(CleanupTabsTest, NothingToDoWithinTheMaximum) {
  for (int max : {0, 1}) {
    Fixture f;
    FakeTabs tabs;
    tabs.tabs = {{"Mail", "https://mail.example/"}};
    tabs.Install(*f.tool);
    EXPECT_EQ(f.core.CleanupTabs(kCtx, max).first, 0);
    // The dialog probe's list, just read, is the list.
    EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"tab-list"}));
  }
}

TEST(CleanupTabsTest, TabThatAsksBeforeClosingIsClosedByIdentity) {
  // Dismissed: the tab is still there at its index, so it is closed again.
  {
    Fixture f;
    FakeTabs tabs;
    tabs.tabs = {{"Mail", "https://mail.example/"}};
    tabs.Install(*f.tool);
    ASSERT_FALSE(f.core.CaptureTabBaseline(kCtx));
    tabs.tabs.push_back({"Draft | LinkedIn", "https://www.linkedin.com/draft/", true});
    f.clock.now += std::chrono::seconds(5);
    int dismissals = 0;
    f.tool->OnCall("dialog-dismiss", [&](const Command&) {
      ++dismissals;
      tabs.dialog = false;
      // The second close goes through once the page has been told.
      tabs.tabs[1].asks_before_close = false;
      return ToolOk();
    });
    (void)f.core.CleanupTabs(kCtx, 1);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(tabs.Urls(), (std::vector<std::string>{"https://mail.example/"}));
  }
  // Accepted after a failed dismissal: the tab closed and the tab the user opened after it moved
  // into its index. Closing the old index again would close the user's tab.
  {
    Fixture f;
    FakeTabs tabs;
    tabs.tabs = {{"Mail", "https://mail.example/"}, {"Docs", "https://docs.example/"}};
    tabs.Install(*f.tool);
    ASSERT_FALSE(f.core.CaptureTabBaseline(kCtx));
    tabs.tabs.push_back({"Draft | LinkedIn", "https://www.linkedin.com/draft/", true});
    tabs.tabs.push_back({"News", "https://news.example/"});
    f.clock.now += std::chrono::seconds(5);
    f.tool->OnCall("dialog-dismiss", [](const Command&) { return ToolFail("### Error\nError: cannot dismiss"); });
    auto [closed, err] = f.core.CleanupTabs(kCtx, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(tabs.Urls(),
              (std::vector<std::string>{"https://mail.example/", "https://docs.example/", "https://news.example/"}));
  }
}

}  // namespace
}  // namespace vantelo::browser::core
