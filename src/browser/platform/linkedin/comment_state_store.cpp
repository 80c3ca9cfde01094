/*
 * Keeps the comment task queue on disk as an index, a file of queue rows, a small meta file and
 * outcome partitions. The index decides where a task stands: its id moves from pending to
 * processing when it is leased, then to processed or failed, while the rows carry only the card
 * data needed to lease it. Operations that work on these files go through PreparedRoot. Changes to
 * the index, rows and meta run under the root lock, which is entered again by nested calls, so it
 * has to admit its own holder. Outcomes and stale leases are handled by shared helpers that get
 * this queue's load, save and row functions as callbacks.
 */
#include "browser/platform/linkedin/comment_state_store.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "browser/platform/linkedin/queue_store_internal.h"
#include "browser/platform/linkedin/task_id.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;
using base::Expected;
using base::Json;
using base::Ordered;
namespace d = detail;

// ---- store ----

QueueTime CommentStateStore::Now() const {
  // The `now` hook replaces the clock when it is set. Flooring cuts finer ticks off towards the
  // past, so a time ending in .1234567 s becomes .123456 s and is never moved into the future.
  auto t = now ? now() : std::chrono::system_clock::now();
  return std::chrono::floor<std::chrono::microseconds>(t);
}

void CommentStateStore::Sleep(std::chrono::milliseconds dur) const {
  // A `sleep` hook gets the duration as it is, zero and negative values too. Without a hook, a
  // duration of zero or less returns at once.
  if (sleep) {
    sleep(dur);
  } else if (dur.count() > 0) {
    std::this_thread::sleep_for(dur);
  }
}

Expected<std::string> CommentStateStore::ResolvedRoot() const { return d::ResolveRoot(root, kDefaultCommentRoot); }

CommentStateStore NewCommentStateStore(std::string root) {
  CommentStateStore s;
  s.root = std::move(root);
  return s;
}

// ---- JSON forms ----

