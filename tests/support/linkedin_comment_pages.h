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
// the "Author" badge. Carla's comment already carries a reply by Ana that tags the post's author.
// A test may leave an unsent draft in a comment's reply box (SetDraft); a reply under that comment
// clears it. The notifications page itself is a static file
// (tests/fakes/site/www.linkedin.com/notifications/index.html).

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
/// The post page's path for an activity.
std::string CommentPostPath(const std::string& activity);

class LinkedInCommentPages {
 public:
  struct Reply {
    std::string activity;
    std::string parent;  // the comment URN the reply was posted under
    std::string text;
  };

  /// Registers the post pages and the reply recorder on the site.
  explicit LinkedInCommentPages(FixtureSite& site);

  /// Every reply that arrived, in order.
  std::vector<Reply> Replies() const;
  /// The text the reply box of the comment `comment_urn` shows when its page loads.
  void SetDraft(const std::string& comment_urn, const std::string& text);

 private:
  std::string Page(const std::string& activity, const std::string& open_comment) const;

  mutable std::mutex mu_;
  std::vector<Reply> replies_;
  std::map<std::string, std::string> drafts_;
};

}  // namespace vantelo::testing
