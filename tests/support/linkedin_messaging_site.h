#pragma once
// The server side of the fixture messaging pages: every message a thread page sends is posted to
// /messaging/fixture-send and recorded here (thread and text), so a test asks the site, not the
// program, what arrived.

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

  explicit LinkedInMessagingRecorder(FixtureSite& site) {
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
      sent_.push_back({(*body)["thread"].get<std::string>(), (*body)["text"].get<std::string>()});
      r.content_type = "application/json";
      r.body = "{\"ok\":true}";
      return r;
    });
  }

  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
};

}  // namespace vantelo::testing
