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

TEST(NavigateTest, ReusesLinkedInTabAndPauses) {
  Fixture f;
  FakeTabs tabs;
  tabs.tabs = {{"Mail", "https://mail.example/"}, {"Feed | LinkedIn", "https://www.linkedin.com/feed/"}};
  tabs.Install(*f.tool);
  ASSERT_FALSE(f.core.Navigate(kCtx, "https://www.linkedin.com/notifications/"));
  EXPECT_EQ(f.tool->Trace(), (std::vector<std::string>{"tab-list", "tab-list", "tab-select 1",
                                                       "goto -- https://www.linkedin.com/notifications/", "tab-list"}));
  EXPECT_EQ(f.clock.sleeps, (std::vector<milliseconds>{milliseconds(3000), milliseconds(1000)}));
}

TEST(NavigateTest, GotoFailureIsReturnedWithoutPausing) {
  Fixture f;
  f.tool->On("tab-list", {ToolOk("### Result\n- 0: (current) [Mail](https://mail.example/)")});
  f.tool->On("goto", {ToolFail("### Error\nError: net::ERR_NAME_NOT_RESOLVED")});
  auto err = f.core.Navigate(kCtx, "https://nowhere.example/");
  ASSERT_TRUE(err);
  EXPECT_NE(err->message().find("ERR_NAME_NOT_RESOLVED"), std::string::npos);
  EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"tab-list", "tab-list", "goto"}));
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
    EXPECT_EQ(f.tool->Names(), (std::vector<std::string>{"tab-list", "tab-list"}));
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
    int dismissals = 0;
    f.tool->OnCall("dialog-dismiss", [&](const Command&) {
      ++dismissals;
      tabs.dialog = false;
      // The second close goes through once the page has been told.
      tabs.tabs[1].asks_before_close = false;
      return ToolOk();
    });
    f.core.CleanupTabs(kCtx, 1);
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
    f.tool->OnCall("dialog-dismiss", [](const Command&) { return ToolFail("### Error\nError: cannot dismiss"); });
    auto [closed, err] = f.core.CleanupTabs(kCtx, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(tabs.Urls(),
              (std::vector<std::string>{"https://mail.example/", "https://docs.example/", "https://news.example/"}));
  }
}

}  // namespace
}  // namespace vantelo::browser::core
