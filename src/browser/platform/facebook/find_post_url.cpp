/*
 * Finds the address of a post on the profile page from the post's text, by driving the browser and
 * reading page snapshots. RunFacebookFindPostURL loads the page and hands over to a loop that
 * looks for the text, clicks the closest time link above it and reads the address of whatever
 * opened, scrolling on when a step fails. Text line and link lines are indexes into the same
 * snapshot, which is what makes their distance meaningful. Every address passes through
 * NormalizeFacebookPostURL, so only recognised post forms come back. Finding nothing is no error:
 * the result then has an empty address and is marked uncertain.
 */
#include "browser/platform/facebook/find_post_url.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <deque>
#include <filesystem>
#include <ostream>
#include <set>

#include "base/clock.h"
#include "base/strings.h"
#include "browser/core/hosts.h"
#include "browser/core/tabs.h"
#include "browser/core/text.h"
#include "browser/platform/facebook/vocabulary.h"
#include "httpclient/url.h"

namespace vantelo::browser::platform::facebook {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Looks at the page, not scrolls: the first look comes before any PageDown, so 8 attempts press it
// at most 7 times.
constexpr int kAttempts = 8;
// Largest accepted gap in snapshot lines between the text and its time link; 240 still counts, 241
// does not.
constexpr int kMaxTimeLinkDistance = 240;


void RealSleep(milliseconds d) { base::SystemClock().sleep(d); }

// The whole host must equal one of the two names, ignoring case; a host that merely ends in one of
// them does not pass.
bool IsFacebookHost(const std::string& host) {
  const std::string h = base::ToLowerUnicode(host);
  return h == core::kFacebookDomain || h == core::kFacebookWebHost;
}

std::string JoinForLog(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
  return out + "]";
}

// What every step of one search shares. The context is held by reference and the core by plain
// pointer, so both must outlive the search; RunFacebookFindPostURL keeps it on its own stack.
struct Search {
  const base::Context& ctx;
  PostWorkflowCore* core;
  SleepFunc sleep;
  std::ostream* log;  // null: discarded
  std::string debug_dir;