namespace {

// Leaves the key out when the text is empty. The decoders read these same keys back, so an absent
// key has to count as an empty field there and not as an error.
void PutIfSet(Ordered& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

// Null stands for an empty record, while any other value that is not an object is an error tagged
// "json_type". `where` carries the file path and the task id, so the message names the damaged
// entry.
Expected<CommentProcessingRecord> DecodeRecord(const Json& v, const std::string& where) {
  CommentProcessingRecord r;
  if (v.is_null()) return r;
  if (!v.is_object()) return base::NewTaggedError(where + ": want an object", "json_type");
  // Pairs each key with the field it fills and stops at the first one that cannot be read. A field
  // added to the record belongs both here and in ToJson: the index is rewritten whole on each
  // save, so a key that is not read here would vanish from the file.
  for (auto [key, field] : {std::pair{"status", &r.status}, {"lock_owner", &r.lock_owner}, {"lock_at", &r.lock_at},
                            {"profile_id", &r.profile_id}, {"comment_urn", &r.comment_urn},
                            {"detail_url", &r.detail_url}, {"dash_comment_urn", &r.dash_comment_urn},
                            {"headline", &r.headline}, {"comment_preview", &r.comment_preview}}) {
    if (Err e = d::ReadText(v, key, field, where)) return e;
  }
  if (Err e = d::ReadObject(v, "context_payload", &r.context_payload, where)) return e;
  return r;
}

// One unreadable entry fails the whole load. Dropping it quietly would be worse, because the next
// save writes the entire index and would erase that task for good.
Expected<CommentsIndex> DecodeIndex(const Json& doc, const std::string& path) {
  CommentsIndex index;
  const std::string where = "decode " + path;
  if (Err e = d::ReadTextMap(doc, "processed_ids", &index.processed_ids, where)) return e;
  if (Err e = d::ReadTextMap(doc, "failed_ids", &index.failed_ids, where)) return e;
  if (Err e = d::ReadTextList(doc, "pending_ids", &index.pending_ids, where)) return e;
  if (const Json* p = d::Member(doc, "processing_ids")) {
    if (!p->is_object()) return base::NewTaggedError(where + ": processing_ids: want an object", "json_type");
    for (auto it = p->begin(); it != p->end(); ++it) {
      auto rec = DecodeRecord(*it, where + ": processing_ids: " + it.key());
      if (!rec) return rec.error();
      // The end is only a hint. When keys arrive in ascending order an ordered map can append each
      // one without searching, and a key out of order still lands in its right place.
      index.processing_ids.emplace_hint(index.processing_ids.end(), it.key(), std::move(rec.value()));
    }
  }
  // Has to come last: the cleaning is given the processed, failed and processing ids along with
  // the pending list, so all four must have been read by then.
  index.pending_ids = DedupeCommentPending(index);
  return index;
}

// Makes no null or object check of its own, unlike DecodeRecord. It relies on being handed the
// values that ReadObjectLines gives.
Expected<CommentPendingTask> DecodeRow(const Json& v, const std::string& where) {
  CommentPendingTask r;
  for (auto [key, field] : {std::pair{"task_id", &r.task_id}, {"profile_id", &r.profile_id},
                            {"comment_urn", &r.comment_urn}, {"dash_comment_urn", &r.dash_comment_urn},
                            {"detail_url", &r.detail_url}, {"headline", &r.headline},
                            {"comment_preview", &r.comment_preview}, {"status", &r.status},
                            {"created_at", &r.created_at}}) {
    if (Err e = d::ReadText(v, key, field, where)) return e;
  }
  return r;
}

}  // namespace

// The order of these statements is the order of the keys in the file. The ids, the status and the
// creation time are written even when empty; the other fields are left out when they have no text.
Ordered ToJson(const CommentPendingTask& row) {
  Ordered o = Ordered::object();
  o["task_id"] = row.task_id;
  o["profile_id"] = row.profile_id;
  o["comment_urn"] = row.comment_urn;
  PutIfSet(o, "dash_comment_urn", row.dash_comment_urn);
  PutIfSet(o, "detail_url", row.detail_url);
  PutIfSet(o, "headline", row.headline);
  PutIfSet(o, "comment_preview", row.comment_preview);
  o["status"] = row.status;
  o["created_at"] = row.created_at;
  return o;
}

Ordered ToJson(const CommentProcessingRecord& r) {
  Ordered o = Ordered::object();
  o["status"] = r.status;
  o["lock_owner"] = r.lock_owner;
  o["lock_at"] = r.lock_at;
  PutIfSet(o, "profile_id", r.profile_id);
  PutIfSet(o, "comment_urn", r.comment_urn);
  PutIfSet(o, "detail_url", r.detail_url);
  PutIfSet(o, "dash_comment_urn", r.dash_comment_urn);
  PutIfSet(o, "headline", r.headline);
  PutIfSet(o, "comment_preview", r.comment_preview);
  // A null, non-object or empty context writes no key at all, so clearing the context of a lease
  // also removes it from the file.
  if (r.context_payload.is_object() && !r.context_payload.empty()) {
    o["context_payload"] = d::ToOrdered(r.context_payload);
  }
  return o;
}

namespace {

// Takes the pending list apart from the index, so SaveIndexAt can write a cleaned list without
// changing or copying the caller's index.
Ordered IndexDocument(const CommentsIndex& index, const std::vector<std::string>& pending_ids) {
  Ordered o = Ordered::object();
  d::PushMember(o, "processed_ids", d::TextMapToOrdered(index.processed_ids));
  d::PushMember(o, "failed_ids", d::TextMapToOrdered(index.failed_ids));
  Ordered pending = Ordered::array();
  pending.get_ref<Ordered::array_t&>().reserve(pending_ids.size());
  for (const auto& id : pending_ids) pending.push_back(id);
  d::PushMember(o, "pending_ids", std::move(pending));
  Ordered processing = Ordered::object();
  // An order-keeping object is a vector of pairs, so its space can be reserved up front like that
  // of the array above.
  processing.get_ref<Ordered::object_t&>().reserve(index.processing_ids.size());
  for (const auto& [id, rec] : index.processing_ids) d::PushMember(processing, id, ToJson(rec));
  d::PushMember(o, "processing_ids", std::move(processing));
  return o;
}

}  // namespace

Ordered ToJson(const CommentsIndex& index) { return IndexDocument(index, index.pending_ids); }

Ordered ToJson(const CommentsMeta& meta) {
  Ordered o = Ordered::object();
  // The key is written even when no task has been seen yet, then as null. `last_compacted_at` is
  // different: it is absent until a compaction has set it.
  if (meta.latest_seen_task_id) {
    o["latest_seen_task_id"] = *meta.latest_seen_task_id;
  } else {
    o["latest_seen_task_id"] = nullptr;
  }
  PutIfSet(o, "last_compacted_at", meta.last_compacted_at);
  return o;
}

// ---- files ----

Err EnsureCommentQueueStorage(const CommentStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::EnsureQueueFolders(*root);
}

// Only works out the path. Unlike the functions built on PreparedRoot, this one and the three path
// functions below do not create the queue folders, so the file named may not exist yet.
Expected<std::string> CommentsQueueIndexPath(const CommentStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::IndexPath(*root);
}

Expected<std::string> CommentsMetaPath(const CommentStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::MetaPath(*root);
}

Expected<std::string> CommentsQueueRowsPath(const CommentStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::QueueRowsPath(*root);
}

Expected<std::string> CommentsPartitionPath(const CommentStateStore& store, const std::string& kind, QueueTime t) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::PartitionPath(*root, kind, t);
}

