/*
 * Binds the LinkedIn comment types to the generic queue layer in the detail namespace: one schema
 * says how leases and pending rows are read and written, and the functions here mostly pass it on
 * with the store. A task starts as a pending id in the index plus a row in the queue file, moves
 * into a processing record when leased, and leaves through a finalize call that files an outcome
 * row. The index decides what state a task is in; the row file follows it, so a failed row rewrite
 * is a warning and not an error. Steps that must see one state of the files run together under the
 * queue lock.
 */
#include "browser/platform/linkedin/comments/comment_state_store.h"

#include <algorithm>

#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/queue/queue_store_internal.h"
#include "browser/platform/linkedin/queue/task_id.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;
using base::Expected;
using base::Json;
using base::Ordered;
namespace d = detail;

// ---- store ----

Expected<std::string> ExpandCommentUserPath(const std::string& path) { return ExpandUserPath(path); }

// The default root is put in before expansion because it starts with "~" itself and needs the same
// expansion as a caller's path. The path helpers below call this anew each time, so they follow a
// change of root in the store.
Expected<std::string> CommentStateStore::ResolvedRoot() const {
  return ExpandCommentUserPath(d::RootOrDefault(root, kDefaultCommentRoot));
}

CommentStateStore NewCommentStateStore(std::string root) { return d::NewStore<CommentStateStore>(std::move(root)); }

// ---- what is particular to comments ----

namespace {

using Record = CommentProcessingRecord;
using Row = CommentPendingTask;

// Keys in byte order, as the rows have always been written.
void OutcomeRow(base::JsonWriter& w, const CommentTerminalTask& t, const CommentProcessingRecord& record) {
  w.BeginObject();
  // Both comment members are written even when empty, unlike the same fields in a lease, which are
  // left out.
  w.Key("comment_urn");
  w.String(record.comment_urn);
  w.Key("detail_url");
  w.String(record.detail_url);
  // The shared members come last to keep the byte order: handled_at, result, status and task_id
  // all sort after detail_url. A new comment member has to be placed by its key, not just added at
  // the end.
  d::WriteOutcomeMembers(w, t);
  w.EndObject();
}

using Schema = d::QueueSchema<CommentsIndex, Record, Row>;

// Shared by the writer and the reader of the meta file, so the two cannot drift apart. With
// another name, payloads already waiting in a meta file would no longer be found.
constexpr const char* kUnmirroredMember = "unmirrored_sync_tasks";

// The schema is built on the first call and then shared by reference. Its parts are the lease
// fields, the pending row fields and the outcome writer, in that order. The order of the fields is
// the member order in the files, and the true flag marks members that are kept even when empty. A
// struct field that is not listed here is not written, so its value is lost on the next save and
// load.
const Schema& Comments() {
  static const Schema schema{
      {d::TextField("status", &Record::status, true), d::TextField("lock_owner", &Record::lock_owner, true),
       d::TextField("lock_at", &Record::lock_at, true), d::TextField("profile_id", &Record::profile_id),
       d::TextField("comment_urn", &Record::comment_urn), d::TextField("detail_url", &Record::detail_url),
       d::TextField("dash_comment_urn", &Record::dash_comment_urn), d::TextField("headline", &Record::headline),
       d::TextField("comment_preview", &Record::comment_preview),
       d::ObjectField("context_payload", &Record::context_payload), d::TextField("act_claim", &Record::act_claim)},
      {d::TextField("task_id", &Row::task_id, true), d::TextField("profile_id", &Row::profile_id, true),
       d::TextField("comment_urn", &Row::comment_urn, true), d::TextField("dash_comment_urn", &Row::dash_comment_urn),
       d::TextField("detail_url", &Row::detail_url), d::TextField("headline", &Row::headline),
       d::TextField("comment_preview", &Row::comment_preview), d::TextField("status", &Row::status, true),
       d::TextField("created_at", &Row::created_at, true)},
      OutcomeRow};
  return schema;
}

}  // namespace

// ---- JSON forms ----

Ordered ToJson(const CommentPendingTask& row) { return d::FieldsToOrdered(row, Comments().row); }
Ordered ToJson(const CommentProcessingRecord& r) { return d::FieldsToOrdered(r, Comments().record); }
// The pending list is handed over as it stands in this copy, without the cleaning
// DedupeCommentPending does.
Ordered ToJson(const CommentsIndex& index) { return d::IndexToOrdered(index, index.pending_ids, Comments().record); }

