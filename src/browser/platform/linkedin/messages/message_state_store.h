#pragma once
// The LinkedIn direct-message queue on disk: the twin of the comment queue (same layout, same
// rules, same lock), with conversation fields in its rows and leases, the account identity in its
// meta file, and an index that compaction rebuilds from the outcome partitions that remain.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "browser/platform/linkedin/queue/sync_payload.h"
#include "browser/platform/linkedin/queue/queue_files.h"
#include "browser/platform/linkedin/queue/queue_store.h"
#include "browser/platform/linkedin/queue/queue_terminal_task.h"

namespace vantelo::browser::platform::linkedin {

inline constexpr const char* kDefaultMessageRoot = "~/.zorvik-agent/social-media/linkedin/messages/";

/// The message workflows' readers of payload values (the queue's PayloadSliceMap and
/// PayloadString).
inline std::vector<const base::Json*> MessageSliceMap(const base::Json* value) { return PayloadSliceMap(value); }
inline std::string MessageString(const base::Json* value) { return PayloadString(value); }

/// The message queue's handle (QueueStore: the root, blank for the default root, the hooks and the
/// disk).
struct MessageStateStore : QueueStore {
  base::Expected<std::string> ResolvedRoot() const;
};

MessageStateStore NewMessageStateStore(std::string root);

/// A row of queue/pending.jsonl.
struct MessagePendingTask {
  std::string task_id;
  std::string profile_id;
  std::string conversation_name;
  std::string preview;    // omitted when empty
  std::string timestamp;  // omitted when empty
  int64_t unread_badge = 0;  // omitted when 0
  std::string status;     // "pending"
  std::string created_at;
};

/// A lease: the value of a task in the index's processing_ids.
struct MessageProcessingRecord {
  std::string status;  // "processing"
  std::string lock_owner;
  std::string lock_at;
  std::string profile_id;  // each of these omitted when empty / 0
  std::string conversation_name;
  std::string preview;
  std::string timestamp;
  int64_t unread_badge = 0;
  std::string thread_url;
  int64_t unread_streak_count = 0;
  std::vector<std::string> unread_streak;
  /// What the act holding the lease recorded of its typing (message_act_claims.h); empty: nothing.
  std::string act_phase;
  std::string act_typing_ends_by;
  std::string act_reply_start;
  std::string act_reply_text;
};

using MessagesIndex = QueueIndex<MessageProcessingRecord>;

struct MessagesIdentity {
  std::string profile_id;    // each omitted when empty
  std::string profile_name;
  std::string resolved_at;
};

struct MessagesMeta {
  std::optional<std::string> latest_seen_task_id;  // null when absent
  std::optional<MessagesIdentity> identity;        // null when absent
  /// The mirror payloads of tasks a scan queued and did not hand out (see CommentsMeta), without
  /// the account's name (the identity's); omitted when empty.
  std::vector<LinkedInMessageSyncPayload> unmirrored_sync_tasks;
};

base::Ordered ToJson(const MessagePendingTask& row);
base::Ordered ToJson(const MessageProcessingRecord& record);
base::Ordered ToJson(const MessagesIndex& index);
base::Ordered ToJson(const MessagesMeta& meta);

// ---- files (same contracts as the comment queue's) ----

base::Err EnsureMessageStorage(const MessageStateStore& store);
base::Expected<std::string> MessagesIndexPath(const MessageStateStore& store);
base::Expected<std::string> MessagesMetaPath(const MessageStateStore& store);
base::Expected<std::string> MessagesQueuePath(const MessageStateStore& store);
base::Expected<std::string> MessagesPartitionPath(const MessageStateStore& store, const std::string& kind,
                                                  QueueTime t);

base::Expected<MessagesIndex> LoadMessagesIndex(const MessageStateStore& store);
base::Err SaveMessagesIndex(const MessageStateStore& store, const MessagesIndex& index);
base::Expected<MessagesIndex> UpdateMessagesIndex(const MessageStateStore& store,
                                                  const std::function<base::Err(MessagesIndex&)>& change);
base::Err WithMessageQueueLock(const MessageStateStore& store, const std::function<base::Err()>& fn);

base::Expected<MessagesMeta> LoadMessagesMeta(const MessageStateStore& store);
base::Err SaveMessagesMeta(const MessageStateStore& store, const MessagesMeta& meta);
/// Keeps `name` (trimmed) as the identity's profile name, under the queue lock, with the time it
/// was learnt as `resolved_at`: the name the account's own turns are labelled with, learnt from a
/// send. A meta without an identity gets one with `profile_id`. A blank name, or the name already
/// kept, writes nothing.
base::Err RememberMessageOwnName(const MessageStateStore& store, const std::string& name,
                                 const std::string& profile_id);

/// A non-integer unread_badge makes the load fail.
base::Expected<std::vector<MessagePendingTask>> LoadMessageQueueRows(const MessageStateStore& store);
base::Err SaveMessageQueueRows(const MessageStateStore& store, const std::vector<MessagePendingTask>& rows);

base::Err AppendMessagePartitionRow(const MessageStateStore& store, const std::string& kind,
                                    const std::string& time_text, const base::Json& row);

/// The pending list cleaned against the three maps.
std::vector<std::string> DedupeMessagePending(const MessagesIndex& index);

/// The rows of the tasks the index has pending, each task's first row only, in file order (see
/// KeepPendingCommentRows).
std::vector<MessagePendingTask> KeepPendingMessageRows(std::vector<MessagePendingTask> rows,
                                                       const MessagesIndex& index);

/// 40 lower-case hex digits of SHA-1("<profile>|<conversation>|<preview>|<time label>|<badge>").
std::string BuildMessageTaskID(const std::string& profile_id, const std::string& conversation_name,
                               const std::string& preview, const std::string& time_label, int64_t unread_badge);

// ---- leases and outcomes ----

/// What consume found when it opened the conversation, stored with the lease.
struct MessageLeaseDetails {
  std::string thread_url;
  int64_t unread_streak_count = 0;
  std::vector<std::string> unread_streak;
};

/// Leases a pending task under the queue lock (owner "messages-cli:<pid>"), taking it out of
/// pending_ids and queue/pending.jsonl. Gives no lease when the task is no longer pending.
base::Expected<std::optional<MessageProcessingRecord>> LeaseMessageTask(const MessageStateStore& store,
                                                                        const MessagePendingTask& row,
                                                                        const MessageLeaseDetails& details);

/// Leases pending tasks in one save under the queue lock (see LeaseCommentTasks). Gives the ids
/// leased.
base::Expected<std::unordered_set<std::string>> LeaseMessageTasks(
    const MessageStateStore& store, const std::vector<std::pair<MessagePendingTask, MessageLeaseDetails>>& tasks);

/// Ends failed "task_record_missing" every task `index` has pending without a row among `rows`,
/// each told to `warnings` (see FailCommentTasksWithoutRows).
base::Expected<std::vector<MessageTerminalTask>> FailMessageTasksWithoutRows(
    const MessageStateStore& store, MessagesIndex* index, const std::vector<MessagePendingTask>& rows,
    std::vector<QueueFileWarning>* warnings);

/// Ends a task that is still pending: handled with this status and result when `success`, else
/// failed with the reason `status_or_reason`. A task no longer pending (another run leased or
/// ended it) is left alone and no outcome is given.
base::Expected<std::optional<MessageTerminalTask>> FinalizePendingMessage(const MessageStateStore& store,
                                                                          const std::string& task_id, bool success,
                                                                          const std::string& status_or_reason,
                                                                          const std::string& result = "");

/// Handled row: conversation_name, handled_at, result, status, task_id, thread_url,
/// unread_streak_count (from `lease` when given, an act's own copy of it, else from the lease in
/// the index; empty and 0 without one).
base::Expected<MessageTerminalTask> FinalizeMessageSuccess(const MessageStateStore& store, const std::string& task_id,
                                                           const std::string& status, const std::string& result,
                                                           const MessageProcessingRecord* lease = nullptr);
/// Failed row: conversation_name, failed_at, reason, status "failed", task_id, thread_url.
base::Expected<MessageTerminalTask> FinalizeMessageFailed(const MessageStateStore& store, const std::string& task_id,
                                                          const std::string& reason,
                                                          const MessageProcessingRecord* lease = nullptr);

/// As the comment sweep: ends stale leases of the on-disk index and replaces the caller's copy
/// with the swept index.
base::Expected<std::vector<MessageTerminalTask>> SweepStaleMessageProcessing(const MessageStateStore& store,
                                                                             MessagesIndex* index,
                                                                             SweepFrom from = SweepFrom::kDisk);

base::Expected<int> PruneMessagePartitions(const MessageStateStore& store, const std::string& kind,
                                           QueueTime cutoff);

/// Rebuilds an id map from every non-folder "*.jsonl" entry of the kind's folder (dated or not),
/// in ascending name order, later rows winning: handled rows map to their status ("replied" when
/// empty), other kinds to their reason ("unknown_failed_reason" when empty). Rows without a task
/// id are skipped; a line that is not a JSON object fails the rebuild.
base::Expected<std::map<std::string, std::string>> CollectMessagePartitionIndex(const MessageStateStore& store,
                                                                                const std::string& kind);

// ---- compaction and statistics ----

struct MessageCompactResult {
  std::string command = "compact";
  /// retention_days, handled_compacted, failed_compacted, processed_total, failed_total,
  /// pending_total, processing_total.
  std::map<std::string, int64_t> summary;
};

struct MessageStatsResult {
  std::string command = "stats";
  /// processed_total, failed_total, pending_total, processing_total.
  std::map<std::string, int64_t> summary;
};

base::Ordered ToJson(const MessageCompactResult& result);
base::Ordered ToJson(const MessageStatsResult& result);

/// Fails with "retention_days 必须 >= 1" below 1 day (after creating the folders). Removes handled
/// then failed partitions dated before the cutoff, then rebuilds processed_ids and failed_ids from
/// the partitions that remain (a task with rows of both kinds was answered: it goes into
/// processed_ids alone, with its handled row's status), drops pending ids and leases found in
/// either, and saves the index.
/// All under the queue lock; a damaged partition line fails before the index is saved.
base::Expected<MessageCompactResult> CompactMessages(const MessageStateStore& store, int64_t retention_days);

/// Counts the index; writes nothing but the queue folders.
base::Expected<MessageStatsResult> MessageStats(const MessageStateStore& store);

// ---- mirror payload ----

/// The act's mirror payload: the lease's profile and conversation fields, the terminal task's
/// fields, a copy of the unread streak, and the trimmed reply text for every action but
/// "skip_permanent" (every other action word replies).
LinkedInMessageSyncPayload BuildMessageActSyncPayload(const MessageProcessingRecord& record,
                                                      const MessageTerminalTask& task, const std::string& action,
                                                      const std::string& reply_text);

}  // namespace vantelo::browser::platform::linkedin
