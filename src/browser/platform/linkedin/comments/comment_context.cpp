/*
 * Turns the text snapshot of a LinkedIn page into the JSON context of one comment, and reads that
 * context back for later steps. Opening navigates, waits and then extracts with retries; each
 * extraction splits the snapshot into comment blocks, picks the target by URN or by the open reply
 * box, and looks for the reply controls near that target. Entities carry line indexes into the
 * snapshot they were parsed from, so blocks, target and reply entry must all come from the same
 * text. The remaining helpers work on the payload alone and tolerate absent or mistyped members.
 */
#include "browser/platform/linkedin/comments/comment_context.h"

#include <re2/re2.h>

#include <algorithm>
#include <climits>

#include "base/unicode.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/comments/comment_notifications.h"
#include "browser/platform/linkedin/page/snapshot_text.h"
#include "httpclient/url.h"

namespace vantelo::browser::platform::linkedin {

using base::Json;

namespace {

const RE2& DataIDPattern() {
  static const RE2 re(R"re(data-id="([^"]+)")re");
  return re;
}
const RE2& AbsoluteURLPattern() {
  static const RE2 re(R"(:\s+(https?://\S+))");
  return re;
}
// Digits and exactly one unit letter, the whole text: "3d" and "12h" match, "3d ago" does not.
const RE2& ShortAgePattern() {
  static const RE2 re(R"(^\d+[smhdwy]$)");
  return re;
}
// Searched in the whole snapshot rather than line by line, so (?m) is needed for ^ and $ to match
// at line ends.
const RE2& PageURLPattern() {
  static const RE2 re(R"((?m)^-\s+Page URL:\s*(\S+)\s*$)");
  return re;
}

// The comma expression calls each pattern function once during static initialization, so the RE2
// objects are built before the parsers need them. A new pattern joins the list by adding its call
// before the final true.
[[maybe_unused]] const bool kPatternsBuilt = (DataIDPattern(), AbsoluteURLPattern(), ShortAgePattern(),
                                              PageURLPattern(), CommentReplySubmitPattern(), true);

bool Contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Counts leading spaces only; a tab ends the count.
int Indent(std::string_view line) {
  int n = 0;
  while (static_cast<size_t>(n) < line.size() && line[static_cast<size_t>(n)] == ' ') ++n;
  return n;
}

// Blankness is judged on a trimmed copy, but the value kept is the original, untrimmed.
Json TextOrNull(const std::string& s) { return base::TrimAsciiSpaceCopy(s).empty() ? Json() : Json(s); }

// The pointer leads into obj, so it must not outlive obj or a change to it. A missing key and a
// value that is no object both give null.
const Json* Member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool IsMarkerLine(const std::string& line) {
  return (Contains(line, "button \"Open options for ") && Contains(line, " comment\"")) || IsReplyTriggerLine(line);
}

// The article line that holds a marker: walking up from the marker itself.
int FindCommentArticleStart(const std::vector<std::string>& lines, int marker) {
  // Starts at the marker line itself and takes the nearest article above it that carries a
  // reference, without comparing indentation. Gives -1 when the top is reached.
  for (int i = marker; i >= 0; --i) {
    const std::string t = base::TrimAsciiSpaceCopy(lines[static_cast<size_t>(i)]);
    if (t.rfind("- article ", 0) == 0 && Contains(t, "[ref=")) return i;
  }
  return -1;
}

// Needs the starts in ascending order, since each block ends on the line before the next start and
// the last one runs to the end of the snapshot. Starts 4 and 10 in 15 lines give blocks 4 to 9 and
// 10 to 14, both ends included.
std::vector<ParsedCommentEntity> BlocksFrom(const std::vector<std::string>& lines, const std::vector<int>& starts) {
  std::vector<ParsedCommentEntity> out;
  for (size_t s = 0; s < starts.size(); ++s) {
    const int begin = starts[s];
    const int end = s + 1 < starts.size() ? starts[s + 1] - 1 : static_cast<int>(lines.size()) - 1;
    std::vector<std::string> block(lines.begin() + begin, lines.begin() + end + 1);
    if (auto e = BuildCommentEntityFromBlock(block, begin, end)) out.push_back(std::move(*e));
  }
  return out;
}

// Finds comments from their buttons upwards, then keeps the outermost articles. A deeper article
// gets no entity of its own; its lines stay in the block of the kept article before it.
std::vector<ParsedCommentEntity> ParseNewerLayout(const std::vector<std::string>& lines) {
  std::vector<int> starts;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (!IsMarkerLine(lines[static_cast<size_t>(i)])) continue;
    const int start = FindCommentArticleStart(lines, i);
    // Both buttons of one comment lead up to the same article, so a start already found is not
    // added again.
    if (start >= 0 && std::find(starts.begin(), starts.end(), start) == starts.end()) starts.push_back(start);
  }
  if (starts.empty()) return {};
  std::sort(starts.begin(), starts.end());
  int baseline = INT_MAX;
  for (int s : starts) baseline = std::min(baseline, Indent(lines[static_cast<size_t>(s)]));
  std::vector<int> top;
  for (int s : starts) {
    // Two spaces of slack around the shallowest article: with indents 4, 6 and 10 the baseline is
    // 4, the first two are kept and the third is dropped.
    if (Indent(lines[static_cast<size_t>(s)]) <= baseline + 2) top.push_back(s);
  }
  return BlocksFrom(lines, top);
}

// Encodes just the four punctuation marks below, with upper-case hex, and passes other characters
// through: "a:(b,1)" becomes "a%3A%28b%2C1%29".
std::string URLEncodedURN(const std::string& urn) {
  std::string out;
  for (char c : urn) {
    switch (c) {
      case ':': out += "%3A"; break;
      case '(': out += "%28"; break;
      case ')': out += "%29"; break;
      case ',': out += "%2C"; break;
      default: out += c;
    }
  }
  return out;
}

// The marker must be given in lower case, because only the line is lowered. The window counts the
// start line: 3 reads start, start + 1 and start + 2.
bool ContainsNear(const std::vector<std::string>& lines, size_t start, std::string_view marker, size_t window) {
  for (size_t i = start; i < start + window && i < lines.size(); ++i) {
    if (Contains(base::ToLowerUnicode(lines[i]), marker)) return true;
  }
  return false;
}

// Target and listed comments must both be keyed through here, so that the fallback to data_id
// applies equally to the two sides of a comparison.
std::string TargetKey(const Json& comment) {
  std::string key = CommentString(Member(comment, "comment_urn"));
  return key.empty() ? CommentString(Member(comment, "data_id")) : key;
}

}  // namespace

bool IsReplyTriggerLine(std::string_view line) {
  return Contains(line, "button \"Reply to ") && Contains(line, " comment\"");
}

// The quote has to close right after Reply, which keeps `button "Reply to ...` lines out: those
// open a box and send nothing.
const RE2& CommentReplySubmitPattern() {
  static const RE2 re(R"re(button "Reply"\s*(?:\[|:|$))re");
  return re;
}

const std::vector<std::string>& CommentContextReadyPatterns() {
  static const std::vector<std::string> p = {"Add a reply", "button \"Reply\"", "button \"Reply to ",
                                             "button \"Comment\""};
  return p;
}

// comment_urn and data_id stay strings even when empty, while a blank author, text or address
// becomes null. The indexes and the synthetic flag appear only when set, so readers must expect
// them to be absent.
Json ToMap(const ParsedCommentEntity& e) {
  Json m = Json::object();
  m["comment_urn"] = e.comment_urn;
  m["data_id"] = e.data_id;
  m["author"] = TextOrNull(e.author);
  m["text"] = TextOrNull(e.text);
  m["detail_url"] = TextOrNull(e.detail_url);
  m["block_lines"] = Json::array();
  for (const auto& l : e.block_lines) m["block_lines"].push_back(l);
  if (e.start_index) m["start_index"] = *e.start_index;
  if (e.end_index) m["end_index"] = *e.end_index;
  if (e.synthetic) m["synthetic"] = true;
  return m;
}

// Labels are compared in lower case and as a whole, so "Reply" is refused but "Reply soon" passes.
// "1,204 Impressions" falls to the suffix test and "3d" to the age pattern.
bool IsCommentText(std::string_view text) {
  const std::string t = base::TrimAsciiSpaceCopy(text);
  if (t.empty()) return false;
  const std::string lower = base::ToLowerUnicode(t);
  if (lower == "reply" || lower == "like" || lower == "author" || lower == "--") return false;
  if (lower.ends_with(" impressions") || Contains(lower, "comment on ")) return false;
  return !RE2::FullMatch(t, ShortAgePattern());
}

// An absolute address wins over a relative path; only the path gets the site root put in front.
std::string ExtractCommentURLFromLine(std::string_view line) {
  std::string url;
  if (RE2::PartialMatch(line, AbsoluteURLPattern(), &url)) return base::TrimAsciiSpaceCopy(url);
  if (std::string path = ExtractCommentRelativeURL(line); !path.empty()) return LinkedInSiteRoot() + path;
  return "";
}

// Fills each field from the first line that yields a value, so the order of lines decides. start
// and end are stored as given and not checked against the block.
std::optional<ParsedCommentEntity> BuildCommentEntityFromBlock(const std::vector<std::string>& block, int start,
                                                               int end) {
  if (block.empty()) return std::nullopt;
  ParsedCommentEntity e;
  std::string data_id;
  // The data id is read from the article line alone; the loop below therefore begins at the second
  // line.
  RE2::PartialMatch(block.front(), DataIDPattern(), &data_id);
  e.data_id = base::TrimAsciiSpaceCopy(data_id);
  const std::string site = LinkedInSiteRoot() + "/";
  for (size_t i = 1; i < block.size(); ++i) {
    const std::string& line = block[i];
    if (e.author.empty() && Contains(line, "- strong ")) {
      e.author = ExtractCommentContentText(line);
      continue;
    }
    // A heading names the author only while no strong line above it has done so. With no quoted
    // text it falls through to the tests below.
    if (e.author.empty() && Contains(line, "- heading \"")) {
      if (std::string q = ExtractCommentQuotedText(line); !q.empty()) {
        e.author = q;
        continue;
      }
    }
    if (e.text.empty() && Contains(line, "- generic ")) {
      // A refused candidate does not use up the line or the field: the scan goes on, so an age or
      // a "Like" label ahead of the real text is passed over.
      if (std::string t = ExtractCommentContentText(line); IsCommentText(t)) {
        e.text = t;
        continue;
      }
    }
    if (e.text.empty() && Contains(line, "- text:")) {
      if (std::string t = ExtractCommentContentText(line); IsCommentText(t)) {
        e.text = t;
        continue;
      }
    }
    if (e.detail_url.empty() && Contains(line, site)) e.detail_url = ExtractCommentURLFromLine(line);
  }
  e.comment_urn = e.data_id;
  // The data id takes precedence; the commentUrn parameter of the address is only a substitute. An
  // address or query that does not parse leaves the URN empty, and the entity is still returned.
  if (e.comment_urn.empty() && !e.detail_url.empty()) {
    if (auto parts = httpclient::ParseURL(e.detail_url); parts) {
      auto values = httpclient::ParseQuery(parts->query);
      if (values) {
        if (auto it = values->find("commentUrn"); it != values->end() && !it->second.empty()) {
          e.comment_urn = it->second.front();
        }
      }
    }
  }
  e.comment_urn = base::TrimAsciiSpaceCopy(e.comment_urn);
  e.author = base::TrimAsciiSpaceCopy(e.author);
  e.text = base::TrimAsciiSpaceCopy(e.text);
  e.detail_url = base::TrimAsciiSpaceCopy(e.detail_url);
  e.block_lines = block;
  e.start_index = start;
  e.end_index = end;
  return e;
}

std::vector<ParsedCommentEntity> ParseCommentEntities(std::string_view snapshot) {
  const auto lines = core::SplitLines(snapshot);
  std::vector<int> starts;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (Contains(lines[static_cast<size_t>(i)], "article.comments-comment-entity")) starts.push_back(i);
  }
  if (!starts.empty()) return BlocksFrom(lines, starts);
  return ParseNewerLayout(lines);
}

// Every test is tried on one entity before moving to the next, so an earlier entity matched by its
// address comes before a later one matched by its URN.
std::optional<ParsedCommentEntity> FindCommentTarget(const std::vector<ParsedCommentEntity>& entities,
                                                     const std::string& comment_urn) {
  const std::string encoded = URLEncodedURN(comment_urn);
  for (const auto& e : entities) {
    if (e.comment_urn == comment_urn || e.data_id == comment_urn) return e;
    if (!e.detail_url.empty() && (Contains(e.detail_url, comment_urn) || Contains(e.detail_url, encoded))) return e;
  }
  return std::nullopt;
}

// Works in two stages: find the line of the reply box, then the entity that starts closest above
// it. Gives none when no line qualifies as a box.
std::optional<ParsedCommentEntity> InferCommentTargetFromActiveReply(std::string_view snapshot,
                                                                     const std::vector<ParsedCommentEntity>& entities,
                                                                     const std::string& comment_urn) {
  const auto lines = core::SplitLines(snapshot);
  int active = -1;
  for (size_t i = 0; i < lines.size() && active < 0; ++i) {
    const std::string& l = lines[i];
    if (!Contains(l, "textbox") || !Contains(l, "[active]")) continue;
    // The active text box may belong to something other than a reply, so it needs "reply" on its
    // own line or "add a reply" there or on the next two lines.
    if (Contains(base::ToLowerUnicode(l), "reply") || ContainsNear(lines, i, "add a reply", 3)) active = static_cast<int>(i);
  }
  // Runs only when no active box was found, and then settles for the first line with the label,
  // active or not.
  for (size_t i = 0; i < lines.size() && active < 0; ++i) {
    if (Contains(base::ToLowerUnicode(lines[i]), "add a reply")) active = static_cast<int>(i);
  }
  if (active < 0) return std::nullopt;
  const ParsedCommentEntity* best = nullptr;
  int best_distance = INT_MAX;
  for (const auto& e : entities) {
    if (!e.start_index || *e.start_index > active) continue;
    const int distance = active - *e.start_index;
    if (distance < best_distance) {
      best = &e;
      best_distance = distance;
    }
  }
  if (best != nullptr) {
    // A copy takes the URN, so the caller's entities stay as parsed.
    ParsedCommentEntity copy = *best;
    if (copy.comment_urn.empty()) copy.comment_urn = comment_urn;
    return copy;
  }
  // Has no block lines; its start index is what lets ParseCommentReplyEntry find the box line
  // again.
  ParsedCommentEntity synthetic;
  synthetic.comment_urn = comment_urn;
  synthetic.start_index = active;
  synthetic.end_index = active;
  synthetic.synthetic = true;
  return synthetic;
}

// The three searches are independent, and each stays open until a line yields a non-empty
// reference.
CommentReplyEntry ExtractCommentReplyEntryFromLines(const std::vector<std::string>& lines) {
  std::string textbox, submit, trigger;
  for (const auto& line : lines) {
    if (textbox.empty() && Contains(line, "textbox") && Contains(line, "ref=")) textbox = ExtractCommentRefFromLine(line);
    if (submit.empty() && RE2::PartialMatch(base::TrimAsciiSpaceCopy(line), CommentReplySubmitPattern())) {
      submit = ExtractCommentRefFromLine(line);
    }
    if (trigger.empty() && IsReplyTriggerLine(line)) trigger = ExtractCommentRefFromLine(line);
  }
  // A submit button wins wherever it stands: with a trigger e7 on an early line and a submit e12
  // further down, button_ref is e12. The trigger's reference is given only without a submit.
  return {textbox, submit.empty() ? trigger : submit};
}

namespace {

Json EntryJson(const CommentReplyEntry& e) {
  Json o = Json::object();
  o["textbox_ref"] = e.textbox_ref;
  o["button_ref"] = e.button_ref;
  return o;
}

}  // namespace

Json ParseCommentReplyEntry(std::string_view snapshot, const ParsedCommentEntity* target) {
  const auto lines = core::SplitLines(snapshot);
  if (target == nullptr) return EntryJson(ExtractCommentReplyEntryFromLines(lines));
  std::vector<std::string> search = target->block_lines;
  // A synthetic target stands at its reply box's own line.
  if (target->synthetic && target->start_index && *target->start_index >= 0 &&
      static_cast<size_t>(*target->start_index) < lines.size()) {
    search.push_back(lines[static_cast<size_t>(*target->start_index)]);
  }
  if (target->end_index) {
    for (int i = *target->end_index + 1; i < *target->end_index + 6 && i < static_cast<int>(lines.size()); ++i) {
      if (i >= 0) search.push_back(lines[static_cast<size_t>(i)]);
    }
  }
  return EntryJson(ExtractCommentReplyEntryFromLines(search));
}

// Each line feeds at most one field. Once a field is filled its test fails, and later lines fall
// through to the next one.
Json ParseCommentPostContext(std::string_view snapshot) {
  const auto all = core::SplitLines(snapshot);
  std::string author, text, url;
  const std::string site = LinkedInSiteRoot() + "/";
  for (const auto& line : all) {
    if (Contains(line, "article.comments-comment-entity")) break;
    if (author.empty() && Contains(line, "- strong ")) {
      author = ExtractCommentContentText(line);
    } else if (text.empty() && Contains(line, "- generic ")) {
      text = ExtractCommentContentText(line);
    } else if (url.empty() && Contains(line, site)) {
      url = ExtractCommentURLFromLine(line);
    }
  }
  Json post = Json::object();
  post["author"] = TextOrNull(author);
  post["text"] = TextOrNull(text);
  post["detail_url"] = TextOrNull(url);
  return post;
}

// Built by running the parsers on an empty snapshot, so its shape follows theirs when they change.
// It has no target_comment.
Json EmptyCommentContext() {
  Json payload = Json::object();
  payload["post"] = ParseCommentPostContext("");
  payload["all_comments"] = Json::array();
  payload["reply_entry"] = ParseCommentReplyEntry("", nullptr);
  return payload;
}

bool SnapshotShowsLinkedInPage(std::string_view snapshot) {
  std::string url;
  if (!RE2::PartialMatch(snapshot, PageURLPattern(), &url)) return true;
  return IsLinkedInHTTPSURL(url);
}

Json ExtractPostAndCommentsContext(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                   const std::string& comment_urn) {
  // A page off LinkedIn (a redirect that led away) reads as an empty one.
  auto read = [&](bool full) {
    auto [text, err] = full ? page.SnapshotFull(ctx) : page.Snapshot(ctx);
    return err || !SnapshotShowsLinkedInPage(text) ? std::string() : text;
  };
  std::string snapshot = read(true);
  auto entities = ParseCommentEntities(snapshot);
  // The URN match goes first because it identifies the comment; the open reply box is only an
  // inference and is consulted when that fails.
  auto target = FindCommentTarget(entities, comment_urn);
  if (!target) target = InferCommentTargetFromActiveReply(snapshot, entities, comment_urn);
  if (!target && entities.empty()) {
    // Replaces snapshot, entities and target together. The post and reply entry below read the
    // same variable, which keeps the target's line indexes valid for it.
    snapshot = read(false);
    entities = ParseCommentEntities(snapshot);
    target = FindCommentTarget(entities, comment_urn);
    if (!target) target = InferCommentTargetFromActiveReply(snapshot, entities, comment_urn);
  }
  Json payload = Json::object();
  payload["post"] = ParseCommentPostContext(snapshot);
  payload["all_comments"] = Json::array();
  for (const auto& e : entities) payload["all_comments"].push_back(ToMap(e));
  payload["reply_entry"] = ParseCommentReplyEntry(snapshot, target ? &*target : nullptr);
  if (target) payload["target_comment"] = ToMap(*target);
  return payload;
}

Json ExtractCommentContextWithRetry(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                    const std::string& comment_urn, const CommentStateStore& store) {
  constexpr int kAttempts = 3;
  constexpr int kBaseDelayMs = 800;
  Json payload;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    payload = ExtractPostAndCommentsContext(ctx, page, comment_urn);
    // The last attempt leaves here before the sleep, so no delay follows a final empty read.
    if (CommentHasConsumableContext(payload) || attempt == kAttempts) break;
    store.Sleep(std::chrono::milliseconds(kBaseDelayMs * attempt));
  }
  return payload;
}

