#pragma once
// Reading LinkedIn's messaging pages for the message queue and the older fetch-or-reply mode:
// the inbox (focused list or its unread filter) turned into conversation rows, a row turned into
// a pending task and found again later, an open thread turned into turns and its unanswered
// streak, the message box, the thread's address, the context a consume hands to the agent, and
// the account identity. Nothing here writes a file; page failures degrade, only the inbox steps
// return errors.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "browser/core/views.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "browser/platform/linkedin/queue/queue_files.h"

namespace vantelo::browser::platform::linkedin {

using MessagesWorkflowCore = core::LinkedInMessagesWorkflowCore;

/// One conversation of the inbox list.
struct MessageConversationRow {
  std::string conversation_name;  // trimmed, at least 2 bytes
  std::string row_ref;
  std::string preview;    // whitespace-normalised; may be empty
  std::string timestamp;  // whitespace-normalised; "recently" when the row shows none
  int64_t unread_badge = 1;
};

/// One message of a thread.
struct MessageTurn {
  std::string sender;
  std::string text;
  std::string timestamp;
};

/// The message box and the send button of an open thread; either may be empty.
struct MessageReplyEntry {
  std::string textbox_ref;
  std::string button_ref;
};

/// The context of a task, or the reason it could not be built.
struct MessageContextResult {
  base::Json payload;  // a map: written with its keys in alphabetical order; empty when `reason` is set
  std::string reason;
  /// The conversation asks nothing of us (MessageTurnsToAnswer): no payload, no reason.
  bool already_answered = false;
};

inline constexpr const char* kProfileUnknown = "profile-unknown";
inline constexpr const char* kMessageReplyRequirement =
    "请一次性回复 unread_streak 中全部消息，不要拆分为多条发送。";

/// Trims and folds every run of Unicode white space inside into one blank.
std::string NormalizeMessageSpace(std::string_view s);
/// The trimmed text, or "recently" when that is empty.
std::string DefaultMessageTimestamp(std::string_view s);

/// Rows of an inbox snapshot in page order (max_rows 0 or less: no maximum).
std::vector<MessageConversationRow> ExtractMessageConversationRowsFromSnapshot(const std::string& snapshot,
                                                                               int max_rows);

/// The pending task of a row, created at `now`.
MessagePendingTask BuildPendingMessageTask(const std::string& profile_id, QueueTime now,
                                           const MessageConversationRow& row);

/// The row of a conversation named `target`: the one whose name equals it (ignoring case and
/// surrounding blanks) wins; otherwise the only row whose name contains it. A blank target, or
/// two or more rows that only contain it, find nothing.
std::optional<MessageConversationRow> FindMessageConversationByName(const std::vector<MessageConversationRow>& rows,
                                                                    const std::string& target);

/// A task's row: the row that gives the task's id again, else the name lookup.
std::optional<MessageConversationRow> MatchMessageTargetRow(const std::vector<MessageConversationRow>& rows,
                                                            const MessagePendingTask& task);

/// The turns of a thread snapshot in page order: every paragraph under a "<sender> sent the
/// following message(s) at <time>" line, up to the next such line or the end of the thread's
/// list, is one turn of that sender at that time; a group without a paragraph of text is one turn
/// of no text. What a message box holds is never a turn.
std::vector<MessageTurn> ParseMessageThread(const std::string& snapshot);
/// Whether a sender is the account itself: "you", "me", or a name containing the own name.
bool IsMessageSelfSender(const std::string& sender, const std::string& own_name);
/// The unread streak: the turns after the account's last own turn, oldest first; empty when the
/// newest turn is the account's own.
std::vector<MessageTurn> CollectMessageUnreadStreak(const std::vector<MessageTurn>& turns, const std::string& own_name);
/// Whose turn is newest: true when the thread's newest turn is the account's own.
bool MessageNewestTurnIsOwn(const std::vector<MessageTurn>& turns, const std::string& own_name);
/// Whether an inbox preview is the account's own message: it begins with "You:", "Me:" or the
/// account's own name and a colon (any case). Such a preview is never the contact's message.
bool IsOwnMessagePreview(const std::string& preview, const std::string& own_name = "");
/// The text of an own preview after "You:", whitespace-normalised; empty for any other preview.
std::string OwnMessagePreviewText(const std::string& preview);
/// The account's name as the thread labels its turns, learnt from the conversation's own inbox
/// row: when the row's preview is "You: <text>" and the thread's newest turn reads <text> (or
/// starts with what a cut preview shows), that turn's sender. Empty otherwise.
std::string OwnNameFromOwnPreview(const std::vector<MessageTurn>& turns, const std::string& preview);
/// The snapshot without the message box and what it holds, so a typed but unsent text is never
/// read as part of the thread.
std::string StripMessageBox(const std::string& snapshot);
/// Whether a thread heading names the conversation: the name itself (ignoring case and white
/// space), or the name followed by a separator and more text (a title, a badge).
bool MessageHeadingNamesConversation(const std::string& heading, const std::string& conversation_name);
/// Whether the thread's own heading (not an inbox row's) names the conversation.
bool MessageThreadShowsConversation(const std::string& snapshot, const std::string& conversation_name);

MessageReplyEntry ParseMessageReplyEntry(const std::string& snapshot, MessagesWorkflowCore& core);
/// The open page's thread address (absolute), or empty.
std::string ExtractMessageThreadURL(const base::Context& ctx, MessagesWorkflowCore& core);

/// The focused inbox's snapshot, or the navigation's or snapshot's error.
base::Expected<std::string> PrepareMessageFocusedList(const base::Context& ctx, MessagesWorkflowCore& core,
                                                      const MessageStateStore& store);
/// The unread inbox's snapshot: the focused inbox with its Unread filter (button, else address).
base::Expected<std::string> PrepareMessageUnreadList(const base::Context& ctx, MessagesWorkflowCore& core,
                                                     const MessageStateStore& store);
base::Expected<std::vector<MessageConversationRow>> ScanUnreadMessageRows(const base::Context& ctx,
                                                                          MessagesWorkflowCore& core,
                                                                          const MessageStateStore& store, int max_rows);

/// Opens the task's conversation from the unread (then the focused) inbox and builds the context
/// payload; page failures become "target_conversation_not_found", "conversation_open_failed" or
/// "reply_entry_not_found"; a conversation with nothing to answer is `already_answered`.
MessageContextResult BuildMessageContextForTask(const base::Context& ctx, MessagesWorkflowCore& core,
                                                const MessageStateStore& store, const MessagePendingTask& task,
                                                const std::string& own_name);

/// The account's profile id from LINKEDIN_PROFILE_ID or the feed page's first profile link.
/// Errors: the navigation's, "could not extract profile ID from feed page".
base::Expected<std::string> ResolveMessageProfileID(const base::Context& ctx, MessagesWorkflowCore& core,
                                                    const MessageStateStore& store);
/// Profile id ("profile-unknown" when it cannot be read) and the own name: LINKEDIN_PROFILE_NAME
/// trimmed, else the name the feed shows (read from the page the command starts on, before the
/// id lookup navigates).
std::pair<std::string, std::string> ResolveMessageIdentity(const base::Context& ctx, MessagesWorkflowCore& core,
                                                           const MessageStateStore& store);
/// The own name of this command: LINKEDIN_PROFILE_NAME, else the feed's own profile entry (the
/// page the command starts on), else `fallback` (the name a scan stored) trimmed. Call it before
/// the command navigates.
std::string ResolveMessageOwnName(const base::Context& ctx, MessagesWorkflowCore& core, const std::string& fallback);
/// The meta identity's profile id and name, trimmed; empty without an identity.
std::pair<std::string, std::string> MessageIdentityPair(const MessagesMeta& meta);

/// Ids trimmed, first occurrence only, non-empty, in `allowed` when given, not in `excluded`.
std::vector<std::string> FilterMessagePending(const std::vector<std::string>& ids,
                                              const std::set<std::string>* allowed,
                                              const std::set<std::string>* excluded);

/// Integer of a payload value: integers as they are, fractions truncated, decimal text trimmed;
/// anything else 0.
int64_t MessageInt(const base::Json* value);
/// The non-empty texts of the payload's `unread_streak` entries, in order.
std::vector<std::string> MessageUnreadTexts(const base::Json& payload);

}  // namespace vantelo::browser::platform::linkedin
