/*
 * Judges a send by comparing page snapshots: the page as read before typing is held against the
 * page after the submit, and the tool's own success report does not decide whether the reply
 * counts as sent. A caller first opens the thread, by stored address, by name or by row, and
 * SendReplyOnOpenMessageThread relies on that having been done. It then types, submits and hands
 * both snapshots to CheckMessageReplySubmitted. The functions that compare turns, previews and box
 * text work on plain values and touch no page. Callbacks can halt a send at fixed points before
 * the submit.
 */
#include "browser/platform/linkedin/messages/message_reply.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/strings.h"
#include "browser/platform/linkedin/act/act_typing.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/page/snapshot_text.h"
#include "browser/platform/linkedin/page/textbox_draft.h"

namespace vantelo::browser::platform::linkedin {

namespace {

using std::chrono::milliseconds;

// Gives no result, so running out of time is not reported here. Callers follow it with
// ShowsConversation, which decides whether the right thread is there.
void WaitForThread(const base::Context& ctx, MessagesWorkflowCore& core) {
  core.WaitForElement(ctx, {"Write a message", "button \"Send\"", "Conversation List"}, milliseconds(12000),
                      milliseconds(1000));
}

bool ShowsConversation(const base::Context& ctx, MessagesWorkflowCore& core, const std::string& name) {
  auto [snapshot, err] = core.SnapshotFull(ctx);
  // A page that cannot be read counts as the wrong conversation, so the openers never report
  // success on an unread heading.
  if (err) return false;
  return MessageThreadShowsConversation(snapshot, name);
}

// Folds a failed read into an empty string, for places that only look for the box and button. The
// check after the submit calls SnapshotFull itself, because there a failed read must stay distinct
// from an emptied box.
std::string SnapshotOrEmpty(const base::Context& ctx, MessagesWorkflowCore& core) {
  auto [snapshot, err] = core.SnapshotFull(ctx);
  return err ? std::string() : snapshot;
}

/// Types the reply into the box: first the box is cleared (LinkedIn restores an unsent draft,
/// which would otherwise go out with the reply), then the first line through the human-typing
/// path (which clicks the box first), each further line after Shift+Enter, which starts a new
/// line where Enter would send. Nothing presses Enter.
constexpr const char* kStepRefusedTag = "send_step_refused";

base::Err TypeReply(const base::Context& ctx, MessagesWorkflowCore& core, const std::string& ref,
                    const std::string& reply, const std::function<bool(size_t)>& before_line) {
  // There is at least one line even for an empty reply, which is what makes lines.front() valid
  // below.
  const std::vector<std::string> lines = MessageReplyLines(reply);
  if (auto [out, err] = core.RunCommand(ctx, "fill", {"--", ref, ""}, true); err) return err;
  if (base::Err err = core.TypeText(ctx, ref, lines.front(), false)) return err;
  // Text of the lines handled so far, given to TypeTextAtCaret as what precedes the new line. For
  // "a\n\nb" the empty middle line gets its Shift+Enter but no typing, `before` becomes "a\n", and
  // then "b" is typed after another Shift+Enter.
  std::string before = lines.front();
  for (size_t i = 1; i < lines.size(); ++i) {
    // The tag is how SendReplyOnOpenMessageThread tells a refusal from a tool failure. Lines typed
    // so far stay in the box, unsent.
    if (before_line && !before_line(i)) return base::NewTaggedError("a step of the send said no", kStepRefusedTag);
    if (auto [out, err] = core.RunCommand(ctx, "press", {"Shift+Enter"}, true); err) return err;
    if (!lines[i].empty()) {
      if (base::Err err = core.TypeTextAtCaret(ctx, ref, before, lines[i])) return err;
    }
    before += "\n" + lines[i];
  }
  return nullptr;
}

/// The previews of the conversation's own inbox rows (headed exactly by its name), outside the
/// message box.
std::vector<std::string> OwnRowPreviews(const std::string& snapshot, const std::string& conversation_name) {
  const std::string want = base::ToLowerUnicode(NormalizeMessageSpace(conversation_name));
  std::vector<std::string> previews;
  // A blank name would otherwise equal the name of any row whose heading came out blank.
  if (want.empty()) return previews;
  // The box is stripped first so that text typed there cannot be taken for an inbox row.
  for (const auto& row : ExtractMessageConversationRowsFromSnapshot(StripMessageBox(snapshot), 0)) {
    if (base::ToLowerUnicode(NormalizeMessageSpace(row.conversation_name)) == want) previews.push_back(row.preview);
  }
  return previews;
}

}  // namespace

// Splits so that nothing but carriage returns and the feeds themselves is lost: "a\r\nb" gives "a"
// and "b", and "a\n" gives "a" and an empty line, because the last piece is pushed even when
// empty.
std::vector<std::string> MessageReplyLines(const std::string& reply) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : reply) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  lines.push_back(current);
  return lines;
}