  void Log(const std::string& line) const {
    if (log == nullptr) return;
    *log << "[find-post-url] " << line << "\n";
    // Flushed line by line, so the log is up to date during the pauses of several seconds that
    // follow many of the entries.
    log->flush();
  }
  // The trimmed output of an action; a failed run gives what it printed, which the readers
  // below find no address in.
  std::string Run(const std::string& name, const std::vector<std::string>& args) const {
    return base::TrimSpaceCopy(core->RunCommand(ctx, name, args, false).first);
  }
  // A key press whose run failed leaves the page where it was: the attempt after it reads the
  // same part of the page again, and a search that never gets further ends without an address,
  // answered as uncertain. So its outcome is not read.
  void Press(const std::string& key) const { (void)core->RunCommand(ctx, "press", {key}, false); }
  // A failed snapshot reads as a page without the post: the attempt finds nothing.
  std::string Snap() const { return core->Snapshot(ctx).first; }
};

// An empty address means nothing was found. An address with confirmed false is still handed to the
// caller, only marked uncertain.
struct Found {
  std::string url;
  bool confirmed = false;
};

// After a click: the address of the current tab (tab list, then the page's own address, then a
// new snapshot), and whether the page opened shows the searched text.
Found ReadOpenedPost(const Search& s, const std::string& fingerprint) {
  // The first two sources bring no snapshot, so one is taken here; the third passes the one it has
  // already read. The text looked for is the fingerprint that matched on the profile page.
  auto confirm = [&](const std::string& url, const std::string* snapshot) {
    const std::string page = snapshot != nullptr ? *snapshot : s.Snap();
    return Found{url, page.find(fingerprint) != std::string::npos};
  };
  if (std::string out = s.Run("tab-list", {}); !out.empty()) {
    s.Log("tab-list output: " + out);
    // Without a current tab, or when its address is not that of a post, the result is empty and
    // the next source is tried.
    if (std::string url = ExtractFacebookPostURLFromText(CurrentTabURL(out)); !url.empty()) {
      s.Log("URL found from tab-list: " + url);
      return confirm(url, nullptr);
    }
  }
  if (std::string out = s.Run("eval", {"() => window.location.href"}); !out.empty()) {
    s.Log("eval output: " + out);
    if (std::string url = ExtractFacebookPostURLFromText(out); !url.empty()) {
      s.Log("URL found from eval: " + url);
      return confirm(url, nullptr);
    }
  }
  const std::string snapshot = s.Snap();
  s.Log("new page snapshot length=" + std::to_string(SnapshotLines(snapshot).size()));
  if (std::string url = ExtractFacebookPostURLFromText(snapshot); !url.empty()) {
    s.Log("URL found from new snapshot: " + url);
    return confirm(url, &snapshot);
  }
  return {};
}

// Each attempt ends in an address or moves on to the next one, which scrolls first, whether the
// text, the link, the click or the address was missing. Without fingerprints the page is not read
// at all.
Found FindPostURLByTextMatch(const Search& s, const std::string& text) {
  const std::vector<std::string> fingerprints = BuildFacebookPostTextFingerprints(text);
  if (fingerprints.empty()) {
    s.Log("no fingerprints generated from text: " + base::QuoteGo(text));
    return {};
  }
  s.Log("fingerprints: " + JoinForLog(fingerprints));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string n = std::to_string(attempt);
    if (attempt > 0) {
      s.Log("scroll attempt " + n + ": pressing PageDown");
      s.Press("PageDown");
      s.sleep(seconds(3));
    }
    const std::string snapshot = s.Snap();
    const std::vector<std::string> lines = SnapshotLines(snapshot);
    s.Log("attempt " + n + ": snapshot length=" + std::to_string(lines.size()) + " lines");
    s.Log("attempt " + n + ": snapshot saved to " + SaveDebugSnapshot(snapshot, "find_attempt_" + n, s.debug_dir));
    auto [text_line, fingerprint] = FindTextLineInSnapshot(lines, fingerprints);
    if (text_line < 0) {
      s.Log("attempt " + n + ": text NOT found in snapshot");
      continue;
    }
    s.Log("attempt " + n + ": text FOUND at line " + std::to_string(text_line));
    // Parsed from the same snapshot string as the text line. Taking a new snapshot here could
    // shift the lines and pair the text with the wrong link.
    const auto links = ExtractFacebookTimelineTimeLinks(snapshot);
    s.Log("attempt " + n + ": found " + std::to_string(links.size()) + " time links");
    for (size_t i = 0; i < links.size(); ++i) {
      s.Log("  link[" + std::to_string(i) + "]: ref=" + links[i].Ref + " label=" + base::QuoteGo(links[i].Label) +
            " line=" + std::to_string(links[i].Line) + " url=" + links[i].URL);
    }
    if (links.empty()) {
      s.Log("attempt " + n + ": no time links found, skipping");
      continue;
    }
    const std::string ref = FindClosestTimeLinkAbove(links, text_line);
    if (ref.empty()) {
      s.Log("attempt " + n + ": no time link found above text line " + std::to_string(text_line));
      continue;
    }
    s.Log("attempt " + n + ": clicking time link ref=" + ref);
    if (!s.core->ClickWithRetry(s.ctx, ref, 3)) {
      s.Log("attempt " + n + ": click failed for ref=" + ref);
      continue;
    }
    s.sleep(seconds(10));
    // Any address ends the search, even one whose page did not show the text; that doubt travels
    // on in the confirmed flag.
    if (Found found = ReadOpenedPost(s, fingerprint); !found.url.empty()) return found;
    s.Log("attempt " + n + ": clicked time link but could not extract URL");
  }
  s.Log("all " + std::to_string(kAttempts) + " attempts exhausted, URL not found");
  return {};
}

}  // namespace

