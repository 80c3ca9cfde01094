#pragma once
// Sending a reply into a LinkedIn conversation: opening a leased task's thread (by its address or
// by name in the focused inbox) and checking it is that conversation, typing the reply into a box
// cleared of any restored draft (lines joined with Shift+Enter so it leaves as one message),
// submitting it and checking on the page that it went out. Nothing here writes a file or returns
// an error.

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "browser/platform/linkedin/messages/message_inbox.h"
#include "browser/platform/linkedin/messages/message_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// How opening a lease's conversation went.
enum class MessageThreadOpen {
  kOpened,
  /// The address could not be opened, or no inbox row names the conversation.
  kOpenFailed,
  /// A thread opened, but its heading does not name the lease's conversation (or could not be
  /// read): nothing may be typed there.
  kOtherConversation,
};

/// Opens the conversation of a lease and checks that the thread's heading names it.
MessageThreadOpen OpenMessageProcessingThread(const base::Context& ctx, MessagesWorkflowCore& core,
                                              const MessageStateStore& store, const MessageProcessingRecord& lease);

/// Clicks a conversation row, waits for the thread and checks that it is the row's conversation.
bool OpenMessageConversationRow(const base::Context& ctx, MessagesWorkflowCore& core, const MessageStateStore& store,
                                const MessageConversationRow& row, bool wait_for_thread);

/// The reason of a send whose outcome the page does not tell: the box was emptied, yet neither
/// the thread nor the conversation's row shows the reply. It may have gone out.
inline constexpr const char* kMessageReplyOutcomeUnknown = "reply_outcome_unknown";

/// How a send went.
enum class MessageSendOutcome {
  kSent,
  /// No message box: nothing was typed.
  kEntryNotFound,
  /// The typing failed, or the box still holds text after a submit that failed.
  kSubmitFailed,
  /// The box still holds text once the submit has had its settle window (kSubmitSettleWindow) to
  /// show, and the thread shows no reply: nothing went out.
  kNotSubmitted,
  /// kMessageReplyOutcomeUnknown: it may have gone out.
  kOutcomeUnknown,
  /// A step (before_typing, before_line or before_submit) said no: what it guards was not run.
  kStepRefused,
};

/// The reason a failed send files: "reply_entry_not_found", "reply_submit_failed",
/// "reply_not_submitted" or kMessageReplyOutcomeUnknown; empty for kSent and kStepRefused.
const char* MessageSendReason(MessageSendOutcome outcome);

/// Told as a send goes: just before the first key is typed (nothing has reached the box yet),
/// just before the submit is clicked or Enter pressed (the typing is over), and once that click
/// or press has returned (`done`: the tool reported it done; else it may still press for a while).
/// A step that gives false stops the send before what it guards.
struct MessageSendSteps {
  std::function<bool()> before_typing;
  /// Just before a later line of the reply (MessageReplyLines; `line` counts from 0) is begun with
  /// its Shift+Enter: what the lines before it typed is in the box. False stops the send there.
  std::function<bool(size_t line)> before_line;
  std::function<bool()> before_submit;
  std::function<void(bool done)> after_submit;
};

/// Types and submits the reply in the open thread of `conversation_name`, and tells how that went.
/// When the send was seen as a new turn whose label is not yet known as ours, `learned_own_name`
/// (when given) gets that label: the account's name as the thread shows it.
MessageSendOutcome SendReplyOnOpenMessageThread(const base::Context& ctx, MessagesWorkflowCore& core,
                                                const MessageStateStore& store, const std::string& reply,
                                                const std::string& own_name, const std::string& conversation_name,
                                                std::string* learned_own_name = nullptr,
                                                const MessageSendSteps& steps = {});

/// What the page after a submit says of the send.
struct MessageSendCheck {
  bool sent = false;
  /// The label of the new turn that showed the send when it is not recognisably ours ("you", "me"
  /// or the own name): the account's name as the thread shows it. Empty otherwise.
  std::string learned_sender;
};

/// Whether `after` (the page once the reply was submitted) shows it as sent, against `before`
/// (the page before typing). Either of two signs, nothing else:
///   - the thread shows turns it did not show before (MessageTurnsAddedSince), and a run of them
///     by one sender, read together, holds the reply's first 24 bytes (whitespace normalised,
///     lower-cased). The sender is ours when it is "you", "me" or the own name; any other label
///     but the contact's counts too, as long as the thread's heading names the conversation,
///     and is then the account's name (`learned_sender`);
///   - this conversation's own inbox row (its heading is `conversation_name`, outside the message
///     box) shows a preview "You: <the reply's first characters>" it did not show before.
/// What other rows or the message box show never counts.
MessageSendCheck CheckMessageReplySubmitted(const std::string& reply, const std::string& before,
                                            const std::string& after, const std::string& own_name,
                                            const std::string& conversation_name);
bool VerifyMessageReplySubmitted(const std::string& reply, const std::string& before, const std::string& after,
                                 const std::string& own_name, const std::string& conversation_name);

/// The turns of `after` that `before` did not show: `after` is read as the turns of `before`
/// (less any that scrolled off its top) followed by new ones, turns compared by sender and text
/// in order, so a new turn that repeats an older text is still new. When no part of `before`
/// lines up with the start of `after`, every turn of `after` beyond as many of the same sender
/// and text as `before` held.
std::vector<MessageTurn> MessageTurnsAddedSince(const std::vector<MessageTurn>& before,
                                                const std::vector<MessageTurn>& after);

/// The senders of the runs of `turns` (turns in a row by one label, read together: a reply of
/// several lines may show as several paragraphs) whose text holds the reply's first 24 bytes
/// (whitespace normalised, lower-cased), in order.
std::vector<std::string> MessageRunsHoldingReply(const std::vector<MessageTurn>& turns, const std::string& reply);

/// The turns of `turns` after the lease's unread streak (`streak`: its texts, oldest first): after
/// the last place where those texts stand in a row (turns of no text between them left aside).
/// All of them when the streak is empty or not found (it scrolled off the top).
std::vector<MessageTurn> MessageTurnsAfterStreak(const std::vector<MessageTurn>& turns,
                                                 const std::vector<std::string>& streak);

/// Whether the message box of the snapshot holds any text (a send empties it).
bool MessageBoxHoldsText(const std::string& snapshot);

/// Whether an own-row preview ("You: …") shows the reply: its text starts with the reply's first
/// 24 bytes (whitespace normalised, lower-cased), or, cut short with an ellipsis, with at least 12
/// bytes of the reply's start.
bool MessagePreviewShowsReply(const std::string& preview, const std::string& reply);

/// Whether this conversation's own inbox row in `snapshot` shows the reply as our last message
/// (MessagePreviewShowsReply).
bool MessageRowShowsReply(const std::string& snapshot, const std::string& conversation_name, const std::string& reply);

/// Whether this conversation's own inbox row in `snapshot` previews a message of ours, whatever
/// it says (IsOwnMessagePreview): the conversation's newest message is ours.
bool MessageRowShowsOwnMessage(const std::string& snapshot, const std::string& conversation_name,
                               const std::string& own_name);

/// The reply split at line feeds (carriage returns dropped), at least one line.
std::vector<std::string> MessageReplyLines(const std::string& reply);

}  // namespace vantelo::browser::platform::linkedin
