/*
 * Renders two post pages and an optional live notifications page afresh for each request, from
 * posts, replies and drafts kept in memory. The constructor seeds the posts and registers the
 * handlers; a page's script then posts replies to the recorder, whose entries appear on the next
 * load. Tests and server threads both touch this state, so mu_ guards it, and rendering works on
 * copies taken under the lock. The handlers hold a pointer to the object, so it must stay alive
 * for as long as the site may serve requests.
 */
#include "support/linkedin_comment_pages.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <thread>

namespace vantelo::testing {

// "a:(b" becomes "a%3A%28b". The byte is unsigned so that non-ASCII text gives valid arguments to
// isalnum and indexes into `hex`.
std::string QueryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

// Double quotes are escaped because results also go inside attributes. Single quotes are not, so
// attributes built from this must use double quotes.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// ReplyBlock and Page also spell this name out, and the navigation links to its profile path
// "/in/fixture-member/"; change them together.
constexpr const char* kOwnName = "Fixture Member";

// The block a recorded reply shows as, inside its comment's thread; `n` counts the replies shown
// on the page before it.
std::string ReplyBlock(const std::string& activity, bool older_layout, const std::string& text, size_t n) {
  // The first reply on a page gets an id ending in 910, the next 911. Counting from 10 keeps the
  // id length constant for the first 90. The number follows page position, so a new reply under an
  // earlier comment shifts the ids of those after it.
  const std::string urn = CommentURN(activity, "71000000000000009" + std::to_string(10 + n));
  std::string html = "<article class=\"reply\" aria-label=\"Reply by Fixture Member\">";
  if (older_layout) {
    // The URN is put in visible text, not in a real attribute; `&quot;` shows as quote marks
    // around it.
    html += "<span class=\"marker\">article.comments-comment-entity data-id=&quot;" + Escape(urn) + "&quot;</span>";
  }
  html += "<strong>Fixture Member</strong> <span>Author</span><p>" + Escape(text) + "</p></article>";
  return html;
}

// The profile path of a member: "/in/" and the name in lower case, blanks as dashes.
std::string ProfilePath(const std::string& name) {
  std::string slug;
  // "Ana Lima" gives "/in/ana-lima/". tolower needs a non-negative value, hence the unsigned byte.
  for (unsigned char c : name) slug += c == ' ' ? '-' : static_cast<char>(std::tolower(c));
  return "/in/" + slug + "/";
}

// A reply someone else left, tagging a member by a link to their profile; or one whose author
// shows only as a link to their profile, between the reply's own buttons.
std::string OtherReplyBlock(const LinkedInCommentPages::OtherReply& reply) {
  // The trailing blank separates the tag from the reply text. With no mention, nothing is put
  // before the text.
  const std::string mention =
      reply.mention.empty() ? "" : "<a href=\"" + Escape(ProfilePath(reply.mention)) + "\">" + Escape(reply.mention) + "</a> ";
  if (reply.by_link) {
    // Inside a list of replies, as LinkedIn nests a thread's replies.
    return "<ul class=\"replies\"><li><article class=\"reply\"><button type=\"button\" aria-label=\"Open options for " + Escape(reply.author) +
           "’s comment\">…</button><a href=\"" + Escape(ProfilePath(reply.author)) + "\">" + Escape(reply.author) +
           "</a><p>" + mention + Escape(reply.text) + "</p><button type=\"button\" aria-label=\"Reply to " +
           Escape(reply.author) + "’s comment\">Reply</button></article></li></ul>";
  }
  // Unlike ReplyBlock, this has no "Author" badge, which marks replies by the account itself.
  return "<article class=\"reply\" aria-label=\"Reply by " + Escape(reply.author) + "\"><strong>" +
         Escape(reply.author) + "</strong><p>" + mention + Escape(reply.text) + "</p></article>";
}

}  // namespace

// Returned unescaped; callers apply Escape or QueryEscape to suit the place it goes.
std::string CommentURN(const std::string& activity, const std::string& comment) {
  return "urn:li:comment:(activity:" + activity + "," + comment + ")";
}

// The site matches handler paths exactly, so the final slash is part of the address.
std::string CommentPostPath(const std::string& activity) { return "/feed/update/urn:li:activity:" + activity + "/"; }

