/*
 * Serves a messaging page that is rebuilt for each request: the constructor cuts the page file in
 * two around its conversation list, and Page() joins the halves around a list written from the
 * entries in memory. Arrive() and the send handler append turns and raise one activity counter,
 * which sets the order Page() lists them in. A single mutex guards the entries, the recorded sends
 * and the switches a test sets; the two page halves are fixed once the constructor ends, so they
 * are read without it. The handlers capture this object, so it has to outlive the requests they
 * answer.
 */
#include "support/linkedin_live_inbox.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "base/fileio.h"
#include "base/json.h"

namespace vantelo::testing {

namespace {

// The cut runs from the start of this marker to the end of kListEnd, so both are gone from the
// stored halves and Page() writes the declaration and the closing ";\n" itself.
constexpr const char* kListStart = "const CONVERSATIONS = [";
constexpr const char* kListEnd = "];\n";

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The time label a new message shows: "3:07 PM".
std::string ClockLabel() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  // Hours 0 and 12 both show as 12: 00:05 gives "12:05 AM", 12:05 gives "12:05 PM" and 15:07 gives
  // "3:07 PM". The hour is UTC, so labels do not depend on the machine's time zone.
  const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

// Keeps letters and digits only, in lower case: "Mary O'Neil" becomes "2-maryoneil". The starting
// conversations have shorter ids of their own, and Arrive() finds those by name without coming
// here.
std::string ThreadID(const std::string& name) {
  std::string id = "2-";
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

}  // namespace

// Walks back from the newest turn until it meets one of the account's own. Ada's starting thread
// gives 2, Grace's gives 0 because its last turn is the account's, and a thread without turns
// gives 0.
int LinkedInLiveInbox::Conversation::Unread() const {
  int n = 0;
  for (auto it = turns.rbegin(); it != turns.rend() && it->from != kOwnName; ++it) ++n;
  return n;
}

LinkedInLiveInbox::LinkedInLiveInbox(FixtureSite& site) : site_(site) {
  const std::string file = FixtureSite::PagesDir() + "/www.linkedin.com/messaging/index.html";
  auto text = base::ReadFile(file);
  if (!text.ok()) throw std::runtime_error("live inbox: cannot read " + file);
  const size_t start = text->find(kListStart);
  // A missing start marker leaves `end` at npos too, so the one check below covers both markers.
  const size_t end = start == std::string::npos ? start : text->find(kListEnd, start);
  if (end == std::string::npos) throw std::runtime_error("live inbox: no conversation list in " + file);
  // The list written here takes the place of the page's own; its members must be the ones the
  // page's script reads, or the page shows an empty inbox and every scan finds nothing.
  const std::string own_list = text->substr(start, end - start);
  for (const char* member : {"id:", "name:", "unread:", "groups:", "from:", "at:", "texts:"}) {
    if (own_list.find(member) == std::string::npos) {
      throw std::runtime_error("live inbox: the conversation list in " + file + " has no member " + member +
                               " any more; write the list the way the page reads it");
    }
  }
  page_head_ = text->substr(0, start);
  page_tail_ = text->substr(end + std::string(kListEnd).size());

  // The fixture page's own conversations, the most recent first.
  entries_ = {
      {{"2-ada", "Ada Lovelace",
        {{"Ada Lovelace", "9:01 AM", "Hi Sam, I loved your post on compilers."},
         {kOwnName, "9:15 AM", "Thank you, Ada!"},
         {"Ada Lovelace", "10:40 AM", "Are you free for a call next week?"},
         {"Ada Lovelace", "10:42 AM", "Also, could you share the slides?"}}},
       3},
      {{"2-alan", "Alan Turing", {{"Alan Turing", "Dec 14", "Thanks for the update."}}}, 2},
      {{"2-grace", "Grace Hopper",
        {{"Grace Hopper", "Dec 12", "See you at the meetup."}, {kOwnName, "Dec 12", "See you then."}}},
       1},
  };
  // Equals the highest last_activity above, so the next message gets 4 and moves its conversation
  // to the top.
  activity_ = 3;

  site.Handle("www.linkedin.com", "/messaging/", [this](const FixtureSite::Request&) {
    FixtureSite::Response r;
    r.body = Page();
    return r;
  });
  for (const auto& e : entries_) ServeThread(e.conversation.id);
  site.Handle("www.linkedin.com", "/messaging/fixture-send", [this](const FixtureSite::Request& req) {
    FixtureSite::Response r;
    auto body = base::ParseJson(req.body);
    // The checks run left to right: the body is indexed only once it has parsed and is an object.
    if (req.method != "POST" || !body || !body->is_object() || !(*body)["thread"].is_string() ||
        !(*body)["text"].is_string()) {
      r.status = 400;
      r.body = "bad request";
      return r;
    }
    int delay_ms = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Comes before the delay and before anything is stored, so a lost message leaves neither a
      // record nor a turn. Malformed requests were turned away above and do not use up the count.
      if (sends_to_lose_ > 0) {
        --sends_to_lose_;
        r.status = 503;
        r.body = "lost";
        return r;
      }
      // Copied out so that the sleep runs without the lock; otherwise page loads and Arrive()
      // would stall for the whole delay.
      delay_ms = send_delay_ms_;
    }
    // Kept whether or not the page that sent it still waits for the answer.
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // Stamped after the delay, when the message is kept. It starts as belonging to an unknown
    // thread, which the loop below clears on a match; an unmatched send is still recorded, but
    // adds no turn.
    Sent sent{(*body)["thread"].get<std::string>(), (*body)["text"].get<std::string>(), NowMs(), false, true};
    std::unique_lock<std::mutex> lock(mu_);
    for (auto& e : entries_) {
      if (e.conversation.id != sent.thread) continue;
      sent.unknown_thread = false;
      // Has to be read before the push below, which makes the account's turn the last one and the
      // count 0. A first reply to Alan gives false, a second one straight after it gives true.
      sent.nothing_new = e.conversation.Unread() == 0;
      e.conversation.turns.push_back({kOwnName, ClockLabel(), sent.text});
      e.last_activity = ++activity_;
    }
    sent_.push_back(sent);
    if (hold_answers_) {
      ++answers_held_;
      // The wait gives up the mutex, so pages loaded meanwhile already show the stored message and
      // further sends can come in.
      answers_cv_.wait(lock, [this] { return !hold_answers_; });
      --answers_held_;
      // Wakes the destructor, which waits for the held count to reach 0.
      answers_cv_.notify_all();
    }
    r.content_type = "application/json";
    r.body = "{\"ok\":true}";
    return r;
  });
}

void LinkedInLiveInbox::ServeThread(const std::string& id) {
  site_.Handle("www.linkedin.com", "/messaging/thread/" + id + "/", [this](const FixtureSite::Request&) {
    FixtureSite::Response r;
    r.body = Page();
    return r;
  });
}

std::string LinkedInLiveInbox::Arrive(const std::string& contact, const std::string& text) {
  std::string id;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.conversation.name == contact; });
    if (it == entries_.end()) {
      entries_.push_back({{ThreadID(contact), contact, {}}, 0});
      // The push may have moved the vector's storage, so the iterator is taken afresh.
      it = entries_.end() - 1;
      fresh = true;
    }
    it->conversation.turns.push_back({contact, ClockLabel(), text});
    it->last_activity = ++activity_;
    id = it->conversation.id;
  }
  // Needed once per conversation, and done after the block above so that mu_ is not held while
  // calling into the site.
  if (fresh) ServeThread(id);
  return id;
}