namespace {

// Resolves the root and creates the folders; every file operation starts here.
Expected<std::string> PreparedRoot(const CommentStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  if (Err e = d::EnsureQueueFolders(*root)) return e;
  return root;
}

// A missing file gives an empty index, but an unreadable one gives an error: taking it for empty
// would let the next save overwrite the whole queue. No lock is taken here, so a caller that means
// to write the index back must already hold it.
Expected<CommentsIndex> LoadIndexAt(const std::string& root) {
  const std::string path = d::IndexPath(root);
  auto doc = d::ReadObjectFile(path);
  if (!doc) return doc.error();
  if (!doc->has_value()) return CommentsIndex{};
  return DecodeIndex(**doc, path);
}

// Takes the lock itself, so it serves callers that hold it and callers that do not. The lock
// covers only the write, which means it cannot protect an index that was loaded earlier outside
// the lock.
Err SaveIndexAt(const std::string& root, const CommentsIndex& index) {
  return d::WithRootLock(root, [&]() -> Err {
    if (Err e = d::EnsureQueueFolders(root)) return e;
    // The copy written has its pending list cleaned; the caller's copy stays as it was.
    Ordered doc = IndexDocument(index, DedupeCommentPending(index));
    return AtomicWrite(d::IndexPath(root), base::EncodeJson(doc, base::JsonForm::kIndentedFile));
  });
}

// Builds the partition row for one outcome. The status text picks the fields: "failed" gives
// `reason` and `failed_at`, and any other status, "replied" for instance, gives `result` and
// `handled_at`. The address and the comment id come from the lease record.
Json OutcomeRow(const CommentTerminalTask& t, const CommentProcessingRecord& record) {
  Json row = Json::object();
  row["task_id"] = t.task_id;
  row["status"] = t.status;
  if (t.status == "failed") {
    row["reason"] = t.reason;
    row["failed_at"] = t.failed_at;
  } else {
    row["result"] = t.result;
    row["handled_at"] = t.handled_at;
  }
  row["detail_url"] = record.detail_url;
  row["comment_urn"] = record.comment_urn;
  return row;
}

// Files a single outcome through the helper that takes a list of requests. One request goes in, so
// the first entry of the list that comes back is its outcome. The typed null pointer says there is
// no index in memory to hand over, whereas the sweep passes its caller's.
Expected<CommentTerminalTask> Finalize(const CommentStateStore& store, const d::OutcomeRequest& request) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  auto ended = d::RecordOutcomes<CommentsIndex, CommentProcessingRecord>(
      *root, store.Now(), {request}, [&] { return LoadIndexAt(*root); },
      [&](const CommentsIndex& idx) { return SaveIndexAt(*root, idx); }, OutcomeRow,
      static_cast<CommentsIndex*>(nullptr));
  if (!ended) return ended.error();
  return ended->front();
}

}  // namespace

