#pragma once
// A scripted stand-in for the LinkedIn publishing view of the page core. Two ways to script it:
//   - a page model: named states, each with the snapshot, tab list and location the tool
//     showed there, and the clicks and uploads that lead from one state to the next;
//   - plain lists of tool answers (snapshots, tab lists, locations), used in order, the last
//     one repeating, when no page model is given.
// Every call is recorded; nothing sleeps.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browser/core/snapshot.h"
#include "browser/core/views.h"

namespace vantelo::testing {

class ScriptedPostCore : public browser::core::LinkedInPostWorkflowCore {
 public:
  struct Page {
    std::string snapshot;
    std::string tab_list;
    std::string location;
  };

  // The page model.
  std::map<std::string, Page> pages;
  std::string state;
  /// state -> element reference -> the state a click on it leads to.
  std::map<std::string, std::map<std::string, std::string>> click_to;
  /// state -> the state an upload leads to.
  std::map<std::string, std::string> upload_to;

  // Plain answers, when `pages` is empty.
  std::vector<std::string> snapshots;
  std::vector<std::string> tab_lists;
  std::vector<std::string> evals;

  std::string screenshot = "### Result\n- [Screenshot of viewport](.playwright-cli/page-2026-12-15T13-30-00-000Z.png)";
  bool click_ok = true;
  /// References whose clicks fail.
  std::set<std::string> failing_clicks;
  /// References whose clicks report a failure although they went through: the page moves on.
  std::set<std::string> landing_failures;
  bool upload_ok = true;
  std::string upload_error;
  base::Err navigate_err;
  base::Err type_err;
  /// Errors of RunCommand by action name (given only when the caller checks).
  std::map<std::string, base::Err> command_errs;
  /// Called with each operation's name (as Calls() records it) before it runs; a test throws
  /// from it to end the run there.
  std::function<void(const std::string&)> before_call;

  // What the workflow did.
  std::vector<std::string> clicks;
  std::vector<std::pair<std::string, std::string>> uploads;  // path, trigger
  std::vector<std::pair<std::string, std::string>> typed;    // ref, text
  std::vector<std::string> navigations;
  /// RunCommand's actions with their arguments: "fill -- e20 ''" style, arguments joined by
  /// blanks, an empty one written as ''.
  std::vector<std::string> commands;
  int cleanups = 0;

  /// Every operation in order: "navigate", "snapshot", "snapshot-full", "wait", "click",
  /// "type", "upload", "cleanup", or the tool action's name for RunCommand.
  const std::vector<std::string>& Calls() const { return calls_; }

  std::pair<int, base::Err> CleanupTabs(const base::Context&, int) override {
    Record("cleanup");
    ++cleanups;
    return {0, nullptr};
  }
  bool ClickWithRetry(const base::Context&, const std::string& ref, int) override {
    Record("click");
    clicks.push_back(ref);
    if (!click_ok || failing_clicks.count(ref)) return false;
    if (auto it = click_to.find(state); it != click_to.end()) {
      if (auto to = it->second.find(ref); to != it->second.end()) state = to->second;
    }
    return landing_failures.count(ref) == 0;
  }
  std::string FindElement(const std::vector<std::string>& patterns, const std::string& snapshot) override {
    return browser::core::FindElement(patterns, snapshot);
  }
  std::string LastUploadError() override { return upload_ok ? "" : upload_error; }
  base::Err Navigate(const base::Context&, const std::string& url) override {
    Record("navigate");
    navigations.push_back(url);
    return navigate_err;
  }
  browser::core::TextResult RunCommand(const base::Context&, const std::string& name,
                                       const std::vector<std::string>& args, bool check) override {
    Record(name);
    std::string line = name;
    for (const auto& a : args) line += " " + (a.empty() ? std::string("''") : a);
    commands.push_back(line);
    if (auto it = command_errs.find(name); it != command_errs.end() && check) return {"", it->second};
    if (name == "screenshot") return {screenshot, nullptr};
    if (name == "tab-list") return {pages.empty() ? Next(tab_lists, tab_list_i_) : Current().tab_list, nullptr};
    if (name == "eval") return {pages.empty() ? Next(evals, eval_i_) : Current().location, nullptr};
    return {"", nullptr};
  }
  browser::core::TextResult Snapshot(const base::Context&) override {
    Record("snapshot");
    return {Snap(), nullptr};
  }
  browser::core::TextResult SnapshotFull(const base::Context&) override {
    Record("snapshot-full");
    return {Snap(), nullptr};
  }
  base::Err TypeText(const base::Context&, const std::string& ref, const std::string& text, bool) override {
    Record("type");
    typed.emplace_back(ref, text);
    return type_err;
  }
  bool UploadFile(const base::Context&, const std::string& path, const std::string& ref) override {
    Record("upload");
    uploads.emplace_back(path, ref);
    if (!upload_ok) return false;
    if (auto it = upload_to.find(state); it != upload_to.end()) state = it->second;
    return true;
  }
  /// One look at the current snapshot (the real core polls until its time-out).
  std::string WaitForElement(const base::Context&, const std::vector<std::string>& patterns, browser::core::Millis,
                             browser::core::Millis) override {
    Record("wait");
    return browser::core::FindElement(patterns, Snap());
  }

 private:
  void Record(const std::string& call) {
    if (before_call) before_call(call);
    calls_.push_back(call);
  }
  static std::string Next(const std::vector<std::string>& list, size_t& i) {
    if (list.empty()) return "";
    const std::string& s = list[std::min(i, list.size() - 1)];
    ++i;
    return s;
  }
  const Page& Current() const {
    static const Page kBlank;
    auto it = pages.find(state);
    return it == pages.end() ? kBlank : it->second;
  }
  std::string Snap() { return pages.empty() ? Next(snapshots, snapshot_i_) : Current().snapshot; }

  std::vector<std::string> calls_;
  size_t tab_list_i_ = 0;
  size_t eval_i_ = 0;
  size_t snapshot_i_ = 0;
};

}  // namespace vantelo::testing