std::string CommentLink(const std::string& activity, const std::string& urn) {
  return "https://www.linkedin.com" + CommentPostPath(activity) + "?commentUrn=" + QueryEscape(urn);
}

LinkedInCommentPages::LinkedInCommentPages(FixtureSite& site) : site_(site) {
  // The empty third field of each comment is its URN, filled in by the loop below from the
  // activity and id.
  posts_ = {
      {kNewerLayoutActivity,
       false,
       "How we rebuilt our hiring funnel in 2026.",
       {{kNewerLayoutActivity, "7100000000000000101", "", "Ana Lima", "Great breakdown of the hiring funnel."},
        {kNewerLayoutActivity,
         "7100000000000000102",
         "",
         "Carla Dias",
         "Could you share the slides?",
         {{"Ana Lima", kOwnName, "the deck from the talk would help us too."}}},
        {kNewerLayoutActivity, "7100000000000000103", "", kOwnName, "Thanks everyone for the questions so far!"}}},
      {kOlderLayoutActivity,
       true,
       "Our new office opens next week.",
       {{kOlderLayoutActivity, "7100000000000000201", "", "Bruno Costa", "Which tools did you use for screening?"},
        {kOlderLayoutActivity, "7100000000000000202", "", "Eva Nunes", "Congrats on the launch!"}}},
  };
  for (auto& post : posts_) {
    for (auto& c : post.comments) c.urn = CommentURN(post.activity, c.id);
  }
  // Oldest first, so that the live notifications page lists them in the static page's order.
  arrival_order_ = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};
  // The handlers look the post up by activity on each request, so comments and replies added later
  // show on the next load.
  for (const auto& post : posts_) {
    site.Handle("www.linkedin.com", CommentPostPath(post.activity), [this, activity = post.activity](const auto&) {
      FixtureSite::Response r;
      r.body = Page(activity);
      return r;
    });
  }
  site.Handle("www.linkedin.com", "/fixture/linkedin/comment-replies", [this](const FixtureSite::Request& req) {
    FixtureSite::Response r;
    r.content_type = "application/json";
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so gets the 400 answer. The method is checked too because the site passes both GET and
    // POST to a handler.
    auto doc = nlohmann::json::parse(req.body, nullptr, false);
    if (req.method != "POST" || !doc.is_object()) {
      r.status = 400;
      r.body = "{}";
      return r;
    }
    int delay_ms = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Tested before the delay is read, so a lost reply is answered with 503 at once and its
      // draft stays.
      if (replies_to_lose_ > 0) {
        --replies_to_lose_;
        r.status = 503;
        r.body = "{\"ok\":false}";
        return r;
      }
      // Copied out so that the wait happens without the lock; pages can still load meanwhile,
      // without the pending reply.
      delay_ms = reply_delay_ms_;
    }
    // Kept whether or not the page that sent it still waits for the answer.
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    std::lock_guard<std::mutex> lock(mu_);
    // Taken after the wait, so at_ms and the order in replies_ reflect when a reply was kept, not
    // when its request came in.
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    replies_.push_back({doc.value("activity", ""), doc.value("parent", ""), doc.value("text", ""), now});
    drafts_.erase(doc.value("parent", ""));
    r.body = "{\"ok\":true}";
    return r;
  });
}

void LinkedInCommentPages::DelayReplies(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // A reply already waiting keeps the delay it read; 0 turns the delay off for later ones.
  reply_delay_ms_ = ms;
}

void LinkedInCommentPages::LoseReplies(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces what is left of an earlier count instead of adding to it; 0 cancels the rest.
  replies_to_lose_ = n;
}

void LinkedInCommentPages::SetDraft(const std::string& comment_urn, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  drafts_[comment_urn] = text;
}

std::vector<LinkedInCommentPages::Reply> LinkedInCommentPages::Replies() const {
  std::lock_guard<std::mutex> lock(mu_);
  return replies_;
}

void LinkedInCommentPages::ServeNotifications(CardLink link) {
  // Calling this again replaces the handler, which is how a test can switch link styles during a
  // run.
  site_.Handle("www.linkedin.com", "/notifications/", [this, link](const auto&) {
    FixtureSite::Response r;
    r.body = NotificationsPage(link);
    return r;
  });
}

