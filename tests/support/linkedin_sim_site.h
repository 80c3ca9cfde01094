#pragma once
// A LinkedIn for the agent-loop simulation, answered at the level of the Playwright tool: it takes
// each tool command a command of the program runs (goto, snapshot, tab-list, click, fill, type,
// run-code, press, eval, attach, close) and answers it the way the pinned tool does, with
// snapshots in the form recorded from it over the fixture pages
// (tests/browser/platform/linkedin/snapshots/): the feed, the comment notifications, posts with
// their comments and replies, the messaging inbox (focused and unread) and its threads. Comments
// and messages arrive while the simulation runs; every reply that reaches the site, whoever typed
// it, is kept in a ledger.
//
// What the real tool does and this one does too:
//   - a reply box and a message box keep what was typed into them (a draft LinkedIn restores on
//     the next load) until it is sent or cleared;
//   - a comment reply is sent by its box's "Reply" button and, where the page takes it so
//     (Options::enter_submits_comment), by Enter; a message by "Send" or Enter;
//   - a typing run whose command was killed goes on in the tool's session: its keys, and its
//     closing Enter, arrive until the run's end (Tick), unless the session is closed first
//     ("close" stops it where it got to);
//   - a reference is valid within the page load that showed it; a stale one fails the click.
// Refs are "f<load>e<n>", stable within a load. Times shown on the pages are the simulation's
// clock (`now`).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "browser/core/runner.h"
#include "support/scripted_runner.h"

namespace vantelo::testing {

class SimLinkedIn {
 public:
  using Time = std::chrono::system_clock::time_point;

  /// The account's name as its posts show it, and as the feed and the threads name it.
  static constexpr const char* kPostAuthor = "Fixture Member";
  static constexpr const char* kOwnName = "Sam Carter";
  static constexpr const char* kProfileID = "fixture-member";

  /// How the site shows the account's own replies and messages.
  struct Options {
    /// The feed shows the account's own profile entry ("Sam Carter"); else only the "Me" link.
    bool feed_shows_own_name = true;
    /// The label the threads give the account's own messages.
    std::string own_message_label = kOwnName;
    /// After a send the conversation list is redrawn (its row previews "You: …"); else the row
    /// keeps its old preview until the page is loaded again.
    bool list_redrawn_after_send = true;
    /// How the account's own reply under a comment shows.
    enum class OwnReply {
      /// "Fixture Member" and the "Author" badge.
      kNameAndBadge,
      /// "Fixture Member", no badge.
      kNameOnly,
      /// Another display name ("F. Member"), no badge.
      kOtherName,
    };
    OwnReply own_reply = OwnReply::kNameAndBadge;
    /// Enter in a reply box sends the reply (else it breaks the line).
    bool enter_submits_comment = false;
    /// A sent reply or message shows on the page only after a delay drawn up to this (the site's
    /// own seed draws it); 0: at once.
    int max_show_delay_ms = 0;
    /// The chance that a send takes the message box off the page until the next load (a reply box
    /// always goes), and the chance that a send re-renders the page with new references (the
    /// old ones then fail).
    double box_leaves_on_send = 0;
    double refs_change_on_send = 0;
    uint64_t seed = 1;
  };

  /// Who runs a tool command: the simulated process (a number) and the task it acts on, if any.
  struct Caller {
    int proc = 0;
    std::string act_task;
    /// The command is killed while this run goes on: a typing run goes on in the tool's session;
    /// any other run takes effect as it would.
    bool killed = false;
  };

  /// A reply that reached the site.
  struct Landed {
    bool message = false;
    /// A comment's URN, or a thread's id ("2-ada").
    std::string target;
    std::string text;
    int proc = 0;
    std::string act_task;
    Time at;
  };

  struct Reply {
    std::string author;
    std::string text;
    bool own = false;
    /// The page shows it from then on.
    Time shown_at{};
  };
  struct Comment {
    std::string activity;
    std::string urn;
    std::string author;
    std::string text;
    std::vector<Reply> replies;
    bool gone = false;
  };
  struct Turn {
    std::string from;  // the contact's name, or empty for the account's own
    std::string text;
    std::string at;  // as the thread shows it
    /// The page shows it from then on.
    Time shown_at{};
    bool own() const { return from.empty(); }
  };
  struct Conversation {
    std::string slug;
    std::string name;
    std::vector<Turn> turns;
    long long activity = 0;
    /// Turns up to this one were seen (the thread was opened).
    size_t read = 0;
    /// Contact turns after the later of the last own turn and the last opening.
    int Unread() const;
  };