// Gives a snapshot read without the lock. To change and save it, hold WithCommentQueueLock from
// the load to the save as ScanComments does, or use UpdateCommentsQueueIndex; otherwise changes
// made by another run in between are overwritten.
Expected<CommentsIndex> LoadCommentsQueueIndex(const CommentStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return LoadIndexAt(*root);
}

Err SaveCommentsQueueIndex(const CommentStateStore& store, const CommentsIndex& index) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return SaveIndexAt(*root, index);
}

Err WithCommentQueueLock(const CommentStateStore& store, const std::function<Err()>& fn) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::WithRootLock(*root, fn);
}

// Loads, changes and saves under one lock, so two runs cannot overwrite each other's changes. When
// `change` returns an error nothing is written, even if it had already altered the index in
// memory.
Expected<CommentsIndex> UpdateCommentsQueueIndex(const CommentStateStore& store,
                                                 const std::function<Err(CommentsIndex&)>& change) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  CommentsIndex saved;
  Err err = d::WithRootLock(*root, [&]() -> Err {
    auto index = LoadIndexAt(*root);
    if (!index) return index.error();
    if (Err e = change(*index)) return e;
    // SaveIndexAt cleans only the list it writes. Cleaning this copy as well makes the index given
    // back to the caller match the file.
    index->pending_ids = DedupeCommentPending(*index);
    if (Err e = SaveIndexAt(*root, *index)) return e;
    saved = std::move(index.value());
    return nullptr;
  });
  if (err) return err;
  return saved;
}

Expected<CommentsMeta> LoadCommentsMeta(const CommentStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  const std::string path = d::MetaPath(*root);
  auto doc = d::ReadObjectFile(path);
  if (!doc) return doc.error();
  CommentsMeta meta;
  // No file yet is a normal state and gives an empty meta. A file that cannot be decoded is an
  // error.
  if (!doc->has_value()) return meta;
  const std::string where = "decode " + path;
  if (Err e = d::ReadOptionalText(**doc, "latest_seen_task_id", &meta.latest_seen_task_id, where)) return e;
  if (Err e = d::ReadText(**doc, "last_compacted_at", &meta.last_compacted_at, where)) return e;
  return meta;
}

Err SaveCommentsMeta(const CommentStateStore& store, const CommentsMeta& meta) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::WithRootLock(*root, [&]() -> Err {
    return AtomicWrite(d::MetaPath(*root), base::EncodeJson(ToJson(meta), base::JsonForm::kIndentedFile));
  });
}

// One bad row fails the load and no partial list is given, since a caller that saved a partial
// list would lose the rest. Rows are counted from 1 in the message, so index 0 is reported as "row
// 1".
Expected<std::vector<CommentPendingTask>> LoadCommentQueueRows(const CommentStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  const std::string path = d::QueueRowsPath(*root);
  auto lines = d::ReadObjectLines(path);
  if (!lines) return lines.error();
  std::vector<CommentPendingTask> rows;
  rows.reserve(lines->size());
  for (size_t i = 0; i < lines->size(); ++i) {
    auto row = DecodeRow((*lines)[i], "decode " + path + ": row " + std::to_string(i + 1));
    if (!row) return row.error();
    rows.push_back(std::move(row.value()));
  }
  return rows;
}

