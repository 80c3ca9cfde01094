/*
 * Turns the text of a notifications page snapshot into cards, and a card into a pending task row.
 * The snapshot is cut into blocks at link lines, and each block is read for the first address that
 * yields a comment URN. Two walks work on addresses: one searches decoded and nested forms for the
 * URN, the other follows `url` parameters to the page to open, checking the host at each layer.
 * Both read the query before decoding further, because the parameters of a nested address would
 * otherwise mix with the outer ones. The notifications page must be open before it is scanned.
 */
#include "browser/platform/linkedin/comments/comment_notifications.h"

#include <re2/re2.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <set>

#include "base/unicode.h"
#include "browser/core/hosts.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/page/profile_id.h"
#include "httpclient/url.h"

namespace vantelo::browser::platform::linkedin {

namespace {


// Keeps a dot in the site root literal inside a pattern, where it would otherwise match any
// character: "a.b" becomes "a\.b". Other pattern characters pass through unescaped.
std::string EscapeDots(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

// The site root is read once, on the first call, and stays in the compiled pattern. At least one
// character must follow the slash, and the match runs to the next whitespace.
const RE2& URLPattern() {
  static const RE2 re("(" + EscapeDots(LinkedInSiteRoot()) + R"(/\S+))");
  return re;
}
// Matches the parameter with its separators plain or percent-encoded once, so it also finds one
// inside an encoded nested address. The capture does not stop at "%26"; SplitCommentEncodedPart
// makes that cut.
const RE2& CommentURNPattern() {
  static const RE2 re(R"((?:[?&]|%3F|%26)commentUrn(?:=|%3D)([^&#\s]+))");
  return re;
}
const RE2& DashURNPattern() {
  static const RE2 re(R"((?:[?&]|%3F|%26)dashCommentUrn(?:=|%3D)([^&#\s]+))");
  return re;
}
const RE2& ProfileLinkPattern() {
  static const RE2 re(R"(/in/([a-zA-Z0-9\-]+)/)");
  return re;
}

// The comma expression calls each getter for its side effect, compiling the patterns during static
// initialization instead of on the first parsed line.
[[maybe_unused]] const bool kPatternsBuilt =
    (URLPattern(), CommentURNPattern(), DashURNPattern(), ProfileLinkPattern(), true);

bool Contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// One query-component decoding pass; fails on a broken escape.
base::Expected<std::string> DecodeOnce(std::string_view s) { return httpclient::QueryUnescape(s); }

// The first value of a query key, decoded; a pair that does not decode is passed over.
std::string FirstQueryValue(const std::string& query, const std::string& key) {
  size_t start = 0;
  // Setting `start` to `end + 1` puts it past the size after the last pair, which ends the loop;
  // an empty query takes one pass over an empty piece.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string_view piece(query.data() + start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    auto k = DecodeOnce(piece.substr(0, eq));
    if (!k || *k != key) continue;
    // A key without "=" counts as having an empty value. That returns at once and looks the same
    // to callers as a missing key, even if the key appears again later.
    auto v = DecodeOnce(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (v) return *v;
  }
  return "";
}

std::string URNFromCandidate(const std::string& candidate, const std::string& query, const std::string& key,
                             const RE2& fallback) {
  std::string urn = base::TrimAsciiSpaceCopy(FirstQueryValue(query, key));
  if (!urn.empty()) return urn;
  std::string captured;
  // The fallback searches the whole address, not just its query. With
  // "?url=…%3FcommentUrn%3Durn%253Ali%26x%3D1" the query has only `url`, the pattern captures
  // "urn%253Ali%26x%3D1", and the split leaves "urn%253Ali" for the caller to decode.
  if (RE2::PartialMatch(candidate, fallback, &captured)) return SplitCommentEncodedPart(captured);
  return "";
}

// The query part of a candidate address, absolute or not; none for text that cannot be an
// address at all (control characters or blanks in it).
std::optional<std::string> QueryOf(const std::string& candidate) {
  // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
  // and would be rejected as control characters.
  for (unsigned char c : candidate) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  // The fragment goes first, so a "?" after "#" does not start a query. An address without a query
  // gives an empty string, which callers keep apart from nullopt.
  std::string rest = candidate.substr(0, candidate.find('#'));
  const auto q = rest.find('?');
  return q == std::string::npos ? std::string() : rest.substr(q + 1);
}

}  // namespace

std::vector<std::string> ExtractCommentURLsFromLine(std::string_view line) {
  std::vector<std::string> out;
  re2::StringPiece input(line.data(), line.size());
  std::string m;
  while (RE2::FindAndConsume(&input, URLPattern(), &m)) out.push_back(m);
  if (std::string path = ExtractCommentRelativeURL(line); !path.empty()) out.push_back(LinkedInSiteRoot() + path);
  return out;
}

std::string SplitCommentEncodedPart(std::string_view value) {
  std::string_view v = value;
  // For "a%26b&c" the first cut leaves "a%26b" and the second leaves "a".
  if (auto p = v.find('&'); p != std::string_view::npos) v = v.substr(0, p);
  if (auto p = v.find("%26"); p != std::string_view::npos) v = v.substr(0, p);
  return base::TrimAsciiSpaceCopy(v);
}

std::string DecodeCommentUntilStable(std::string_view value) {
  std::string cur = base::TrimAsciiSpaceCopy(value);
  if (cur.empty()) return "";
  // "urn%253Ali" becomes "urn%3Ali", then "urn:li", and the third pass changes nothing. A broken
  // escape keeps the last form that decoded. Trimming happens only before the passes, so blanks
  // that decoding produces at the ends remain.
  for (int pass = 0; pass < 3; ++pass) {
    auto next = DecodeOnce(cur);
    if (!next || *next == cur) break;
    cur = std::move(*next);
  }
  return cur;
}

namespace {

// A redirect's target given as a path ("/feed/update/…", possibly percent-encoded once more) is a
// LinkedIn page: the site root followed by that path. Anything else is left as it is, and
// "//host/…" (or "/\host/…", which browsers read alike) names another host: it is no path.
std::string ResolveLinkedInPath(const std::string& target) {
  std::string cur = target;
  // Decoding stops as soon as a leading "/" appears, so escapes deeper in the path and its query
  // survive for the next reading: "%2Ffeed%2Fupdate" needs one pass. A target that never becomes a
  // path is returned in its original form, not the decoded one.
  for (int pass = 0; pass < 3 && !cur.empty() && cur[0] != '/'; ++pass) {
    auto next = DecodeOnce(cur);
    if (!next || *next == cur) break;
    cur = std::move(*next);
  }
  const bool path = !cur.empty() && cur[0] == '/' && (cur.size() == 1 || (cur[1] != '/' && cur[1] != '\\'));
  return path ? LinkedInSiteRoot() + cur : target;
}

}  // namespace

std::string UnwrapLinkedInDetailURL(const std::string& address) {
  std::string current = base::TrimAsciiSpaceCopy(address);
  for (int depth = 0; depth < 5 && !current.empty(); ++depth) {
    // The host is checked on the fully decoded form, while the query below is read from the less
    // decoded one, where a nested address is still a single value. Each layer passes this check,
    // so one foreign hop empties the result.
    if (!IsLinkedInHTTPSURL(DecodeCommentUntilStable(current))) return "";
    const auto query = QueryOf(current);
    if (!query) return "";
    std::string nested = base::TrimAsciiSpaceCopy(FirstQueryValue(*query, "url"));
    // A query that itself was encoded once more hides the parameter from the plain reading.
    if (nested.empty()) {
      if (auto once = DecodeOnce(current); once && *once != current) {
        if (auto inner = QueryOf(*once)) nested = base::TrimAsciiSpaceCopy(FirstQueryValue(*inner, "url"));
      }
    }
    if (nested.empty()) return DecodeCommentUntilStable(current);
    current = ResolveLinkedInPath(nested);
  }
  // Reached for a blank address, or when five layers have been unwrapped and the last still
  // wrapped another.
  return "";
}

CommentURLMeta ExtractCommentMetaFromURL(const std::string& raw) {
  std::deque<std::string> queue{raw};
  std::set<std::string> seen;
  while (!queue.empty()) {
    std::string candidate = std::move(queue.front());
    queue.pop_front();
    // The decoded form and the nested address can lead to the same text; each distinct text is
    // examined once.
    if (!seen.insert(candidate).second) continue;
    const auto query = QueryOf(candidate);
    if (!query) continue;
    std::string urn = URNFromCandidate(candidate, *query, "commentUrn", CommentURNPattern());
    if (!urn.empty()) {
      CommentURLMeta meta;
      meta.comment_urn = DecodeCommentUntilStable(urn);
      // Ends the whole search instead of trying the remaining candidates. For example,
      // "commentUrn=%2B" reads as "+", which decodes further to a blank.
      if (base::TrimAsciiSpaceCopy(meta.comment_urn).empty()) return {};
      meta.found = true;
      meta.dash_comment_urn =
          DecodeCommentUntilStable(URNFromCandidate(candidate, *query, "dashCommentUrn", DashURNPattern()));
      // Only a LinkedIn page may become the address a later run opens: a redirect is unwrapped
      // to the LinkedIn page it leads to, and one that leads elsewhere (like a foreign address
      // holding the URN) gives the URN but no place.
      meta.detail_url = UnwrapLinkedInDetailURL(candidate);
      return meta;
    }
    // The decoded outer address is queued ahead of the nested one, so with equal depth the URN is
    // reported with the outer form, which is then unwrapped.
    if (auto once = DecodeOnce(candidate); once && *once != candidate) queue.push_back(*once);
    if (std::string nested = base::TrimAsciiSpaceCopy(FirstQueryValue(*query, "url")); !nested.empty()) {
      queue.push_back(nested);
    }
  }
  return {};
}

CommentNotificationCard ParseCommentNotificationCard(std::string_view card_text) {
  const auto lines = NonEmptyCommentLines(card_text);
  if (lines.empty()) return {};
  CommentNotificationCard card;
  bool found = false;
  for (const auto& line : lines) {
    for (const auto& url : ExtractCommentURLsFromLine(line)) {
      auto meta = ExtractCommentMetaFromURL(url);
      if (!meta.found) continue;
      // May be empty although a URN was found; the card still counts, since only the URN decides
      // that.
      card.detail_url = meta.detail_url;
      card.comment_urn = meta.comment_urn;
      card.dash_comment_urn = meta.dash_comment_urn;
      found = true;
      break;
    }
    if (found) break;
  }
  if (!found) return {};
  bool have_headline = false;
  for (const auto& line : lines) {
    std::string q = ExtractCommentQuotedText(line);
    if (!q.empty() && Contains(base::ToLowerUnicode(q), "commented on your post")) {
      card.headline = q;
      have_headline = true;
      break;
    }
  }
  // Without the phrase in any line, the quoted text of the first line serves as headline, and it
  // may be empty.
  if (!have_headline) card.headline = ExtractCommentQuotedText(lines.front());
  // Starts after the first line, which in a block cut from a snapshot is the link itself. Text
  // equal to the headline is skipped so the preview does not repeat it.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string text = ExtractCommentContentText(lines[i]);
    if (!text.empty() && text != card.headline) {
      card.comment_preview = text;
      break;
    }
  }
  return card;
}

std::vector<CommentNotificationCard> ParseCommentNotificationCardsFromSnapshot(std::string_view snapshot) {
  const auto lines = NonEmptyCommentLines(snapshot);
  std::vector<size_t> marks;
  auto is_link = [](const std::string& line) { return base::TrimAsciiSpaceCopy(line).starts_with("- link "); };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_link(lines[i]) && Contains(base::ToLowerUnicode(lines[i]), "commented on your post")) marks.push_back(i);
  }
  // The wider address test applies only when no link holds the phrase. It may mark several links
  // of one card; blocks without a URN are dropped below.
  if (marks.empty()) {
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& l = lines[i];
      if (is_link(l) && (Contains(l, LinkedInSiteRoot() + "/") || Contains(l, "/feed/update/") ||
                         Contains(l, "/notifications/redirect/") || Contains(l, "commentUrn"))) {
        marks.push_back(i);
      }
    }
  }
  std::vector<CommentNotificationCard> cards;
  for (size_t m = 0; m < marks.size(); ++m) {
    const size_t end = m + 1 < marks.size() ? marks[m + 1] : lines.size();
    std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(marks[m]),
                                   lines.begin() + static_cast<std::ptrdiff_t>(end));
    auto card = ParseCommentNotificationCard(core::JoinLines(block));
    // Cards are not compared with each other, so two blocks with the same URN give two cards.
    if (!card.comment_urn.empty()) cards.push_back(std::move(card));
  }
  return cards;
}

