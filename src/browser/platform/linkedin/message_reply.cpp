/*
 * Opens a message conversation, types a reply into its box, submits it and judges from the page
 * whether it went out. A thread is reached from a list row or from a lease, and each way ends by
 * checking that the page shows the expected conversation name. Sending works on whatever thread is
 * open, so one of the openers must have returned true first. The functions keep no state between
 * calls and read the page through new snapshots.
 */
#include "browser/platform/linkedin/message_reply.h"

#include <chrono>

#include "base/strings.h"
#include "browser/core/text.h"
#include "browser/input/typing.h"

namespace vantelo::browser::platform::linkedin {

namespace {

using std::chrono::milliseconds;

// Reports no outcome: after a wait that found nothing, the callers' name check decides.
void WaitForThread(const base::Context& ctx, MessagesWorkflowCore& core) {
  core.WaitForElement(ctx, {"Write a message", "button \"Send\"", "Conversation List"}, milliseconds(12000),
                      milliseconds(1000));
}

// A failed snapshot counts as the wrong conversation, so an unread page is never taken as a match.
bool ShowsConversation(const base::Context& ctx, MessagesWorkflowCore& core, const std::string& name) {
  auto [snapshot, err] = core.SnapshotFull(ctx);
  if (err) return false;
  return MessageThreadShowsConversation(snapshot, name);
}

std::string SnapshotOrEmpty(const base::Context& ctx, MessagesWorkflowCore& core) {
  auto [snapshot, err] = core.SnapshotFull(ctx);
  return err ? std::string() : snapshot;
}

/// Types the reply into the box: the first line through the human-typing path (which clicks the
/// box first), each further line after Shift+Enter, which starts a new line where Enter would
/// send. Nothing presses Enter.
base::Err TypeReply(const base::Context& ctx, MessagesWorkflowCore& core, const std::string& ref,
                    const std::string& reply) {
  // Holds at least one line even for an empty reply, which makes front() valid.
  const std::vector<std::string> lines = MessageReplyLines(reply);
  if (base::Err err = core.TypeText(ctx, ref, lines.front(), false)) return err;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (auto [out, err] = core.RunCommand(ctx, "press", {"Shift+Enter"}, true); err) return err;
    // An empty line needs only its line break: "Hi\n\nBye" is typed as Hi, Shift+Enter twice, then
    // Bye.
    if (lines[i].empty()) continue;
    input::DelayOptions options;
    // Later lines don't go through TypeText, because its click on the box could move the caret off
    // the line just started.
    auto script = input::BuildRunCodeScript(lines[i], input::BuildDelays(lines[i], options), false);
    if (!script) return script.error();
    if (auto [out, err] = core.RunCommand(ctx, "run-code", {*script}, true); err) return err;
  }
  return nullptr;
}

}  // namespace

// Splits at '\n' and drops every '\r': "a\r\nb\n" gives "a", "b" and "", while "a\rb" gives the
// single line "ab".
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

bool OpenMessageConversationRow(const base::Context& ctx, MessagesWorkflowCore& core, const MessageStateStore& store,
                                const MessageConversationRow& row, bool wait_for_thread) {
  if (!core.ClickWithRetry(ctx, row.row_ref, 3)) return false;
  store.Sleep(milliseconds(1200));
  if (wait_for_thread) WaitForThread(ctx, core);
  return ShowsConversation(ctx, core, row.conversation_name);
}

bool OpenMessageProcessingThread(const base::Context& ctx, MessagesWorkflowCore& core,
                                 const MessageStateStore& store, const MessageProcessingRecord& lease) {
  // A stored address is decisive: when it fails to load or shows another name, the result is false
  // and the conversation list is not tried.
  if (!base::TrimSpaceCopy(lease.thread_url).empty()) {
    if (core.Navigate(ctx, base::TrimSpaceCopy(lease.thread_url))) return false;
    WaitForThread(ctx, core);
    // The stored address must still show this task's conversation before anything is typed.
    return ShowsConversation(ctx, core, lease.conversation_name);
  }
  auto focused = PrepareMessageFocusedList(ctx, core, store);
  if (!focused) return false;
  auto row = FindMessageConversationByName(ExtractMessageConversationRowsFromSnapshot(*focused, 100),
                                           lease.conversation_name);
  if (!row) return false;
  return OpenMessageConversationRow(ctx, core, store, *row, true);
}

// Returns "" once the page confirms the reply, else a reason code. "reply_submit_failed" covers
// typing and the button click; "reply_not_submitted" means the steps ran but the page did not bear
// them out.
std::string SendReplyOnOpenMessageThread(const base::Context& ctx, MessagesWorkflowCore& core,
                                         const MessageStateStore& store, const std::string& reply,
                                         const std::string& own_name) {
  const std::string before = SnapshotOrEmpty(ctx, core);
  const MessageReplyEntry entry = ParseMessageReplyEntry(before, core);
  if (core::TrimText(entry.textbox_ref).empty()) return "reply_entry_not_found";
  // Must be counted before submitting, as the baseline that tells a new own turn from an older one
  // with the same text.
  const int own_before = CountMessageSelfTurns(ParseMessageThread(StripMessageBox(before)), own_name);

  if (TypeReply(ctx, core, entry.textbox_ref, reply)) return "reply_submit_failed";

  store.Sleep(milliseconds(800));
  // The button is looked up again after typing, since the page may have changed since `before`.
  const MessageReplyEntry typed = ParseMessageReplyEntry(SnapshotOrEmpty(ctx, core), core);
  if (core::TrimText(typed.button_ref).empty()) {
    // The result is dropped here; the check of the page below decides.
    core.RunCommand(ctx, "press", {"Enter"}, false);
  } else if (!core.ClickWithRetry(ctx, typed.button_ref, 3)) {
    return "reply_submit_failed";
  }

  store.Sleep(milliseconds(2000));
  const std::string after = SnapshotOrEmpty(ctx, core);
  return VerifyMessageReplySubmitted(reply, after, own_name, own_before) ? "" : "reply_not_submitted";
}

// Needs both a higher count of own turns and the reply's start in the last of them: with 2 own
// turns before, 3 after can pass, but 2 after fails even if the text matches.
bool VerifyMessageReplySubmitted(const std::string& reply, const std::string& after, const std::string& own_name,
                                 int own_turns_before) {
  std::string token = core::LowerText(NormalizeMessageSpace(reply));
  // Cuts at 24 bytes, not characters. A split UTF-8 character still matches, as the search
  // compares bytes.
  if (token.size() > 24) token.resize(24);
  // An empty token would be found in any text, so it must not count as proof.
  if (token.empty()) return false;
  const std::vector<MessageTurn> turns = ParseMessageThread(StripMessageBox(after));
  if (CountMessageSelfTurns(turns, own_name) <= own_turns_before) return false;
  // Walks back past other senders' turns and lets the last own turn alone decide.
  for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
    if (IsMessageSelfSender(it->sender, own_name)) {
      return core::LowerText(it->text).find(token) != std::string::npos;
    }
  }
  return false;
}

}  // namespace vantelo::browser::platform::linkedin
