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
#include "browser/platform/linkedin/message_inbox.h"
#include "browser/platform/linkedin/message_state_store.h"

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

/// Told as a send goes: just before the first key is typed (nothing has reached the box yet),
/// and just before the submit is clicked or Enter pressed (the typing is over).
struct MessageSendSteps {
  std::function<void()> before_typing;
  std::function<void()> before_submit;
};

/// Types and submits the reply in the open thread of `conversation_name`. Empty when it was
/// sent; else "reply_entry_not_found", "reply_submit_failed" or "reply_not_submitted".
std::string SendReplyOnOpenMessageThread(const base::Context& ctx, MessagesWorkflowCore& core,
                                         const MessageStateStore& store, const std::string& reply,
                                         const std::string& own_name, const std::string& conversation_name,
                                         const MessageSendSteps& steps = {});

/// Whether `after` (the page once the reply was submitted) shows it as sent, against `before`
/// (the page before typing). Either of two signs, nothing else:
///   - the thread has more turns of our own than before, and the newest of them holds the reply's
///     first 24 bytes (whitespace normalised, lower-cased);
///   - this conversation's own inbox row (its heading is `conversation_name`, outside the message
///     box) shows a preview "You: <the reply's first characters>" it did not show before.
/// What other rows or the message box show never counts.
bool VerifyMessageReplySubmitted(const std::string& reply, const std::string& before, const std::string& after,
                                 const std::string& own_name, const std::string& conversation_name);

/// Whether an own-row preview ("You: …") shows the reply: its text starts with the reply's first
/// 24 bytes (whitespace normalised, lower-cased), or, cut short with an ellipsis, with at least 12
/// bytes of the reply's start.
bool MessagePreviewShowsReply(const std::string& preview, const std::string& reply);

/// Whether this conversation's own inbox row in `snapshot` shows the reply as our last message
/// (MessagePreviewShowsReply).
bool MessageRowShowsReply(const std::string& snapshot, const std::string& conversation_name, const std::string& reply);

/// The reply split at line feeds (carriage returns dropped), at least one line.
std::vector<std::string> MessageReplyLines(const std::string& reply);

}  // namespace vantelo::browser::platform::linkedin
