#pragma once
// A scripted stand-in for the Playwright tool on the fixture messaging pages: it keeps the page
// the browser would show and answers each action with the snapshot recorded from the real tool
// on that page (tests/browser/platform/linkedin/snapshots). "goto" opens the inbox or a thread by
// address; "click" follows what the clicked reference is on the current page (the Unread filter,
// a conversation row, Send); typing fills the message box; Send or Enter turns a typed reply into
// the recorded sent (or, when sending is broken, unsent) thread.

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/scripted_runner.h"

namespace vantelo::testing {

/// A recorded snapshot by its file name (without ".txt").
inline std::string MessagingSnapshot(const std::string& name) {
  std::ifstream in(FakesDir() + "/../browser/platform/linkedin/snapshots/" + name + ".txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MessagingPages {
 public:
  /// Threads by address path; each maps to the recorded page names it shows before and after a
  /// send.
  struct Thread {
    std::string shown;
    std::string typed;
    std::string sent;
    std::string unsent;
  };

  MessagingPages() {
    threads_["/messaging/thread/2-ada/"] = {"messaging_thread_ada", "messaging_thread_ada_typed",
                                            "messaging_thread_ada_sent", "messaging_thread_ada_unsent"};
    threads_["/messaging/thread/2-grace/"] = {"messaging_thread_grace", "messaging_thread_grace",
                                              "messaging_thread_grace", "messaging_thread_grace"};
    threads_["/messaging/thread/2-alan/"] = {"messaging_thread_alan", "messaging_thread_alan",
                                             "messaging_thread_alan", "messaging_thread_alan"};
    runner_ = std::make_shared<ScriptedRunner>();
    runner_->OnCall("goto", [this](const browser::core::Command& c) { return Goto(c.Args.empty() ? "" : c.Args.back()); });
    runner_->OnCall("snapshot", [this](const browser::core::Command&) {
      if (snapshot_fails_) return ToolFail("", 1);
      return ToolOk(Page());
    });
    runner_->OnCall("click", [this](const browser::core::Command& c) { return Click(c.Args.empty() ? "" : c.Args.back()); });
    runner_->OnCall("run-code", [this](const browser::core::Command&) { return Typed(); });
    runner_->OnCall("type", [this](const browser::core::Command&) { return Typed(); });
    runner_->OnCall("fill", [this](const browser::core::Command&) { return ToolOk(); });
    runner_->OnCall("press", [this](const browser::core::Command& c) {
      if (!c.Args.empty() && c.Args.back() == "Enter") return Send();
      return ToolOk();
    });
    runner_->OnCall("eval", [this](const browser::core::Command&) {
      return ToolOk("### Result\n\"https://www.linkedin.com" + path_ + "\"\n### Ran Playwright code\n");
    });
  }

  std::shared_ptr<ScriptedRunner> runner() const { return runner_; }

  /// Send does nothing (the reply stays in the box).
  bool broken_send = false;
  /// Typing fails.
  bool typing_fails = false;
  /// Navigation fails.
  bool goto_fails = false;
  /// Row clicks fail.
  bool row_clicks_fail = false;

  void SetSnapshotFails(bool v) { snapshot_fails_ = v; }
  /// Replaces the recorded page a name stands for (e.g. an inbox without a conversation).
  void Override(const std::string& name, const std::string& text) { overrides_[name] = text; }

  /// How many replies went out, and into which thread.
  const std::vector<std::string>& sent_to() const { return sent_to_; }
  const std::string& path() const { return path_; }

 private:
  std::string Named(const std::string& name) const {
    if (auto it = overrides_.find(name); it != overrides_.end()) return it->second;
    return MessagingSnapshot(name);
  }

  std::string Page() const {
    if (path_.rfind("/messaging/thread/", 0) == 0) {
      auto it = threads_.find(path_);
      if (it == threads_.end()) return "";
      switch (state_) {
        case State::kShown: return Named(it->second.shown);
        case State::kTyped: return Named(it->second.typed);
        case State::kSent: return Named(it->second.sent);
        case State::kUnsent: return Named(it->second.unsent);
      }
    }
    if (path_ == "/messaging/") return Named(unread_ ? "messaging_inbox_unread" : "messaging_inbox_focused");
    return "";
  }

  ToolReply Goto(const std::string& url) {
    if (goto_fails) return ToolFail("net::ERR_CONNECTION_REFUSED", 1);
    std::string rest = url;
    const std::string host = "https://www.linkedin.com";
    if (rest.rfind(host, 0) == 0) rest = rest.substr(host.size());
    auto q = rest.find('?');
    const std::string query = q == std::string::npos ? "" : rest.substr(q + 1);
    path_ = rest.substr(0, q);
    unread_ = query.find("filter=unread") != std::string::npos;
    state_ = State::kShown;
    return ToolOk("### Page\n- Page URL: " + url + "\n");
  }

  /// The snapshot line that carries a reference, and the line after it.
  std::pair<std::string, std::string> LineOf(const std::string& ref) const {
    std::istringstream in(Page());
    std::string line, prev;
    bool found = false;
    while (std::getline(in, line)) {
      if (found) return {prev, line};
      if (line.find("[ref=" + ref + "]") != std::string::npos) {
        found = true;
        prev = line;
      }
    }
    return {found ? prev : "", ""};
  }

  ToolReply Click(const std::string& ref) {
    auto [line, next] = LineOf(ref);
    if (line.empty()) return ToolFail("Error: ref " + ref + " not found", 1);
    if (line.find("button \"Unread\"") != std::string::npos) {
      unread_ = true;
      return ToolOk();
    }
    if (line.find("button \"Send\"") != std::string::npos) return Send();
    if (line.find("[cursor=pointer]") != std::string::npos && line.find("generic") != std::string::npos) {
      if (row_clicks_fail) return ToolFail("Error: element is not visible", 1);
      // The row's checkbox names the conversation.
      const std::string marker = "Select conversation with ";
      auto at = next.find(marker);
      std::string name = at == std::string::npos ? "" : next.substr(at + marker.size());
      name = name.substr(0, name.find('"'));
      if (name == "Ada Lovelace") path_ = "/messaging/thread/2-ada/";
      else if (name == "Grace Hopper") path_ = "/messaging/thread/2-grace/";
      else path_ = "/messaging/thread/2-alan/";
      state_ = State::kShown;
      return ToolOk();
    }
    return ToolOk();
  }

  ToolReply Typed() {
    if (typing_fails) return ToolFail("Error: element is not editable", 1);
    if (state_ == State::kShown) state_ = State::kTyped;
    return ToolOk();
  }

  ToolReply Send() {
    if (state_ != State::kTyped) return ToolOk();
    if (broken_send) {
      state_ = State::kUnsent;
      return ToolOk();
    }
    state_ = State::kSent;
    sent_to_.push_back(path_);
    return ToolOk();
  }

  enum class State { kShown, kTyped, kSent, kUnsent };
  std::shared_ptr<ScriptedRunner> runner_;
  std::map<std::string, Thread> threads_;
  std::map<std::string, std::string> overrides_;
  std::string path_;
  bool unread_ = false;
  State state_ = State::kShown;
  bool snapshot_fails_ = false;
  std::vector<std::string> sent_to_;
};

}  // namespace vantelo::testing
