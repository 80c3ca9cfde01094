#pragma once
// The snapshot files recorded from the real tool over the LinkedIn comment fixture pages
// (tests/browser/platform/linkedin/snapshots/), and a scripted comment view of the core that
// answers page steps from them.

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "browser/core/snapshot.h"
#include "browser/core/views.h"

namespace vantelo::testing {

/// The text of a recorded snapshot file, by name ("notifications.txt"). Fails the test when the
/// file is missing.
std::string CommentSnapshot(const std::string& name);

/// The comment workflows' view of the core, scripted: every snapshot (full or plain) takes the
/// next text of `snapshots` (the last one repeats; none: an empty page); navigation, typing and
/// clicks are recorded and answer as set.
class ScriptedCommentsCore : public browser::core::LinkedInCommentsWorkflowCore {
 public:
  std::deque<std::string> snapshots;
  /// A failed snapshot run: the texts equal to this marker answer as failures.
  static constexpr const char* kFailedSnapshot = "<snapshot failed>";
  base::Err navigate_error;
  base::Err type_error;
  bool click_ok = true;
  /// Called after each TypeText / click, to change what the page shows next.
  std::function<void()> on_type;
  std::function<void()> on_click;
  /// Called on each Navigate, before it answers.
  std::function<void()> on_navigate;
  /// Called with each RunCommand's line ("fill -- <ref> "), before it answers.
  std::function<void(const std::string&)> on_command;

  base::Err command_error;
  /// The address the page is on, as CurrentPageURL answers it.
  std::string current_url;

  std::vector<std::string> navigated;
  std::vector<std::string> typed;  // "<ref>|<text>|<submit>"
  std::vector<std::string> clicked;
  std::vector<std::string> commands;  // "<name> <arg> <arg> …"
  /// Every page action in order: "navigate <url>", "type <ref>", "click <ref>", "run <command>".
  std::vector<std::string> actions;
  int snapshot_calls = 0;

  bool ClickWithRetry(const base::Context&, const std::string& ref, int) override {
    clicked.push_back(ref);
    actions.push_back("click " + ref);
    if (on_click) on_click();
    return click_ok;
  }
  std::string FindElement(const std::vector<std::string>& patterns, const std::string& snapshot) override {
    return browser::core::FindElement(patterns, snapshot);
  }
  base::Err Navigate(const base::Context&, const std::string& url) override {
    navigated.push_back(url);
    actions.push_back("navigate " + url);
    if (on_navigate) on_navigate();
    return navigate_error;
  }
  browser::core::TextResult RunCommand(const base::Context&, const std::string& name,
                                       const std::vector<std::string>& args, bool check) override {
    std::string line = name;
    for (const auto& a : args) line += " " + a;
    commands.push_back(line);
    actions.push_back("run " + line);
    if (on_command) on_command(line);
    return {"", check ? command_error : nullptr};
  }
  std::string CurrentPageURL() override { return current_url; }
  browser::core::TextResult Snapshot(const base::Context&) override { return Next(); }
  browser::core::TextResult SnapshotFull(const base::Context&) override { return Next(); }
  base::Err TypeText(const base::Context&, const std::string& ref, const std::string& text, bool submit) override {
    typed.push_back(ref + "|" + text + "|" + (submit ? "submit" : "no-submit"));
    actions.push_back("type " + ref);
    if (on_type) on_type();
    return type_error;
  }
  std::string WaitForElement(const base::Context&, const std::vector<std::string>&, browser::core::Millis,
                             browser::core::Millis) override {
    return "";
  }

 private:
  browser::core::TextResult Next();
};

}  // namespace vantelo::testing