// Writes one compact JSON object per line and replaces the whole file; an empty list leaves an
// empty file. The text is built before the lock is taken, which keeps the lock short.
Err SaveCommentQueueRows(const CommentStateStore& store, const std::vector<CommentPendingTask>& rows) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  std::string out;
  for (const auto& row : rows) {
    out += base::EncodeJson(ToJson(row), base::JsonForm::kCompact);
    out += '\n';
  }
  return d::WithRootLock(*root, [&]() -> Err { return AtomicWrite(d::QueueRowsPath(*root), out); });
}

Err AppendCommentPartitionRow(const CommentStateStore& store, const std::string& kind, const std::string& time_text,
                              const Json& row) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::AppendPartitionRows(*root, kind, time_text, store.Now(), {row});
}

std::vector<std::string> DedupeCommentPending(const CommentsIndex& index) {
  return d::CleanPending(index.pending_ids, index.processed_ids, index.failed_ids, index.processing_ids);
}

// The same profile and comment give the same id on every scan, which is how a comment already
// queued or finished is recognised. The bar keeps different pairs apart: "ab" with "c" hashes
// "ab|c", and "a" with "bc" hashes "a|bc". Changing this form would make every known comment look
// new.
Expected<std::string> BuildCommentTaskID(const std::string& profile_id, const std::string& comment_urn) {
  if (profile_id.empty() || comment_urn.empty()) return base::NewError("profile_id 和 comment_urn 不能为空");
  return Sha1Hex(profile_id + "|" + comment_urn);
}

// ---- leases and outcomes ----

Expected<CommentProcessingRecord> LoadCommentProcessingTask(const CommentsIndex& index, const std::string& task_id) {
  // Finished ids are tested first, so a task that is listed as finished is refused even if a
  // processing entry is still there.
  if (index.processed_ids.count(task_id) || index.failed_ids.count(task_id)) {
    return base::NewError("terminal task cannot flow back");
  }
  auto it = index.processing_ids.find(task_id);
  if (it == index.processing_ids.end()) return base::NewError("task is not in processing state");
  return it->second;
}

// Moves a task from pending to processing. The pending entry works as a ticket: the search and the
// removal happen under one lock, so of two runs that picked the same row one gets the lease and
// the other an empty optional without an error. A blank id gives the empty optional too.
Expected<std::optional<CommentProcessingRecord>> LeaseCommentTask(const CommentStateStore& store,
                                                                  const CommentPendingTask& row) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  const std::string id = d::TrimSpace(row.task_id);
  std::optional<CommentProcessingRecord> lease;
  Err err = d::WithRootLock(*root, [&]() -> Err {
    auto index = LoadIndexAt(*root);
    if (!index) return index.error();
    auto& pending = index->pending_ids;
    auto pos = std::find(pending.begin(), pending.end(), id);
    if (id.empty() || pos == pending.end()) return nullptr;
    CommentProcessingRecord rec;
    rec.status = "processing";
    // Names the process that holds the lease, for example "comments-cli:4321" for process 4321.
    rec.lock_owner = "comments-cli:" + std::to_string(::getpid());
    rec.lock_at = FormatUTCISO(store.Now());
    rec.profile_id = row.profile_id;
    rec.comment_urn = row.comment_urn;
    rec.detail_url = row.detail_url;
    rec.dash_comment_urn = row.dash_comment_urn;
    rec.headline = row.headline;
    rec.comment_preview = row.comment_preview;
    // Both changes go to disk in the one index save below, so the file does not show the task in
    // neither list.
    pending.erase(pos);
    index->processing_ids[id] = rec;
    // The index is saved before the rows. If the run stops in between, a leftover row remains
    // whose id is no longer pending, and ConsumeComments skips it. The other order could leave a
    // pending id without a row, which no consume could ever pick.
    if (Err e = SaveIndexAt(*root, *index)) return e;
    auto rows = LoadCommentQueueRows(store);
    if (rows) {
      std::vector<CommentPendingTask> kept;
      kept.reserve(rows->size());
      for (auto& r : *rows) {
        if (d::TrimSpace(r.task_id) != id) kept.push_back(std::move(r));
      }
      // Every row with this id has been left out, duplicates included. The file is rewritten only
      // when that removed something.
      if (kept.size() != rows->size()) {
        if (Err e = SaveCommentQueueRows(store, kept)) return e;
      }
    }
    // A damaged queue file does not undo the lease: the index is the truth, and the next
    // consume drops rows whose ids are no longer pending.
    lease = std::move(rec);
    return nullptr;
  });
  if (err) return err;
  return lease;
}