void LinkedInLiveInbox::DelaySends(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  send_delay_ms_ = ms;
}

// Replaces whatever is left of an earlier count; it does not add to it.
void LinkedInLiveInbox::LoseSends(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  sends_to_lose_ = n;
}

void LinkedInLiveInbox::HoldSendAnswers() {
  std::lock_guard<std::mutex> lock(mu_);
  hold_answers_ = true;
}

void LinkedInLiveInbox::ReleaseSendAnswers() {
  std::lock_guard<std::mutex> lock(mu_);
  hold_answers_ = false;
  answers_cv_.notify_all();
}

LinkedInLiveInbox::~LinkedInLiveInbox() {
  std::unique_lock<std::mutex> lock(mu_);
  // Cleared before the wait, as held handlers would otherwise never leave and the count never
  // reach 0.
  hold_answers_ = false;
  answers_cv_.notify_all();
  answers_cv_.wait(lock, [this] { return answers_held_ == 0; });
}

// Copies in stored order, the starting three and then new contacts as they came, not in the page's
// newest-first order.
std::vector<LinkedInLiveInbox::Conversation> LinkedInLiveInbox::Conversations() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Conversation> out;
  for (const auto& e : entries_) out.push_back(e.conversation);
  return out;
}

std::vector<LinkedInLiveInbox::Sent> LinkedInLiveInbox::SentMessages() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_;
}

std::string LinkedInLiveInbox::Page() const {
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Sorting and encoding work on this copy, so the stored order stays as it is and the lock is
    // held only briefly.
    entries = entries_;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.last_activity > b.last_activity; });
  base::Json list = base::Json::array();
  for (const auto& e : entries) {
    // The page shows a sender's turns in a row at one time as one group, as LinkedIn does.
    base::Json groups = base::Json::array();
    const Turn* last = nullptr;
    for (const auto& t : e.conversation.turns) {
      // Compared with the turn just before. Ada's 10:40 and 10:42 messages form two groups, while
      // two arrivals within the same minute form one group with two texts.
      if (last != nullptr && last->from == t.from && last->at == t.at) {
        groups.back()["texts"].push_back(t.text);
      } else {
        groups.push_back({{"from", t.from}, {"at", t.at}, {"texts", base::Json::array({t.text})}});
      }
      last = &t;
    }
    list.push_back(
        {{"id", e.conversation.id}, {"name", e.conversation.name}, {"unread", e.conversation.Unread()}, {"groups", groups}});
  }
  // "<" escaped, so no text can end the script.
  return page_head_ + "const CONVERSATIONS = " + base::EncodeJson(list, base::JsonForm::kCompact) + ";\n" + page_tail_;
}

}  // namespace vantelo::testing