// With `wait_for_thread` false the heading is checked after the fixed pause alone, so a slow
// thread can give false though the click worked.
bool OpenMessageConversationRow(const base::Context& ctx, MessagesWorkflowCore& core, const MessageStateStore& store,
                                const MessageConversationRow& row, bool wait_for_thread) {
  if (!core.ClickWithRetry(ctx, row.row_ref, 3)) return false;
  store.Sleep(milliseconds(1200));
  if (wait_for_thread) WaitForThread(ctx, core);
  return ShowsConversation(ctx, core, row.conversation_name);
}

// A stored address is used alone: if it fails to open, the inbox is not tried instead. Only a
// lease with a blank address is looked up by name in the focused list, and both ways end in the
// same heading check.
MessageThreadOpen OpenMessageProcessingThread(const base::Context& ctx, MessagesWorkflowCore& core,
                                              const MessageStateStore& store, const MessageProcessingRecord& lease) {
  if (!base::TrimSpaceCopy(lease.thread_url).empty()) {
    core.Steps().Step("打开会话: " + lease.conversation_name);
    if (core.Navigate(ctx, base::TrimSpaceCopy(lease.thread_url))) return MessageThreadOpen::kOpenFailed;
    WaitForThread(ctx, core);
    // The stored address must still show this task's conversation before anything is typed.
    return ShowsConversation(ctx, core, lease.conversation_name) ? MessageThreadOpen::kOpened
                                                                 : MessageThreadOpen::kOtherConversation;
  }
  auto focused = PrepareMessageFocusedList(ctx, core, store);
  if (!focused) return MessageThreadOpen::kOpenFailed;
  auto row = FindMessageConversationByName(ExtractMessageConversationRowsFromSnapshot(*focused, 100),
                                           lease.conversation_name);
  if (!row) return MessageThreadOpen::kOpenFailed;
  core.Steps().Step("打开会话: " + row->conversation_name);
  if (!core.ClickWithRetry(ctx, row->row_ref, 3)) return MessageThreadOpen::kOpenFailed;
  store.Sleep(milliseconds(1200));
  WaitForThread(ctx, core);
  // The heading is compared with the name as the row showed it, not as the lease stored it.
  return ShowsConversation(ctx, core, row->conversation_name) ? MessageThreadOpen::kOpened
                                                              : MessageThreadOpen::kOtherConversation;
}

const char* MessageSendReason(MessageSendOutcome outcome) {
  switch (outcome) {
    case MessageSendOutcome::kEntryNotFound: return "reply_entry_not_found";
    case MessageSendOutcome::kSubmitFailed: return "reply_submit_failed";
    case MessageSendOutcome::kNotSubmitted: return "reply_not_submitted";
    case MessageSendOutcome::kOutcomeUnknown: return kMessageReplyOutcomeUnknown;
    // These two are not failures to file, so they fall through to the empty string. With no
    // default case, compilers can warn when an outcome is added and not handled here.
    case MessageSendOutcome::kSent:
    case MessageSendOutcome::kStepRefused: break;
  }
  return "";
}