Ordered ToJson(const CommentsMeta& meta) {
  Ordered o = d::MetaWithSentinel(meta.latest_seen_task_id);
  // Absent until a first compaction has been recorded, so readers must accept a meta file without
  // this member.
  if (!meta.last_compacted_at.empty()) o["last_compacted_at"] = meta.last_compacted_at;
  d::PushPayloads(o, kUnmirroredMember, meta.unmirrored_sync_tasks);
  return o;
}

// ---- files ----

Err EnsureCommentQueueStorage(const CommentStateStore& store) { return d::StoreRoot(store).error(); }
Expected<std::string> CommentsQueueIndexPath(const CommentStateStore& store) {
  return d::PathBelow(store.ResolvedRoot(), d::IndexPath);
}
Expected<std::string> CommentsMetaPath(const CommentStateStore& store) {
  return d::PathBelow(store.ResolvedRoot(), d::MetaPath);
}
Expected<std::string> CommentsQueueRowsPath(const CommentStateStore& store) {
  return d::PathBelow(store.ResolvedRoot(), d::QueueRowsPath);
}
Expected<std::string> CommentsPartitionPath(const CommentStateStore& store, const std::string& kind, QueueTime t) {
  return d::PathBelow(store.ResolvedRoot(), kind, t);
}

Expected<CommentsIndex> LoadCommentsQueueIndex(const CommentStateStore& store) {
  return d::LoadStoreIndex(Comments(), store);
}
Err SaveCommentsQueueIndex(const CommentStateStore& store, const CommentsIndex& index) {
  return d::SaveStoreIndex(Comments(), store, index);
}
Err WithCommentQueueLock(const CommentStateStore& store, const std::function<Err()>& fn) {
  return d::WithStoreLock(store, fn);
}
Expected<CommentsIndex> UpdateCommentsQueueIndex(const CommentStateStore& store,
                                                 const std::function<Err(CommentsIndex&)>& change) {
  return d::UpdateStoreIndex(Comments(), store, change);
}

Expected<CommentsMeta> LoadCommentsMeta(const CommentStateStore& store) {
  return d::LoadStoreMeta<CommentsMeta>(store, [](const Json& doc, const std::string& where, CommentsMeta& meta) {
    // The shared loader deals with the file and the sentinel; this callback adds the two members
    // particular to comments. The first one that fails to read fails the whole load, so a caller
    // does not go on with half a meta and save it back.
    if (Err e = d::ReadText(doc, "last_compacted_at", &meta.last_compacted_at, where)) return e;
    return d::ReadPayloads(doc, kUnmirroredMember, &meta.unmirrored_sync_tasks, where,
                           dingtalksync::DecodeLinkedInCommentSyncPayload);
  });
}
Err SaveCommentsMeta(const CommentStateStore& store, const CommentsMeta& meta) {
  // Writes the whole meta, sentinel and kept payloads included. Change a copy loaded under the
  // same queue lock: one built from scratch, or loaded earlier, would wipe what another run has
  // stored since.
  return d::SaveStoreMeta(store, ToJson(meta));
}

Expected<std::vector<CommentPendingTask>> LoadCommentQueueRows(const CommentStateStore& store) {
  return d::LoadStoreRows(Comments(), store);
}
Err SaveCommentQueueRows(const CommentStateStore& store, const std::vector<CommentPendingTask>& rows) {
  return d::SaveStoreRows(Comments(), store, rows);
}
Err AppendCommentPartitionRow(const CommentStateStore& store, const std::string& kind, const std::string& time_text,
                              const Json& row) {
  return d::AppendStorePartitionRow(store, kind, time_text, row);
}

std::vector<std::string> DedupeCommentPending(const CommentsIndex& index) {
  return d::CleanIndexPending<Schema>(index);
}

std::vector<CommentPendingTask> KeepPendingCommentRows(std::vector<CommentPendingTask> rows,
                                                       const CommentsIndex& index) {
  // The index's ids decide what stays, not the status text in the row: a row that still says
  // "pending" goes once its id has left pending_ids.
  return d::RowsStillPending(std::move(rows), d::IdSet(index.pending_ids));
}

Expected<std::string> BuildCommentTaskID(const std::string& profile_id, const std::string& comment_urn) {
  if (profile_id.empty() || comment_urn.empty()) return base::NewError("profile_id 和 comment_urn 不能为空");
  // The bar keeps the two parts apart: "a" with "bc" hashes "a|bc" and "ab" with "c" hashes
  // "ab|c", where plain joining would give "abc" for both. The id is the key in the index, so a
  // change to this text would make known comments look new.
  return Sha1Hex(profile_id + "|" + comment_urn);
}

