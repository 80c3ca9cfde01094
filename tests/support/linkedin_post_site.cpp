#include "support/linkedin_post_site.h"

#include "base/json.h"

namespace vantelo::testing {

namespace {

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
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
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
}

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
  post.text = doc->value("text", "");
  if (auto it = doc->find("images"); it != doc->end() && it->is_array()) {
    for (const auto& img : *it) {
      post.images.push_back({img.value("name", ""), DecodeBase64(img.value("data", ""))});
    }
  }
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mu_);
    post.urn = "urn:li:activity:" + std::to_string(kFirstActivity + static_cast<long long>(posts_.size()));
    posts_.push_back(post);
  }
  path = "/feed/update/" + post.urn + "/";
  site_.Handle("www.linkedin.com", path, [post](const FixtureSite::Request&) {
    FixtureSite::Response r;
    r.body = PostPage(post);
    return r;
  });
  const char* view = view_ == View::kLink ? "link" : view_ == View::kButton ? "button" : "none";
  FixtureSite::Response r;
  r.content_type = "application/json";
  r.body = std::string("{\"urn\":\"") + post.urn + "\",\"url\":\"" + path + "\",\"view\":\"" + view + "\"}";
  return r;
}

}  // namespace vantelo::testing
