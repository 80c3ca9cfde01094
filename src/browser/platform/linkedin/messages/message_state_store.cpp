/*
 * Keeps the LinkedIn message queue on disk by feeding one static schema and the caller's store
 * into the shared queue templates of `detail`. A task starts as a pending row, becomes a lease
 * when an act is to work on it, and ends as a row in the handled or failed partition, with the
 * index recording which of these states it is in. Sequences that read, decide and write, such as
 * ending a pending task or learning the account's name, run whole under the queue lock. What is
 * written out here rather than delegated is the meta file's identity, the rebuild of the index
 * from partition files, and the payload that mirrors an act's outcome.
 */
#include "browser/platform/linkedin/messages/message_state_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/platform/linkedin/queue/queue_store_internal.h"
#include "browser/platform/linkedin/queue/task_id.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;
using base::Expected;
using base::Json;
using base::Ordered;
namespace d = detail;

// ---- store ----

Expected<std::string> MessageStateStore::ResolvedRoot() const {
  // The fallback is chosen before expansion because the default root itself starts with "~".
  return ExpandUserPath(d::RootOrDefault(root, kDefaultMessageRoot));
}

MessageStateStore NewMessageStateStore(std::string root) { return d::NewStore<MessageStateStore>(std::move(root)); }

// ---- what is particular to messages ----

namespace {

using Record = MessageProcessingRecord;
using Row = MessagePendingTask;

// Keys in byte order, as the rows have always been written.
void OutcomeRow(base::JsonWriter& w, const MessageTerminalTask& t, const MessageProcessingRecord& record) {
  const bool failed = t.status == "failed";
  w.BeginObject();
  w.Key("conversation_name");
  w.String(record.conversation_name);
  // The shared members (handled_at or failed_at, result or reason, status, task_id) all sort after
  // "conversation_name" and before "thread_url", so writing them as one block here keeps the byte
  // order.
  d::WriteOutcomeMembers(w, t);
  w.Key("thread_url");
  w.String(record.thread_url);
  // Only handled rows carry the count, and there it is written even when it is 0.
  if (!failed) {
    w.Key("unread_streak_count");
    w.Int(record.unread_streak_count);
  }
  w.EndObject();
}

using Schema = d::QueueSchema<MessagesIndex, Record, Row>;

// Used by both ToJson and LoadMessagesMeta, so the member is written and read under the same name.
constexpr const char* kUnmirroredMember = "unmirrored_sync_tasks";

// The one description of how leases and pending rows map to JSON, built on first use. A field
// added to either struct must also be listed here, or it will be missing from the JSON. The fields
// marked `true` are those the structs keep even when empty; the rest are left out when empty or 0,
// which is why a lease with no recorded typing shows no act_ members.
const Schema& Messages() {
  static const Schema schema{
      {d::TextField("status", &Record::status, true), d::TextField("lock_owner", &Record::lock_owner, true),
       d::TextField("lock_at", &Record::lock_at, true), d::TextField("profile_id", &Record::profile_id),
       d::TextField("conversation_name", &Record::conversation_name), d::TextField("preview", &Record::preview),
       d::TextField("timestamp", &Record::timestamp), d::IntField("unread_badge", &Record::unread_badge),
       d::TextField("thread_url", &Record::thread_url),
       d::IntField("unread_streak_count", &Record::unread_streak_count),
       d::ListField("unread_streak", &Record::unread_streak), d::TextField("act_phase", &Record::act_phase),
       d::TextField("act_typing_ends_by", &Record::act_typing_ends_by),
       d::TextField("act_reply_start", &Record::act_reply_start),
       d::TextField("act_reply_text", &Record::act_reply_text)},
      {d::TextField("task_id", &Row::task_id, true), d::TextField("profile_id", &Row::profile_id, true),
       d::TextField("conversation_name", &Row::conversation_name, true), d::TextField("preview", &Row::preview),
       d::TextField("timestamp", &Row::timestamp), d::IntField("unread_badge", &Row::unread_badge),
       d::TextField("status", &Row::status, true), d::TextField("created_at", &Row::created_at, true)},
      OutcomeRow};
  return schema;
}

// The outcome of each task the kind's partitions hold (a handled row's status, a failed row's
// reason; the latest row wins), and, when `ended_at` is set, the latest time a row of the task
// gives (its handled_at or failed_at) into it.
Expected<std::map<std::string, std::string>> CollectAt(const d::QueueRoot& root, const std::string& kind,
                                                       std::map<std::string, std::string>* ended_at = nullptr) {
  // Filled by overwriting, so for a task with several rows the last one read decides the outcome.
  std::map<std::string, std::string> out;
  const std::string dir = d::PartitionDir(root.path, kind);
  auto files = d::PartitionFileNames(root, kind);
  if (!files) return files.error();
  std::vector<std::string> names;
  for (auto& name : *files) {
    // The length test comes first because `size() - 6` would wrap around for a shorter name and
    // make `compare` throw.
    if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) names.push_back(std::move(name));
  }
  // Later rows overwrite earlier ones, so the files are read in name order; otherwise the order of
  // the directory listing would decide which outcome wins.
  std::sort(names.begin(), names.end());
  const bool handled = kind == kPartitionHandled;
  for (const auto& name : names) {
    auto rows = d::ReadObjectLines(*root.disk, JoinPath({dir, name}));
    // One unreadable file ends the whole collection, so a caller never mistakes a partial map for
    // the full set of outcomes.
    if (!rows) return rows.error();
    for (const auto& row : *rows) {
      // A missing key reads as an empty string, which the code below treats the same as an empty
      // value.
      auto field = [&](const char* key) {
        auto f = row.find(key);
        return f == row.end() ? std::string() : MessageString(&*f);
      };
      std::string id = field("task_id");
      if (id.empty()) continue;
      std::string value = field(handled ? "status" : "reason");
      // The default matters beyond display: RebuildFromPartitions never lets a later failure
      // displace "replied", so a handled row without a status counts as an answer.
      if (value.empty()) value = handled ? "replied" : "unknown_failed_reason";
      if (ended_at != nullptr) {
        std::string at = field(handled ? "handled_at" : "failed_at");
        // The latest time is tracked apart from the outcome. If a task's rows give 10:00 and then
        // 09:00, the outcome comes from the second row but the time stays 10:00. Times are
        // compared as text, so they must share one format that sorts chronologically. A task whose
        // rows give no time still gets an entry, with an empty string.
        std::string& latest = (*ended_at)[id];
        if (at > latest) latest = std::move(at);
      }
      out[id] = std::move(value);
    }
  }
  return out;
}


}  // namespace

