#pragma once
// The LinkedIn comment queue on disk. Below its root:
//   queue/pending.jsonl           one pending-task row per line
//   state/index.json              the task index (the source of every count)
//   state/meta.json               the scan sentinel and the last compaction time (and, while a
//                                 scan's queued tasks wait for their mirror, their payloads)
//   state/handled/YYYY-MM-DD.jsonl, state/failed/YYYY-MM-DD.jsonl   outcome rows per UTC day
//   state/queue.lock              the queue's advisory lock (no data)
//
// Every file is read whole and replaced atomically. Every load-change-save runs under the queue
// lock and applies its change to the files as they are on disk at that moment, so two runs
// working the queue at once never lose each other's changes. Plain loads take no lock.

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

inline constexpr const char* kDefaultCommentRoot = "~/.zorvik-agent/social-media/linkedin/comments/";
/// Retention of the comment compaction when it is given 0 days or less.
inline constexpr int64_t kCommentStateDefaultRetentionDays = 30;

/// The comment queue's root expansion (ExpandUserPath): the store's ResolvedRoot goes through it.
base::Expected<std::string> ExpandCommentUserPath(const std::string& path);

/// The comment workflows' readers of context payload values (the queue's PayloadMap,
/// PayloadSliceMap and PayloadString).
inline const base::Json* CommentMap(const base::Json* value) { return PayloadMap(value); }
inline std::vector<const base::Json*> CommentSliceMap(const base::Json* value) { return PayloadSliceMap(value); }
inline std::string CommentString(const base::Json* value) { return PayloadString(value); }

/// The comment queue's handle (QueueStore: the root, blank for the default root, the hooks and the
/// disk).
struct CommentStateStore : QueueStore {
  /// `root` trimmed (the default when blank), expanded to an absolute path.
  base::Expected<std::string> ResolvedRoot() const;
};

/// A store with this root and no hooks.
CommentStateStore NewCommentStateStore(std::string root);

/// A row of queue/pending.jsonl.
struct CommentPendingTask {
  std::string task_id;
  std::string profile_id;
  std::string comment_urn;
  std::string dash_comment_urn;  // omitted when empty
  std::string detail_url;        // omitted when empty
  std::string headline;          // omitted when empty
  std::string comment_preview;   // omitted when empty
  std::string status;            // "pending"
  std::string created_at;
};

/// A lease: the value of a task in the index's processing_ids.
struct CommentProcessingRecord {
  std::string status;  // "processing"
  std::string lock_owner;
  std::string lock_at;
  std::string profile_id;        // each of these omitted when empty
  std::string comment_urn;
  std::string detail_url;
  std::string dash_comment_urn;
  std::string headline;
  std::string comment_preview;
  base::Json context_payload;    // an object, or null; omitted when null or empty
  /// The token of the act whose claim holds this lease (comment_act_claims.h); omitted when empty,
  /// as while no act holds it. It stands for the claim should the claims file be lost.
  std::string act_claim;
};

using CommentsIndex = QueueIndex<CommentProcessingRecord>;

struct CommentsMeta {
  std::optional<std::string> latest_seen_task_id;  // null until a scan saw a card
  std::string last_compacted_at;                   // omitted when empty
  /// The mirror payloads of tasks a scan queued and did not hand out (it failed or died once its
  /// index was saved): the next scan hands them out. Omitted when empty, as after every scan that
  /// ends well.
  std::vector<LinkedInCommentSyncPayload> unmirrored_sync_tasks;
};

// ---- JSON forms of the records (member order as in the files) ----
base::Ordered ToJson(const CommentPendingTask& row);
base::Ordered ToJson(const CommentProcessingRecord& record);
base::Ordered ToJson(const CommentsIndex& index);
base::Ordered ToJson(const CommentsMeta& meta);

// ---- files ----

/// Creates queue, state, state/handled and state/failed (0755) below the root.
base::Err EnsureCommentQueueStorage(const CommentStateStore& store);
base::Expected<std::string> CommentsQueueIndexPath(const CommentStateStore& store);
base::Expected<std::string> CommentsMetaPath(const CommentStateStore& store);
base::Expected<std::string> CommentsQueueRowsPath(const CommentStateStore& store);
base::Expected<std::string> CommentsPartitionPath(const CommentStateStore& store, const std::string& kind,
                                                  QueueTime t);

