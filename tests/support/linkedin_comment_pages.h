#pragma once
// LinkedIn post pages with comments for the comment-queue tests, served on the fixture site at
// two post addresses only these tests use:
//
//   /feed/update/urn:li:activity:7100000000000000001/   comments as articles known by their
//                                                         "Open options for …"/"Reply to …" buttons
//   /feed/update/urn:li:activity:7100000000000000002/   comments as "comments-comment-entity"
//                                                         blocks carrying their data id
//
// Opened with ?commentUrn=<urn> the page shows that comment's reply box open and focused; every
// other comment shows only its "Reply to …" button. The reply box's "Reply" button posts
// {activity, parent, text} to /fixture/linkedin/comment-replies, which records it; the page then
// shows the reply in the thread, and later loads show recorded replies under their comment with
// the "Author" badge; a test may make the site keep a reply late, or lose it. Carla's comment already carries a reply by Ana that tags the post's author;
// a test may add others (AddReply).
// A test may leave an unsent draft in a comment's reply box (SetDraft); a reply under that comment
// clears it. The notifications page itself is a static file
// (tests/fakes/site/www.linkedin.com/notifications/index.html) unless ServeNotifications() puts a
// live one in its place; comments added while a test runs (AddComment) show on their post page at
// once and, on the live notifications page, as its newest card.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fixture_site.h"

namespace vantelo::testing {

inline constexpr const char* kNewerLayoutActivity = "7100000000000000001";
inline constexpr const char* kOlderLayoutActivity = "7100000000000000002";

/// The comment URN "urn:li:comment:(activity:<activity>,<comment>)".
std::string CommentURN(const std::string& activity, const std::string& comment);
/// The text with every byte but letters, digits and "-_.~" percent-encoded, as a query value.
std::string QueryEscape(const std::string& s);
/// The post page's path for an activity.
std::string CommentPostPath(const std::string& activity);
/// The whole address of a comment on its post page: the post's page with ?commentUrn=<urn>.
std::string CommentLink(const std::string& activity, const std::string& urn);

class LinkedInCommentPages {
 public:
  struct Reply {
    std::string activity;
    std::string parent;  // the comment URN the reply was posted under
    std::string text;
    /// Milliseconds since the epoch when it arrived.
    long long at_ms = 0;
  };

  /// A reply already under a comment, by someone other than the account; `mention` is a member
  /// the reply tags (a profile link) ahead of its text.
  struct OtherReply {
    std::string author;
    std::string mention;
    std::string text;
    /// Shows its author only as a link to their profile (no name element, no badge), with the
    /// reply's own "Open options for …’s comment" and "Reply to …’s comment" buttons, inside a
    /// list of replies.
    bool by_link = false;
  };

  struct Comment {
    std::string activity;
    std::string id;
    std::string urn;
    std::string author;
    std::string text;
    std::vector<OtherReply> replies = {};
  };

  /// Registers the post pages and the reply recorder on the site.
  explicit LinkedInCommentPages(FixtureSite& site);

  /// Every reply that arrived, in order.
  std::vector<Reply> Replies() const;
  /// The text the reply box of the comment `comment_urn` shows when its page loads.
  void SetDraft(const std::string& comment_urn, const std::string& text);

  /// How the live notifications page links a card to its comment.
  enum class CardLink {
    /// The post page's path with the comment's URN and dash URN.
    kPostPath,
    /// A LinkedIn redirect whose `url` is that path: on every other card, from the newest, the
    /// whole redirect address with the path in the clear; on the cards between, the redirect's
    /// path alone with the path percent-encoded and the dash URN beside it.
    kRedirectToPath,
  };
  /// Serves the notifications page from the comments of others on both posts, newest first,
  /// each card linking to its comment.
  void ServeNotifications(CardLink link = CardLink::kPostPath);
  /// A reply already under the comment `comment_urn`, shown on its page from now on.
  void AddReply(const std::string& comment_urn, const OtherReply& reply);
  /// A new comment by `author` under the post of `activity` (one of the two above); gives it.
  Comment AddComment(const std::string& activity, const std::string& author, const std::string& text);
  /// The comments of other members on both posts, oldest first (the account's own left out).
  std::vector<Comment> Comments() const;

  /// From now on a reply that reaches the site is kept, and shown, only `ms` after it came: the
  /// page that sent it hears back then, and no page loaded before shows it.
  void DelayReplies(int ms);
  /// The next `n` replies that reach the site are lost: it answers them with an error and keeps
  /// nothing (the page leaves the text in its box).
  void LoseReplies(int n);

 private:
  struct Post {
    std::string activity;
    bool older_layout = false;
    std::string text;
    std::vector<Comment> comments;
  };

  std::string Page(const std::string& activity) const;
  std::string NotificationsPage(CardLink link) const;

  FixtureSite& site_;
  mutable std::mutex mu_;
  std::vector<Reply> replies_;
  std::map<std::string, std::string> drafts_;
  std::vector<Post> posts_;
  /// Comments in the order they arrived: (post index, comment index).
  std::vector<std::pair<size_t, size_t>> arrival_order_;
  int next_comment_ = 0;
  int reply_delay_ms_ = 0;
  int replies_to_lose_ = 0;
};

}  // namespace vantelo::testing