// Stores what was read from the page with the lease. It fails and writes nothing once the task is
// no longer leased, so callers can also rely on it to notice a lease that ended meanwhile. A value
// that is not an object clears the stored context.
Err SetCommentLeaseContext(const CommentStateStore& store, const std::string& task_id, const Json& context_payload) {
  auto saved = UpdateCommentsQueueIndex(store, [&](CommentsIndex& index) -> Err {
    auto it = index.processing_ids.find(task_id);
    if (it == index.processing_ids.end()) return base::NewError("task is not in processing state");
    it->second.context_payload = context_payload.is_object() ? context_payload : Json();
    return nullptr;
  });
  return saved.error();
}

Expected<CommentTerminalTask> FinalizeCommentSuccess(const CommentStateStore& store, const std::string& task_id,
                                                     const std::string& status, const std::string& result) {
  d::OutcomeRequest r;
  r.task_id = task_id;
  r.success = true;
  r.status = status;
  r.result = result;
  return Finalize(store, r);
}

Expected<CommentTerminalTask> FinalizeCommentFailed(const CommentStateStore& store, const std::string& task_id,
                                                    const std::string& reason) {
  d::OutcomeRequest r;
  r.task_id = task_id;
  r.success = false;
  r.reason = reason;
  return Finalize(store, r);
}

// Without an index there is nothing to sweep and the disk is not touched. The caller's index is
// handed to the sweep together with the load and save callbacks.
Expected<std::vector<CommentTerminalTask>> SweepStaleCommentProcessing(const CommentStateStore& store,
                                                                       CommentsIndex* index) {
  if (index == nullptr) return std::vector<CommentTerminalTask>{};
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::SweepStale<CommentsIndex, CommentProcessingRecord>(
      *root, store.Now(), index, [&] { return LoadIndexAt(*root); },
      [&](const CommentsIndex& idx) { return SaveIndexAt(*root, idx); }, OutcomeRow);
}

// The cutoff is brought down to the start of its UTC day, so 15:30 becomes 00:00 of the same day
// and partitions are judged by whole days.
Expected<int> PruneCommentsPartitions(const CommentStateStore& store, const std::string& kind, QueueTime cutoff) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::PrunePartitions(*root, kind, std::chrono::floor<std::chrono::days>(cutoff));
}

// ---- compaction and statistics ----

Ordered ToJson(const CommentCompactResult& result) {
  Ordered o = Ordered::object();
  o["command"] = result.command;
  // Going through a plain JSON object sorts the keys by name, so the output does not depend on the
  // order in which the summary was filled.
  Json summary = Json::object();
  for (const auto& [k, v] : result.summary) summary[k] = v;
  o["summary"] = d::ToOrdered(summary);
  return o;
}