// ---- leases and outcomes ----

Expected<CommentProcessingRecord> LoadCommentProcessingTask(const CommentsIndex& index, const std::string& task_id) {
  return d::ProcessingTask(index, task_id);
}

namespace {

// Turns a pending row into a lease. The row's task_id is not copied, because the id is the key the
// record is stored under, and the context payload and act claim stay empty. Leasing removes the
// row from the queue file, so a row field that is needed later has to be copied here.
CommentProcessingRecord LeaseRecord(const CommentStateStore& store, const CommentPendingTask& row) {
  auto rec = d::NewLeaseRecord<CommentProcessingRecord>(store, "comments");
  rec.profile_id = row.profile_id;
  rec.comment_urn = row.comment_urn;
  rec.detail_url = row.detail_url;
  rec.dash_comment_urn = row.dash_comment_urn;
  rec.headline = row.headline;
  rec.comment_preview = row.comment_preview;
  return rec;
}

}  // namespace

Expected<std::optional<CommentProcessingRecord>> LeaseCommentTask(const CommentStateStore& store,
                                                                  const CommentPendingTask& row) {
  // The id is trimmed because the index holds trimmed ids: a row with " t1 " must find "t1". The
  // record is built before the lease call checks the index, and is simply dropped when the task is
  // no longer pending.
  return d::LeaseStoreTask(Comments(), store, d::TrimSpace(row.task_id), LeaseRecord(store, row));
}

Expected<std::unordered_set<std::string>> LeaseCommentTasks(
    const CommentStateStore& store, const std::vector<std::pair<CommentPendingTask, Json>>& tasks,
    std::vector<QueueFileWarning>* warnings) {
  std::vector<std::pair<std::string, CommentProcessingRecord>> leases;
  leases.reserve(tasks.size());
  for (const auto& [row, context] : tasks) {
    CommentProcessingRecord rec = LeaseRecord(store, row);
    // A context that is not an object is stored as null, which the index file leaves out, so
    // readers of a lease meet an object or nothing.
    rec.context_payload = context.is_object() ? context : Json();
    leases.emplace_back(d::TrimSpace(row.task_id), std::move(rec));
  }
  Err rows_error;
  // Two failures are kept apart here. The returned value tells whether the leases were saved,
  // while rows_error reports the rewrite of the row file, which comes after that. The second must
  // not fail the call: the leases already stand, and a caller that saw an error would leave them
  // without a worker.
  auto leased = d::LeaseStoreTasks(Comments(), store, std::move(leases), &rows_error);
  d::TellRowsNotRewritten(store, rows_error, warnings);
  return leased;
}

namespace {

// NoteEndInKeptPayload for a comment task the consume is about to file failed, under the queue lock
// the caller holds. A meta file that cannot be read keeps no payload this could reach (the next
// scan refuses over it): the end is filed all the same.
Err NoteCommentEndForMirror(const CommentStateStore& store, const std::string& id, const std::string& reason) {
  auto meta = LoadCommentsMeta(store);
  if (!meta) return nullptr;  // see above: nothing kept can be handed out from it
  // The meta file is rewritten only when the call reports a change, so a task without a kept
  // payload costs no write. A failed save is returned, and the caller then stops before it files
  // the outcome.
  if (!NoteEndInKeptPayload(meta->unmirrored_sync_tasks, id, false, reason, "", store.Now())) return nullptr;
  return SaveCommentsMeta(store, *meta);
}

}  // namespace