void LinkedInCommentPages::AddReply(const std::string& comment_urn, const OtherReply& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& post : posts_) {
    for (auto& c : post.comments) {
      // A URN that matches no comment changes nothing and reports nothing.
      if (c.urn == comment_urn) c.replies.push_back(reply);
    }
  }
}

LinkedInCommentPages::Comment LinkedInCommentPages::AddComment(const std::string& activity, const std::string& author,
                                                               const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t p = 0; p < posts_.size(); ++p) {
    if (posts_[p].activity != activity) continue;
    // The first added comment gets an id ending in 100001, the next 100002. Both posts share the
    // counter, so added ids do not repeat.
    const std::string id = "7100000000000" + std::to_string(100000 + ++next_comment_);
    posts_[p].comments.push_back({activity, id, CommentURN(activity, id), author, text});
    // Stored as indexes because push_back may move the comments in memory. Comments are not
    // removed, so the indexes stay valid.
    arrival_order_.push_back({p, posts_[p].comments.size() - 1});
    return posts_[p].comments.back();
  }
  // An unknown activity stores nothing and gives a Comment with empty fields.
  return {};
}

std::vector<LinkedInCommentPages::Comment> LinkedInCommentPages::Comments() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Comment> out;
  // The account's seeded comment, {0, 2}, has no entry in arrival_order_, which is what keeps it
  // out of this list.
  for (auto [p, c] : arrival_order_) out.push_back(posts_[p].comments[c]);
  return out;
}

std::string LinkedInCommentPages::NotificationsPage(CardLink how) const {
  // Comments() locks and copies, so the page is built without holding mu_.
  const std::vector<Comment> comments = Comments();
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Notifications | LinkedIn</title>"
      "</head><body><nav aria-label=\"Primary\"><a href=\"/feed/\">Home</a> <a href=\"/notifications/\">"
      "Notifications</a> <a href=\"/in/fixture-member/\">Me</a></nav><main><h1>Notifications</h1>"
      "<section aria-label=\"Comments on your posts\">";
  size_t card = 0;
  for (auto it = comments.rbegin(); it != comments.rend(); ++it, ++card) {
    // The comment id comes first here and the activity second, the reverse of CommentURN.
    const std::string dash = "urn:li:fsd_comment:(" + it->id + ",urn:li:activity:" + it->activity + ")";
    std::string link = CommentPostPath(it->activity) + "?commentUrn=" + QueryEscape(it->urn) +
                       "&dashCommentUrn=" + QueryEscape(dash);
    if (how == CardLink::kRedirectToPath) {
      // Cards 0, 2 and so on carry the path and URN unescaped. On the others the URN is encoded
      // twice, ':' becoming "%3A" and then "%253A", so that decoding `url` once still leaves a
      // properly encoded commentUrn.
      link = card % 2 == 0 ? "https://www.linkedin.com/notifications/redirect/?url=" + CommentPostPath(it->activity) +
                                 "?commentUrn=" + it->urn
                           : "/notifications/redirect/?url=" +
                                 QueryEscape(CommentPostPath(it->activity) + "?commentUrn=" + QueryEscape(it->urn)) +
                                 "&dashCommentUrn=" + QueryEscape(dash);
    }
    // Escape writes the '&' between query parameters as "&amp;", which the browser turns back when
    // it reads the href.
    html += "<article><a href=\"" + Escape(link) + "\">" + Escape(it->author) + " commented on your post.</a><p>" +
            Escape(it->text) + "</p><span>1h</span></article>";
  }
  html += "</section></main></body></html>";
  return html;
}