// The errors are a missing core, a blank text and a failed navigation; the first two are checked
// before the browser is touched. The fixed pauses add up to 22 seconds before the first look, and
// seven scrolls add 21 more.
std::pair<FindPostURLResult, base::Err> RunFacebookFindPostURL(const base::Context& ctx, PostWorkflowCore* core,
                                                               const std::string& text,
                                                               const FindPostURLOptions& options) {
  if (core == nullptr) return {{}, base::NewError("缺少 facebook workflow core")};
  if (base::TrimSpace(text).empty()) return {{}, base::NewError("post text 不能为空")};
  const Search s{ctx, core, options.Sleep ? options.Sleep : SleepFunc(RealSleep),
                 options.Log, options.DebugDir};
  const std::string normalized = NormalizeFacebookPostText(text);
  s.sleep(seconds(10));
  if (auto err = core->Navigate(ctx, ProfilePageURL())) return {{}, err};
  s.sleep(seconds(10));
  // The search only ever scrolls down, so it has to begin at the top of the page or newer posts
  // would be passed over.
  s.Press("Home");
  s.sleep(seconds(2));
  FindPostURLResult result;
  result.Screenshot = ScreenshotPathFromOutput(s.Run("screenshot", {}));
  const Found found = FindPostURLByTextMatch(s, normalized);
  // Success says that the search ran to its end, not that it found the post; callers must also
  // read Uncertain and PostURL.
  result.Success = true;
  result.PostURL = found.url;
  result.Uncertain = found.url.empty() || !found.confirmed;
  return {result, nullptr};
}

std::pair<int, std::string> FindTextLineInSnapshot(const std::vector<std::string>& lines,
                                                   const std::vector<std::string>& fingerprints) {
  // The longest fingerprint is the most specific: a short prefix may also begin another post.
  std::vector<std::string> ordered = fingerprints;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return base::RuneCount(a) > base::RuneCount(b); });
  for (const auto& fp : ordered) {
    if (fp.empty()) continue;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(fp) != std::string::npos) return {static_cast<int>(i), fp};
    }
  }
  return {-1, ""};
}

// Gives the first line with a posts heading, in any of the listed languages, or -1. Time links are
// collected from this line on, which keeps links higher up the page out of the choice.
int FindFacebookPostsSectionStartLine(const std::vector<std::string>& lines) {
  static const std::vector<std::string> kHeadings = {"heading \"Posts\"", "heading \"帖子\"", "heading \"贴文\"",
                                                     "heading \"動態\"", "heading \"动态\""};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (LineMatchesAny(lines[i], kHeadings)) return static_cast<int>(i);
  }
  return -1;
}

std::string ExtractFacebookLinkURLFromSnapshotDescendants(const std::vector<std::string>& lines, int index,
                                                          int indent) {
  if (index < 0 || static_cast<size_t>(index) >= lines.size()) return "";
  for (int i = index + 1; i <= index + 8 && static_cast<size_t>(i) < lines.size(); ++i) {
    if (IsBlankLine(lines[i])) continue;
    if (LeadingSpaces(lines[i]) <= indent) return "";
    std::string target;
    if (RE2::PartialMatch(lines[i], FacebookPatterns().snapshot_url, &target)) return base::TrimSpaceCopy(target);
  }
  return "";
}

// Gives the links that look like a post's time, in page order, each with its line index. No posts
// heading means no links, and the attempt is then skipped.
std::vector<TimelineTimeLink> ExtractFacebookTimelineTimeLinks(std::string_view snapshot) {
  const std::vector<std::string> lines = SnapshotLines(snapshot);
  const int start = FindFacebookPostsSectionStartLine(lines);
  std::vector<TimelineTimeLink> links;
  if (start < 0) return links;
  std::set<std::string> seen;
  const Patterns& p = FacebookPatterns();
  for (size_t i = static_cast<size_t>(start); i < lines.size(); ++i) {
    TimelineTimeLink link;
    if (RE2::PartialMatch(lines[i], p.link_ref, &link.Label, &link.Ref)) {
      link.Label = base::TrimSpaceCopy(link.Label);
    } else if (!RE2::PartialMatch(lines[i], p.link_ref_no_label, &link.Ref)) {
      continue;
    }
    link.Ref = base::TrimSpaceCopy(link.Ref);
    link.Line = static_cast<int>(i);
    link.URL = ExtractFacebookLinkURLFromSnapshotDescendants(lines, link.Line, LeadingSpaces(lines[i]));
    // A reference is remembered only once its link is accepted, so a rejected line does not block
    // a later one with the same reference.
    if (link.Ref.empty() || seen.count(link.Ref) > 0) continue;
    // Either sign is enough. A link without a label can only get in through its address.
    if (!LooksLikeFacebookTimeLabel(link.Label) && !LooksLikeFacebookTimeLinkURL(link.URL)) continue;
    seen.insert(link.Ref);
    links.push_back(std::move(link));
  }
  return links;
}

