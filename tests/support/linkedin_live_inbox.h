#pragma once
// A LinkedIn inbox on the fixture site whose conversations change while a test runs: the fixture
// messaging page (tests/fakes/site/www.linkedin.com/messaging/index.html) served with the
// conversations held here instead of its built-in ones, written in the page's own form (a
// sender's messages in a row at one time make one group). It starts with three of the page's
// conversations; Arrive() adds a message from a contact (a new conversation for a new name); every
// message the page sends is posted to /messaging/fixture-send, recorded, and added to its thread.
//
// A conversation's unread count is the number of the contact's messages after the account's last
// one, and the inbox lists conversations with the newest activity first, as LinkedIn does.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/fixture_site.h"
#include "support/linkedin_messaging_site.h"

namespace vantelo::testing {

class LinkedInLiveInbox {
 public:
  /// The account's own name on these pages.
  static constexpr const char* kOwnName = "Sam Carter";

  struct Turn {
    std::string from;
    std::string at;
    std::string text;
  };
  struct Conversation {
    std::string id;  // the thread's id: /messaging/thread/<id>/
    std::string name;
    std::vector<Turn> turns;
    /// Contact messages after the account's last message.
    int Unread() const;
  };
  struct Sent {
    std::string thread;
    std::string text;
    /// Milliseconds since the epoch when it arrived.
    long long at_ms = 0;
    /// The conversation's last turn was already the account's: nothing new to answer.
    bool nothing_new = false;
    /// The thread is none of the inbox's conversations.
    bool unknown_thread = false;
  };

  /// Registers the inbox, the thread pages and the send recorder on the site.
  explicit LinkedInLiveInbox(FixtureSite& site);

  /// Makes the feed and the thread pages say less (see LinkedInMessagingOptions).
  void SetOptions(const LinkedInMessagingOptions& options) { ServeLinkedInMessagingOptions(site_, options); }

  /// A message from `contact` arrives now; gives the conversation's thread id.
  std::string Arrive(const std::string& contact, const std::string& text);

  /// From now on a message that reaches the site is kept, and added to its thread, only `ms` after
  /// it came: the page that sent it hears back then, and no page loaded before shows it.
  void DelaySends(int ms);
  /// The next `n` messages that reach the site are lost: it answers them with an error and keeps
  /// nothing (the page puts the text back in its box).
  void LoseSends(int n);
  /// From now on a message that reaches the site is kept at once, but the page that sent it hears
  /// back only once ReleaseSendAnswers() is called: until then it shows the box emptied and no new
  /// turn, while a page loaded afresh shows the message.
  void HoldSendAnswers();
  void ReleaseSendAnswers();
  /// Releases held answers and waits until no handler waits on them any more.
  ~LinkedInLiveInbox();

  std::vector<Conversation> Conversations() const;
  /// Every message sent from the pages, in order.
  std::vector<Sent> SentMessages() const;

 private:
  struct Entry {
    Conversation conversation;
    long long last_activity = 0;
  };
  std::string Page() const;
  void ServeThread(const std::string& id);

  FixtureSite& site_;
  std::string page_head_;
  std::string page_tail_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::vector<Sent> sent_;
  long long activity_ = 0;
  int send_delay_ms_ = 0;
  int sends_to_lose_ = 0;
  bool hold_answers_ = false;
  int answers_held_ = 0;
  std::condition_variable answers_cv_;
};

}  // namespace vantelo::testing