Json OpenCommentContext(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                        const std::string& detail_url, const std::string& comment_urn,
                        const CommentStateStore& store) {
  // Whatever page happens to be open is never read as the comment's: without a LinkedIn address
  // to open, or when it cannot be opened, nothing is read.
  const std::string address = UnwrapLinkedInDetailURL(detail_url);
  if (address.empty()) return EmptyCommentContext();
  // The step text shows the address only up to its query; without a "?" find gives npos and substr
  // keeps the whole address.
  page.Steps().Step("打开帖子页面，读取评论: " + address.substr(0, address.find('?')));
  // A set error counts as true here, so this is the failure branch.
  if (page.Navigate(ctx, address)) return EmptyCommentContext();
  // The wait's outcome is not examined: the context read decides.
  (void)page.WaitForElement(ctx, CommentContextReadyPatterns(), std::chrono::seconds(8), std::chrono::seconds(1));
  return ExtractCommentContextWithRetry(ctx, page, comment_urn, store);
}

// A button reference by itself does not count: without a target, a text box or a comment the
// payload is not consumable.
bool CommentHasConsumableContext(const Json& payload) {
  if (const Json* t = Member(payload, "target_comment"); t && t->is_object()) return true;
  if (const Json* r = Member(payload, "reply_entry"); r && r->is_object()) {
    if (!CommentString(Member(*r, "textbox_ref")).empty()) return true;
  }
  return !CommentSliceMap(Member(payload, "all_comments")).empty();
}