// ---- JSON forms ----

Ordered ToJson(const MessagePendingTask& row) { return d::FieldsToOrdered(row, Messages().row); }
Ordered ToJson(const MessageProcessingRecord& r) { return d::FieldsToOrdered(r, Messages().record); }
Ordered ToJson(const MessagesIndex& index) { return d::IndexToOrdered(index, index.pending_ids, Messages().record); }

Ordered ToJson(const MessagesMeta& meta) {
  Ordered o = d::MetaWithSentinel(meta.latest_seen_task_id);
  // An identity whose three fields are all empty is written as an empty object and no identity as
  // null, so the two cases stay distinct in the file.
  if (meta.identity) {
    Ordered id = Ordered::object();
    for (auto [key, value] : {std::pair{"profile_id", &meta.identity->profile_id},
                              {"profile_name", &meta.identity->profile_name},
                              {"resolved_at", &meta.identity->resolved_at}}) {
      if (!value->empty()) id[key] = *value;
    }
    o["identity"] = std::move(id);
  } else {
    o["identity"] = nullptr;
  }
  d::PushPayloads(o, kUnmirroredMember, meta.unmirrored_sync_tasks);
  return o;
}


// ---- files ----

Err EnsureMessageStorage(const MessageStateStore& store) { return d::StoreRoot(store).error(); }
Expected<std::string> MessagesIndexPath(const MessageStateStore& store) {
  // The path helpers resolve the root afresh on each call and hand the result, error included, to
  // PathBelow.
  return d::PathBelow(store.ResolvedRoot(), d::IndexPath);
}
Expected<std::string> MessagesMetaPath(const MessageStateStore& store) {
  return d::PathBelow(store.ResolvedRoot(), d::MetaPath);
}
Expected<std::string> MessagesQueuePath(const MessageStateStore& store) {
  return d::PathBelow(store.ResolvedRoot(), d::QueueRowsPath);
}
Expected<std::string> MessagesPartitionPath(const MessageStateStore& store, const std::string& kind, QueueTime t) {
  return d::PathBelow(store.ResolvedRoot(), kind, t);
}

