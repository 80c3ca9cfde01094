/*
 * Works out the member's display name by walking the indentation of a feed-page snapshot: it
 * settles on a profile id, finds links whose nested address line points to that id, and tests
 * their labels. ReadOwnProfileName deals with the environment and takes the snapshot, while
 * ExtractOwnProfileName works on text alone. Every failure comes back as an empty string, so a
 * caller cannot tell a failed snapshot from a page without a usable name.
 */
#include "browser/platform/linkedin/page/own_profile_name.h"

#include <re2/re2.h>

#include <cstdlib>
#include <vector>

#include "base/unicode.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/page/snapshot_text.h"
#include "httpclient/url.h"

namespace vantelo::browser::platform::linkedin {

namespace {


const RE2& PageURLPattern() {
  static const RE2 re(R"((?m)^-\s+Page URL:\s*(\S+)\s*$)");
  return re;
}
const RE2& ProfileLinkPattern() {
  static const RE2 re(R"(/in/([a-zA-Z0-9\-]+)/)");
  return re;
}

// Never read: its initialiser calls both functions once so that the patterns are compiled during
// static initialisation, not on first use.
[[maybe_unused]] const bool kPatternsBuilt = (PageURLPattern(), ProfileLinkPattern(), true);

int Indent(std::string_view line) {
  int n = 0;
  while (static_cast<size_t>(n) < line.size() && line[static_cast<size_t>(n)] == ' ') ++n;
  return n;
}


bool IsFeedPage(std::string_view snapshot) {
  std::string url;
  if (!RE2::PartialMatch(snapshot, PageURLPattern(), &url)) return false;
  if (!IsLinkedInHTTPSURL(url)) return false;
  auto parts = httpclient::ParseURL(url);
  // The path must match exactly, so a single post under "/feed/update/" does not count as the
  // feed.
  return parts && (parts->path == "/feed" || parts->path == "/feed/");
}

// Whether a link target names the profile `id`: "/in/<id>" followed by "/", "?", "#" or the end.
bool LinksToProfile(std::string_view target, const std::string& id) {
  const std::string needle = "/in/" + id;
  // The byte after the id decides: for id "ann-lee", "/in/ann-lee/" matches but "/in/ann-lee-2/"
  // does not, and the search goes on one byte later.
  for (size_t at = target.find(needle); at != std::string_view::npos; at = target.find(needle, at + 1)) {
    const size_t end = at + needle.size();
    if (end == target.size() || target[end] == '/' || target[end] == '?' || target[end] == '#') return true;
  }
  return false;
}

// Labels LinkedIn puts on profile links that are not the member's name.
bool ReadsAsPersonName(const std::string& text) {
  const std::string t = base::TrimAsciiSpaceCopy(text);
  // The limit is 80 bytes, not characters, so names in non-Latin scripts reach it sooner.
  if (t.empty() || t.size() > 80) return false;
  const std::string lower = base::ToLowerUnicode(t);
  for (const char* generic : {"me", "you", "home", "profile", "my profile"}) {
    if (lower == generic) return false;
  }
  if (lower.starts_with("view ") || lower.find("profile") != std::string::npos ||
      lower.find("photo") != std::string::npos || lower.find('/') != std::string::npos) {
    return false;
  }
  return true;
}

// A name shown inside a link: a heading, an image, or a line of text.
std::string NameInside(const std::string& line) {
  const std::string t = base::TrimAsciiSpaceCopy(line);
  if (t.starts_with("- /url:")) return "";
  if (t.starts_with("- heading ") || t.starts_with("- img ")) return ExtractCommentQuotedText(t);
  return ExtractCommentContentText(t);
}

}  // namespace

std::string ExtractOwnProfileName(std::string_view snapshot, const std::string& profile_id) {
  if (!IsFeedPage(snapshot)) return "";
  std::string id = base::TrimAsciiSpaceCopy(profile_id);
  if (id.empty()) {
    std::string first;
    if (!RE2::PartialMatch(snapshot, ProfileLinkPattern(), &first)) return "";
    id = base::TrimAsciiSpaceCopy(first);
  }
  if (id.empty()) return "";
  const std::vector<std::string> lines = core::SplitLines(snapshot);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!base::TrimAsciiSpaceCopy(lines[i]).starts_with("- link")) continue;
    const int indent = Indent(lines[i]);
    size_t end = i + 1;
    bool own = false;
    // Blank lines do not end the link's subtree; the first non-blank line at the link's
    // indentation or less does. Afterwards `end` is one past the subtree, which bounds the search
    // below.
    while (end < lines.size() && (base::TrimAsciiSpaceCopy(lines[end]).empty() || Indent(lines[end]) > indent)) {
      const std::string t = base::TrimAsciiSpaceCopy(lines[end]);
      if (t.starts_with("- /url:") && LinksToProfile(t, id)) own = true;
      ++end;
    }
    if (!own) continue;
    // The link's own label goes first, then the lines inside it from top to bottom. If none reads
    // as a name, the outer loop moves on to later links to the same profile.
    if (std::string label = ExtractCommentQuotedText(lines[i]); ReadsAsPersonName(label)) return label;
    for (size_t j = i + 1; j < end; ++j) {
      if (std::string inside = NameInside(lines[j]); ReadsAsPersonName(inside)) return inside;
    }
  }
  return "";
}

std::string ReadOwnProfileName(const base::Context& ctx, core::LinkedInMessagesWorkflowCore& page) {
  if (const char* env = std::getenv("LINKEDIN_PROFILE_NAME")) {
    // A value of nothing but blanks counts as unset and falls through to the page.
    if (std::string name = base::TrimAsciiSpaceCopy(env); !name.empty()) return name;
  }
  auto [snapshot, err] = page.SnapshotFull(ctx);
  if (err) return "";
  const char* id = std::getenv("LINKEDIN_PROFILE_ID");
  return ExtractOwnProfileName(snapshot, id == nullptr ? "" : base::TrimAsciiSpaceCopy(id));
}

}  // namespace vantelo::browser::platform::linkedin
