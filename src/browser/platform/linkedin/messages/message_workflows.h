#pragma once
// The page-driving operations of the LinkedIn direct-message queue: `ScanMessages` turns each
// new unread state of a conversation into a pending task, `ConsumeMessages` leases pending tasks
// and hands back what an agent needs to write one reply, `ActOnMessage` sends the reply (or skips
// the task for good) and records the outcome. Also the older queue-less mode: `LegacyFetchMessages`
// and `LegacyReplyMessage`. A failed outcome of a task is a result, never an error.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "browser/core/browser_run_watch.h"
#include "browser/platform/linkedin/messages/message_inbox.h"
#include "browser/platform/linkedin/messages/message_state_store.h"

namespace vantelo::browser::platform::linkedin {

using core::BrowserRunWatch;

/// The line scan, consume and act write to standard error when they know no own name at all: the
/// account's own messages cannot then be told from the contact's by their label.
inline constexpr const char* kMessageOwnNameUnknownWarning =
    "warning: the account's own name is unknown (LINKEDIN_PROFILE_NAME is not set, the feed shows no own "
    "profile name and no send has shown it yet): set LINKEDIN_PROFILE_NAME so the account's own messages are "
    "never taken for the contact's";

struct MessageScanResult {
  std::string command = "scan";
  /// scanned_count, enqueued_count, deduped_count, pending_total, stale_failed_count (integers),
  /// stopped_by, latest_seen_task_id (texts).
  base::Json summary = base::Json::object();
  /// One per enqueued task, in order, after those an earlier scan queued and could not hand out
  /// (see MessagesMeta), each task once.
  std::vector<LinkedInMessageSyncPayload> sync_tasks;
  /// No own name was found (kMessageOwnNameUnknownWarning); never written.
  bool own_name_unknown = false;
};

struct MessageConsumeTask {
  std::string task_id;
  std::string status = "processing";
  std::string conversation_name;  // omitted when empty
  base::Json context_payload;
};

struct MessageConsumeResult {
  std::string command = "consume";
  std::vector<MessageConsumeTask> tasks;
  /// requested_limit, consumed_count, pending_remaining, processing_total, stale_failed_count.
  std::map<std::string, int64_t> summary;
  /// Conversations were read without any own name (kMessageOwnNameUnknownWarning); never written.
  bool own_name_unknown = false;
  /// The tasks this consume read and filed failed, in order; never written.
  std::vector<MessageTerminalTask> filed_failed;
  /// What the consume got past in the queue files, for "WARNING:" lines; never written.
  std::vector<QueueFileWarning> warnings;
};

struct MessageActInput {
  std::string task_id;
  std::string action;
  std::string text;
  /// Where the act says, in one line, that it waits before reading the page, or why a reply that
  /// went out could not be filed (standard error); none: it says nothing.
  std::ostream* err = nullptr;
  /// The deadline of one tool run (browser.playwright_cli.timeout_sec); zero: not known. A reply
  /// is refused before anything is typed when one run may outlast what a record may promise
  /// (ActRunDeadlineTooLong).
  std::chrono::milliseconds run_deadline{0};
};

struct MessageActError {
  std::string task_id;
  std::string reason;
};

struct MessageActResult {
  std::string command = "act";
  std::optional<MessageTerminalTask> task;
  std::optional<MessageActError> error;
  std::optional<LinkedInMessageSyncPayload> sync_task;
  /// 0 for a reply sent or a task skipped, 1 otherwise; never written.
  int exit_code = 1;
  /// The page was read without any own name, and the send did not show it
  /// (kMessageOwnNameUnknownWarning); never written.
  bool own_name_unknown = false;
};

struct MessageLegacyFetchResult {
  std::vector<base::Json> messages;
};

base::Ordered ToJson(const MessageScanResult& result);
base::Ordered ToJson(const MessageConsumeResult& result);
base::Ordered ToJson(const MessageActResult& result);
/// `messages` and `total`.
base::Ordered ToJson(const MessageLegacyFetchResult& result);

/// Errors: "缺少 LinkedIn workflow core", the unread inbox's, and those of the queue files.
base::Expected<MessageScanResult> ScanMessages(const base::Context& ctx, MessagesWorkflowCore* core,
                                               const MessageStateStore& store, int max_conversations);
/// Leases up to `limit` pending tasks (below 1: 1) with the context of their conversations. A task
/// whose conversation's newest turn is ours (nothing to answer) ends handled "replied" /
/// "already_answered" without a send; one whose conversation cannot be found or opened ends
/// failed; both only while still pending. The tasks handed out are leased in one save at the end,
/// so a consume that fails, or dies before that save, leaves them pending; once it is saved the
/// consume hands them out. When `watch` sees the browser stop answering: "the browser stopped
/// answering, no task was leased: ...". Other errors: "缺少 LinkedIn workflow core" and those of
/// the queue files.
base::Expected<MessageConsumeResult> ConsumeMessages(const base::Context& ctx, MessagesWorkflowCore* core,
                                                     const MessageStateStore& store, int limit,
                                                     const BrowserRunWatch* watch = nullptr);
/// The consume's result when the queue files alone give it (no task pending); none when
/// conversations must be opened.
base::Expected<std::optional<MessageConsumeResult>> ConsumeMessagesWithoutPage(const MessageStateStore& store,
                                                                               int limit);
/// Sends the reply (or skips: at once, unless an earlier act's claim recorded a send it may have
/// pressed; then, once nothing of that act can run any more, the conversation decides: our reply
/// there ends it handled as that reply's retry would, "reply_submitted" or "already_answered",
/// nothing of ours ends it "skipped_permanent", and a page that cannot tell, or a claim of an older
/// version that kept no start of its reply where our turn is not the newest, is the refusal
/// "reply_outcome_unknown"). Every outcome is filed under the act's own claim (act/act_claim.h). A
/// send the thread shows as a new turn holding the reply is sent, whatever name labels it; a label
/// not yet known as ours is then kept as the queue identity's profile name. A submit after which
/// the box is empty but nothing shows the reply is the refusal "reply_outcome_unknown" (exit code
/// 1), the task keeping its lease and the act's claim on it.
/// The lease is claimed first (which renews it); when an earlier act claimed it and never
/// finished, the conversation is read first (SettleEarlierAttempt): the reply that act's claim
/// recorded (or this act's), in a turn after the lease's streak or the row's "You: …" preview,
/// ends it handled "reply_submitted", its mirror carrying the recorded reply; another own turn
/// (newest, after the streak, or previewed by the row) ends it "already_answered", its mirror
/// without a reply; nothing is typed either way, whatever this act's text or action word. The
/// contact's turn newest with an empty box (or one holding only the start of this reply) gets one
/// new attempt, anything else is the refusal "reply_outcome_unknown" (exit code 1, the task left
/// leased). A reply that went out whose outcome cannot then be filed is the refusal
/// "reply_submitted_not_filed" (exit code 1, the cause one line on `input.err`), the task keeping
/// its lease and the act's claim, so the next act settles it from the conversation. When `watch`
/// sees the browser stop answering nothing is filed: "the browser stopped answering, the task keeps
/// its lease: ...". Other errors: "缺少 LinkedIn workflow core" and those of the queue files.
base::Expected<MessageActResult> ActOnMessage(const base::Context& ctx, MessagesWorkflowCore* core,
                                              const MessageStateStore& store, const MessageActInput& input,
                                              const BrowserRunWatch* watch = nullptr);

/// What the queue files alone make of a message act, before any browser starts.
struct MessageActPrecheck {
  /// The act's result when the files decide it: the refusals, a skip, a reply too short for
  /// the unread streak.
  std::optional<MessageActResult> result;
  /// A reply for the page, or a skip over a claim whose reply may have gone out.
  bool needs_page = false;
  /// A skip of a lease an act holds: ask again, with `session_held`, once the browser session
  /// is free (that act may still be sending).
  bool wait_for_session = false;
};
base::Expected<MessageActPrecheck> PrecheckMessageAct(const MessageStateStore& store, const MessageActInput& input,
                                                      bool session_held = false);

/// Errors: "缺少 LinkedIn workflow core" and the unread inbox's.
base::Expected<MessageLegacyFetchResult> LegacyFetchMessages(const base::Context& ctx, MessagesWorkflowCore* core,
                                                             const MessageStateStore& store, int limit);
/// True when the reply was sent into the conversation named `conversation_id`. Errors:
/// "缺少 LinkedIn workflow core" and the focused inbox's.
base::Expected<bool> LegacyReplyMessage(const base::Context& ctx, MessagesWorkflowCore* core,
                                        const MessageStateStore& store, const std::string& conversation_id,
                                        const std::string& text);

}  // namespace vantelo::browser::platform::linkedin