Expected<MessagesIndex> LoadMessagesIndex(const MessageStateStore& store) { return d::LoadStoreIndex(Messages(), store); }
Err SaveMessagesIndex(const MessageStateStore& store, const MessagesIndex& index) {
  return d::SaveStoreIndex(Messages(), store, index);
}
Err WithMessageQueueLock(const MessageStateStore& store, const std::function<Err()>& fn) {
  return d::WithStoreLock(store, fn);
}
Expected<MessagesIndex> UpdateMessagesIndex(const MessageStateStore& store,
                                            const std::function<Err(MessagesIndex&)>& change) {
  return d::UpdateStoreIndex(Messages(), store, change);
}

Expected<MessagesMeta> LoadMessagesMeta(const MessageStateStore& store) {
  // The callback reads the members particular to messages: the kept payloads and the identity. A
  // member of the wrong type fails the load instead of being dropped, so a later save does not
  // silently overwrite it.
  return d::LoadStoreMeta<MessagesMeta>(store, [](const Json& j, const std::string& where, MessagesMeta& meta) -> Err {
    if (Err e = d::ReadPayloads(j, kUnmirroredMember, &meta.unmirrored_sync_tasks, where,
                                dingtalksync::DecodeLinkedInMessageSyncPayload)) {
      return e;
    }
    const Json* id = d::Member(j, "identity");
    if (id == nullptr) return nullptr;
    if (!id->is_object()) return d::TypeError(where, "identity", "want an object or null");
    // Filled in a local and moved into `meta` only after all three reads succeed, so a failure
    // cannot leave a half-read identity behind.
    MessagesIdentity identity;
    const std::string iw = where + ": identity";
    if (Err e = d::ReadText(*id, "profile_id", &identity.profile_id, iw)) return e;
    if (Err e = d::ReadText(*id, "profile_name", &identity.profile_name, iw)) return e;
    if (Err e = d::ReadText(*id, "resolved_at", &identity.resolved_at, iw)) return e;
    meta.identity = std::move(identity);
    return nullptr;
  });
}

Err SaveMessagesMeta(const MessageStateStore& store, const MessagesMeta& meta) {
  return d::SaveStoreMeta(store, ToJson(meta));
}

Err RememberMessageOwnName(const MessageStateStore& store, const std::string& name, const std::string& profile_id) {
  const std::string kept = base::TrimSpaceCopy(name);
  if (kept.empty()) return nullptr;
  // Load, comparison and save share one hold of the lock, so a change another process makes to the
  // meta file under that lock is not overwritten with an older copy.
  return WithMessageQueueLock(store, [&]() -> Err {
    auto meta = LoadMessagesMeta(store);
    if (!meta) return meta.error();
    // Returning here also leaves resolved_at alone: it keeps the time the current name was learnt,
    // not the time it was last seen.
    if (meta->identity && meta->identity->profile_name == kept) return nullptr;
    // `profile_id` is used only when there is no identity yet; an existing identity keeps its own
    // id even if the argument differs.
    if (!meta->identity) meta->identity = MessagesIdentity{base::TrimSpaceCopy(profile_id), "", ""};
    meta->identity->profile_name = kept;
    meta->identity->resolved_at = FormatUTCISO(store.Now());
    return SaveMessagesMeta(store, *meta);
  });
}

Expected<std::vector<MessagePendingTask>> LoadMessageQueueRows(const MessageStateStore& store) {
  return d::LoadStoreRows(Messages(), store);
}
Err SaveMessageQueueRows(const MessageStateStore& store, const std::vector<MessagePendingTask>& rows) {
  return d::SaveStoreRows(Messages(), store, rows);
}
Err AppendMessagePartitionRow(const MessageStateStore& store, const std::string& kind, const std::string& time_text,
                              const Json& row) {
  return d::AppendStorePartitionRow(store, kind, time_text, row);
}

std::vector<std::string> DedupeMessagePending(const MessagesIndex& index) {
  return d::CleanIndexPending<Schema>(index);
}

std::vector<MessagePendingTask> KeepPendingMessageRows(std::vector<MessagePendingTask> rows,
                                                       const MessagesIndex& index) {
  return d::RowsStillPending(std::move(rows), d::IdSet(index.pending_ids));
}

std::string BuildMessageTaskID(const std::string& profile_id, const std::string& conversation_name,
                               const std::string& preview, const std::string& time_label, int64_t unread_badge) {
  // For profile "p1", conversation "Team A", preview "Hi", label "10:30" and badge 2, the hashed
  // text is "p1|Team A|Hi|10:30|2". The same row seen again gives the same id, while a new
  // preview, label or badge gives a new task. Changing the field order or the separator would give
  // known conversations new ids that no longer match those in the index and the partitions.
  return Sha1Hex(fmt::format("{}|{}|{}|{}|{}", profile_id, conversation_name, preview, time_label, unread_badge));
}