std::string LinkedInCommentPages::Page(const std::string& activity) const {
  // A full copy, since AddComment may grow the vector during rendering. An unknown activity leaves
  // it empty and gives a page without comments.
  Post copy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& p : posts_) {
      if (p.activity == activity) copy = p;
    }
  }
  const Post* post = &copy;
  // Replies() takes mu_ itself, and the mutex is not recursive, so this call must stay outside the
  // locked blocks.
  std::vector<Reply> arrived = Replies();
  std::map<std::string, std::string> drafts;
  {
    std::lock_guard<std::mutex> lock(mu_);
    drafts = drafts_;
  }
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Post | LinkedIn</title>"
      "<style>.box{display:none}.box.open{display:block}</style></head><body>"
      "<nav aria-label=\"Primary\"><a href=\"/feed/\">Home</a> <a href=\"/in/fixture-member/\">Me</a></nav><main>"
      "<article aria-label=\"Post\"><strong>Fixture Member</strong><div>" +
      Escape(post->text) + "</div><a href=\"https://www.linkedin.com" + CommentPostPath(activity) +
      "\">Permalink</a><div role=\"textbox\" contenteditable=\"true\" aria-label=\"Add a comment…\"></div>"
      "<button type=\"button\">Comment</button></article><section aria-label=\"Comments\">";
  // Runs across all comments on the page, so that no two recorded replies get the same id.
  size_t shown_replies = 0;
  for (const auto& c : post->comments) {
    const std::string& urn = c.urn;
    html += "<article class=\"comment\" aria-label=\"Comment by " + Escape(c.author) + "\">";
    // Each layout identifies a comment in its own way: the older by the URN in its marker, the
    // newer by a button naming the author.
    if (post->older_layout) {
      html += "<span class=\"marker\">article.comments-comment-entity data-id=&quot;" + Escape(urn) + "&quot;</span>";
    } else {
      html += "<button type=\"button\" aria-label=\"Open options for " + Escape(c.author) + "’s comment\">…</button>";
    }
    html += "<strong>" + Escape(c.author) + "</strong> <a href=\"" + Escape(CommentLink(activity, urn)) +
            "\">2h</a><div>" + Escape(c.text) + "</div><button type=\"button\">Like</button>"
            "<button type=\"button\" aria-label=\"Reply to " + Escape(c.author) + "’s comment\">Reply</button>";
    // Replies by others come first, then the recorded ones in the order they were kept, whatever
    // their actual times.
    for (const auto& other : c.replies) html += OtherReplyBlock(other);
    for (const auto& reply : arrived) {
      if (reply.activity == activity && reply.parent == urn) {
        html += ReplyBlock(activity, post->older_layout, reply.text, shown_replies++);
      }
    }
    // The style sheet hides the form until the script opens it. data-parent holds the raw URN,
    // which the script compares with the decoded commentUrn and sends back as `parent`.
    html += "<form class=\"box\" data-parent=\"" + Escape(urn) +
            "\"><textarea aria-label=\"Add a reply…\">" + Escape(drafts.count(urn) ? drafts.at(urn) : "") +
            "</textarea><button type=\"button\">Reply</button></form>";
    html += "</article>";
  }
  // dump() writes the activity as a quoted JavaScript string. Each input event posts the box's URN
  // and text length, not the text, so typing shows in the site's request log. A blank reply is not
  // sent, and a failed or refused one leaves the form and its text in place. On success the form
  // gives way to an article filled through textContent, so markup in a reply shows as text; the
  // older layout's marker appears only after a reload.
  html += "</section></main><script>\n"
          "const activity = " + nlohmann::json(activity).dump() + ";\n"
          "const wanted = new URLSearchParams(location.search).get('commentUrn');\n"
          "for (const box of document.querySelectorAll('form.box')) {\n"
          "  if (box.dataset.parent === wanted) { box.classList.add('open'); box.querySelector('textarea').focus(); }\n"
          "  box.querySelector('textarea').addEventListener('input', e => {\n"
          "    fetch('/fixture/linkedin/typed', {method: 'POST', headers: {'Content-Type': 'application/json'},\n"
          "      body: JSON.stringify({box: box.dataset.parent, length: e.target.value.length})}).catch(() => {});\n"
          "  });\n"
          "  box.querySelector('button').addEventListener('click', async () => {\n"
          "    const text = box.querySelector('textarea').value;\n"
          "    if (!text.trim()) return;\n"
          "    const answer = await fetch('/fixture/linkedin/comment-replies', {method: 'POST', headers: {'Content-Type': "
          "'application/json'},\n"
          "      body: JSON.stringify({activity, parent: box.dataset.parent, text})}).catch(() => null);\n"
          "    if (!answer || !answer.ok) return;\n"
          "    const shown = document.createElement('article');\n"
          "    shown.setAttribute('aria-label', 'Reply by Fixture Member');\n"
          "    shown.innerHTML = '<strong>Fixture Member</strong> <span>Author</span><p></p>';\n"
          "    shown.querySelector('p').textContent = text;\n"
          "    box.replaceWith(shown);\n"
          "  });\n"
          "}\n"
          "</script></body></html>";
  return html;
}

}  // namespace vantelo::testing
