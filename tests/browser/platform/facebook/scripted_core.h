#pragma once
// A scripted page core for the Facebook workflows: snapshots come from a queue of recorded tool
// outputs (the last one repeats), every other operation answers from a small script, and every
// call is written to a trace ("click e5", "type-text e18 hello", "run press Enter", ...).

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "browser/core/snapshot.h"
#include "browser/core/views.h"

namespace vantelo::browser::platform::facebook::testdata {

class ScriptedCore : public core::FacebookPostWorkflowCore,
                     public core::FacebookCommentsWorkflowCore,
                     public core::FacebookMessagesCore {
 public:
  std::deque<std::string> snapshots;
  std::map<std::string, std::deque<std::string>> outputs;  // RunCommand output by action name
  std::vector<std::string> trace;
  bool click_ok = true;
  bool upload_ok = true;
  std::string upload_error;
  base::Err navigate_err;
  base::Err type_err;
  std::map<std::string, base::Err> command_errs;

  void Then(const std::string& recording) { snapshots.push_back(recording); }

  bool ClickWithRetry(const base::Context&, const std::string& ref, int tries) override {
    trace.push_back("click " + ref + " x" + std::to_string(tries));
    return click_ok;
  }
  std::string FindElement(const std::vector<std::string>&, const std::string&) override { return ""; }
  std::string LastUploadError() override { return upload_error; }
  base::Err Navigate(const base::Context&, const std::string& url) override {
    trace.push_back("navigate " + url);
    return navigate_err;
  }
  core::TextResult RunCommand(const base::Context&, const std::string& name, const std::vector<std::string>& args,
                              bool check) override {
    std::string line = "run " + name;
    for (const auto& a : args) line += " " + a;
    trace.push_back(line);
    std::string out;
    if (auto it = outputs.find(name); it != outputs.end() && !it->second.empty()) {
      out = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
    auto err = command_errs.count(name) ? command_errs[name] : nullptr;
    return {out, check ? err : nullptr};
  }
  core::TextResult Snapshot(const base::Context&) override {
    trace.push_back("snapshot");
    if (snapshots.empty()) return {"", nullptr};
    std::string s = snapshots.front();
    if (snapshots.size() > 1) snapshots.pop_front();
    return {core::FilterSnapshotOutput(s), nullptr};
  }
  base::Err TypeText(const base::Context&, const std::string& ref, const std::string& text, bool) override {
    trace.push_back("type-text " + ref + " " + text);
    return type_err;
  }
  bool UploadFile(const base::Context&, const std::string& path, const std::string& ref) override {
    trace.push_back("upload " + path + " via " + ref);
    return upload_ok;
  }

  /// The trace lines that start with `prefix`.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& t : trace) {
      if (t.rfind(prefix, 0) == 0) out.push_back(t);
    }
    return out;
  }
};

}  // namespace vantelo::browser::platform::facebook::testdata