// Works on the trimmed, lower-cased label. The listed words must be the whole label, while the
// later tests look inside it: "Yesterday at 5:00" fails the word list but passes through " at ".
bool LooksLikeFacebookTimeLabel(std::string_view label) {
  const std::string l = base::ToLowerUnicode(base::TrimSpace(label));
  if (l.empty()) return false;
  for (const char* word : {"just now", "刚刚", "剛剛", "yesterday", "昨天"}) {
    if (l == word) return true;
  }
  const Patterns& p = FacebookPatterns();
  if (RE2::FullMatch(l, p.compact_time) || RE2::FullMatch(l, p.minute_ago)) return true;
  if (l.find(" at ") != std::string::npos || l.find(" ago") != std::string::npos) return true;
  if (RE2::PartialMatch(l, p.clock)) return true;
  // Found anywhere in the label, so the short form covers "Mar 3" and "March 3" alike.
  for (const char* month : {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"}) {
    if (l.find(month) != std::string::npos) return true;
  }
  return false;
}

// The address is lower-cased first, so the literals here must stay in lower case to match.
// Surrounding quotes are trimmed beforehand, since one in front would defeat the test of the
// beginning.
bool LooksLikeFacebookTimeLinkURL(std::string_view target) {
  const std::string t = base::ToLowerUnicode(TrimFacebookURLNoise(target));
  if (t.empty()) return false;
  if (t.starts_with("?__cft__[0]=") && t.find("__tn__=") != std::string::npos) return true;
  return t.find("__cft__[0]=") != std::string::npos && t.find("__tn__=%2co%2cp-r") != std::string::npos;
}

std::string FindClosestTimeLinkAbove(const std::vector<TimelineTimeLink>& links, int text_line) {
  std::string best;
  int best_distance = kMaxTimeLinkDistance + 1;
  for (const auto& link : links) {
    const int distance = text_line - link.Line;
    if (distance < 1 || distance > kMaxTimeLinkDistance) continue;
    if (distance < best_distance) {
      best_distance = distance;
      best = link.Ref;
    }
  }
  return best;
}

std::string TrimFacebookURLNoise(std::string_view raw) {
  std::string s = base::TrimSpaceCopy(raw);
  // Repeated until none is left, so an address escaped twice is restored too: "&amp;amp;" becomes
  // "&amp;" and then "&". Each round shortens the string, so the loop ends.
  for (size_t pos; (pos = s.find("&amp;")) != std::string::npos;) s.replace(pos, 5, "&");
  const std::string_view quotes = "\"'<>";
  size_t b = 0, e = s.size();
  while (b < e && quotes.find(s[b]) != std::string_view::npos) ++b;
  while (e > b && quotes.find(s[e - 1]) != std::string_view::npos) --e;
  s = s.substr(b, e - b);
  while (!s.empty() && (s.back() == '.' || s.back() == ',' || s.back() == ')')) s.pop_back();
  return s;
}

// Turns an address into one plain form of a post address, or gives an empty string. It works
// through a queue: a candidate is either recognised and returned, or unpacked into further
// candidates, namely its unescaped text and the targets carried in its query.
std::string NormalizeFacebookPostURL(std::string_view raw) {
  const std::string first = TrimFacebookURLNoise(raw);
  if (first.empty()) return "";
  httpclient::AddressSearch search(httpclient::AddressRule::kLenient, first);
  auto queue_unescaped = [&search](const std::string& text) {
    auto unescaped = httpclient::QueryUnescape(text);
    // Text that unescaping leaves unchanged is not queued, as it would only bring the same
    // candidate round again.
    if (unescaped && *unescaped != text) {
      if (std::string t = TrimFacebookURLNoise(*unescaped); !t.empty()) search.Push(t);
    }
  };
  while (auto next = search.Next()) {
    const std::string& text = next->text;
    httpclient::WebAddress& a = next->address;
    // A path without a scheme is taken as relative to the Facebook site; without a host it would
    // fail the check below.
    if (a.scheme.empty() && a.path.starts_with("/")) {
      a.scheme = "https";
      a.host = core::kFacebookWebHost;
    }
    if (!IsFacebookHost(a.host)) {
      queue_unescaped(text);
      continue;
    }
    const std::string path = base::TrimSpaceCopy(a.path);
    std::string normalized = path;
    if (!normalized.empty() && normalized.back() == '/') normalized.pop_back();
    // Something must follow "/posts/", whose length is the 7. The query is dropped:
    // "/someone/posts/123/?x=1" gives the site root plus "/someone/posts/123".
    if (auto pos = normalized.find("/posts/");
        pos != std::string::npos && !base::TrimSpace(std::string_view(normalized).substr(pos + 7)).empty()) {
      return SiteRoot() + normalized;
    }
    for (const char* prefix : {"/share/p/", "/reel/"}) {
      if (normalized.starts_with(prefix) &&
          !base::TrimSpace(std::string_view(normalized).substr(std::string_view(prefix).size())).empty()) {
        return SiteRoot() + normalized;
      }
    }
    // Here the post is named by the query, so it cannot simply be dropped. It is rebuilt from
    // these three keys in this order: "?id=7&x=1&story_fbid=9" becomes "?story_fbid=9&id=7". With
    // none of them present the candidate is given up.
    if (path.starts_with("/permalink.php") || path.starts_with("/story.php")) {
      std::string query;
      for (const char* key : {"story_fbid", "id", "fbid"}) {
        const std::string value = base::TrimSpaceCopy(httpclient::FirstQueryValue(a.raw_query, key, httpclient::AddressRule::kLenient));
        if (value.empty()) continue;
        query += (query.empty() ? "" : "&") + std::string(key) + "=" + httpclient::QueryEscape(value);
      }
      if (!query.empty()) return SiteRoot() + a.raw_path + "?" + query;
      continue;
    }
    // A Facebook address that is no post may be a redirect carrying the real target in its query,
    // so that target is queued as a candidate of its own.
    for (const char* key : {"url", "u"}) {
      if (std::string v = TrimFacebookURLNoise(base::TrimSpaceCopy(httpclient::FirstQueryValue(a.raw_query, key, httpclient::AddressRule::kLenient))); !v.empty()) {
        search.Push(v);
      }
    }
    queue_unescaped(text);
  }
  return "";
}

// Gives the first candidate that normalizes to a post address. Absolute addresses are all
// collected before relative ones, so they take precedence even when they stand later in the text.
std::string ExtractFacebookPostURLFromText(std::string_view text) {
  const Patterns& p = FacebookPatterns();
  std::vector<std::string> candidates;
  re2::StringPiece input(text.data(), text.size());
  std::string match;
  while (RE2::FindAndConsume(&input, p.facebook_url, &match)) candidates.push_back(match);
  // The first loop has consumed the input, so it is set back to the start for the second pattern.
  input = re2::StringPiece(text.data(), text.size());
  while (RE2::FindAndConsume(&input, p.relative_url, &match)) candidates.push_back(SiteRoot() + match);
  for (const auto& c : candidates) {
    if (std::string url = NormalizeFacebookPostURL(c); !url.empty()) return url;
  }
  return "";
}

std::string CurrentTabURL(std::string_view tab_list_output) {
  for (const auto& tab : core::ParseTabsOutput(tab_list_output)) {
    if (tab.Current) return tab.URL;
  }
  return "";
}

// Without such a link the whole trimmed output is taken as the path. "[Screenshot of
// page](./out/a.png)" gives "out/a.png"; blank output gives an empty string. The path is tidied as
// text only, and whether the file exists is not checked.
std::string ScreenshotPathFromOutput(std::string_view output) {
  std::string path = base::TrimSpaceCopy(output);
  if (path.empty()) return "";
  // The tool answers with a Markdown link to the file it wrote.
  static const RE2 kLink(R"re(\[Screenshot[^\]]*\]\(([^)\s]+)\))re");
  std::string linked;
  if (RE2::PartialMatch(path, kLink, &linked)) path = linked;
  std::string cleaned = std::filesystem::path(path).lexically_normal().string();
  // Normalizing keeps a closing slash, which is removed here; the length test leaves the root "/"
  // whole.
  if (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned.empty() ? "." : cleaned;
}

}  // namespace vantelo::browser::platform::facebook