MessageSendOutcome SendReplyOnOpenMessageThread(const base::Context& ctx, MessagesWorkflowCore& core,
                                                const MessageStateStore& store, const std::string& reply,
                                                const std::string& own_name, const std::string& conversation_name,
                                                std::string* learned_own_name, const MessageSendSteps& steps) {
  // Must be read before any key is typed: it is the baseline for both checks below, and a later
  // one could already contain the reply.
  const std::string before = SnapshotOrEmpty(ctx, core);
  const MessageReplyEntry entry = ParseMessageReplyEntry(before, core);
  if (base::TrimAsciiSpaceCopy(entry.textbox_ref).empty()) return MessageSendOutcome::kEntryNotFound;

  if (steps.before_typing && !steps.before_typing()) return MessageSendOutcome::kStepRefused;
  core.Steps().Step(core::TypingStep("回复", reply));
  if (base::Err err = TypeReply(ctx, core, entry.textbox_ref, reply, steps.before_line)) {
    return base::HasTag(err, kStepRefusedTag) ? MessageSendOutcome::kStepRefused : MessageSendOutcome::kSubmitFailed;
  }

  store.Sleep(milliseconds(800));
  // The button is looked up again on the page as it stands after typing, since the entry parsed
  // earlier describes the page with an unfilled box.
  const MessageReplyEntry typed = ParseMessageReplyEntry(SnapshotOrEmpty(ctx, core), core);
  bool clicked = true;
  bool done = true;
  // A refusal here leaves the whole reply in the box as a draft. The next TypeReply clears it with
  // its fill.
  if (steps.before_submit && !steps.before_submit()) return MessageSendOutcome::kStepRefused;
  core.Steps().Step("发送回复");
  // Without a button the reply goes out by Enter, which names no element and so depends on the
  // focus still being in the box.
  if (base::TrimAsciiSpaceCopy(typed.button_ref).empty()) {
    done = !core.RunCommand(ctx, "press", {"Enter"}, true).second;
  } else {
    // A click that reports a failure may still have pressed the button: the thread tells.
    clicked = core.ClickWithRetry(ctx, typed.button_ref, 3);
    done = clicked;
  }
  // Called before the page is checked and whatever `done` says, so the caller hears of the submit
  // even when the outcome ends up unknown.
  if (steps.after_submit) steps.after_submit(done);

  core.Steps().Step(core::kReplyCheckStep);
  store.Sleep(milliseconds(2000));
  // The error is kept beside the text: an unread page must not pass for an emptied box. With an
  // error the text is cleared, no sign can be found, and the result is kOutcomeUnknown.
  auto [after, after_err] = core.SnapshotFull(ctx);
  if (after_err) after.clear();
  const MessageSendCheck check = CheckMessageReplySubmitted(reply, before, after, own_name, conversation_name);
  if (check.sent) {
    if (learned_own_name != nullptr) *learned_own_name = check.learned_sender;
    return MessageSendOutcome::kSent;
  }
  // A send empties the box: text still in it once the submit has had its window to show never
  // went out. An emptied box (or a page that could not be read) with no sign of the reply may have
  // sent it.
  if (!after_err && MessageBoxHoldsText(after)) {
    // Text still in the box this early proves nothing, as a slow submit may yet take it, so the
    // page is read once more after the window.
    store.Sleep(std::chrono::duration_cast<milliseconds>(kSubmitSettleWindow));
    auto [later, later_err] = core.SnapshotFull(ctx);
    if (later_err) return MessageSendOutcome::kOutcomeUnknown;
    // Still compared with the page from before typing, so a reply that appeared at any time since
    // the submit is found.
    const MessageSendCheck late = CheckMessageReplySubmitted(reply, before, later, own_name, conversation_name);
    if (late.sent) {
      if (learned_own_name != nullptr) *learned_own_name = late.learned_sender;
      return MessageSendOutcome::kSent;
    }
    // The box emptied during the wait but no sign of the reply followed, so it may have gone out
    // and must not be reported as unsent.
    if (!MessageBoxHoldsText(later)) return MessageSendOutcome::kOutcomeUnknown;
    return clicked ? MessageSendOutcome::kNotSubmitted : MessageSendOutcome::kSubmitFailed;
  }
  return MessageSendOutcome::kOutcomeUnknown;
}

bool MessagePreviewShowsReply(const std::string& preview, const std::string& reply) {
  const std::string shown = base::ToLowerUnicode(OwnMessagePreviewText(preview));
  const std::string token = ReplyStartToken(reply);
  // An empty token would be found at position 0 of any preview, making every one a match.
  if (shown.empty() || token.empty()) return false;
  if (shown.rfind(token, 0) == 0) return true;
  const std::string full = base::ToLowerUnicode(NormalizeMessageSpace(reply));
  for (const std::string ellipsis : {"…", "..."}) {
    // Rules out a preview that is nothing but the ellipsis, and keeps the subtraction on the next
    // line from wrapping below zero.
    if (shown.size() <= ellipsis.size() ||
        shown.compare(shown.size() - ellipsis.size(), ellipsis.size(), ellipsis) != 0) {
      continue;
    }
    const std::string head = base::TrimSpaceCopy(shown.substr(0, shown.size() - ellipsis.size()));
    // The minimum counts bytes, not characters: in UTF-8 four Chinese characters of three bytes
    // each already reach 12.
    if (head.size() >= 12 && full.rfind(head, 0) == 0) return true;
  }
  return false;
}

