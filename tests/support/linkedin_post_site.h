#pragma once
// LinkedIn's publishing on the fixture site: the feed page's composer posts each new post to
// POST /voyager/api/posts (its text and its images, base64, in the order added); this recorder
// keeps every post, gives it the next activity number and serves its page at
// /feed/update/urn:li:activity:N/. How the page's success notice offers the new post is chosen
// per test, and so is an unsent draft the composer puts back into the editor.

#include <mutex>
#include <string>
#include <vector>

#include "support/fixture_site.h"

namespace vantelo::testing {

class LinkedInPostRecorder {
 public:
  /// What the success notice shows after a post.
  enum class View {
    /// A "View post" link to the post's page.
    kLink,
    /// A "View post" button that opens the post's page (no address in the snapshot).
    kButton,
    /// Only "Post successful." (the address is nowhere on the page).
    kNone,
  };
  struct Image {
    std::string name;
    std::string bytes;
  };
  struct Post {
    std::string text;
    std::vector<Image> images;
    /// "urn:li:activity:N".
    std::string urn;
  };

  /// The first post gets this activity number, the next one more.
  static constexpr long long kFirstActivity = 7100000000000000001LL;

  LinkedInPostRecorder(FixtureSite& site, View view);

  /// How the notice of the next posts offers them.
  void SetView(View view);
  /// "https://www.linkedin.com/feed/update/urn:li:activity:6900000000000000001": an older post
  /// of the member, linked from the feed above where the notice shows up.
  static std::string OlderPostURL();

  /// The text of a post that was typed but never sent, which the feed puts back into the editor
  /// when the composer opens, until a post goes out.
  void SetDraft(const std::string& text);

  /// Every post received, in order.
  std::vector<Post> Posts() const;
  /// "https://www.linkedin.com/feed/update/<urn>" of the n-th post (0-based).
  static std::string PostURL(int n);

 private:
  FixtureSite::Response Publish(const FixtureSite::Request& req);
  FixtureSite::Response Feed() const;

  FixtureSite& site_;
  View view_;
  mutable std::mutex mu_;
  std::vector<Post> posts_;
  std::string draft_;
};

}  // namespace vantelo::testing