// ---- leases and outcomes ----

namespace {

// Copies the row's fields into the lease because leasing removes the row from the pending file;
// outcome rows and the mirror payload later take the conversation from the lease. The act_ fields
// stay empty until an act records its typing.
MessageProcessingRecord LeaseRecord(const MessageStateStore& store, const MessagePendingTask& row,
                                    const MessageLeaseDetails& details) {
  auto rec = d::NewLeaseRecord<MessageProcessingRecord>(store, "messages");
  rec.profile_id = row.profile_id;
  rec.conversation_name = row.conversation_name;
  rec.preview = row.preview;
  rec.timestamp = row.timestamp;
  rec.unread_badge = row.unread_badge;
  rec.thread_url = details.thread_url;
  rec.unread_streak_count = details.unread_streak_count;
  rec.unread_streak = details.unread_streak;
  return rec;
}

}  // namespace

Expected<std::optional<MessageProcessingRecord>> LeaseMessageTask(const MessageStateStore& store,
                                                                  const MessagePendingTask& row,
                                                                  const MessageLeaseDetails& details) {
  return d::LeaseStoreTask(Messages(), store, d::TrimSpace(row.task_id), LeaseRecord(store, row, details));
}

Expected<std::unordered_set<std::string>> LeaseMessageTasks(
    const MessageStateStore& store, const std::vector<std::pair<MessagePendingTask, MessageLeaseDetails>>& tasks) {
  std::vector<std::pair<std::string, MessageProcessingRecord>> leases;
  leases.reserve(tasks.size());
  for (const auto& [row, details] : tasks) {
    // The records are built before the shared call that leases them, so a task that is no longer
    // pending by then still has a record here; only the returned ids tell which leases were taken.
    leases.emplace_back(d::TrimSpace(row.task_id), LeaseRecord(store, row, details));
  }
  return d::LeaseStoreTasks(Messages(), store, std::move(leases));
}

Expected<std::vector<MessageTerminalTask>> FailMessageTasksWithoutRows(const MessageStateStore& store,
                                                                       MessagesIndex* index,
                                                                       const std::vector<MessagePendingTask>& rows,
                                                                       std::vector<QueueFileWarning>* warnings) {
  auto lost = d::FailStoreRowless(Messages(), store, index, rows);
  // Warnings are given only once the tasks have been ended; if that fails, the error goes back and
  // `warnings` is left as it was.
  if (lost) d::TellRowless(store, *lost, warnings);
  return lost;
}

Expected<std::optional<MessageTerminalTask>> FinalizePendingMessage(const MessageStateStore& store,
                                                                    const std::string& task_id, bool success,
                                                                    const std::string& status_or_reason,
                                                                    const std::string& result) {
  // Stays empty when the task turns out not to be pending, which the caller sees as success
  // without an outcome.
  std::optional<MessageTerminalTask> ended;
  // The pending check and the ending share one hold of the lock, so no other run can lease the
  // task between them.
  Err err = WithMessageQueueLock(store, [&]() -> Err {
    auto index = LoadMessagesIndex(store);
    if (!index) return index.error();
    const auto& pending = index->pending_ids;
    // The id is compared exactly as given, without the trimming LeaseMessageTask applies.
    if (std::find(pending.begin(), pending.end(), task_id) == pending.end()) return nullptr;
    // A scan payload the meta file keeps for this task takes its end first (NoteEndInKeptPayload).
    // A meta file that cannot be read keeps no payload the next scan could hand out (it refuses
    // over it): the end is filed all the same.
    if (auto meta = LoadMessagesMeta(store);
        meta && NoteEndInKeptPayload(meta->unmirrored_sync_tasks, task_id, success, status_or_reason, result,
                                     store.Now())) {
      // Saved before the outcome is filed: if this fails, the function returns with the task still
      // pending, so the call can be repeated.
      if (Err e = SaveMessagesMeta(store, *meta)) return e;
    }
    // `result` counts only for a success; a failure keeps just its reason. No lease is passed, and
    // a pending task has none in the index, so the row's conversation name and thread URL come out
    // empty.
    auto done = success ? FinalizeMessageSuccess(store, task_id, status_or_reason, result)
                        : FinalizeMessageFailed(store, task_id, status_or_reason);
    if (!done) return done.error();
    ended = *done;
    return nullptr;
  });
  if (err) return err;
  return ended;
}

