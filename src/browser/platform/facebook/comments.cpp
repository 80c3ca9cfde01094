#include "browser/platform/facebook/comments.h"

#include <set>

#include "base/clock.h"
#include "base/strings.h"
#include "browser/core/text.h"
#include "browser/platform/facebook/vocabulary.h"

namespace vantelo::browser::platform::facebook {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kMissingCore = "缺少 facebook workflow core";

void Pause(const PageOptions& options, milliseconds d) {
  if (options.Sleep) {
    options.Sleep(d);
  } else {
    base::SystemClock().sleep(d);
  }
}

std::string FirstWord(std::string_view text) {
  std::string word;
  size_t i = 0;
  while (i < text.size()) {
    uint32_t r = 0;
    size_t n = base::DecodeRune(text, i, &r);
    if (n == 0) n = 1;
    const bool space = n > 0 && base::IsSpaceRune(r);
    if (space && !word.empty()) break;
    if (!space) word.append(text.substr(i, n));
    i += n;
  }
  return word;
}

std::string RemoveAll(std::string s, std::string_view what) {
  for (size_t pos; (pos = s.find(what)) != std::string::npos;) s.erase(pos, what.size());
  return s;
}

// A comment's own line: an article node labelled with its commenter.
bool IsArticleLine(std::string_view line, bool exact_article) {
  const std::string lower = base::ToLowerUnicode(line);
  const bool article = exact_article ? line.find("article") != std::string_view::npos
                                     : lower.find("article") != std::string::npos;
  return article && (line.find("评论者") != std::string_view::npos || lower.find("commenter") != std::string::npos);
}

// The text of a comment line. The tool quotes a text only when YAML needs it ("- text: \"a: b\"");
// plain texts stand unquoted, and a text in its own element stands after the node ("- generic
// [ref=e5]: text").
bool CommentTextOf(const std::string& line, std::string* text) {
  static const RE2 kQuoted(R"re(text:\s*"([^"]+)")re");
  static const RE2 kPlain(R"re(text:\s*([^"\s].*)$)re");
  static const RE2 kGeneric(R"re(generic \[ref=[^\]]+\]:\s*"?([^"]+?)"?\s*$)re");
  std::string got;
  if (!RE2::PartialMatch(line, kQuoted, &got) && !RE2::PartialMatch(line, kPlain, &got) &&
      !RE2::PartialMatch(line, kGeneric, &got)) {
    return false;
  }
  got = base::TrimSpaceCopy(got);
  if (got.empty()) return false;
  *text = got;
  return true;
}

std::pair<std::string, base::Err> OpenCommentPage(const base::Context& ctx, CommentsWorkflowCore* core,
                                                  const std::string& url, const PageOptions& options) {
  std::string target = base::TrimSpaceCopy(url);
  if (target.empty()) target = ProfilePageURL();
  if (auto err = core->Navigate(ctx, target)) return {"", err};
  Pause(options, seconds(3));
  // A failed snapshot reads as a page in which nothing is found: the workflows answer no.
  return {core->Snapshot(ctx).first, nullptr};
}

// Types the lines of a text into a box: Shift+Enter between lines, so the box receives one
// message with its line breaks and nothing is sent early. Blank lines still get their break.
// A line break that failed ends the typing as a failed line does: the next line typed after it
// would join the line before, and the reply would go out with its lines merged.
base::Err TypeLines(const base::Context& ctx, core::FacebookCommentsWorkflowCore* comments,
                    core::FacebookMessagesCore* messages, const std::string& ref, const std::string& text,
                    const PageOptions& options) {
  const auto lines = core::SplitLines(text);
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) {
      auto [out, err] = comments != nullptr ? comments->RunCommand(ctx, "press", {"Shift+Enter"}, true)
                                            : messages->RunCommand(ctx, "press", {"Shift+Enter"}, true);
      if (err) return err;
      Pause(options, milliseconds(200));
    }
    if (IsBlankLine(lines[k])) continue;
    base::Err err = comments != nullptr ? comments->TypeText(ctx, ref, lines[k], false)
                                        : messages->TypeText(ctx, ref, lines[k], false);
    if (err) return err;
    Pause(options, milliseconds(100));
  }
  return nullptr;
}

std::string ActiveTextboxRef(const std::vector<std::string>& lines, const std::vector<std::string>& want,
                             const std::vector<std::string>& avoid) {
  for (const auto& line : lines) {
    if (base::ToLowerUnicode(line).find("textbox") == std::string::npos) continue;
    if (line.find("[active]") == std::string::npos) continue;
    if (!want.empty() && !LineMatchesAny(line, want)) continue;
    if (!avoid.empty() && LineMatchesAny(line, avoid)) continue;
    if (std::string ref = ExtractRef(line); !ref.empty()) return ref;
  }
  return "";
}

}  // namespace