/// Loads the index (creating the folders first). A missing file gives an empty index; an empty
/// or malformed file, or one that is not a JSON object, is an error and is left as it is. The
/// pending list comes back cleaned.
base::Expected<CommentsIndex> LoadCommentsQueueIndex(const CommentStateStore& store);
/// Replaces the index file with this copy (its pending list cleaned; the caller's copy is left
/// alone). For a load-change-save use UpdateCommentsQueueIndex, or call this inside
/// WithCommentQueueLock after a load made under the same lock.
base::Err SaveCommentsQueueIndex(const CommentStateStore& store, const CommentsIndex& index);
/// Under the queue lock: loads the index from disk, applies `change`, saves it. Gives the index
/// as saved. A change that returns an error saves nothing.
base::Expected<CommentsIndex> UpdateCommentsQueueIndex(const CommentStateStore& store,
                                                       const std::function<base::Err(CommentsIndex&)>& change);
/// Runs `fn` holding the queue's exclusive lock (re-entrant within the process).
base::Err WithCommentQueueLock(const CommentStateStore& store, const std::function<base::Err()>& fn);

/// The meta file; missing gives a null sentinel; empty or malformed is an error.
base::Expected<CommentsMeta> LoadCommentsMeta(const CommentStateStore& store);
base::Err SaveCommentsMeta(const CommentStateStore& store, const CommentsMeta& meta);

/// The pending rows in file order; a missing file gives none; the first bad line fails the load.
base::Expected<std::vector<CommentPendingTask>> LoadCommentQueueRows(const CommentStateStore& store);
/// Replaces queue/pending.jsonl with these rows (no rows: an empty file).
base::Err SaveCommentQueueRows(const CommentStateStore& store, const std::vector<CommentPendingTask>& rows);

/// Adds a row (keys sorted, compact) as the last line of the kind's partition for the UTC day of
/// `time_text` (of the store's now when it does not parse).
base::Err AppendCommentPartitionRow(const CommentStateStore& store, const std::string& kind,
                                    const std::string& time_text, const base::Json& row);

/// The pending list cleaned: trimmed, no blanks, no repeats, nothing that is processed, failed or
/// processing.
std::vector<std::string> DedupeCommentPending(const CommentsIndex& index);

/// The rows of the tasks the index has pending, each task's first row only, in file order: what
/// every rewrite of queue/pending.jsonl keeps.
std::vector<CommentPendingTask> KeepPendingCommentRows(std::vector<CommentPendingTask> rows,
                                                       const CommentsIndex& index);

/// 40 lower-case hex digits of SHA-1("<profile id>|<comment urn>"), inputs used as given.
/// Fails with "profile_id 和 comment_urn 不能为空" when either is empty.
base::Expected<std::string> BuildCommentTaskID(const std::string& profile_id, const std::string& comment_urn);

// ---- leases and outcomes ----

/// The task's lease: "terminal task cannot flow back" for a processed or failed id, "task is not
/// in processing state" for one without a lease.
base::Expected<CommentProcessingRecord> LoadCommentProcessingTask(const CommentsIndex& index,
                                                                  const std::string& task_id);

/// Leases a pending task under the queue lock: when its id is still pending on disk, puts the
/// lease (status "processing", owner "comments-cli:<pid>", time now, the row's fields) into
/// processing_ids, takes the id out of pending_ids and its row out of queue/pending.jsonl, and
/// gives the lease. Gives no lease (and changes nothing) when the task is no longer pending.
base::Expected<std::optional<CommentProcessingRecord>> LeaseCommentTask(const CommentStateStore& store,
                                                                        const CommentPendingTask& row);

/// Leases pending tasks in one save under the queue lock, each with its context payload: a
/// consume applies its leases only once it knows what it will hand out. Tasks no longer pending
/// are left alone. Gives the ids leased. The leases stand once the index is saved; should the
/// rewrite of queue/pending.jsonl fail after it, `warnings` (when set) is told.
base::Expected<std::unordered_set<std::string>> LeaseCommentTasks(
    const CommentStateStore& store, const std::vector<std::pair<CommentPendingTask, base::Json>>& tasks,
    std::vector<QueueFileWarning>* warnings = nullptr);

/// Ends a pending task failed (its outcome row carrying the row's detail_url and comment_urn), but
/// only while it is still pending: a task another run leased or ended meanwhile is left alone and
/// no outcome is given. A failed write leaves the task pending, its row in the queue file. Once
/// the outcome is filed, a rewrite of queue/pending.jsonl that fails is told to `warnings`.
base::Expected<std::optional<CommentTerminalTask>> FailPendingCommentTask(
    const CommentStateStore& store, const CommentPendingTask& row, const std::string& reason,
    std::vector<QueueFileWarning>* warnings = nullptr);