base::Expected<CommentPendingTask> BuildPendingCommentTask(const std::string& profile_id,
                                                           const CommentNotificationCard& card, QueueTime now) {
  auto id = BuildCommentTaskID(profile_id, card.comment_urn);
  // Without a task id no row is made. A built row is only returned here; storing it is up to the
  // caller.
  if (!id) return id.error();
  CommentPendingTask row;
  row.task_id = *id;
  row.profile_id = profile_id;
  row.comment_urn = card.comment_urn;
  row.dash_comment_urn = card.dash_comment_urn;
  row.detail_url = card.detail_url;
  row.headline = card.headline;
  row.comment_preview = card.comment_preview;
  row.status = "pending";
  row.created_at = FormatUTCISO(now);
  return row;
}

base::Expected<std::string> ResolveCommentProfileID(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                                    const CommentStateStore& store) {
  return ResolveProfileIDFromFeed(ctx, page, store);
}

base::Err OpenCommentNotifications(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                   const CommentStateStore& store) {
  page.Steps().Step("打开评论通知页面");
  if (auto err = page.Navigate(ctx, LinkedInSiteRoot() + "/notifications/?filter=my_posts_comments")) return err;
  // The scan takes its snapshot immediately, so this pause is what gives the list time to render.
  // A failed navigation returns before it.
  store.Sleep(std::chrono::milliseconds(2000));
  return nullptr;
}

std::vector<CommentNotificationCard> ScanVisibleCommentNotificationCards(const base::Context& ctx,
                                                                         core::LinkedInCommentsWorkflowCore& page) {
  auto [full, full_err] = page.SnapshotFull(ctx);
  // A failed snapshot is read as empty text, which leads to the plain snapshot below. If both
  // fail, the caller gets an empty list, just as for a page without cards.
  auto cards = ParseCommentNotificationCardsFromSnapshot(full_err ? "" : full);
  if (cards.empty()) {
    auto [plain, plain_err] = page.Snapshot(ctx);
    cards = ParseCommentNotificationCardsFromSnapshot(plain_err ? "" : plain);
  }
  page.Steps().Step("已读取 " + std::to_string(cards.size()) + " 张评论通知卡片");
  return cards;
}

}  // namespace vantelo::browser::platform::linkedin
