/*
 * Reads LinkedIn's messaging pages as text snapshots and turns them into inbox rows, pending
 * tasks, thread turns and the JSON context for one reply. The navigation steps load a list and
 * return its snapshot, the parsers work on that text alone, and BuildMessageContextForTask joins
 * both: it finds a task's row, clicks it, parses the thread and packs the result. Parsing goes
 * line by line, with fixed windows around a row's heading in the inbox and with indentation in a
 * thread. Nothing is kept between calls except constant patterns and phrase lists; the open page
 * is the shared state, so a row's ref has to be clicked while the list it was read from is still
 * showing.
 */
#include "browser/platform/linkedin/messages/message_inbox.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/strings.h"
#include "base/unicode.h"
#include "browser/core/hosts.h"
#include "browser/core/snapshot.h"
#include "browser/core/snapshot_value.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/messages/message_turns_to_answer.h"
#include "browser/platform/linkedin/page/own_profile_name.h"
#include "browser/platform/linkedin/page/profile_id.h"
#include "browser/platform/linkedin/page/snapshot_text.h"

namespace vantelo::browser::platform::linkedin {

namespace {

using std::chrono::milliseconds;

const std::string kSiteRoot = std::string("https://") + core::kLinkedInWebHost;
// Has to stay below kSiteRoot: namespace-scope strings in one source file are initialised in the
// order they are defined, and this one is built from the other.
const std::string kMessagingURL = kSiteRoot + "/messaging/";

// A cheap first test: a generic node with a ref and some value on the same line. Whether that
// value really heads a message group is decided by SenderTextPattern. Like the other patterns
// here, it is compiled once, on first use.
const RE2& SenderLinePattern() {
  static const RE2 re(R"(generic \[ref=[^\]]+\]:\s+\S)");
  return re;
}
const RE2& SenderTextPattern() {
  // The sender group is lazy, so the name ends at the first " sent the following message" in the
  // value, and the rest after "at" is taken whole as the time. The optional "s" accepts groups of
  // one message and of several.
  static const RE2 re(R"(^(.+?) sent the following messages? at (.+)$)");
  return re;
}
const RE2& ParagraphPattern() {
  // The text must stand on the paragraph's own line after the colon; a paragraph line without
  // inline text does not match and yields nothing.
  static const RE2 re(R"(paragraph \[ref=[^\]]+\]:\s*(.+)$)");
  return re;
}
const RE2& BadgePattern() {
  // Written in lower case, so the caller has to lower the line first. The count must directly
  // follow the opening quote, and the pattern stops at "message", which covers singular and plural
  // alike.
  static const RE2 re(R"re(generic "(\d+)\s+unread message)re");
  return re;
}
const RE2& ThreadURLPattern() {
  static const RE2 re(R"re((https://www\.linkedin\.com/messaging/thread/[^\s"]+))re");
  return re;
}
const RE2& ThreadRelURLPattern() {
  static const RE2 re(R"re((/messaging/thread/[^\s"]+))re");
  return re;
}

