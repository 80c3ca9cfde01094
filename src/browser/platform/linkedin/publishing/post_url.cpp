/*
 * Turns page snapshots, tab lists and free text into one canonical LinkedIn post address.
 * captureLinkedInPostURL drives the search: it reads the caller's seed snapshots first, then
 * alternates probeLinkedInPostURL with pauses and at most one successful click on the notice's
 * control. The snapshot readers treat the text as an indented tree of "- role" lines, cut out the
 * success notice's subtree and look for the post's link only there. Whatever is found passes
 * through normalizeLinkedInPostURL, and an empty string means that the next source should be
 * tried.
 */
#include "browser/platform/linkedin/publishing/post_url.h"

#include <re2/re2.h>

#include <deque>
#include <optional>
#include <set>

#include "base/strings.h"
#include "browser/core/hosts.h"
#include "browser/core/tabs.h"
#include "browser/core/text.h"
#include "httpclient/url.h"

namespace vantelo::browser::platform::linkedin {

namespace {

using std::chrono::milliseconds;

// Eight misses without a click pause 8 x 1000 ms; one successful click swaps one of those pauses
// for 2000 ms, so a full run pauses 9 s at the longest, not counting time spent in the core's
// calls.
constexpr int kCaptureAttempts = 8;
constexpr int kViewPostClickTries = 3;
constexpr milliseconds kAfterViewPostClick{2000};
constexpr milliseconds kBetweenAttempts{1000};

// Absolute addresses on LinkedIn's hosts in free text; the match ends before white space, a
// quote or a closing parenthesis.
const RE2& LinkedInURLPattern() {
  static const RE2 re(R"re((https://(?:www\.)?linkedin\.com/[^\s"')]+))re");
  return re;
}

// A snapshot's link-target line that holds a path only.
const RE2& LinkedInPostRelativeURLPattern() {
  // The slash must follow the white space directly, so an absolute link target is left to the
  // pattern above.
  static const RE2 re(R"(/url:\s*(/\S+))");
  return re;
}

// A "View post" link or button carrying an element reference.
const RE2& LinkedInViewPostRefPattern() {
  // The greedy ".*" lets other attributes stand between label and reference, and picks the last
  // "[ref=...]" on the line: - link "View post" [ref=e3] yields e3.
  static const RE2 re(
      R"re((?i)\b(?:link|button)\s+"?(?:view post|view details|view detail|查看帖子|查看贴文|查看详情)"?.*\[ref=([a-zA-Z0-9]+)\])re");
  return re;
}

// The comma expression calls each getter once while this file's statics are initialised, so the
// patterns are compiled then and not in the middle of a run.
[[maybe_unused]] const bool kPatternsBuilt =
    (LinkedInURLPattern(), LinkedInPostRelativeURLPattern(), LinkedInViewPostRefPattern(), true);


// Texts of the notice LinkedIn shows once a post went out (lower case).
const std::vector<std::string>& NoticeTexts() {
  static const std::vector<std::string> texts = {"post successful", "posted successfully", "your post is live",
                                                 "post published"};
  return texts;
}

size_t Indent(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

bool IsNodeLine(std::string_view line) { return line.substr(Indent(line)).substr(0, 2) == "- "; }

// The role of a node line ("- link \"View post\" [ref=e3]" -> "link"); empty for other lines.
std::string RoleOf(std::string_view line) {
  if (!IsNodeLine(line)) return "";
  std::string_view rest = line.substr(Indent(line) + 2);
  // A node line may be quoted as a whole, as in - 'link "View post"'; without this step its role
  // would read 'link with the apostrophe and match nothing.
  if (!rest.empty() && rest.front() == '\'') rest.remove_prefix(1);
  size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != ':' && rest[end] != '[') ++end;
  return base::ToLowerUnicode(rest.substr(0, end));
}

// A node line and the deeper lines below it.
std::vector<std::string> Subtree(const std::vector<std::string>& lines, size_t at) {
  std::vector<std::string> out{lines[at]};
  const size_t indent = Indent(lines[at]);
  // Equal or smaller indentation means the node's subtree is over, and a blank line ends it as
  // well.
  for (size_t i = at + 1; i < lines.size() && !base::TrimAsciiSpaceCopy(lines[i]).empty() && Indent(lines[i]) > indent; ++i) {
    out.push_back(lines[i]);
  }
  return out;
}

// The line itself and then its ancestors, nearest first, up to the top node.
std::vector<size_t> LineAndAncestors(const std::vector<std::string>& lines, size_t at) {
  std::vector<size_t> chain{at};
  size_t indent = Indent(lines[at]);
  // Lowering the limit to each ancestor found skips siblings and their children: from a line at
  // indent 4, lines above at 4 or deeper are passed over until one at 2, then one at 0, where the
  // climb ends.
  for (size_t j = at; j-- > 0 && indent > 0;) {
    if (!IsNodeLine(lines[j]) || Indent(lines[j]) >= indent) continue;
    chain.push_back(j);
    indent = Indent(lines[j]);
  }
  return chain;
}

bool HoldsNoticeText(std::string_view line) {
  const std::string lower = base::ToLowerUnicode(line);
  for (const auto& text : NoticeTexts()) {
    if (lower.find(text) != std::string::npos) return true;
  }
  return false;
}

// The address a page snapshot names in its "- Page URL:" header line.
std::string PageURLOf(std::string_view snapshot) {
  constexpr std::string_view kHeader = "- Page URL:";
  for (const auto& line : core::SplitLines(snapshot)) {
    const std::string trimmed = base::TrimAsciiSpaceCopy(line);
    if (trimmed.rfind(kHeader, 0) == 0) return base::TrimAsciiSpaceCopy(std::string_view(trimmed).substr(kHeader.size()));
  }
  return "";
}

bool IsLinkedInHost(const std::string& host) {
  const std::string lower = base::ToLowerUnicode(host);
  return lower == core::kLinkedInWebHost || lower == core::kLinkedInDomain;
}

}  // namespace

std::string LinkedInSiteRoot() { return std::string("https://") + core::kLinkedInWebHost; }

const std::vector<std::string>& linkedInViewPostPatterns() {
  static const std::vector<std::string> patterns = {
      "link \"View post\"",   "button \"View post\"", "link \"View details\"", "button \"View details\"",
      "link \"View detail\"", "button \"View detail\"", "View post",           "View details",
      "View detail",          "查看帖子",              "查看贴文",              "查看详情"};
  return patterns;
}

// The order of the steps matters: "/posts/a)." in quotes loses the quotes first, and only then do
// the dot and the parenthesis stand at the end, where the last step removes them.
std::string trimURLNoise(std::string_view raw) {
  std::string_view s = base::TrimSpace(raw);
  auto quote = [](char c) { return c == '"' || c == '\'' || c == '<' || c == '>'; };
  while (!s.empty() && quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && quote(s.back())) s.remove_suffix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ',' || s.back() == ')')) s.remove_suffix(1);
  return std::string(s);
}

