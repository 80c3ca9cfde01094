#pragma once
// A scripted stand-in for the Playwright tool on the fixture messaging pages: it keeps the page
// the browser would show and answers each action with the snapshot recorded from the real tool
// on that page (tests/browser/platform/linkedin/snapshots). The browser starts on the feed, where
// the login check leaves it. "goto" opens the feed, the inbox or a thread by address; "click"
// follows what the clicked reference is on the current page (the Unread filter, a conversation
// row, Send); typing fills the message box; Send or Enter turns a typed reply into the recorded
// sent (or, when sending is broken, unsent) thread. A thread may hold a restored draft, which a
// reply typed without clearing the box first would carry along.

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
  /// send, and with a draft left in its box.
  struct Thread {
    std::string shown;
    std::string typed;
    std::string sent;
    std::string unsent;
    std::string draft;
  };

  MessagingPages() {
    threads_["/messaging/thread/2-ada/"] = {"messaging_thread_ada", "messaging_thread_ada_typed",
                                            "messaging_thread_ada_sent", "messaging_thread_ada_unsent",
                                            "messaging_thread_ada_draft"};
    for (const char* other : {"grace", "alan"}) {
      const std::string page = std::string("messaging_thread_") + other;
      threads_[std::string("/messaging/thread/2-") + other + "/"] = {page, page, page, page, page};
    }
    runner_ = std::make_shared<ScriptedRunner>();
    runner_->OnCall("goto", [this](const browser::core::Command& c) { return Goto(c.Args.empty() ? "" : c.Args.back()); });
    runner_->OnCall("snapshot", [this](const browser::core::Command&) {
      if (snapshot_fails_) return ToolFail("", 1);
      if (state_ == State::kSent && late_snapshots_ > 0) {
        --late_snapshots_;
        return ToolOk(Named(threads_[path_].typed));
      }
      return ToolOk(Page());
    });
    runner_->OnCall("click", [this](const browser::core::Command& c) { return Click(c.Args.empty() ? "" : c.Args.back()); });
    runner_->OnCall("run-code", [this](const browser::core::Command& c) { return Typed(c); });
    runner_->OnCall("type", [this](const browser::core::Command& c) { return Typed(c); });
    runner_->OnCall("fill", [this](const browser::core::Command& c) {
      // fill -- <ref> <text>: an empty text clears the box.
      if (!c.Args.empty() && c.Args.back().empty()) {
        draft_in_box_ = false;
        if (state_ == State::kTyped) state_ = State::kShown;
        return ToolOk();
      }
      return Typed(c);
    });
    runner_->OnCall("press", [this](const browser::core::Command& c) {
      if (!c.Args.empty() && c.Args.back() == "Enter") return Send();
      return ToolOk();
    });
    runner_->OnCall("eval", [this](const browser::core::Command&) {
      return ToolOk("### Result\n\"https://www.linkedin.com" + path_ + "\"\n### Ran Playwright code\n");
    });
  }

  std::shared_ptr<ScriptedRunner> runner() const { return runner_; }
  /// Clicks on a Send button so far.
  int send_clicks() const { return send_clicks_; }

  /// Send does nothing (the reply stays in the box).
  bool broken_send = false;
  /// What a click on Send answers once it pressed (empty: success).
  std::function<ToolReply()> send_click_reply;
  /// A reply that went out shows late: this many snapshots after the send still show it typed in
  /// the box.
  int send_shows_after_snapshots = 0;
  /// Typing fails.
  bool typing_fails = false;
  /// A typing command ("run-code", "type", or "fill" with a text) for which this answers true fails.
  std::function<bool(const browser::core::Command&)> typing_fails_when;
  /// Navigation fails.
  bool goto_fails = false;
  /// Row clicks fail.
  bool row_clicks_fail = false;

  void SetSnapshotFails(bool v) { snapshot_fails_ = v; }
  /// Replaces the recorded page a name stands for (e.g. an inbox without a conversation).
  void Override(const std::string& name, const std::string& text) { overrides_[name] = text; }
  /// The thread at this path shows a draft in its box whenever it is opened, until a send.
  void LeaveDraft(const std::string& path) { drafts_.insert(path); }

  /// How many replies went out, and into which thread.
  const std::vector<std::string>& sent_to() const { return sent_to_; }
  /// How many of them carried a draft that was in the box before the reply was typed.
  int sent_with_draft() const { return sent_with_draft_; }
  const std::string& path() const { return path_; }

 private:
  std::string Named(const std::string& name) const {
    if (auto it = overrides_.find(name); it != overrides_.end()) return it->second;
    return MessagingSnapshot(name);
  }

  std::string Page() const {
    if (path_ == "/feed/") return Named("feed");
    if (path_.rfind("/messaging/thread/", 0) == 0) {
      auto it = threads_.find(path_);
      if (it == threads_.end()) return "";
      switch (state_) {
        case State::kShown: return Named(draft_in_box_ ? it->second.draft : it->second.shown);
        case State::kTyped: return Named(it->second.typed);
        case State::kSent: return Named(it->second.sent);
        case State::kUnsent: return Named(it->second.unsent);
      }
    }
    if (path_ == "/messaging/") return Named(unread_ ? "messaging_inbox_unread" : "messaging_inbox_focused");
    return "";
  }

  void Open(const std::string& path) {
    path_ = path;
    state_ = State::kShown;
    draft_in_box_ = drafts_.count(path_) > 0;
    typed_over_draft_ = false;
  }

  ToolReply Goto(const std::string& url) {
    if (goto_fails) return ToolFail("net::ERR_CONNECTION_REFUSED", 1);
    std::string rest = url;
    const std::string host = "https://www.linkedin.com";
    if (rest.rfind(host, 0) == 0) rest = rest.substr(host.size());
    auto q = rest.find('?');
    const std::string query = q == std::string::npos ? "" : rest.substr(q + 1);
    Open(rest.substr(0, q));
    unread_ = query.find("filter=unread") != std::string::npos;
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
    if (line.find("button \"Send\"") != std::string::npos) {
      ++send_clicks_;
      ToolReply sent = Send();
      return send_click_reply ? send_click_reply() : sent;
    }
    if (line.find("[cursor=pointer]") != std::string::npos && line.find("generic") != std::string::npos) {
      if (row_clicks_fail) return ToolFail("Error: element is not visible", 1);
      // The row's checkbox names the conversation; its thread is "2-" and the first name.
      const std::string marker = "Select conversation with ";
      auto at = next.find(marker);
      std::string name = at == std::string::npos ? "" : next.substr(at + marker.size());
      name = name.substr(0, name.find_first_of("\" "));
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      Open("/messaging/thread/2-" + name + "/");
      return ToolOk();
    }
    return ToolOk();
  }

  ToolReply Typed(const browser::core::Command& c) {
    if (typing_fails || (typing_fails_when && typing_fails_when(c))) return ToolFail("Error: element is not editable", 1);
    if (state_ == State::kShown) {
      state_ = State::kTyped;
      typed_over_draft_ = draft_in_box_;
    }
    return ToolOk();
  }

  ToolReply Send() {
    if (state_ != State::kTyped) return ToolOk();
    if (broken_send) {
      state_ = State::kUnsent;
      return ToolOk();
    }
    state_ = State::kSent;
    late_snapshots_ = send_shows_after_snapshots;
    sent_to_.push_back(path_);
    if (typed_over_draft_) ++sent_with_draft_;
    drafts_.erase(path_);
    draft_in_box_ = false;
    return ToolOk();
  }

  int send_clicks_ = 0;
  enum class State { kShown, kTyped, kSent, kUnsent };
  std::shared_ptr<ScriptedRunner> runner_;
  std::map<std::string, Thread> threads_;
  std::map<std::string, std::string> overrides_;
  std::set<std::string> drafts_;
  std::string path_ = "/feed/";
  bool unread_ = false;
  State state_ = State::kShown;
  bool draft_in_box_ = false;
  bool typed_over_draft_ = false;
  int sent_with_draft_ = 0;
  bool snapshot_fails_ = false;
  int late_snapshots_ = 0;
  std::vector<std::string> sent_to_;
};

}  // namespace vantelo::testing