Expected<CommentCompactResult> CompactComments(const CommentStateStore& store, int64_t retention_days) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  // Zero or a negative number of days means the default, not "keep nothing".
  if (retention_days <= 0) retention_days = kCommentStateDefaultRetentionDays;
  // The clock is read once, so the cutoff and the recorded compaction time belong to the same
  // moment.
  const QueueTime now = store.Now();
  const auto cutoff = RetentionCutoff(now, retention_days);
  CommentCompactResult result;
  Err err = d::WithRootLock(*root, [&]() -> Err {
    auto handled = d::PrunePartitions(*root, kPartitionHandled, cutoff);
    if (!handled) return handled.error();
    auto failed = d::PrunePartitions(*root, kPartitionFailed, cutoff);
    if (!failed) return failed.error();
    // Loading and saving the index rewrites it with its pending list cleaned. Processed and failed
    // ids are kept whatever their age: only partitions are pruned, so an old comment is still
    // recognised by a later scan.
    auto index = LoadIndexAt(*root);
    if (!index) return index.error();
    if (Err e = SaveIndexAt(*root, *index)) return e;
    // Unreadable meta is passed over here, and the compaction then simply leaves no time behind.
    if (auto meta = LoadCommentsMeta(store)) {
      meta->last_compacted_at = FormatUTCISO(now);
      (void)SaveCommentsMeta(store, *meta);  // a meta failure does not undo the compaction
    }
    result.summary = {
        {"handled_compacted", *handled},
        {"failed_compacted", *failed},
        {"processed_total", static_cast<int64_t>(index->processed_ids.size())},
        {"failed_total", static_cast<int64_t>(index->failed_ids.size())},
        {"pending_total", static_cast<int64_t>(index->pending_ids.size())},
        {"processing_total", static_cast<int64_t>(index->processing_ids.size())},
    };
    return nullptr;
  });
  if (err) return err;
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
  auto index = LoadCommentsQueueIndex(store);
  if (!index) return index.error();
  CommentStatsResult r;
  r.processed_total = static_cast<int64_t>(index->processed_ids.size());
  r.failed_total = static_cast<int64_t>(index->failed_ids.size());
  r.pending_total = static_cast<int64_t>(index->pending_ids.size());
  r.processing_total = static_cast<int64_t>(index->processing_ids.size());
  return r;
}

// ---- mirror payload ----

LinkedInCommentSyncPayload BuildCommentActSyncPayload(const CommentProcessingRecord& record,
                                                      const CommentTerminalTask& task, const std::string& action,
                                                      const std::string& reply_text, const Json* context) {
  // Joins three sources: the lease record for the profile, address and preview, the filed task for
  // the outcome, and the page context for the texts. Without a context the three text fields
  // filled from it stay empty, as happens for a skipped task.
  LinkedInCommentSyncPayload p;
  p.account.profile_id = record.profile_id;
  p.task.task_id = task.task_id;
  p.task.status = task.status;
  p.task.result = task.result;
  p.task.reason = task.reason;
  p.task.handled_at = task.handled_at;
  p.task.failed_at = task.failed_at;
  p.task.detail_url = record.detail_url;
  p.task.comment_preview = record.comment_preview;
  if (const Json* ctx = CommentMap(context)) {
    const Json* target = nullptr;
    const Json* post = nullptr;
    if (auto it = ctx->find("target_comment"); it != ctx->end()) target = CommentMap(&*it);
    if (auto it = ctx->find("post"); it != ctx->end()) post = CommentMap(&*it);
    // An absent object or key gives an empty text, so an incomplete context does not hold up the
    // payload.
    auto field = [](const Json* obj, const char* key) -> std::string {
      if (obj == nullptr) return "";
      auto it = obj->find(key);
      return it == obj->end() ? std::string() : CommentString(&*it);
    };
    p.task.comment_text = field(target, "text");
    p.task.commenter_name = field(target, "author");
    p.task.post_text = field(post, "text");
  }
  // Set whatever the outcome was, so a failed reply still carries the text that was meant to be
  // sent. "  thanks " is passed on as "thanks".
  if (action == "reply") p.task.reply_text = d::TrimSpace(reply_text);
  return p;
}

}  // namespace vantelo::browser::platform::linkedin