base::Ordered ToJson(const CommentItem& item) {
  base::Ordered out = base::Ordered::object();
  if (!item.Ref.empty()) out["ref"] = item.Ref;
  if (!item.RawInfo.empty()) out["raw_info"] = item.RawInfo;
  if (!item.Author.empty()) out["author"] = item.Author;
  if (!item.Text.empty()) out["text"] = item.Text;
  if (!item.Line.empty()) out["line"] = item.Line;
  return out;
}

base::Ordered ToJson(const ReplyButtonInfo& item) {
  base::Ordered out = base::Ordered::object();
  if (!item.ArticleRef.empty()) out["article_ref"] = item.ArticleRef;
  if (!item.Info.empty()) out["info"] = item.Info;
  if (!item.Text.empty()) out["text"] = item.Text;
  if (!item.ReplyRef.empty()) out["reply_ref"] = item.ReplyRef;
  return out;
}

base::Ordered ToJson(const ConversationItem& item) {
  base::Ordered out = base::Ordered::object();
  out["ref"] = item.Ref;
  out["name"] = item.Name;
  out["preview"] = item.Preview;
  out["is_unread"] = item.IsUnread;
  out["line"] = item.Line;
  return out;
}

std::vector<CommentItem> ParseComments(std::string_view snapshot) {
  std::vector<CommentItem> out;
  std::optional<CommentItem> pending;
  for (const auto& line : SnapshotLines(snapshot)) {
    if (IsArticleLine(line, false)) {
      const std::string label = ExtractQuoted(line);
      if (label.empty()) continue;
      CommentItem item;
      item.Ref = ExtractRef(line);
      item.RawInfo = label;
      item.Author = FirstWord(RemoveAll(RemoveAll(label, "评论者："), "Commenter:"));
      if (item.Author.empty()) item.Author = "Unknown";
      item.Line = base::TrimSpaceCopy(line);
      pending = std::move(item);
      continue;
    }
    if (!pending) continue;
    const std::string lower = base::ToLowerUnicode(line);
    if (lower.find("button") != std::string::npos || lower.find("textbox") != std::string::npos ||
        lower.find("cursor=pointer") != std::string::npos) {
      continue;
    }
    if (lower.find("text:") == std::string::npos && lower.find("generic [ref=") == std::string::npos) continue;
    if (std::string text; CommentTextOf(line, &text)) {
      pending->Text = text;
      out.push_back(std::move(*pending));
      pending.reset();
    }
  }
  return out;
}

namespace {

// The end of a comment's own lines, looking at most `window` lines below its article line at
// `at`: the next comment's article line, or the first line that is no longer inside the article.
size_t CommentWindowEnd(const std::vector<std::string>& lines, size_t at, size_t window) {
  const int indent = LeadingSpaces(lines[at]);
  size_t end = at + 1;
  for (; end <= at + window && end < lines.size(); ++end) {
    if (IsArticleLine(lines[end], false)) break;
    if (!IsBlankLine(lines[end]) && LeadingSpaces(lines[end]) <= indent) break;
  }
  return end;
}

}  // namespace

