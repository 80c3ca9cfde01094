#pragma once
// The page-driving operations of the LinkedIn direct-message queue: `ScanMessages` turns each
// new unread state of a conversation into a pending task, `ConsumeMessages` leases pending tasks
// and hands back what an agent needs to write one reply, `ActOnMessage` sends the reply (or skips
// the task for good) and records the outcome. Also the older queue-less mode: `LegacyFetchMessages`
// and `LegacyReplyMessage`. A failed outcome of a task is a result, never an error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "browser/platform/linkedin/message_inbox.h"
#include "browser/platform/linkedin/message_state_store.h"

namespace vantelo::browser::platform::linkedin {

struct MessageScanResult {
  std::string command = "scan";
  /// scanned_count, enqueued_count, deduped_count, pending_total, stale_failed_count (integers),
  /// stopped_by, latest_seen_task_id (texts).
  base::Json summary = base::Json::object();
  std::vector<LinkedInMessageSyncPayload> sync_tasks;  // one per enqueued task, in order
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
};

struct MessageActInput {
  std::string task_id;
  std::string action;
  std::string text;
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
/// Errors: "缺少 LinkedIn workflow core" and those of the queue files.
base::Expected<MessageConsumeResult> ConsumeMessages(const base::Context& ctx, MessagesWorkflowCore* core,
                                                     const MessageStateStore& store, int limit);
/// Errors: "缺少 LinkedIn workflow core" and those of the queue files.
base::Expected<MessageActResult> ActOnMessage(const base::Context& ctx, MessagesWorkflowCore* core,
                                              const MessageStateStore& store, const MessageActInput& input);

/// Errors: "缺少 LinkedIn workflow core" and the unread inbox's.
base::Expected<MessageLegacyFetchResult> LegacyFetchMessages(const base::Context& ctx, MessagesWorkflowCore* core,
                                                             const MessageStateStore& store, int limit);
/// True when the reply was sent into the conversation named `conversation_id`. Errors:
/// "缺少 LinkedIn workflow core" and the focused inbox's.
base::Expected<bool> LegacyReplyMessage(const base::Context& ctx, MessagesWorkflowCore* core,
                                        const MessageStateStore& store, const std::string& conversation_id,
                                        const std::string& text);

}  // namespace vantelo::browser::platform::linkedin
