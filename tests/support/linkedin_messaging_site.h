#pragma once
// The server side of the fixture messaging pages: every message a thread page sends is posted to
// /messaging/fixture-send and recorded here (thread and text), so a test asks the site, not the
// program, what arrived. A test may also leave an unsent draft in a thread's message box: the
// thread page asks /messaging/fixture-draft/<thread> for it on load; a send clears it. Options
// make the pages say less (LinkedInMessagingOptions).

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/json.h"
#include "support/fixture_site.h"

namespace vantelo::testing {

/// How the fixture site's LinkedIn pages differ from their usual form.
struct LinkedInMessagingOptions {
  /// The feed shows the account's own profile entry with its name; else only the "Me" link.
  bool feed_shows_own_name = true;
  /// A thread page redraws its conversation list after a send (the row then previews "You: …");
  /// else only the thread shows the new turn, labelled with the account's name.
  bool list_redrawn_after_send = true;
};

/// Serves the feed and the messaging pages' options (/messaging/fixture-options.js) as `options`
/// says. Throws when the feed page no longer has the entry it leaves out.
inline void ServeLinkedInMessagingOptions(FixtureSite& site, const LinkedInMessagingOptions& options) {
  const std::string feed_file = FixtureSite::PagesDir() + "/www.linkedin.com/feed/index.html";
  auto feed = base::ReadFile(feed_file);
  if (!feed.ok()) throw std::runtime_error("messaging options: cannot read " + feed_file);
  std::string page = *feed;
  if (!options.feed_shows_own_name) {
    const std::string entry = "  <a href=\"/in/fixture-member/\">Sam Carter</a>\n";
    const size_t at = page.find(entry);
    if (at == std::string::npos) throw std::runtime_error("messaging options: no own profile entry in " + feed_file);
    page.erase(at, entry.size());
  }
  site.Handle("www.linkedin.com", "/feed/", [page](const FixtureSite::Request&) {
    FixtureSite::Response r;
    r.body = page;
    return r;
  });
  const std::string script = std::string("window.FIXTURE_OPTIONS = {\"listRedrawnAfterSend\": ") +
                             (options.list_redrawn_after_send ? "true" : "false") + "};\n";
  site.Handle("www.linkedin.com", "/messaging/fixture-options.js", [script](const FixtureSite::Request&) {
    FixtureSite::Response r;
    r.content_type = "text/javascript";
    r.body = script;
    return r;
  });
}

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
      {
        std::lock_guard<std::mutex> lock(mu_);
        const std::string thread = (*body)["thread"].get<std::string>();
        sent_.push_back({thread, (*body)["text"].get<std::string>()});
        drafts_.erase(thread);
      }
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

  void SetOptions(const LinkedInMessagingOptions& options) { ServeLinkedInMessagingOptions(site_, options); }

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