// An act should pass its own copy of the lease: if a sweep ended the lease while the reply was
// being sent, the index no longer holds it, and without the copy the row would lose its
// conversation name, thread URL and streak count.
Expected<MessageTerminalTask> FinalizeMessageSuccess(const MessageStateStore& store, const std::string& task_id,
                                                     const std::string& status, const std::string& result,
                                                     const MessageProcessingRecord* lease) {
  return d::FinalizeStoreTask(Messages(), store, d::SuccessRequest(task_id, status, result), lease);
}

Expected<MessageTerminalTask> FinalizeMessageFailed(const MessageStateStore& store, const std::string& task_id,
                                                    const std::string& reason, const MessageProcessingRecord* lease) {
  return d::FinalizeStoreTask(Messages(), store, d::FailureRequest(task_id, reason), lease);
}

Expected<std::vector<MessageTerminalTask>> SweepStaleMessageProcessing(const MessageStateStore& store,
                                                                       MessagesIndex* index, SweepFrom from) {
  // Consulted about individual leases during the sweep. The answer depends on whether an act has
  // claimed the lease, what typing it recorded, the store's clock and the `browser_held_elsewhere`
  // hook, so a lease an act may still be working under is not judged by its age alone.
  const auto spare = [&](const std::string&, const MessageProcessingRecord& lease) {
    const ActClaimState claim = MessageLeaseClaim(lease);
    return SweepSparesClaimedLease(claim.claimed, &claim.typing, store.Now(), store.browser_held_elsewhere);
  };
  return d::SweepStore(Messages(), store, index, from, nullptr, spare);
}

Expected<int> PruneMessagePartitions(const MessageStateStore& store, const std::string& kind, QueueTime cutoff) {
  return d::PruneStorePartitions(store, kind, cutoff);
}

Expected<std::map<std::string, std::string>> CollectMessagePartitionIndex(const MessageStateStore& store,
                                                                          const std::string& kind) {
  auto root = d::StoreRootAsIs(store);
  if (!root) return root.error();
  return CollectAt(*root, kind);
}

// ---- compaction and statistics ----

Ordered ToJson(const MessageCompactResult& result) { return d::CommandSummaryJson(result.command, result.summary); }
Ordered ToJson(const MessageStatsResult& result) { return d::CommandSummaryJson(result.command, result.summary); }

namespace {

// The message index keeps the outcomes the partitions still hold: its processed and failed ids are
// rebuilt from them, and pending ids and leases found in either drop out. A lease taken or renewed
// after the task's latest row stands, and its task stays out of both: an act went on over an end
// that was written but never saved in the index (the act that wrote it died before the index's
// save), and what that act does is the task's outcome now, not the older row.
Err RebuildFromPartitions(const d::QueueRoot& root, MessagesIndex& index) {
  // The times of each kind are kept apart because the skip rule further down compares a task's
  // handled time with its failed time; the merged map below serves only the lease check.
  std::map<std::string, std::string> handled_at, failed_at;
  // Both kinds are read in full before `index` is touched, so a damaged partition leaves the
  // caller's index unchanged.
  auto processed = CollectAt(root, kPartitionHandled, &handled_at);
  if (!processed) return processed.error();
  auto failed_ids = CollectAt(root, kPartitionFailed, &failed_at);
  if (!failed_ids) return failed_ids.error();
  std::map<std::string, std::string> ended_at = handled_at;
  // Merges to the later of the two times: handled at 09:00 and failed at 11:00 gives 11:00, so a
  // lease must be newer than 11:00 to stand.
  for (const auto& [id, at] : failed_at) {
    std::string& latest = ended_at[id];
    if (at > latest) latest = at;
  }
  for (const auto& [id, lease] : index.processing_ids) {
    auto at = ended_at.find(id);
    // With a latest row at 10:00, a lease locked at 10:05 stands and its task leaves both maps,
    // while one locked at 09:55 or exactly 10:00 gives way to the row. A lease without a lock time
    // cannot be shown to be newer, so it gives way too. If the rows carry no time, any lease with
    // a lock time stands.
    if (at == ended_at.end() || lease.lock_at.empty() || lease.lock_at <= at->second) continue;
    processed->erase(id);
    failed_ids->erase(id);
  }
  index.processed_ids = std::move(processed.value());
  index.failed_ids = std::move(failed_ids.value());
  // A handled row means the task was answered (an act files over the sweep that failed it), and
  // nothing moves a processed task back: it stands in processed_ids alone. But a handled row that
  // tells of no reply (a skip) and is older than the task's failed row says nothing of what came
  // after it: the run that wrote it died before the index's save, a later act took the lease up,
  // and the sweep that ended that lease filed the failure that stands.
  for (auto it = index.processed_ids.begin(); it != index.processed_ids.end();) {
    // A skip handled at 09:00 with a failure at 11:00 is removed here and the failure stands. A
    // "replied" row at 09:00 stays whatever came later, and so does a skip with the same time as
    // the failure. An undated skip counts as older than any dated failure.
    auto failed = failed_at.find(it->first);
    if (it->second != "replied" && failed != failed_at.end() && index.failed_ids.count(it->first) != 0 &&
        handled_at[it->first] < failed->second) {
      it = index.processed_ids.erase(it);
    } else {
      ++it;
    }
  }
  // Must follow the loop above: run earlier, it would remove the failure of a task with rows of
  // both kinds, and the older skip would then wrongly stand.
  for (const auto& [id, status] : index.processed_ids) index.failed_ids.erase(id);
  // Leases that outlived their task's rows were taken out of both maps earlier, so this removes
  // only those whose task has ended. `erase` returns the next position, hence the increment only
  // in the other branch.
  for (auto it = index.processing_ids.begin(); it != index.processing_ids.end();) {
    if (index.processed_ids.count(it->first) || index.failed_ids.count(it->first)) {
      it = index.processing_ids.erase(it);
    } else {
      ++it;
    }
  }
  // Pending ids now in either map drop out here (leases that stay keep theirs out as before).
  index.pending_ids = DedupeMessagePending(index);
  return nullptr;
}

}  // namespace

