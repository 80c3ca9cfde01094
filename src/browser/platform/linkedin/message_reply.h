#pragma once
// Sending a reply into a LinkedIn conversation: opening a leased task's thread (by its address or
// by name in the focused inbox) and checking it is that conversation, typing the reply (lines
// joined with Shift+Enter so it leaves as one message), submitting it and checking on the page
// that a new message of our own holds it. Nothing here writes a file or returns an error.

#include <string>

#include "base/context.h"
#include "browser/platform/linkedin/message_inbox.h"
#include "browser/platform/linkedin/message_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// Opens the conversation of a lease and checks that the thread's heading names it; false when
/// it cannot be opened or shows another conversation.
bool OpenMessageProcessingThread(const base::Context& ctx, MessagesWorkflowCore& core,
                                 const MessageStateStore& store, const MessageProcessingRecord& lease);

/// Clicks a conversation row, waits for the thread and checks that it is the row's conversation.
bool OpenMessageConversationRow(const base::Context& ctx, MessagesWorkflowCore& core, const MessageStateStore& store,
                                const MessageConversationRow& row, bool wait_for_thread);

/// Types and submits the reply in the open thread. Empty when it was sent; else
/// "reply_entry_not_found", "reply_submit_failed" or "reply_not_submitted".
std::string SendReplyOnOpenMessageThread(const base::Context& ctx, MessagesWorkflowCore& core,
                                         const MessageStateStore& store, const std::string& reply,
                                         const std::string& own_name);

/// Whether `after` shows the reply as sent: the thread has more turns of our own than the
/// `own_turns_before` counted before the send, and the newest of them holds the reply's first 24
/// bytes (whitespace normalised, lower-cased). Text still in the message box does not count.
bool VerifyMessageReplySubmitted(const std::string& reply, const std::string& after, const std::string& own_name,
                                 int own_turns_before);

/// The reply split at line feeds (carriage returns dropped), at least one line.
std::vector<std::string> MessageReplyLines(const std::string& reply);

}  // namespace vantelo::browser::platform::linkedin