std::string StripQuotes(std::string s) {
  while (!s.empty() && s.front() == '"') s.erase(s.begin());
  while (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// Whether the line heads a group of messages ("- generic [ref=e7]: Ada Lovelace sent the following
// messages at 10:05 AM"); gives the sender and the time as the line shows them.
bool ReadSenderLine(const std::string& line, std::string* sender, std::string* at) {
  if (!RE2::PartialMatch(line, SenderLinePattern())) return false;
  return RE2::FullMatch(core::SnapshotElementValue(line), SenderTextPattern(), sender, at);
}

// The name a line gives (its first double-quoted string, read as the tool writes it).
std::string LineName(const std::string& line) { return core::SnapshotLineName(line); }

/// A paragraph line's text, read as the tool writes it and normalised, unless it is one of the
/// placeholders.
std::string ParagraphText(const std::string& line, const std::vector<std::string>& placeholders) {
  std::string raw;
  if (!RE2::PartialMatch(line, ParagraphPattern(), &raw)) return "";
  // A quoted value is read through its escapes; any other keeps the old reading, stray quotes
  // at its ends dropped.
  std::string value = core::DecodeSnapshotValue(raw);
  if (value == base::TrimAsciiSpaceCopy(raw)) value = StripQuotes(value);
  std::string text = NormalizeMessageSpace(value);
  if (text.empty()) return "";
  const std::string lower = base::ToLowerUnicode(text);
  // Compared whole, not as a substring: a real message that merely quotes a placeholder is kept.
  // The phrases must be listed in lower case to match the lowered text.
  for (const auto& p : placeholders) {
    if (lower == p) return "";
  }
  return text;
}

// Rows are recognised by a named level-3 heading. MessageThreadShowsConversation relies on the
// same level to leave the inbox rows out, so the two must change together.
bool IsRowHeading(const std::string& line) {
  return line.find("heading \"") != std::string::npos && line.find("[level=3]") != std::string::npos;
}

// Counts leading spaces only. The thread parser compares these depths to tell parents from
// children, so it needs lines whose indentation has not been trimmed.
int Indent(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return static_cast<int>(i);
}

// A "list" node line (not a "listitem").
bool IsListLine(const std::string& line) {
  const std::string t = base::TrimAsciiSpaceCopy(line);
  if (t.rfind("- list", 0) != 0) return false;
  // "- list" is 6 characters long, so t[6] is the character after the word. In "- listitem" it is
  // 'i' and the line is refused; "- list [ref=e4]:" has a blank there and passes.
  return t.size() == 6 || t[6] == ' ' || t[6] == ':' || t[6] == '"' || t[6] == '[';
}

const std::vector<std::string>& kRowPlaceholders() {
  static const std::vector<std::string> p = {"no unread messages", "reach out and start a conversation",
                                             "great things might happen", "no messages…yet!", "no messages...yet!"};
  return p;
}
const std::vector<std::string>& kThreadPlaceholders() {
  static const std::vector<std::string> p = {"write a message…", "write a message...", "no unread messages"};
  return p;
}

const std::vector<std::string>& kThreadReadyPatterns() {
  static const std::vector<std::string> p = {"Write a message", "button \"Send\"", "Conversation List"};
  return p;
}

// A row without a usable count is taken to hold one unread message. Task creation and task
// matching both go through this function, so both hand the same number to the id.
int64_t RowBadge(int64_t badge) { return badge > 0 ? badge : 1; }

base::Json TurnJson(const MessageTurn& t) {
  base::Json o = base::Json::object();
  o["sender"] = t.sender;
  o["text"] = t.text;
  o["timestamp"] = t.timestamp;
  return o;
}

base::Json TurnsJson(std::vector<MessageTurn>::const_iterator begin, std::vector<MessageTurn>::const_iterator end) {
  base::Json list = base::Json::array();
  for (auto it = begin; it != end; ++it) list.push_back(TurnJson(*it));
  return list;
}

}  // namespace

std::string NormalizeMessageSpace(std::string_view s) { return FoldSnapshotSpace(s); }

std::string DefaultMessageTimestamp(std::string_view s) {
  std::string t = base::TrimSpaceCopy(s);
  return t.empty() ? "recently" : t;
}

// Each level-3 heading is a candidate row. It has to have a "Select conversation with" control
// near it and a clickable line above it before its preview, time and badge are gathered from the
// lines around it. Candidates that fail either test are skipped without an error.
std::vector<MessageConversationRow> ExtractMessageConversationRowsFromSnapshot(const std::string& snapshot,
                                                                               int max_rows) {
  std::vector<MessageConversationRow> rows;
  if (base::TrimAsciiSpaceCopy(snapshot).empty()) return rows;
  const std::vector<std::string> lines = core::NonEmptyLines(snapshot);
  const int n = static_cast<int>(lines.size());
  std::set<std::string> seen;
  for (int h = 0; h < n; ++h) {
    const std::string& line = lines[h];
    if (!IsRowHeading(line)) continue;
    const std::string name = base::TrimSpaceCopy(LineName(line));
    // The size is in bytes: a single ASCII letter is dropped, while a name of one Chinese
    // character, 3 bytes in UTF-8, stays.
    if (name.size() < 2) continue;

    bool selectable = false;
    for (int i = std::max(0, h - 20); i <= std::min(n - 1, h + 7) && !selectable; ++i) {
      const std::string& l = lines[i];
      selectable = (l.find(name) != std::string::npos || LineName(l).find(name) != std::string::npos) &&
                   (l.find("checkbox \"Select conversation with ") != std::string::npos ||
                    l.find("generic \"Select conversation with ") != std::string::npos);
    }
    if (!selectable) continue;

    std::string ref;
    int row_start = h;
    // Walks upwards so that the nearest clickable line wins. Its ref becomes the row's click
    // target, and its position later limits how far up the time may be searched.
    for (int i = h; i >= std::max(0, h - 34); --i) {
      const std::string& l = lines[i];
      if (l.find("generic [ref=") != std::string::npos && l.find("[cursor=pointer]") != std::string::npos) {
        ref = core::FirstRef(l);
        row_start = i;
        break;
      }
    }
    if (ref.empty()) continue;

    // The preview, the time and the badge belong to this row only: their search ends at the next
    // row's heading (and the time's does not reach above the row's own clickable line), so a row
    // without a time or a badge never takes its neighbour's.
    int row_end = n;
    for (int i = h + 1; i < n; ++i) {
      if (IsRowHeading(lines[i])) {
        row_end = i;
        break;
      }
    }

    std::string preview;
    // Covers the heading and up to 19 lines after it. Placeholders come back from ParagraphText as
    // empty, so the search passes over them to the next paragraph.
    for (int i = h; i <= std::min(row_end - 1, h + 19) && preview.empty(); ++i) {
      preview = ParagraphText(lines[i], kRowPlaceholders());
    }

    std::string timestamp;
    for (int i = std::max(row_start, h - 2); i <= std::min(row_end - 1, h + 14) && timestamp.empty(); ++i) {
      const std::string& l = lines[i];
      if (l.find("time [ref=") == std::string::npos) continue;
      // The first colon ends the node's label, and colons inside the time survive: "- time
      // [ref=e5]: 10:05 AM" gives "10:05 AM".
      auto colon = l.find(':');
      if (colon == std::string::npos) continue;
      timestamp = NormalizeMessageSpace(l.substr(colon + 1));
    }
    if (timestamp.empty()) timestamp = "recently";

    int64_t badge = 0;
    for (int i = h; i <= std::min(row_end - 1, h + 24); ++i) {
      const std::string lower = base::ToLowerUnicode(lines[i]);
      std::string digits;
      if (RE2::PartialMatch(lower, BadgePattern(), &digits)) {
        int64_t v = 0;
        for (char c : digits) {
          if (v > std::numeric_limits<int64_t>::max() / 10) break;
          v = v * 10 + (c - '0');
        }
        if (v > 0) {
          badge = v;
          break;
        }
      }
      // A line that mentions unread messages without a positive count ends the search. With "0
      // unread messages" the badge stays 0 here and becomes 1 below.
      if (lower.find("unread message") != std::string::npos) break;
    }
    if (badge <= 0) badge = 1;

    // The ref is part of the key, so two conversations with the same name, preview and time remain
    // two rows as long as their clickable lines differ. Only a repeat of the same row is dropped.
    const std::string key = name + "|" + preview + "|" + timestamp + "|" + ref;
    if (!seen.insert(key).second) continue;
    rows.push_back({name, ref, preview, timestamp, badge});
    // Counts the rows kept, so skipped headings and duplicates do not use up the maximum.
    if (max_rows > 0 && static_cast<int>(rows.size()) >= max_rows) break;
  }
  return rows;
}

MessagePendingTask BuildPendingMessageTask(const std::string& profile_id, QueueTime now,
                                           const MessageConversationRow& row) {
  MessagePendingTask task;
  task.timestamp = DefaultMessageTimestamp(row.timestamp);
  task.unread_badge = RowBadge(row.unread_badge);
  // Timestamp and badge are set before this call because the id is built from their defaulted
  // values. MatchMessageTargetRow rebuilds the id from the same five inputs; a change to one side
  // alone would stop tasks from being found by id.
  task.task_id = BuildMessageTaskID(profile_id, row.conversation_name, row.preview, task.timestamp, task.unread_badge);
  task.profile_id = profile_id;
  task.conversation_name = row.conversation_name;
  task.preview = row.preview;
  task.status = "pending";
  task.created_at = FormatUTCISO(now);
  return task;
}

// An exact match returns at once, even after partial ones were collected. With target "ann", the
// rows "Anna Lee" and "Ann" give "Ann", while "Anna Lee" and "Joann Fox" give nothing. The
// collected pointers refer into `rows`, and the chosen row is copied out on return.
std::optional<MessageConversationRow> FindMessageConversationByName(const std::vector<MessageConversationRow>& rows,
                                                                    const std::string& target) {
  const std::string want = base::ToLowerUnicode(base::TrimSpaceCopy(target));
  if (want.empty()) return std::nullopt;
  std::vector<const MessageConversationRow*> partial;
  for (const auto& row : rows) {
    const std::string name = base::ToLowerUnicode(base::TrimSpaceCopy(row.conversation_name));
    if (name == want) return row;
    if (name.find(want) != std::string::npos) partial.push_back(&row);
  }
  // Several people whose names merely contain the target: guessing could answer the wrong one.
  if (partial.size() == 1) return *partial.front();
  return std::nullopt;
}

std::optional<MessageConversationRow> MatchMessageTargetRow(const std::vector<MessageConversationRow>& rows,
                                                            const MessagePendingTask& task) {
  std::string profile = base::TrimSpaceCopy(task.profile_id);
  if (profile.empty()) profile = kProfileUnknown;
  const std::string want_id = base::TrimSpaceCopy(task.task_id);
  // All rows are tried by id before any is tried by name, so an exact id further down beats a
  // matching name higher up. The name lookup serves rows whose preview, time or badge has changed
  // since the task was made.
  for (const auto& row : rows) {
    const std::string id = BuildMessageTaskID(profile, row.conversation_name, row.preview,
                                              DefaultMessageTimestamp(row.timestamp), RowBadge(row.unread_badge));
    if (id == want_id) return row;
  }
  if (base::TrimSpaceCopy(task.conversation_name).empty()) return std::nullopt;
  return FindMessageConversationByName(rows, task.conversation_name);
}

std::vector<MessageTurn> ParseMessageThread(const std::string& snapshot) {
  std::vector<MessageTurn> turns;
  if (base::TrimAsciiSpaceCopy(snapshot).empty()) return turns;
  const std::vector<std::string> lines = core::NonEmptyLines(snapshot);
  const int n = static_cast<int>(lines.size());
  for (int i = 0; i < n; ++i) {
    std::string sender, at;
    if (!ReadSenderLine(lines[i], &sender, &at)) continue;
    sender = NormalizeMessageSpace(sender);
    at = NormalizeMessageSpace(at);
    // A group runs to the next sender line or to the end of the list that holds the thread's
    // messages (the nearest list above the sender line); without such a list, to the end of the
    // sender line's own level. Every paragraph in it is one message; a group that shows no text
    // (an attachment, a sticker, a text the page shows blank) is still one message of its sender,
    // of no text: without it an older turn would read as the newest.
    const int own = Indent(lines[i]);
    // The default when no list is found above: only a line shallower than the sender line ends the
    // group.
    int outside = own - 1;
    // Visits just the ancestors: a line counts only when it is shallower than the last one
    // accepted. With the sender at indent 8, a listitem at 6 and a list at 4, `outside` becomes 4,
    // so sibling items at 6 still belong to the group and a line at 4 ends it.
    for (int k = i - 1, level = own; k >= 0; --k) {
      const int indent = Indent(lines[k]);
      if (indent >= level) continue;
      level = indent;
      if (IsListLine(lines[k])) {
        outside = indent;
        break;
      }
    }
    int box_indent = -1;
    const size_t group_from = turns.size();
    for (int j = i + 1; j < n; ++j) {
      const int indent = Indent(lines[j]);
      std::string other_sender, other_at;
      // The two outputs are thrown away; the outer loop reaches that sender line itself and starts
      // its group there.
      if (indent <= outside || ReadSenderLine(lines[j], &other_sender, &other_at)) break;
      // What a message box holds is never a message.
      if (box_indent >= 0 && indent > box_indent) continue;
      // A line no deeper than the box has left it. It is then examined like any other, so a second
      // box right after the first is skipped too.
      box_indent = -1;
      if (lines[j].find("textbox") != std::string::npos) {
        box_indent = indent;
        continue;
      }
      std::string text = ParagraphText(lines[j], kThreadPlaceholders());
      if (!text.empty()) turns.push_back({sender, text, at});
    }
    if (turns.size() == group_from) turns.push_back({sender, "", at});
  }
  return turns;
}

bool IsMessageSelfSender(const std::string& sender, const std::string& own_name) {
  const std::string s = base::ToLowerUnicode(base::TrimSpaceCopy(sender));
  if (s.empty()) return false;
  if (s == "you" || s == "me") return true;
  const std::string own = base::ToLowerUnicode(base::TrimSpaceCopy(own_name));
  // The own name must be checked for emptiness first: an empty string is found in every sender,
  // which would make each turn count as ours.
  return !own.empty() && s.find(own) != std::string::npos;
}

// Walks back from the newest turn to the nearest own one. For senders Ada, You, Ada, Ada it stops
// at start = 2 and returns the last two. If no turn is recognised as own, the whole thread is
// returned, so the result depends on having the right own name.
std::vector<MessageTurn> CollectMessageUnreadStreak(const std::vector<MessageTurn>& turns,
                                                    const std::string& own_name) {
  size_t start = turns.size();
  while (start > 0 && !IsMessageSelfSender(turns[start - 1].sender, own_name)) --start;
  return {turns.begin() + static_cast<std::ptrdiff_t>(start), turns.end()};
}

// Drops each named text box line together with the deeper lines below it. A line at the box's
// depth or above closes the box and is then tested itself, so neighbouring boxes are both removed.
// Other lines keep their order and indentation, which ParseMessageThread needs.
std::string StripMessageBox(const std::string& snapshot) {
  std::vector<std::string> kept;
  int box_indent = -1;
  for (const auto& line : core::SplitLines(snapshot)) {
    if (box_indent >= 0) {
      if (!base::TrimAsciiSpaceCopy(line).empty() && Indent(line) > box_indent) continue;
      box_indent = -1;
    }
    if (line.find("textbox \"") != std::string::npos) {
      box_indent = Indent(line);
      continue;
    }
    kept.push_back(line);
  }
  return core::JoinLines(kept);
}

bool MessageHeadingNamesConversation(const std::string& heading, const std::string& conversation_name) {
  const std::string want = base::ToLowerUnicode(NormalizeMessageSpace(conversation_name));
  const std::string have = base::ToLowerUnicode(NormalizeMessageSpace(heading));
  if (want.empty() || have.compare(0, want.size(), want) != 0) return false;
  if (have.size() == want.size()) return true;
  // More text after the name (a title, a badge) only counts behind a separator, so "Ann" never
  // names "Anna Lee".
  const unsigned char next = static_cast<unsigned char>(have[want.size()]);
  // An ASCII character after the name is enough to decide: a letter or digit means the name goes
  // on, anything else separates. "ada lovelace (she/her)" has a blank there and names "Ada
  // Lovelace".
  if (next < 0x80) return std::isalnum(next) == 0;
  // Beyond ASCII the next byte is only part of a character, so the whole code point is decoded
  // before it is judged. Only the listed separators and white space pass; a letter such as "é"
  // does not, so "Ann" does not name "Anné".
  uint32_t rune = 0;
  if (base::DecodeRune(std::string_view(have).substr(want.size()), 0, &rune) == 0) return false;
  for (uint32_t sep : {0x00B7u, 0x2022u, 0x2013u, 0x2014u, 0x2027u, 0x30FBu, 0x3001u, 0xFF08u, 0xFF0Cu, 0xFF5Cu}) {
    if (rune == sep) return true;
  }
  return base::IsSpaceRune(rune);
}

bool MessageThreadShowsConversation(const std::string& snapshot, const std::string& conversation_name) {
  for (const auto& line : core::NonEmptyLines(snapshot)) {
    // Level-3 headings are the inbox rows beside the thread; the thread's own heading is another.
    if (line.find("heading \"") == std::string::npos || line.find("[level=3]") != std::string::npos) continue;
    if (MessageHeadingNamesConversation(LineName(line), conversation_name)) return true;
  }
  return false;
}

bool IsOwnMessagePreview(const std::string& preview, const std::string& own_name) {
  const std::string p = base::ToLowerUnicode(NormalizeMessageSpace(preview));
  // The colon is part of the test, so "Youssef: hi" is not taken for "you:". An empty name is
  // refused, since it would otherwise match any preview that begins with a colon.
  auto starts = [&](const std::string& who) { return !who.empty() && p.rfind(who + ":", 0) == 0; };
  return starts("you") || starts("me") || starts(base::ToLowerUnicode(NormalizeMessageSpace(own_name)));
}

std::string OwnMessagePreviewText(const std::string& preview) {
  if (!IsOwnMessagePreview(preview)) return "";
  return NormalizeMessageSpace(NormalizeMessageSpace(preview).substr(4));
}

// Uses the same sender test as CollectMessageUnreadStreak, so whenever this is true the streak is
// empty. A thread without turns gives false.
bool MessageNewestTurnIsOwn(const std::vector<MessageTurn>& turns, const std::string& own_name) {
  return !turns.empty() && IsMessageSelfSender(turns.back().sender, own_name);
}

// Works without knowing the own name: the preview's "You:" says the newest message is ours, and
// the thread shows under which name it stands. Only the newest turn is compared; if its text
// differs, the result is empty rather than a guess from older turns.
std::string OwnNameFromOwnPreview(const std::vector<MessageTurn>& turns, const std::string& preview) {
  const std::string own_text = base::ToLowerUnicode(OwnMessagePreviewText(preview));
  if (own_text.empty() || turns.empty()) return "";
  // The preview is the thread's newest message: the newest turn that reads the same is ours.
  const MessageTurn& newest = turns.back();
  const std::string text = base::ToLowerUnicode(NormalizeMessageSpace(newest.text));
  if (text == own_text) return NormalizeMessageSpace(newest.sender);
  // A cut preview ends in an ellipsis; what stands before it must be long enough to tell.
  for (const std::string ellipsis : {"…", "..."}) {
    if (own_text.size() < ellipsis.size() || own_text.compare(own_text.size() - ellipsis.size(), ellipsis.size(), ellipsis) != 0) {
      continue;
    }
    const std::string head = base::TrimSpaceCopy(own_text.substr(0, own_text.size() - ellipsis.size()));
    // The minimum is 12 bytes, not characters. "You: Thanks for the in…" leaves "thanks for the
    // in", 17 bytes, which "Thanks for the invite" starts with, so that turn's sender is returned.
    // "You: Ok…" leaves 2 bytes and proves nothing.
    if (head.size() >= 12 && text.rfind(head, 0) == 0) return NormalizeMessageSpace(newest.sender);
  }
  return "";
}

// Looks only in the given snapshot, so the refs belong to that state of the page. The prompt is
// listed with the ellipsis character and with three dots because the page's label is matched as
// text.
MessageReplyEntry ParseMessageReplyEntry(const std::string& snapshot, MessagesWorkflowCore& core) {
  MessageReplyEntry entry;
  entry.textbox_ref = core.FindElement({"textbox \"Write a message…\"", "textbox \"Write a message...\"",
                                        "textbox \"Write a message\"", "textbox \"Text editor for creating content\"",
                                        "Write a message"},
                                       snapshot);
  entry.button_ref = core.FindElement({"button \"Send\"", "\"Send\""}, snapshot);
  return entry;
}

std::string ExtractMessageThreadURL(const base::Context& ctx, MessagesWorkflowCore& core) {
  auto [out, err] = core.RunCommand(ctx, "eval", {"() => window.location.href"}, false);
  auto trim_quotes = [](std::string s) {
    while (!s.empty() && s.back() == '"') s.pop_back();
    return s;
  };
  std::string m;
  // The absolute form is tried first and returned as it stands. The relative form only needs the
  // path and puts kSiteRoot before it. Output that holds no thread path gives an empty string,
  // which callers have to accept.
  if (RE2::PartialMatch(out, ThreadURLPattern(), &m)) return trim_quotes(m);
  if (RE2::PartialMatch(out, ThreadRelURLPattern(), &m)) return kSiteRoot + trim_quotes(m);
  return "";
}

namespace {

/// Waits up to 12 s for one of the inbox's landmarks; the snapshot that showed one is the list
/// read. When none came up, the page settles 0.6 s and is read once more.
base::Expected<std::string> InboxSnapshot(const base::Context& ctx, MessagesWorkflowCore& core,
                                          const MessageStateStore& store, const std::vector<std::string>& ready) {
  if (core.WaitForElement(ctx, ready, milliseconds(12000), milliseconds(1000)).empty()) {
    store.Sleep(milliseconds(600));
  }
  auto [text, err] = core.SnapshotFull(ctx);
  // Only a failed snapshot is an error. A landmark that never appeared is not: whatever the page
  // shows by then is returned, and a list without rows simply parses to none.
  if (err) return err;
  return text;
}

}  // namespace

base::Expected<std::string> PrepareMessageFocusedList(const base::Context& ctx, MessagesWorkflowCore& core,
                                                      const MessageStateStore& store) {
  core.Steps().Step("打开私信收件箱");
  if (base::Err err = core.Navigate(ctx, kMessagingURL + "?filter=focused")) return err;
  return InboxSnapshot(ctx, core, store, {"Conversation List", "button \"Unread\"", "Search messages"});
}

base::Expected<std::string> PrepareMessageUnreadList(const base::Context& ctx, MessagesWorkflowCore& core,
                                                     const MessageStateStore& store) {
  auto focused = PrepareMessageFocusedList(ctx, core, store);
  if (!focused) return focused.error();
  const std::string unread_ref = core.FindElement({"button \"Unread\""}, *focused);
  core.Steps().Step("筛选未读会话");
  // The click comes first; the address with the filter is loaded when there is no Unread button or
  // the click fails. The button's ref comes from the focused list read just above, so nothing may
  // navigate in between.
  if (!unread_ref.empty() && core.ClickWithRetry(ctx, unread_ref, 3)) {
    // "Conversation List" and the Unread button were already accepted as landmarks of the focused
    // list, so the wait inside InboxSnapshot can succeed before the filter has changed anything.
    // This pause gives the list time to update.
    store.Sleep(milliseconds(1000));
  } else if (base::Err err = core.Navigate(ctx, kMessagingURL + "?filter=unread")) {
    return err;
  }
  return InboxSnapshot(ctx, core, store, {"No unread messages", "Conversation List", "button \"Unread\""});
}

// An unread list without conversations is a success with an empty vector; errors come only from
// loading or reading the page.
base::Expected<std::vector<MessageConversationRow>> ScanUnreadMessageRows(const base::Context& ctx,
                                                                          MessagesWorkflowCore& core,
                                                                          const MessageStateStore& store,
                                                                          int max_rows) {
  auto snapshot = PrepareMessageUnreadList(ctx, core, store);
  if (!snapshot) return snapshot.error();
  auto rows = ExtractMessageConversationRowsFromSnapshot(*snapshot, max_rows);
  core.Steps().Step("已读取 " + std::to_string(rows.size()) + " 个未读会话");
  return rows;
}

MessageContextResult BuildMessageContextForTask(const base::Context& ctx, MessagesWorkflowCore& core,
                                                const MessageStateStore& store, const MessagePendingTask& task,
                                                const std::string& own_name) {
  auto unread = PrepareMessageUnreadList(ctx, core, store);
  if (!unread) return {{}, "target_conversation_not_found"};
  auto row = MatchMessageTargetRow(ExtractMessageConversationRowsFromSnapshot(*unread, 100), task);
  if (!row) {
    // A conversation that is no longer unread is missing from the filtered list, so the focused
    // one is tried as well. This loads another page, and the row then comes from that newer
    // snapshot, which keeps its ref in step with the page being clicked. An error here is folded
    // into the not-found reason.
    if (auto focused = PrepareMessageFocusedList(ctx, core, store)) {
      row = MatchMessageTargetRow(ExtractMessageConversationRowsFromSnapshot(*focused, 100), task);
    }
  }
  if (!row) return {{}, "target_conversation_not_found"};
  core.Steps().Step("打开会话: " + row->conversation_name);
  if (!core.ClickWithRetry(ctx, row->row_ref, 3)) return {{}, "conversation_open_failed"};

  store.Sleep(milliseconds(1200));
  core.WaitForElement(ctx, kThreadReadyPatterns(), milliseconds(12000), milliseconds(1000));
  auto [snapshot, snap_err] = core.SnapshotFull(ctx);
  if (snap_err) snapshot.clear();

  const std::vector<MessageTurn> turns = ParseMessageThread(snapshot);
  const std::vector<MessageTurn> streak = MessageTurnsToAnswer(turns, *row, own_name);
  // Tested before the message box, so a conversation that needs no answer is reported as such even
  // when its page offers no box to write in.
  if (streak.empty()) return {{}, "", true};  // nothing to answer
  const MessageReplyEntry entry = ParseMessageReplyEntry(snapshot, core);
  // Only the box is required. A missing send button or thread address still yields a payload, with
  // an empty string in its field.
  if (base::TrimAsciiSpaceCopy(entry.textbox_ref).empty()) return {{}, "reply_entry_not_found"};
  const std::string thread_url = ExtractMessageThreadURL(ctx, core);

  base::Json conversation = base::Json::object();
  conversation["name"] = row->conversation_name;
  conversation["preview"] = row->preview;
  conversation["thread_url"] = thread_url;
  conversation["timestamp"] = row->timestamp;
  conversation["unread_badge"] = row->unread_badge;
  base::Json reply_entry = base::Json::object();
  reply_entry["button_ref"] = entry.button_ref;
  reply_entry["textbox_ref"] = entry.textbox_ref;

  // Keeps the newest 30 turns as background: 45 turns start at index 15, 12 turns at 0. The streak
  // is written separately and is not cut to this number.
  const size_t recent_from = turns.size() > 30 ? turns.size() - 30 : 0;
  base::Json payload = base::Json::object();
  payload["conversation"] = conversation;
  payload["recent_messages"] = TurnsJson(turns.begin() + static_cast<std::ptrdiff_t>(recent_from), turns.end());
  payload["reply_entry"] = reply_entry;
  payload["reply_requirement"] = kMessageReplyRequirement;
  payload["unread_streak"] = TurnsJson(streak.begin(), streak.end());
  payload["unread_streak_count"] = static_cast<int64_t>(streak.size());
  return {payload, ""};
}

base::Expected<std::string> ResolveMessageProfileID(const base::Context& ctx, MessagesWorkflowCore& core,
                                                    const MessageStateStore& store) {
  return ResolveProfileIDFromFeed(ctx, core, store);
}

std::pair<std::string, std::string> ResolveMessageIdentity(const base::Context& ctx, MessagesWorkflowCore& core,
                                                           const MessageStateStore& store) {
  // The name first: it is read off the page the command starts on, before the id lookup moves on.
  std::string name = ReadOwnProfileName(ctx, core);
  auto id = ResolveMessageProfileID(ctx, core, store);
  // A failed id lookup becomes the fallback id instead of an error, so callers cannot tell the
  // reason. The name may be empty as well.
  return {id ? *id : std::string(kProfileUnknown), std::move(name)};
}

std::string ResolveMessageOwnName(const base::Context& ctx, MessagesWorkflowCore& core,
                                  const std::string& fallback) {
  std::string name = ReadOwnProfileName(ctx, core);
  return name.empty() ? base::TrimSpaceCopy(fallback) : name;
}

std::pair<std::string, std::string> MessageIdentityPair(const MessagesMeta& meta) {
  if (!meta.identity) return {"", ""};
  return {base::TrimSpaceCopy(meta.identity->profile_id), base::TrimSpaceCopy(meta.identity->profile_name)};
}

// A null set means no restriction, whereas an empty `allowed` set lets nothing through. Ids are
// trimmed before the lookups, so the sets must hold trimmed ids. For " a", "b", "a" with "b"
// excluded the result is just "a", and the input order is kept.
std::vector<std::string> FilterMessagePending(const std::vector<std::string>& ids,
                                              const std::set<std::string>* allowed,
                                              const std::set<std::string>* excluded) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const auto& raw : ids) {
    std::string id = base::TrimSpaceCopy(raw);
    if (id.empty() || taken.count(id) > 0) continue;
    if (allowed != nullptr && allowed->count(id) == 0) continue;
    if (excluded != nullptr && excluded->count(id) > 0) continue;
    taken.insert(id);
    out.push_back(id);
  }
  return out;
}