Expected<MessageCompactResult> CompactMessages(const MessageStateStore& store, int64_t retention_days) {
  if (Err e = EnsureMessageStorage(store)) return e;
  if (retention_days < 1) return base::NewError("retention_days 必须 >= 1");
  // The index remembers an outcome only as long as a partition holds it: once a task's last row is
  // pruned, the rebuild leaves its id out of processed_ids and failed_ids.
  auto done = d::CompactStore(Messages(), store, RetentionCutoff(store.Now(), retention_days), RebuildFromPartitions,
                              nullptr);
  if (!done) return done.error();
  MessageCompactResult result;
  // The totals come from the rebuilt index, so they describe the queue after pruning.
  result.summary = d::IndexTotals(done->index);
  result.summary["retention_days"] = retention_days;
  result.summary["handled_compacted"] = done->handled;
  result.summary["failed_compacted"] = done->failed;
  return result;
}

Expected<MessageStatsResult> MessageStats(const MessageStateStore& store) {
  auto counts = d::CountStoreIndex(Messages(), store);
  if (!counts) return counts.error();
  MessageStatsResult r;
  // The same four names appear among the members of the compaction summary, so the two outputs can
  // be compared directly.
  r.summary = {{"processed_total", counts->processed},
               {"failed_total", counts->failed},
               {"pending_total", counts->pending},
               {"processing_total", counts->processing}};
  return r;
}

// ---- mirror payload ----

LinkedInMessageSyncPayload BuildMessageActSyncPayload(const MessageProcessingRecord& record,
                                                      const MessageTerminalTask& task, const std::string& action,
                                                      const std::string& reply_text) {
  LinkedInMessageSyncPayload p;
  // Only the profile id is set on the account; its display name belongs to the identity in the
  // meta file.
  p.account.profile_id = record.profile_id;
  d::CopyTerminalTask(p.task, task);
  p.task.conversation_name = record.conversation_name;
  p.task.preview = record.preview;
  p.task.thread_url = record.thread_url;
  p.task.unread_badge = record.unread_badge;
  p.task.unread_streak_count = record.unread_streak_count;
  // The streak is copied under a different name, `unread_texts`, so the payload stays valid after
  // the lease record is gone.
  p.task.unread_texts = record.unread_streak;
  // Every action but a skip is a reply, whatever its word: the text it sent is mirrored.
  if (action != "skip_permanent") p.task.reply_text = d::TrimSpace(reply_text);
  // For "skip_permanent" the reply text is left unset even if the caller passed one, so a skip is
  // not mirrored as an answer.
  return p;
}

}  // namespace vantelo::browser::platform::linkedin
