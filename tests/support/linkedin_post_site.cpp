/*
 * Plays the server for publishing a post: Publish() turns the posted JSON into a stored post with
 * the next number, gives it a page of its own and answers with its address and the current view
 * setting. Feed() fills the current draft into the feed page on each request, and publishing
 * empties that draft. One mutex guards the posts, the draft and the view, which handlers and the
 * test share.
 */
#include "support/linkedin_post_site.h"

#include <stdexcept>

#include "base/fileio.h"
#include "base/json.h"

namespace vantelo::testing {

namespace {

// The older post the fixture feed links to.
constexpr const char* kOlderPostURN = "urn:li:activity:6900000000000000001";

// Gathers 6 bits per character and writes a byte whenever 8 or more are waiting. "TWFu" gives
// "Man"; "TQ==" gives "M", with the 4 bits left over dropped.
std::string DecodeBase64(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0;
  unsigned acc = 0;
  for (char c : in) {
    const int v = value(c);
    // Skips padding, line breaks and anything else outside the alphabet, so "=" needs no case of
    // its own.
    if (v < 0) continue;
    // Fewer than 8 bits are waiting here, so at most 12 low bits matter afterwards; what the
    // unsigned shift pushes off the top has already been written out.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// Works in one pass, so the "&" of an inserted entity is not escaped again. The double quote
// matters to Feed(), which puts the draft inside a quoted attribute.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string PostPage(const LinkedInPostRecorder::Post& post) {
  std::string body =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Post | LinkedIn</title></head><body>"
      "<nav aria-label=\"Primary\"><a href=\"/feed/\">Home</a></nav><main><article><h1>Fixture Member</h1><p>" +
      Escape(post.text) + "</p><ul>";
  for (const auto& img : post.images) body += "<li>" + Escape(img.name) + "</li>";
  return body + "</ul></article></main></body></html>";
}

}  // namespace

LinkedInPostRecorder::LinkedInPostRecorder(FixtureSite& site, View view) : site_(site), view_(view) {
  site_.Handle("www.linkedin.com", "/voyager/api/posts", [this](const FixtureSite::Request& req) {
    return Publish(req);
  });
  site_.Handle("www.linkedin.com", "/feed/", [this](const FixtureSite::Request&) { return Feed(); });
  // This post is served as a page only; it is not in posts_, so Posts() does not list it.
  site_.Handle("www.linkedin.com", "/feed/update/" + std::string(kOlderPostURN) + "/", [](const FixtureSite::Request&) {
    FixtureSite::Response r;
    r.body = PostPage({"Our spring catalogue is out.", {}, kOlderPostURN});
    return r;
  });
}

void LinkedInPostRecorder::SetView(View view) {
  std::lock_guard<std::mutex> lock(mu_);
  view_ = view;
}

std::string LinkedInPostRecorder::OlderPostURL() {
  return std::string("https://www.linkedin.com/feed/update/") + kOlderPostURN;
}

void LinkedInPostRecorder::SetDraft(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  draft_ = text;
}

FixtureSite::Response LinkedInPostRecorder::Feed() const {
  auto page = base::ReadFile(FixtureSite::PagesDir() + "/www.linkedin.com/feed/index.html");
  if (!page.ok()) throw std::runtime_error("fixture page missing: www.linkedin.com/feed/index.html");
  std::string body = *page;
  const std::string attr = "data-draft=\"\"";
  // Only an empty attribute is filled in; a page without one is served as read.
  if (const size_t at = body.find(attr); at != std::string::npos) {
    std::lock_guard<std::mutex> lock(mu_);
    body.replace(at, attr.size(), "data-draft=\"" + Escape(draft_) + "\"");
  }
  FixtureSite::Response r;
  r.body = body;
  return r;
}

// Counts from 0: PostURL(0) is the first post published, matching the number Publish() derives
// from the size of posts_.
std::string LinkedInPostRecorder::PostURL(int n) {
  return "https://www.linkedin.com/feed/update/urn:li:activity:" + std::to_string(kFirstActivity + n);
}

std::vector<LinkedInPostRecorder::Post> LinkedInPostRecorder::Posts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return posts_;
}

FixtureSite::Response LinkedInPostRecorder::Publish(const FixtureSite::Request& req) {
  FixtureSite::Response bad;
  bad.status = 400;
  bad.content_type = "application/json";
  bad.body = "{\"error\":\"bad post\"}";
  if (req.method != "POST") return bad;
  auto doc = base::ParseJson(req.body);
  if (!doc.ok() || !doc->is_object()) return bad;
  Post post;
  // A missing text gives a post with empty text, not a refusal.
  post.text = doc->value("text", "");
  if (auto it = doc->find("images"); it != doc->end() && it->is_array()) {
    for (const auto& img : *it) {
      post.images.push_back({img.value("name", ""), DecodeBase64(img.value("data", ""))});
    }
  }
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The size is read and the post added under one lock, so two posts published at once cannot
    // get the same number.
    post.urn = "urn:li:activity:" + std::to_string(kFirstActivity + static_cast<long long>(posts_.size()));
    posts_.push_back(post);
    draft_.clear();
  }
  path = "/feed/update/" + post.urn + "/";
  // The handler keeps its own copy of the post, and is registered before the answer goes out, so
  // the address in the answer already has its page.
  site_.Handle("www.linkedin.com", path, [post](const FixtureSite::Request&) {
    FixtureSite::Response r;
    r.body = PostPage(post);
    return r;
  });
  View shown;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shown = view_;
  }
  const char* view = shown == View::kLink ? "link" : shown == View::kButton ? "button" : "none";
  FixtureSite::Response r;
  r.content_type = "application/json";
  // Put together without escaping, since the parts are fixed words and a number and never the
  // post's text.
  r.body = std::string("{\"urn\":\"") + post.urn + "\",\"url\":\"" + path + "\",\"view\":\"" + view + "\"}";
  return r;
}

}  // namespace vantelo::testing