// Reads a single snapshot, so it cannot tell a fresh send from an older message with the same
// start. CheckMessageReplySubmitted makes that distinction by comparing two.
bool MessageRowShowsReply(const std::string& snapshot, const std::string& conversation_name, const std::string& reply) {
  for (const auto& p : OwnRowPreviews(snapshot, conversation_name)) {
    if (MessagePreviewShowsReply(p, reply)) return true;
  }
  return false;
}

bool MessageRowShowsOwnMessage(const std::string& snapshot, const std::string& conversation_name,
                               const std::string& own_name) {
  for (const auto& p : OwnRowPreviews(snapshot, conversation_name)) {
    if (IsOwnMessagePreview(p, own_name)) return true;
  }
  return false;
}

// Tries the longest overlap first. With before A, B, C and after B, C, D, dropping nothing fails,
// dropping one lines up B, C, and D is returned. An empty `before` skips the loop and makes every
// turn of `after` new.
std::vector<MessageTurn> MessageTurnsAddedSince(const std::vector<MessageTurn>& before,
                                                const std::vector<MessageTurn>& after) {
  const auto same = [](const MessageTurn& a, const MessageTurn& b) {
    return NormalizeMessageSpace(a.sender) == NormalizeMessageSpace(b.sender) &&
           NormalizeMessageSpace(a.text) == NormalizeMessageSpace(b.text);
  };
  // The longest tail of `before` that `after` starts with: what the thread showed, less what
  // scrolled off its top. Times are not compared: "now" becomes a clock time as the page redraws.
  for (size_t dropped = 0; dropped < before.size(); ++dropped) {
    const size_t kept = before.size() - dropped;
    // std::equal reads `kept` elements from `after` without knowing its end, so a longer tail must
    // be skipped.
    if (kept > after.size()) continue;
    if (std::equal(before.begin() + static_cast<std::ptrdiff_t>(dropped), before.end(), after.begin(), same)) {
      return {after.begin() + static_cast<std::ptrdiff_t>(kept), after.end()};
    }
  }
  // Fallback when nothing lines up: each old turn can account for just one equal turn. Before X, Y
  // and after Z, X, X gives Z and the second X.
  std::vector<bool> matched(before.size(), false);
  std::vector<MessageTurn> added;
  for (const auto& turn : after) {
    bool old = false;
    for (size_t i = 0; i < before.size() && !old; ++i) {
      if (!matched[i] && same(before[i], turn)) old = matched[i] = true;
    }
    if (!old) added.push_back(turn);
  }
  return added;
}

// A sender is listed once per matching run, so the same label can appear twice when another
// sender's turn stands between.
std::vector<std::string> MessageRunsHoldingReply(const std::vector<MessageTurn>& turns, const std::string& reply) {
  std::vector<std::string> senders;
  if (ReplyStartToken(reply).empty()) return senders;
  for (size_t i = 0; i < turns.size();) {
    const std::string sender = NormalizeMessageSpace(turns[i].sender);
    std::string text;
    size_t j = i;
    // The space keeps neighbouring paragraphs from fusing into one word: "Hi" and "there" by one
    // sender read as "Hi there ". The first turn always equals its own sender, so `j` moves on and
    // the outer loop ends.
    for (; j < turns.size() && NormalizeMessageSpace(turns[j].sender) == sender; ++j) text += turns[j].text + " ";
    i = j;
    if (TextHoldsReplyStart(text, reply)) senders.push_back(sender);
  }
  return senders;
}