std::vector<ReplyButtonInfo> ParseReplyButtons(std::string_view snapshot) {
  static const RE2 kText(R"re(text:\s*"?([^"]+)"?)re");
  const std::vector<std::string> lines = SnapshotLines(snapshot);
  const auto& reply_labels = LabelsFor("reply_button");
  std::vector<ReplyButtonInfo> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!IsArticleLine(lines[i], true)) continue;
    ReplyButtonInfo info;
    info.Info = ExtractQuoted(lines[i]);
    if (info.Info.empty()) continue;
    info.ArticleRef = ExtractRef(lines[i]);
    // A comment's text and Reply button are its own: neither is looked for in the next comment.
    const size_t text_end = CommentWindowEnd(lines, i, 14);
    const size_t button_end = CommentWindowEnd(lines, i, 19);
    for (size_t j = i + 1; j < text_end; ++j) {
      if (base::ToLowerUnicode(lines[j]).find("text:") == std::string::npos) continue;
      std::string text;
      if (RE2::PartialMatch(lines[j], kText, &text)) {
        info.Text = base::TrimSpaceCopy(text);
        break;
      }
    }
    for (size_t j = i + 1; j < button_end; ++j) {
      if (!LineMatchesAny(lines[j], reply_labels)) continue;
      if (std::string ref = ExtractRef(lines[j]); !ref.empty()) {
        info.ReplyRef = ref;
        break;
      }
    }
    if (base::RuneCount(info.Text) > 50) info.Text = std::string(base::FirstRunes(info.Text, 50)) + "...";
    out.push_back(std::move(info));
  }
  return out;
}

std::tuple<std::vector<CommentItem>, std::string, base::Err> ListComments(const base::Context& ctx,
                                                                          CommentsWorkflowCore* core,
                                                                          const std::string& url,
                                                                          const PageOptions& options) {
  if (core == nullptr) return {{}, "", base::NewError(kMissingCore)};
  auto [snapshot, err] = OpenCommentPage(ctx, core, url, options);
  if (err) return {{}, "", err};
  return {ParseComments(snapshot), snapshot, nullptr};
}

std::pair<std::vector<ReplyButtonInfo>, base::Err> ListReplyButtons(const base::Context& ctx,
                                                                    CommentsWorkflowCore* core,
                                                                    const std::string& url,
                                                                    const PageOptions& options) {
  if (core == nullptr) return {{}, base::NewError(kMissingCore)};
  auto [snapshot, err] = OpenCommentPage(ctx, core, url, options);
  if (err) return {{}, err};
  return {ParseReplyButtons(snapshot), nullptr};
}

std::pair<bool, base::Err> ReplyToComment(const base::Context& ctx, CommentsWorkflowCore* core,
                                          const CommentsReplyInput& input, const PageOptions& options) {
  if (core == nullptr) return {false, base::NewError(kMissingCore)};
  auto [snapshot, err] = OpenCommentPage(ctx, core, input.URL, options);
  if (err) return {false, err};
  // The comment is picked by the number `comments buttons` showed for it, never by a count of
  // every "Reply" on the page.
  const std::vector<ReplyButtonInfo> comments = ParseReplyButtons(snapshot);
  const int n = ParsePositiveIndex(base::TrimSpace(input.Identifier));
  if (n < 1 || static_cast<size_t>(n) > comments.size()) return {false, nullptr};
  const std::string& button = comments[n - 1].ReplyRef;
  if (button.empty() || !core->ClickWithRetry(ctx, button, 3)) return {false, nullptr};

  Pause(options, seconds(1));
  const std::string box = ActiveTextboxRef(SnapshotLines(core->Snapshot(ctx).first), LabelsFor("reply_textbox"),
                                           LabelsFor("main_comment_box"));
  if (box.empty()) return {false, nullptr};
  if (auto type_err = TypeLines(ctx, core, nullptr, box, input.Text, options)) return {false, type_err};

  Pause(options, milliseconds(500));
  const std::string submit = FindRef(LabelsFor("submit_button"), core->Snapshot(ctx).first);
  // A press or click that reports a failure may still have sent the reply: the page's notice
  // decides either way.
  if (submit.empty()) {
    (void)core->RunCommand(ctx, "press", {"Enter"}, false);
  } else {
    core->ClickWithRetry(ctx, submit, 3);
  }
  Pause(options, seconds(2));
  const std::string after = base::ToLowerUnicode(core->Snapshot(ctx).first);
  for (const auto& label : LabelsFor("success_alert")) {
    if (after.find(base::ToLowerUnicode(label)) != std::string::npos) return {true, nullptr};
  }
  return {false, nullptr};
}