// Calling it again returns the target already there, even if that one carries another URN. The
// result refers into payload, so payload must outlive it. A payload that is no object is replaced
// by a fresh one.
Json& MaterializeCommentTarget(Json& payload, const std::string& comment_urn) {
  if (!payload.is_object()) payload = Json::object();
  auto it = payload.find("target_comment");
  if (it != payload.end() && it->is_object()) return *it;
  Json t = Json::object();
  t["comment_urn"] = comment_urn;
  t["data_id"] = nullptr;
  t["author"] = nullptr;
  t["text"] = nullptr;
  t["detail_url"] = nullptr;
  t["block_lines"] = Json::array();
  t["start_index"] = nullptr;
  t["end_index"] = nullptr;
  t["synthetic"] = true;
  payload["target_comment"] = std::move(t);
  return payload["target_comment"];
}

CommentReplyEntry CommentReplyEntryFromContext(const Json& payload) {
  const Json* r = Member(payload, "reply_entry");
  if (r == nullptr || !r->is_object()) return {};
  return {CommentString(Member(*r, "textbox_ref")), CommentString(Member(*r, "button_ref"))};
}

int FindCommentTargetIndex(const Json& payload) {
  const Json* target = Member(payload, "target_comment");
  if (target == nullptr || !target->is_object()) return -1;
  const std::string key = TargetKey(*target);
  // A target without a key stops here; otherwise an empty key would equal that of any listed
  // comment that also lacks both ids.
  if (key.empty()) return -1;
  const auto comments = CommentSliceMap(Member(payload, "all_comments"));
  for (size_t i = 0; i < comments.size(); ++i) {
    // With duplicate keys the first position is returned.
    if (TargetKey(*comments[i]) == key) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vantelo::browser::platform::linkedin