// Works through a growing list of candidates: an address that is no post can add its nested or
// decoded form, and the first one taken with a post path on a LinkedIn host wins. Only its path is
// kept, so "/feed/update/X/?a=b" gives the site root plus "/feed/update/X".
std::string normalizeLinkedInPostURL(std::string_view raw) {
  const std::string trimmed = base::TrimSpaceCopy(raw);
  if (trimmed.empty()) return "";
  httpclient::AddressSearch search(httpclient::AddressRule::kStrict, trimURLNoise(trimmed));
  while (auto next = search.Next()) {
    const std::string& candidate = next->text;
    httpclient::WebAddress* parsed = &next->address;
    // A path without a scheme, as a snapshot's link target may be, is taken as lying on LinkedIn's
    // web host; otherwise the host test below would reject it.
    if (parsed->scheme.empty() && parsed->path.starts_with("/")) {
      parsed->scheme = "https";
      parsed->host = core::kLinkedInWebHost;
    }
    if (IsLinkedInHost(parsed->host)) {
      std::string path = base::TrimSpaceCopy(parsed->path);
      if (path.starts_with("/feed/update/") || path.starts_with("/posts/")) {
        if (path.back() == '/') path.pop_back();
        return LinkedInSiteRoot() + path;
      }
      const std::string nested = base::TrimSpaceCopy(httpclient::FirstQueryValue(parsed->raw_query, "url", httpclient::AddressRule::kStrict));
      if (!nested.empty()) search.Push(trimURLNoise(nested));
    }
    // An address may itself be percent-encoded as a whole.
    if (auto decoded = httpclient::QueryUnescape(candidate); decoded.ok() && *decoded != candidate) {
      // Reached only when decoding changed something, so a plain address is not queued again.
      search.Push(trimURLNoise(*decoded));
    }
  }
  return "";
}

std::string extractLinkedInPostURLFromText(std::string_view text) {
  std::vector<std::string> candidates;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  while (RE2::FindAndConsume(&input, LinkedInURLPattern(), &match)) {
    candidates.emplace_back(match.data(), match.size());
  }
  input = re2::StringPiece(text.data(), text.size());
  std::string path;
  while (RE2::FindAndConsume(&input, LinkedInPostRelativeURLPattern(), &path)) {
    candidates.push_back(LinkedInSiteRoot() + path);
  }
  for (const auto& c : candidates) {
    if (std::string url = normalizeLinkedInPostURL(c); !url.empty()) return url;
  }
  return "";
}

std::string findLinkedInViewPostRef(std::string_view snapshot) {
  for (const auto& line : core::SplitLines(snapshot)) {
    std::string ref;
    if (RE2::PartialMatch(line, LinkedInViewPostRefPattern(), &ref)) return base::TrimSpaceCopy(ref);
  }
  return "";
}

