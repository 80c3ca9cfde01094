#pragma once
// The server side of the fixture messaging pages: every message a thread page sends is posted to
// /messaging/fixture-send and recorded here (thread and text), so a test asks the site, not the
// program, what arrived. A test may also leave an unsent draft in a thread's message box: the
// thread page asks /messaging/fixture-draft/<thread> for it on load; a send clears it.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fixture_site.h"

namespace vantelo::testing {

class LinkedInMessagingRecorder {
 public:
  struct Sent {
    std::string thread;
    std::string text;
  };

  explicit LinkedInMessagingRecorder(FixtureSite& site) : site_(site) {
    site.Handle("www.linkedin.com", "/messaging/fixture-send", [this](const FixtureSite::Request& req) {
      FixtureSite::Response r;
      auto body = base::ParseJson(req.body);
      if (req.method != "POST" || !body || !body->is_object() || !(*body)["thread"].is_string() ||
          !(*body)["text"].is_string()) {
        r.status = 400;
        r.body = "bad request";
        return r;
      }
      std::lock_guard<std::mutex> lock(mu_);
      const std::string thread = (*body)["thread"].get<std::string>();
      sent_.push_back({thread, (*body)["text"].get<std::string>()});
      drafts_.erase(thread);
      r.content_type = "application/json";
      r.body = "{\"ok\":true}";
      return r;
    });
  }

  /// The draft the message box of `thread` (e.g. "2-ada") shows when its page loads.
  void SetDraft(const std::string& thread, const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      drafts_[thread] = text;
    }
    site_.Handle("www.linkedin.com", "/messaging/fixture-draft/" + thread, [this, thread](const FixtureSite::Request&) {
      FixtureSite::Response r;
      r.content_type = "application/json";
      std::lock_guard<std::mutex> lock(mu_);
      base::Json body = base::Json::object();
      if (auto it = drafts_.find(thread); it != drafts_.end()) body["text"] = it->second;
      r.body = body.dump();
      return r;
    });
  }

  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

 private:
  FixtureSite& site_;
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
  std::map<std::string, std::string> drafts_;
};

}  // namespace vantelo::testing