  SimLinkedIn(Options options, std::function<Time()> now);

  // ---- content ----

  /// A new comment by `author` on post `post` (0 or 1); gives its URN.
  std::string AddComment(size_t post, const std::string& author, const std::string& text);
  /// The comment is deleted by its author: its post no longer shows it.
  void RemoveComment(const std::string& urn);
  /// A message from `contact` arrives; gives the thread id.
  std::string Arrive(const std::string& contact, const std::string& text);

  const std::vector<Comment>& Comments() const { return comments_; }
  const Comment* FindComment(const std::string& urn) const;
  const Conversation* FindConversation(const std::string& slug) const;
  const Conversation* FindConversationByName(const std::string& name) const;
  /// Every reply that reached the site, in order.
  const std::vector<Landed>& Ledger() const { return ledger_; }
  /// Whether the comment shows a reply of the account's.
  bool CommentHasOwnReply(const std::string& urn) const;

  // ---- the tool ----

  /// Answers one tool command; `took` is how long the run takes (the caller's clock passes it).
  ToolReply Run(const browser::core::Command& cmd, const Caller& who, std::chrono::milliseconds* took);
  /// Lands what the typing runs of killed commands have typed by now.
  void Tick();
  /// Whether a typing run of a killed command still goes on: its end, and the process.
  std::optional<std::pair<Time, int>> TypingInFlight() const;
  /// What a reference of the page now shown stands for: "box:c:<urn>" and "box:m:<thread>" (a
  /// reply or message box), "submit:c:<urn>" and "submit:m:<thread>" (its send button),
  /// "row:<thread>", or another name; empty for a reference the page does not have.
  std::string ElementOf(const std::string& ref) const;

 private:
  struct Page;
  struct Job {
    std::string box;
    std::string text;
    std::vector<int> delays;
    bool submit = false;
    /// A line break in its text is the Enter key (the tool's `type`, or a script that types it as
    /// it comes), not a soft break (a script that presses Shift+Enter for it).
    bool breaks_are_enter = false;
    Time start, end;
    Caller who;
  };
  class Yaml;

  ToolReply Goto(const std::string& url);
  ToolReply Click(const std::string& ref, const Caller& who);
  ToolReply Fill(const std::vector<std::string>& args);
  ToolReply Press(const std::string& key, const Caller& who);
  ToolReply Typing(const browser::core::Command& cmd, const Caller& who, std::chrono::milliseconds* took);
  ToolReply Close();
  std::string Snapshot();
  std::string PageBlock() const;
  std::string Title() const;

  void TypeInto(const std::string& box, const std::string& text);
  void Enter(const std::string& box, const Caller& who);
  void SubmitComment(const std::string& box, const Caller& who);
  void SendMessage(const std::string& box, const Caller& who);
  void LandJob(const Job& job, size_t keys);

  void RenderNotifications(Yaml& y) const;
  void RenderPost(Yaml& y) const;
  void RenderComment(Yaml& y, const Comment& c) const;
  void RenderInbox(Yaml& y) const;
  void RenderThread(Yaml& y, const Conversation& c) const;
  std::string ShownTime() const;

  /// When a send made now shows on the page.
  Time ShowAt();
  /// A draw of the site's own: whether a thing of chance `p` happens.
  bool Chance(double p);
  /// The page re-renders: its references change.
  void Rerender();

  Options options_;
  std::function<Time()> now_;
  std::mt19937_64 rng_;
  std::vector<std::string> post_texts_;
  std::vector<Comment> comments_;
  std::vector<Conversation> conversations_;
  std::map<std::string, std::string> boxes_;  // "c:<urn>" / "m:<slug>" -> what the box holds
  std::vector<Landed> ledger_;
  std::vector<Job> jobs_;
  bool open_ = true;
  long long activity_ = 0;
  int next_comment_ = 0;
  std::shared_ptr<Page> page_;
  int loads_ = 0;
  std::string feed_;
};

/// The site's thread id of a contact: "2-" and the first name in lower case.
std::string SimThreadSlug(const std::string& contact);

/// The JSON text a typing script (the typing run's "run-code") gives its `const payload = …;`: the
/// run's text, its Enter and its key delays. None when the script has no payload; whether the text
/// reads as JSON is for the caller to judge.
std::optional<std::string> SimTypingPayload(const std::string& script);

}  // namespace vantelo::testing