std::vector<std::string> linkedInSuccessNoticeLines(std::string_view snapshot) {
  const std::vector<std::string> lines = core::SplitLines(snapshot);
  std::optional<size_t> first;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!IsNodeLine(lines[i]) || !HoldsNoticeText(lines[i])) continue;
    const std::vector<size_t> chain = LineAndAncestors(lines, i);
    for (size_t at : chain) {
      const std::string role = RoleOf(lines[at]);
      if (role == "status" || role == "alert") return Subtree(lines, at);
    }
    // A status or alert node around a later hit still beats an earlier hit without one, which is
    // why the first bare hit is only remembered here.
    if (!first) first = i;
  }
  if (!first) return {};
  // No status or alert node: the node that holds the text, unless that is the whole page.
  const std::vector<size_t> chain = LineAndAncestors(lines, *first);
  // chain[1] is the parent of the hit. With the text at indent 4 below a node at 2, the whole
  // parent is returned, so a link beside the text is included; below a node at indent 0, only the
  // hit's own subtree is.
  if (chain.size() > 1 && Indent(lines[chain[1]]) > 0) return Subtree(lines, chain[1]);
  return Subtree(lines, *first);
}

std::string findLinkedInNoticePostURL(std::string_view snapshot) {
  const std::vector<std::string> notice = linkedInSuccessNoticeLines(snapshot);
  for (size_t k = 0; k < notice.size(); ++k) {
    std::string ref;
    if (RoleOf(notice[k]) != "link" || !RE2::PartialMatch(notice[k], LinkedInViewPostRefPattern(), &ref)) continue;
    for (size_t m = k + 1; m < notice.size() && Indent(notice[m]) > Indent(notice[k]); ++m) {
      const std::string child = base::TrimAsciiSpaceCopy(notice[m]);
      if (child.rfind("- /url:", 0) != 0) continue;
      // Position 7 skips the "- /url:" prefix. A target that is no post address does not end the
      // search; later links of the notice are still tried.
      if (std::string url = normalizeLinkedInPostURL(std::string_view(child).substr(7)); !url.empty()) return url;
    }
  }
  return "";
}

std::string findLinkedInViewPostRefFromCore(const base::Context& ctx, PostCore& core) {
  // The plain snapshot comes first in the joined text, so when both hold a status or alert notice,
  // the plain one's is used.
  const std::string joined = core.Snapshot(ctx).first + "\n" + core.SnapshotFull(ctx).first;
  // Only the notice's own control leads to the new post; a "View post" elsewhere on the page
  // belongs to another one.
  const std::string notice = core::JoinLines(linkedInSuccessNoticeLines(joined));
  if (base::TrimAsciiSpaceCopy(notice).empty()) return "";
  if (std::string ref = findLinkedInViewPostRef(notice); !ref.empty()) return ref;
  return core.FindElement(linkedInViewPostPatterns(), notice);
}

std::string probeLinkedInPostURL(const base::Context& ctx, PostCore& core) {
  const std::string tabs = core.RunCommand(ctx, "tab-list", {}, false).first;
  if (!base::TrimAsciiSpaceCopy(tabs).empty()) {
    for (const auto& tab : core::ParseTabsOutput(tabs)) {
      if (!tab.Current) continue;
      if (std::string url = normalizeLinkedInPostURL(tab.URL); !url.empty()) return url;
    }
  }
  const std::string location = core.RunCommand(ctx, "eval", {"() => window.location.href"}, false).first;
  if (!base::TrimAsciiSpaceCopy(location).empty()) {
    // Searched as free text, so quotes or other output around the address do not matter.
    if (std::string url = extractLinkedInPostURLFromText(location); !url.empty()) return url;
  }
  for (auto take : {&PostCore::SnapshotFull, &PostCore::Snapshot}) {
    const std::string snapshot = (core.*take)(ctx).first;
    if (base::TrimAsciiSpaceCopy(snapshot).empty()) continue;
    if (std::string url = findLinkedInNoticePostURL(snapshot); !url.empty()) return url;
    if (std::string url = normalizeLinkedInPostURL(PageURLOf(snapshot)); !url.empty()) return url;
  }
  return "";
}

std::string captureLinkedInPostURL(const base::Context& ctx, PostCore& core, std::ostream* out,
                                   const SleepFunc& sleep, const std::vector<std::string>& seed_snapshots) {
  for (const auto& seed : seed_snapshots) {
    if (std::string url = findLinkedInNoticePostURL(seed); !url.empty()) return url;
  }
  bool clicked_view = false;
  for (int attempt = 1; attempt <= kCaptureAttempts; ++attempt) {
    if (std::string url = probeLinkedInPostURL(ctx, core); !url.empty()) return url;
    if (!clicked_view) {
      const std::string ref = findLinkedInViewPostRefFromCore(ctx, core);
      // clicked_view is set only after a successful click; a missing control or a failed click
      // leaves it false, so the next attempt tries again after the short pause.
      if (!ref.empty() && core.ClickWithRetry(ctx, ref, kViewPostClickTries)) {
        if (out != nullptr) *out << "   Opened post detail via View Post to capture URL...\n" << std::flush;
        if (sleep) sleep(kAfterViewPostClick);
        clicked_view = true;
        continue;
      }
    }
    if (sleep) sleep(kBetweenAttempts);
  }
  return "";
}

}  // namespace vantelo::browser::platform::linkedin