// Searches from the newest end. For turns "a", "", "b", "c" and streak "a", "b", the text
// positions are 0, 2, 3; "b", "c" fails, "a", "b" matches, and the turns from position 3 on, just
// "c", are returned.
std::vector<MessageTurn> MessageTurnsAfterStreak(const std::vector<MessageTurn>& turns,
                                                 const std::vector<std::string>& streak) {
  // The streak holds texts only: a turn of no text (an attachment) is no part of the row it
  // makes, and stands where it stood.
  std::vector<size_t> texts;
  for (size_t i = 0; i < turns.size(); ++i) {
    if (!NormalizeMessageSpace(turns[i].text).empty()) texts.push_back(i);
  }
  if (streak.empty() || streak.size() > texts.size()) return turns;
  // `end` is unsigned, but the streak is not empty here, so the loop stops at 1 or above and never
  // wraps.
  for (size_t end = texts.size(); end >= streak.size(); --end) {
    const size_t from = end - streak.size();
    bool same = true;
    for (size_t k = 0; k < streak.size() && same; ++k) {
      same = NormalizeMessageSpace(turns[texts[from + k]].text) == NormalizeMessageSpace(streak[k]);
    }
    // Starts right after the streak's last text, so an attachment that follows it is kept.
    if (same) return {turns.begin() + static_cast<std::ptrdiff_t>(texts[end - 1] + 1), turns.end()};
  }
  return turns;
}

// Only a textbox line with one of these two labels is taken as the message box, so text in another
// field, such as a search box, does not count.
bool MessageBoxHoldsText(const std::string& snapshot) {
  return TextboxShowsDraft(snapshot, [](std::string_view line) {
    return line.find("textbox \"") != std::string_view::npos &&
           (line.find("Write a message") != std::string_view::npos ||
            line.find("Text editor for creating content") != std::string_view::npos);
  });
}

MessageSendCheck CheckMessageReplySubmitted(const std::string& reply, const std::string& before,
                                            const std::string& after, const std::string& own_name,
                                            const std::string& conversation_name) {
  MessageSendCheck check;
  const std::string token = ReplyStartToken(reply);
  // A reply with no start to look for can never be confirmed, so it is reported as not sent.
  if (token.empty()) return check;

  // The turns the send added: one run of them must hold the reply's start. A label we do not know
  // as ours is the account's name, unless it is the contact's, and only in this conversation's
  // thread.
  const std::vector<MessageTurn> added = MessageTurnsAddedSince(ParseMessageThread(StripMessageBox(before)),
                                                                ParseMessageThread(StripMessageBox(after)));
  const std::string contact = base::ToLowerUnicode(NormalizeMessageSpace(conversation_name));
  // The heading is looked up at most once, and only when a run by an unknown label makes it
  // matter.
  bool this_thread = false, thread_checked = false;
  for (const std::string& sender : MessageRunsHoldingReply(added, reply)) {
    if (IsMessageSelfSender(sender, own_name)) {
      check.sent = true;
      return check;
    }
    // The contact may repeat our words, so a matching run under the contact's name is no proof of
    // the send.
    if (base::ToLowerUnicode(sender) == contact || MessageHeadingNamesConversation(sender, conversation_name)) continue;
    if (!thread_checked) {
      this_thread = MessageThreadShowsConversation(after, conversation_name);
      thread_checked = true;
    }
    // Moves on instead of stopping, since a later run may carry a label known as ours, which needs
    // no heading check.
    if (!this_thread) continue;
    check.sent = true;
    check.learned_sender = sender;
    return check;
  }

  // The conversation's own row, as it read before the send: a preview it already showed is no
  // sign of this send.
  std::set<std::string> shown_before;
  for (const auto& p : OwnRowPreviews(before, conversation_name)) shown_before.insert(NormalizeMessageSpace(p));
  for (const auto& p : OwnRowPreviews(after, conversation_name)) {
    // If the row read "You: Ok" before and we send "Ok" again, the preview is unchanged and gives
    // no sign. Only the new turn in the thread can then confirm the send.
    if (shown_before.count(NormalizeMessageSpace(p)) == 0 && MessagePreviewShowsReply(p, reply)) {
      check.sent = true;
      return check;
    }
  }
  return check;
}

// The same check for callers that do not need the learned label.
bool VerifyMessageReplySubmitted(const std::string& reply, const std::string& before, const std::string& after,
                                 const std::string& own_name, const std::string& conversation_name) {
  return CheckMessageReplySubmitted(reply, before, after, own_name, conversation_name).sent;
}

}  // namespace vantelo::browser::platform::linkedin