int64_t MessageInt(const base::Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_number_unsigned()) {
    auto u = value->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(u);
  }
  if (value->is_number_float()) {
    const double d = std::trunc(value->get<double>());
    // Casting a double outside the int64 range is undefined, so values at or beyond 9.2e18 in
    // size, a little inside the real limit, give 0, as do infinities and NaN. Smaller ones lose
    // their fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  if (value->is_string()) {
    const std::string s = base::TrimSpaceCopy(value->get<std::string>());
    if (s.empty()) return 0;
    // Skips one optional sign, after which only digits may follow. A lone "-" and texts like "3.5"
    // or "12a" give 0 instead of the part strtoll would accept.
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size() || s.find_first_not_of("0123456789", i) != std::string::npos) return 0;
    // strtoll sets errno on overflow but does not reset it on success, so an older ERANGE would
    // spoil a good value. Numbers too large for the type give 0, not the clamped limit.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : static_cast<int64_t>(v);
  }
  return 0;
}

// Reads back the list that BuildMessageContextForTask writes. Turns without text, such as
// attachments, are left out, so the result can be shorter than the payload's unread_streak_count.
// A payload that is not an object or lacks the list gives an empty result.
std::vector<std::string> MessageUnreadTexts(const base::Json& payload) {
  std::vector<std::string> out;
  if (!payload.is_object()) return out;
  auto it = payload.find("unread_streak");
  if (it == payload.end()) return out;
  for (const base::Json* entry : MessageSliceMap(&*it)) {
    auto t = entry->find("text");
    std::string text = MessageString(t == entry->end() ? nullptr : &*t);
    if (!text.empty()) out.push_back(text);
  }
  return out;
}

}  // namespace vantelo::browser::platform::linkedin