std::vector<ConversationItem> ParseConversations(std::string_view snapshot) {
  static const RE2 kRow(R"re(row "([^"]+)")re");
  std::vector<ConversationItem> out;
  for (const auto& line : SnapshotLines(snapshot)) {
    if (line.find("row \"") == std::string::npos || line.find("[ref=") == std::string::npos) continue;
    std::string label;
    if (!RE2::PartialMatch(line, kRow, &label)) continue;
    ConversationItem item;
    item.Ref = ExtractRef(line);
    item.Name = FirstWord(label);
    if (item.Name.empty()) item.Name = "Unknown";
    item.Preview = label;
    const std::string lower = base::ToLowerUnicode(label);
    item.IsUnread = lower.find("未读") != std::string::npos || lower.find("unread") != std::string::npos ||
                    lower.find("未讀") != std::string::npos;
    item.Line = base::TrimSpaceCopy(line);
    out.push_back(std::move(item));
  }
  return out;
}

int ParsePositiveIndex(std::string_view text) {
  if (text.empty() || text.size() > 9) return 0;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

int FindConversationTarget(const std::vector<ConversationItem>& items, const std::string& identifier) {
  const std::string id = base::TrimSpaceCopy(identifier);
  if (id.empty()) return -1;
  if (int n = ParsePositiveIndex(id); n >= 1 && static_cast<size_t>(n) <= items.size()) return n - 1;
  const std::string want = base::ToLowerUnicode(id);
  std::vector<int> exact, partial;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string name = base::ToLowerUnicode(items[i].Name);
    if (name == want) exact.push_back(static_cast<int>(i));
    if (name.find(want) != std::string::npos) partial.push_back(static_cast<int>(i));
  }
  // A message must reach the one person meant: several candidates are refused.
  if (!exact.empty()) return exact.size() == 1 ? exact.front() : -1;
  return partial.size() == 1 ? partial.front() : -1;
}

namespace {

// A snapshot line in a form that can be compared with typed text: the tool quotes names and
// escapes quotes and backslashes in them, and the page collapses runs of white space.
std::string Comparable(std::string_view line) {
  std::string out;
  bool space = false;
  for (char c : line) {
    if (c == '"' || c == '\'' || c == '\\') continue;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// The first characters of a message as the page shows them after "You: ": its first line that
// is not blank, cut to 20 characters.
std::string MessageStart(const std::string& text) {
  for (const auto& line : core::SplitLines(text)) {
    const std::string start = Comparable(base::FirstRunes(base::TrimSpace(line), 20));
    if (!start.empty()) return start;
  }
  return "";
}

// How often a sent marker ("You:", "你:") directly followed by `start` stands in the snapshot.
int CountOwnTurns(std::string_view snapshot, const std::string& start) {
  int count = 0;
  for (const auto& raw : core::SplitLines(snapshot)) {
    const std::string line = Comparable(raw);
    for (const auto& marker : LabelsFor("sent_indicator")) {
      for (size_t pos = line.find(marker); pos != std::string::npos; pos = line.find(marker, pos + marker.size())) {
        size_t at = pos + marker.size();
        if (at < line.size() && line[at] == ' ') ++at;
        if (line.compare(at, start.size(), start) == 0) ++count;
      }
    }
  }
  return count;
}

// The chat-list previews that show `start` as our last turn.
std::multiset<std::string> OwnPreviews(std::string_view snapshot, const std::string& start) {
  std::multiset<std::string> out;
  for (const auto& item : ParseConversations(snapshot)) {
    if (CountOwnTurns(item.Preview, start) > 0) out.insert(item.Preview);
  }
  return out;
}

}  // namespace

bool ShowsNewOwnTurn(std::string_view before, std::string_view after, const std::string& text) {
  const std::string start = MessageStart(text);
  if (start.empty()) return CountSentMarkers(after) > CountSentMarkers(before);
  if (CountOwnTurns(after, start) > CountOwnTurns(before, start)) return true;
  // The same words as our last turn: the chat's preview changed (its time, at least).
  std::multiset<std::string> old_previews = OwnPreviews(before, start);
  for (const auto& preview : OwnPreviews(after, start)) {
    auto it = old_previews.find(preview);
    if (it == old_previews.end()) return true;
    old_previews.erase(it);
  }
  return false;
}

int CountSentMarkers(std::string_view snapshot) {
  int count = 0;
  for (const auto& marker : LabelsFor("sent_indicator")) {
    for (size_t pos = snapshot.find(marker); pos != std::string_view::npos;
         pos = snapshot.find(marker, pos + marker.size())) {
      ++count;
    }
  }
  return count;
}

std::tuple<std::vector<ConversationItem>, std::string, base::Err> ListConversations(const base::Context& ctx,
                                                                                    MessagesCore* core,
                                                                                    bool unread_only,
                                                                                    const PageOptions& options) {
  if (core == nullptr) return {{}, "", base::NewError(kMissingCore)};
  if (auto err = core->Navigate(ctx, MessagesPageURL())) return {{}, "", err};
  Pause(options, seconds(3));
  const std::string snapshot = core->Snapshot(ctx).first;
  std::vector<ConversationItem> items = ParseConversations(snapshot);
  if (unread_only) {
    std::vector<ConversationItem> unread;
    for (auto& item : items) {
      if (item.IsUnread) unread.push_back(std::move(item));
    }
    items = std::move(unread);
  }
  return {items, snapshot, nullptr};
}

std::pair<bool, base::Err> ReplyToConversation(const base::Context& ctx, MessagesCore* core,
                                               const ReplyConversationInput& input, const PageOptions& options) {
  if (core == nullptr) return {false, base::NewError(kMissingCore)};
  auto [items, listed, err] = ListConversations(ctx, core, false, options);
  if (err) return {false, err};
  if (items.empty()) return {false, nullptr};
  const int target = FindConversationTarget(items, input.Conversation);
  if (target < 0 || !core->ClickWithRetry(ctx, items[target].Ref, 3)) return {false, nullptr};

  Pause(options, seconds(2));
  const std::string opened = core->Snapshot(ctx).first;
  std::string box = FindRef(LabelsFor("message_textbox"), opened);
  if (box.empty()) box = ActiveTextboxRef(SnapshotLines(opened), {}, {});
  if (box.empty()) return {false, nullptr};
  if (auto type_err = TypeLines(ctx, nullptr, core, box, input.Text, options)) return {false, type_err};

  Pause(options, milliseconds(500));
  // An Enter that reports a failure may still have sent the message: the new turn decides.
  (void)core->RunCommand(ctx, "press", {"Enter"}, false);
  Pause(options, seconds(1));
  // Sent means a new turn of ours with this message's words: an earlier "You:" on the page, or
  // the list's preview of our last turn, proves nothing either way.
  return {ShowsNewOwnTurn(opened, core->Snapshot(ctx).first, input.Text), nullptr};
}

}  // namespace vantelo::browser::platform::facebook
