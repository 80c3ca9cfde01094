#pragma once
// Facebook's side of the fixture site: what the pages under tests/fakes/site/www.facebook.com
// post back is recorded here, the way Facebook's servers would receive it. Published posts show
// up at the top of the profile timeline ("Just now") and get a post page of their own at
// /fixture.user/posts/pfbid0Pub<N>, with the seed post's comments.

#include <mutex>
#include <string>
#include <vector>

#include "support/fixture_site.h"

namespace vantelo::testing {

class FacebookSite {
 public:
  struct Image {
    std::string name;
    std::string bytes;
  };
  struct Post {
    std::string id;
    std::string text;
    std::vector<Image> images;
  };
  struct Reply {
    std::string post;     // the post page's path
    std::string comment;  // the comment's id (c1001, c1002, c1003 on the seed page)
    std::string text;
  };
  struct Message {
    std::string thread;  // 1000001 .. 1000004, in the order of the chat list
    std::string text;
  };

  /// Installs the handlers on `site` (which must outlive this object).
  explicit FacebookSite(FixtureSite& site);

  std::vector<Post> Posts() const;
  std::vector<Reply> Replies() const;
  std::vector<Message> Messages() const;

 private:
  FixtureSite::Response Publish(const FixtureSite::Request& req);
  FixtureSite::Response Profile() const;
  FixtureSite::Response PostPage(const Post& post) const;

  FixtureSite& site_;
  mutable std::mutex mu_;
  std::vector<Post> posts_;
  std::vector<Reply> replies_;
  std::vector<Message> messages_;
};

}  // namespace vantelo::testing