Expected<std::optional<CommentTerminalTask>> FailPendingCommentTask(const CommentStateStore& store,
                                                                    const CommentPendingTask& row,
                                                                    const std::string& reason,
                                                                    std::vector<QueueFileWarning>* warnings) {
  // Trimmed to match the ids in the index; a blank id is treated below as not pending.
  const std::string id = d::TrimSpace(row.task_id);
  std::optional<CommentTerminalTask> ended;
  Err err = WithCommentQueueLock(store, [&]() -> Err {
    // Loaded inside the lock, so the pending check and the filing see the same state. The store
    // calls further down take the same lock again, which works because it is re-entrant within the
    // process.
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    const auto& pending = index->pending_ids;
    // Not an error: `ended` stays empty, and the caller learns that another run got there first or
    // that the id was unknown.
    if (id.empty() || std::find(pending.begin(), pending.end(), id) == pending.end()) return nullptr;
    // Filed straight from pending, the outcome row carrying the comment's address and URN as its
    // lease would: when a write fails the task is still pending for the next consume, never left
    // leased by nobody until the sweep.
    if (Err e = NoteCommentEndForMirror(store, id, reason)) return e;
    // This task was never leased, so the index has no record for it. The record is passed along to
    // give the outcome row its address and URN.
    const CommentProcessingRecord record = LeaseRecord(store, row);
    auto failed = FinalizeCommentFailed(store, id, reason, &record);
    if (!failed) return failed.error();
    ended = *failed;
    // The index as the outcome saved it: what it had pending, less this task.
    std::unordered_set<std::string> still = d::IdSet(pending);
    // `pending` still refers to the copy loaded before the outcome was filed, so the ended id has
    // to be taken out by hand. With a, b and c pending and b ended, the rows of a and c stay;
    // without this line b's row would stay too.
    still.erase(id);
    d::TellRowsNotRewritten(store, d::DropStoreRows(Comments(), store, still), warnings);
    return nullptr;
  });
  if (err) return err;
  return ended;
}

void DropCommentRowsNotPending(const CommentStateStore& store, const CommentsIndex& index,
                               std::vector<CommentPendingTask> rows, std::vector<QueueFileWarning>* warnings) {
  d::TellRowsNotRewritten(store, d::KeepStorePendingRows(Comments(), store, index, std::move(rows)), warnings);
}

Expected<std::vector<CommentTerminalTask>> FailCommentTasksWithoutRows(const CommentStateStore& store,
                                                                       CommentsIndex* index,
                                                                       const std::vector<CommentPendingTask>& rows,
                                                                       std::vector<QueueFileWarning>* warnings) {
  auto lost = d::FailStoreRowless(Comments(), store, index, rows);
  // Warnings are given only for tasks that were really ended; on an error there is no list to tell
  // of.
  if (lost) d::TellRowless(store, *lost, warnings);
  return lost;
}

Err SetCommentLeaseContext(const CommentStateStore& store, const std::string& task_id, const Json& context_payload) {
  auto saved = UpdateCommentsQueueIndex(store, [&](CommentsIndex& index) -> Err {
    // Looks in the index as just loaded under the lock, so a lease swept or finalized since the
    // caller read it is noticed. The error makes the update save nothing.
    auto it = index.processing_ids.find(task_id);
    if (it == index.processing_ids.end()) return base::NewError("task is not in processing state");
    // A value that is not an object clears a payload stored earlier; it does not leave the old one
    // in place.
    it->second.context_payload = context_payload.is_object() ? context_payload : Json();
    return nullptr;
  });
  return saved.error();
}

Expected<CommentTerminalTask> FinalizeCommentSuccess(const CommentStateStore& store, const std::string& task_id,
                                                     const std::string& status, const std::string& result,
                                                     const CommentProcessingRecord* lease) {
  // Success and failure go through the same finalize call and differ in the request alone, so a
  // change to that shared step affects both outcomes.
  return d::FinalizeStoreTask(Comments(), store, d::SuccessRequest(task_id, status, result), lease);
}

Expected<CommentTerminalTask> FinalizeCommentFailed(const CommentStateStore& store, const std::string& task_id,
                                                    const std::string& reason, const CommentProcessingRecord* lease) {
  return d::FinalizeStoreTask(Comments(), store, d::FailureRequest(task_id, reason), lease);
}

Expected<std::vector<CommentTerminalTask>> SweepStaleCommentProcessing(const CommentStateStore& store,
                                                                       CommentsIndex* index, SweepFrom from) {
  // The reply attempts of the leases that ended go with them, pruned against the index as the
  // sweep saved it, before the lock is let go.
  const auto spare = [&](const std::string& id, const CommentProcessingRecord& lease) {
    // The claims are asked first and win when they can be read: with claimed false there, the
    // lease does not count as claimed even if its act_claim holds a token. With unreadable claims,
    // a token in act_claim means claimed and an empty one means not.
    auto claim = CommentActClaims(store).Claim(id);
    // Claims that cannot be read: the lease's own word that an act holds it.
    const bool claimed = claim ? claim->claimed : !lease.act_claim.empty();
    // The typing state is passed as null when the claims could not be read. Otherwise the pointer
    // refers to the local claim, so it must not be kept beyond this call.
    return SweepSparesClaimedLease(claimed, claim ? &claim->typing : nullptr, store.Now(),
                                   store.browser_held_elsewhere);
  };
  return d::SweepStore(Comments(), store, index, from,
                       [&](const CommentsIndex& saved) { PruneCommentReplyClaims(store, saved); }, spare);
}

