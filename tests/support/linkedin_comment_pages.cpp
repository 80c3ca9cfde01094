#include "support/linkedin_comment_pages.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace vantelo::testing {

namespace {

// A reply already under a comment, by someone other than the account; `mention` is a member the
// reply tags (a profile link) ahead of its text.
struct FixtureReply {
  std::string author;
  std::string mention;
  std::string text;
};

struct FixtureComment {
  std::string id;
  std::string author;
  std::string text;
  std::vector<FixtureReply> replies = {};
};

struct FixturePost {
  std::string activity;
  bool older_layout = false;
  std::string text;
  std::vector<FixtureComment> comments;
};

const std::vector<FixturePost>& Posts() {
  static const std::vector<FixturePost> posts = {
      {kNewerLayoutActivity,
       false,
       "How we rebuilt our hiring funnel in 2026.",
       {{"7100000000000000101", "Ana Lima", "Great breakdown of the hiring funnel."},
        {"7100000000000000102",
         "Carla Dias",
         "Could you share the slides?",
         {{"Ana Lima", "Fixture Member", "the deck from the talk would help us too."}}},
        {"7100000000000000103", "Fixture Member", "Thanks everyone for the questions so far!"}}},
      {kOlderLayoutActivity,
       true,
       "Our new office opens next week.",
       {{"7100000000000000201", "Bruno Costa", "Which tools did you use for screening?"},
        {"7100000000000000202", "Eva Nunes", "Congrats on the launch!"}}},
  };
  return posts;
}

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

std::string CommentLink(const std::string& activity, const std::string& urn) {
  return "https://www.linkedin.com" + CommentPostPath(activity) + "?commentUrn=" + QueryEscape(urn);
}

// The block a recorded reply shows as, inside its comment's thread.
std::string ReplyBlock(const FixturePost& post, const std::string& text, size_t n) {
  const std::string urn = CommentURN(post.activity, "71000000000000009" + std::to_string(10 + n));
  std::string html = "<article class=\"reply\" aria-label=\"Reply by Fixture Member\">";
  if (post.older_layout) {
    html += "<span class=\"marker\">article.comments-comment-entity data-id=&quot;" + Escape(urn) + "&quot;</span>";
  }
  html += "<strong>Fixture Member</strong> <span>Author</span><p>" + Escape(text) + "</p></article>";
  return html;
}

// A reply someone else left, tagging a member by a link to their profile.
std::string OtherReplyBlock(const FixtureReply& reply) {
  return "<article class=\"reply\" aria-label=\"Reply by " + Escape(reply.author) + "\"><strong>" +
         Escape(reply.author) + "</strong><p><a href=\"/in/fixture-member/\">" + Escape(reply.mention) + "</a> " +
         Escape(reply.text) + "</p></article>";
}

}  // namespace

std::string CommentURN(const std::string& activity, const std::string& comment) {
  return "urn:li:comment:(activity:" + activity + "," + comment + ")";
}

std::string CommentPostPath(const std::string& activity) { return "/feed/update/urn:li:activity:" + activity + "/"; }

LinkedInCommentPages::LinkedInCommentPages(FixtureSite& site) {
  for (const auto& post : Posts()) {
    site.Handle("www.linkedin.com", CommentPostPath(post.activity), [this, activity = post.activity](const auto&) {
      FixtureSite::Response r;
      r.body = Page(activity, "");
      return r;
    });
  }
  site.Handle("www.linkedin.com", "/fixture/linkedin/comment-replies", [this](const FixtureSite::Request& req) {
    FixtureSite::Response r;
    r.content_type = "application/json";
    auto doc = nlohmann::json::parse(req.body, nullptr, false);
    if (req.method != "POST" || !doc.is_object()) {
      r.status = 400;
      r.body = "{}";
      return r;
    }
    std::lock_guard<std::mutex> lock(mu_);
    replies_.push_back({doc.value("activity", ""), doc.value("parent", ""), doc.value("text", "")});
    drafts_.erase(doc.value("parent", ""));
    r.body = "{\"ok\":true}";
    return r;
  });
}

void LinkedInCommentPages::SetDraft(const std::string& comment_urn, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  drafts_[comment_urn] = text;
}

std::vector<LinkedInCommentPages::Reply> LinkedInCommentPages::Replies() const {
  std::lock_guard<std::mutex> lock(mu_);
  return replies_;
}

std::string LinkedInCommentPages::Page(const std::string& activity, const std::string&) const {
  const FixturePost* post = nullptr;
  for (const auto& p : Posts()) {
    if (p.activity == activity) post = &p;
  }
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
  for (const auto& c : post->comments) {
    const std::string urn = CommentURN(activity, c.id);
    html += "<article class=\"comment\" aria-label=\"Comment by " + Escape(c.author) + "\">";
    if (post->older_layout) {
      html += "<span class=\"marker\">article.comments-comment-entity data-id=&quot;" + Escape(urn) + "&quot;</span>";
    } else {
      html += "<button type=\"button\" aria-label=\"Open options for " + Escape(c.author) + "’s comment\">…</button>";
    }
    html += "<strong>" + Escape(c.author) + "</strong> <a href=\"" + Escape(CommentLink(activity, urn)) +
            "\">2h</a><div>" + Escape(c.text) + "</div><button type=\"button\">Like</button>"
            "<button type=\"button\" aria-label=\"Reply to " + Escape(c.author) + "’s comment\">Reply</button>";
    for (const auto& other : c.replies) html += OtherReplyBlock(other);
    size_t n = 0;
    for (const auto& reply : arrived) {
      if (reply.activity == activity && reply.parent == urn) html += ReplyBlock(*post, reply.text, n++);
    }
    html += "<form class=\"box\" data-parent=\"" + Escape(urn) +
            "\"><textarea aria-label=\"Add a reply…\">" + Escape(drafts.count(urn) ? drafts.at(urn) : "") +
            "</textarea><button type=\"button\">Reply</button></form>";
    html += "</article>";
  }
  html += "</section></main><script>\n"
          "const activity = " + nlohmann::json(activity).dump() + ";\n"
          "const wanted = new URLSearchParams(location.search).get('commentUrn');\n"
          "for (const box of document.querySelectorAll('form.box')) {\n"
          "  if (box.dataset.parent === wanted) { box.classList.add('open'); box.querySelector('textarea').focus(); }\n"
          "  box.querySelector('button').addEventListener('click', async () => {\n"
          "    const text = box.querySelector('textarea').value;\n"
          "    if (!text.trim()) return;\n"
          "    await fetch('/fixture/linkedin/comment-replies', {method: 'POST', headers: {'Content-Type': "
          "'application/json'},\n"
          "      body: JSON.stringify({activity, parent: box.dataset.parent, text})});\n"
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
