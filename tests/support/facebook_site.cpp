/*
 * Plays the server side of a small Facebook on top of FixtureSite, so that posts, replies and
 * messages sent by a browser can be checked. The constructor registers handlers that decode JSON
 * bodies and store what arrived. Publishing also adds a new address for the post, and the profile
 * page is rebuilt from the stored posts on each request. Handlers and the reading methods share
 * the stored lists under one mutex.
 */
#include "support/facebook_site.h"

#include <stdexcept>

#include "base/fileio.h"
#include "base/json.h"

namespace vantelo::testing {

namespace {

constexpr const char* kHost = "www.facebook.com";
// This must match the text in profile.php exactly, spaces and line feed included; otherwise
// Profile serves the page without the published posts.
constexpr const char* kPublishedMarker = "  <!-- published posts -->\n";
constexpr const char* kSeedPostText = "Our new catalogue is out. Ask us for a printed copy.";

std::string Page(const std::string& rel) {
  auto data = base::ReadFile(FixtureSite::PagesDir() + "/" + kHost + "/" + rel);
  if (!data.ok()) throw std::runtime_error("fixture page missing: " + rel);
  return *data;
}

// Each input character is handled once, so the ampersands of the entities written here are not
// escaped again: "a<b" becomes "a&lt;b".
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

// Empty lines are kept: "a\n\nb" gives "a", "", "b", a final line feed adds an empty last line,
// and an empty text gives one empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string Base64Decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // `bits` is the number of bits left over once a byte is taken, so it is negative until eight
  // have gathered. For "TWFu", T (19) brings it to -2 and W (22) to 4; val is then 1238, and 1238
  // >> 4 is 77, the letter M.
  int val = 0, bits = -8;
  for (char c : in) {
    auto pos = chars.find(c);
    // Padding and line breaks are not in the alphabet and are passed over.
    if (pos == std::string::npos) continue;
    val = (val << 6) + static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

FixtureSite::Response Json(const std::string& body) {
  FixtureSite::Response r;
  r.content_type = "application/json";
  r.body = body;
  return r;
}

base::Json Body(const FixtureSite::Request& req) {
  auto parsed = base::ParseJson(req.body);
  // A body that does not parse counts as an empty object, so the handlers record empty fields and
  // still answer.
  return parsed.ok() ? *parsed : base::Json::object();
}

std::string Str(const base::Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

}  // namespace

// The handlers keep `this`, so this object must stay alive and in place for as long as the site
// can serve requests.
FacebookSite::FacebookSite(FixtureSite& site) : site_(site) {
  site_.Handle(kHost, "/ajax/composer/publish", [this](const FixtureSite::Request& req) { return Publish(req); });
  site_.Handle(kHost, "/profile.php", [this](const FixtureSite::Request&) { return Profile(); });
  site_.Handle(kHost, "/ajax/comment/reply", [this](const FixtureSite::Request& req) {
    const base::Json body = Body(req);
    std::lock_guard<std::mutex> lock(mu_);
    replies_.push_back({Str(body, "post"), Str(body, "comment"), Str(body, "text")});
    return Json("{}");
  });
  site_.Handle(kHost, "/ajax/messages/send", [this](const FixtureSite::Request& req) {
    const base::Json body = Body(req);
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back({Str(body, "thread"), Str(body, "text")});
    return Json("{}");
  });
}

FixtureSite::Response FacebookSite::Publish(const FixtureSite::Request& req) {
  const base::Json body = Body(req);
  Post post;
  post.text = Str(body, "text");
  if (body.contains("images") && body["images"].is_array()) {
    for (const auto& image : body["images"]) post.images.push_back({Str(image, "name"), Base64Decode(Str(image, "data"))});
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The number is taken under the same lock as the insertion, so simultaneous publishes get
    // different ids: the first is pfbid0Pub1, the next pfbid0Pub2.
    post.id = "pfbid0Pub" + std::to_string(posts_.size() + 1);
    posts_.push_back(post);
  }
  // The address is registered before the answer goes out, so a client can open it as soon as it
  // has the id. The handler owns a copy of the post and needs no lock, and mu_ is already released
  // when Handle is called.
  site_.Handle(kHost, "/fixture.user/posts/" + post.id,
               [this, post](const FixtureSite::Request&) { return PostPage(post); });
  return Json("{\"id\":\"" + post.id + "\"}");
}

FixtureSite::Response FacebookSite::Profile() const {
  std::string published;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Walked backwards so that the newest post stands first on the profile.
    for (auto it = posts_.rbegin(); it != posts_.rend(); ++it) {
      published += "  <div role=\"article\" aria-label=\"Post by Fixture User\">\n"
                   "    <h3><a href=\"/profile.php\">Fixture User</a></h3>\n"
                   "    <a href=\"/fixture.user/posts/" + it->id + "?__cft__[0]=AZ" + it->id +
                   "&amp;__tn__=%2CO%2CP-R\">Just now</a>\n    ";
      for (const auto& line : Lines(it->text)) published += "<div>" + Escape(line) + "</div>";
      published += "\n  </div>\n";
    }
  }
  std::string page = Page("profile.php");
  const size_t at = page.find(kPublishedMarker);
  if (at != std::string::npos) page.insert(at + std::string(kPublishedMarker).size(), published);
  FixtureSite::Response r;
  r.body = page;
  return r;
}

FixtureSite::Response FacebookSite::PostPage(const Post& post) const {
  std::string page = Page("fixture.user/posts/pfbid0Seed2.html");
  std::string text;
  // Lines are escaped one at a time and then joined, so the <br> tags stay markup: "a<b" and "c"
  // give "a&lt;b<br>c".
  for (const auto& line : Lines(post.text)) text += (text.empty() ? "" : "<br>") + Escape(line);
  const size_t at = page.find(kSeedPostText);
  if (at != std::string::npos) page.replace(at, std::string(kSeedPostText).size(), text);
  FixtureSite::Response r;
  r.body = page;
  return r;
}

std::vector<FacebookSite::Post> FacebookSite::Posts() const {
  // The list is copied while the lock is held, so the caller can go through it while further
  // requests arrive.
  std::lock_guard<std::mutex> lock(mu_);
  return posts_;
}
std::vector<FacebookSite::Reply> FacebookSite::Replies() const {
  std::lock_guard<std::mutex> lock(mu_);
  return replies_;
}
std::vector<FacebookSite::Message> FacebookSite::Messages() const {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

}  // namespace vantelo::testing