Expected<int> PruneCommentsPartitions(const CommentStateStore& store, const std::string& kind, QueueTime cutoff) {
  return d::PruneStorePartitions(store, kind, cutoff);
}

// ---- compaction and statistics ----

Ordered ToJson(const CommentCompactResult& result) { return d::CommandSummaryJson(result.command, result.summary); }

Expected<CommentCompactResult> CompactComments(const CommentStateStore& store, int64_t retention_days) {
  if (Err e = EnsureCommentQueueStorage(store)) return e;
  // Must come before the cutoff is worked out: a retention of -5 becomes 30 here.
  if (retention_days <= 0) retention_days = kCommentStateDefaultRetentionDays;
  // Read once, so the cutoff and the recorded compaction time come from the same moment.
  const QueueTime now = store.Now();
  auto done = d::CompactStore(Comments(), store, RetentionCutoff(now, retention_days), nullptr, [&] {
    // Loaded afresh so that the sentinel and the kept payloads survive the save. When the load
    // fails the file is left alone, since writing a new meta in its place would lose both.
    if (auto meta = LoadCommentsMeta(store)) {
      meta->last_compacted_at = FormatUTCISO(now);
      (void)SaveCommentsMeta(store, *meta);  // a meta failure does not undo the compaction
    }
  });
  if (!done) return done.error();
  CommentCompactResult result;
  // Assigned first because it replaces the whole map; the two counts added after it would be lost
  // the other way round. The map sorts its keys, so the order of these lines does not show in the
  // output.
  result.summary = d::IndexTotals(done->index);
  result.summary["handled_compacted"] = done->handled;
  result.summary["failed_compacted"] = done->failed;
  return result;
}

Ordered ToJson(const CommentStatsResult& r) {
  Ordered o = Ordered::object();
  o["command"] = r.command;
  o["processed_total"] = r.processed_total;
  o["failed_total"] = r.failed_total;
  o["pending_total"] = r.pending_total;
  o["processing_total"] = r.processing_total;
  return o;
}

Expected<CommentStatsResult> CommentStats(const CommentStateStore& store) {
  auto counts = d::CountStoreIndex(Comments(), store);
  if (!counts) return counts.error();
  CommentStatsResult r;
  // These totals count ids in the index, not outcome rows. Compaction keeps those ids while it
  // removes old partitions, so it does not lower the totals.
  r.processed_total = counts->processed;
  r.failed_total = counts->failed;
  r.pending_total = counts->pending;
  r.processing_total = counts->processing;
  return r;
}

// ---- mirror payload ----

LinkedInCommentSyncPayload BuildCommentActSyncPayload(const CommentProcessingRecord& record,
                                                      const CommentTerminalTask& task, const std::string& action,
                                                      const std::string& reply_text, const Json* context) {
  LinkedInCommentSyncPayload p;
  p.account.profile_id = record.profile_id;
  // The fields shared by the queues go in first; the address and preview set next come from the
  // lease. For a skip_permanent action reply_text is not set from the argument, even when a text
  // was passed.
  d::CopyTerminalTask(p.task, task);
  p.task.detail_url = record.detail_url;
  p.task.comment_preview = record.comment_preview;
  // With no usable context the comment text, commenter name and post text are not set here, and
  // the payload is still built.
  if (const Json* ctx = CommentMap(context)) {
    const Json* target = nullptr;
    const Json* post = nullptr;
    if (auto it = ctx->find("target_comment"); it != ctx->end()) target = CommentMap(&*it);
    if (auto it = ctx->find("post"); it != ctx->end()) post = CommentMap(&*it);
    auto field = [](const Json* obj, const char* key) -> std::string {
      // A missing object and a missing key both give an empty string. With a context of {"post":
      // {"text": "Hi"}}, the target stays null, so comment_text and commenter_name are empty while
      // post_text is "Hi".
      if (obj == nullptr) return "";
      auto it = obj->find(key);
      return it == obj->end() ? std::string() : CommentString(&*it);
    };
    p.task.comment_text = field(target, "text");
    p.task.commenter_name = field(target, "author");
    p.task.post_text = field(post, "text");
  }
  // Every action but a skip is a reply, whatever its word: the text it sent is mirrored.
  if (action != "skip_permanent") p.task.reply_text = d::TrimSpace(reply_text);
  return p;
}

}  // namespace vantelo::browser::platform::linkedin