/// Rewrites queue/pending.jsonl, read as `rows` under the queue lock the caller holds, without the
/// rows KeepPendingCommentRows leaves out for `index`; nothing is written when it keeps them all. A
/// rewrite that fails is only told to `warnings`: the index is the truth, and no consume hands out
/// what it has no longer pending.
void DropCommentRowsNotPending(const CommentStateStore& store, const CommentsIndex& index,
                               std::vector<CommentPendingTask> rows, std::vector<QueueFileWarning>* warnings);

/// Ends failed "task_record_missing" every task `index` has pending without a row among `rows`
/// (queue/pending.jsonl cut short or lost: nothing could ever hand it out), each told to
/// `warnings`. `index` and `rows` are the files as read under the queue lock the caller still
/// holds; `index` then is the index as saved. Gives the tasks ended; on an error nothing is filed.
base::Expected<std::vector<CommentTerminalTask>> FailCommentTasksWithoutRows(
    const CommentStateStore& store, CommentsIndex* index, const std::vector<CommentPendingTask>& rows,
    std::vector<QueueFileWarning>* warnings);

/// Stores a context payload with a task's lease, against the index on disk. Fails with "task is
/// not in processing state" when the task is no longer leased.
base::Err SetCommentLeaseContext(const CommentStateStore& store, const std::string& task_id,
                                 const base::Json& context_payload);

/// Ends a task handled: a row in today's handled partition (task_id, status, result, handled_at,
/// detail_url, comment_urn from `lease` when given, an act's own copy of it, else from the lease in
/// the index), then the index: out of processing and pending, processed_ids[id] = status. A failed
/// append leaves the index as it was.
base::Expected<CommentTerminalTask> FinalizeCommentSuccess(const CommentStateStore& store, const std::string& task_id,
                                                           const std::string& status, const std::string& result,
                                                           const CommentProcessingRecord* lease = nullptr);
/// Ends a task failed: the same with the failed partition and failed_ids[id] = reason.
base::Expected<CommentTerminalTask> FinalizeCommentFailed(const CommentStateStore& store, const std::string& task_id,
                                                          const std::string& reason,
                                                          const CommentProcessingRecord* lease = nullptr);

/// Ends every lease of the on-disk index whose status is "processing" and whose lock_at parses and
/// lies more than 900 seconds before now, as failed "stale_processing_lock". Without an index copy
/// nothing is swept. The caller's copy is replaced with the index as saved, so the caller goes on
/// from the swept state and cannot bring swept leases back. With `from` kLoadedCopy the sweep
/// starts from the caller's copy, loaded under the queue lock the caller still holds.
base::Expected<std::vector<CommentTerminalTask>> SweepStaleCommentProcessing(const CommentStateStore& store,
                                                                             CommentsIndex* index,
                                                                             SweepFrom from = SweepFrom::kDisk);

/// Removes the kind's partitions dated strictly before the cutoff's UTC day; gives the count.
base::Expected<int> PruneCommentsPartitions(const CommentStateStore& store, const std::string& kind,
                                            QueueTime cutoff);

// ---- compaction and statistics ----

struct CommentCompactResult {
  std::string command = "compact";
  /// failed_compacted, failed_total, handled_compacted, pending_total, processed_total,
  /// processing_total.
  std::map<std::string, int64_t> summary;
};
base::Ordered ToJson(const CommentCompactResult& result);

/// Removes handled then failed partitions older than the retention (0 or less: 30 days), loads
/// and saves the index (keeping its processed and failed ids) and, when the meta file loads,
/// records last_compacted_at. All under the queue lock.
base::Expected<CommentCompactResult> CompactComments(const CommentStateStore& store, int64_t retention_days);

struct CommentStatsResult {
  std::string command = "stats";
  int64_t processed_total = 0;
  int64_t failed_total = 0;
  int64_t pending_total = 0;
  int64_t processing_total = 0;
};
base::Ordered ToJson(const CommentStatsResult& result);

/// Counts the index; writes nothing but the queue folders.
base::Expected<CommentStatsResult> CommentStats(const CommentStateStore& store);

// ---- mirror payload ----

/// The act's mirror payload: account from the lease, the terminal task's fields, detail_url and
/// comment_preview from the lease, comment_text / commenter_name / post_text from the context's
/// target_comment and post (none when `context` is null), reply_text the trimmed text for every
/// action but "skip_permanent" (every other action word replies).
LinkedInCommentSyncPayload BuildCommentActSyncPayload(const CommentProcessingRecord& record,
                                                      const CommentTerminalTask& task, const std::string& action,
                                                      const std::string& reply_text, const base::Json* context);

}  // namespace vantelo::browser::platform::linkedin
