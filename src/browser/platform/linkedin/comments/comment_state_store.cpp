#include "browser/platform/linkedin/comments/comment_state_store.h"

#include <unistd.h>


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

QueueTime CommentStateStore::Now() const { return d::StoreNow(now, clock); }
void CommentStateStore::Sleep(std::chrono::milliseconds dur) const { d::StoreSleep(sleep, clock, dur); }
Expected<std::string> ExpandCommentUserPath(const std::string& path) { return ExpandUserPath(path); }

Expected<std::string> CommentStateStore::ResolvedRoot() const {
  return ExpandCommentUserPath(d::RootOrDefault(root, kDefaultCommentRoot));
}

CommentStateStore NewCommentStateStore(std::string root) {
  CommentStateStore s;
  s.root = std::move(root);
  return s;
}

// ---- what is particular to comments ----

namespace {

using Record = CommentProcessingRecord;
using Row = CommentPendingTask;

// Keys in byte order, as the rows have always been written.
void OutcomeRow(base::JsonWriter& w, const CommentTerminalTask& t, const CommentProcessingRecord& record) {
  const bool failed = t.status == "failed";
  w.BeginObject();
  w.Key("comment_urn");
  w.String(record.comment_urn);
  w.Key("detail_url");
  w.String(record.detail_url);
  w.Key(failed ? "failed_at" : "handled_at");
  w.String(failed ? t.failed_at : t.handled_at);
  w.Key(failed ? "reason" : "result");
  w.String(failed ? t.reason : t.result);
  w.Key("status");
  w.String(t.status);
  w.Key("task_id");
  w.String(t.task_id);
  w.EndObject();
}

using Schema = d::QueueSchema<CommentsIndex, Record, Row>;

const Schema& Comments() {
  static const Schema schema{
      {d::TextField("status", &Record::status, true), d::TextField("lock_owner", &Record::lock_owner, true),
       d::TextField("lock_at", &Record::lock_at, true), d::TextField("profile_id", &Record::profile_id),
       d::TextField("comment_urn", &Record::comment_urn), d::TextField("detail_url", &Record::detail_url),
       d::TextField("dash_comment_urn", &Record::dash_comment_urn), d::TextField("headline", &Record::headline),
       d::TextField("comment_preview", &Record::comment_preview),
       d::ObjectField("context_payload", &Record::context_payload)},
      {d::TextField("task_id", &Row::task_id, true), d::TextField("profile_id", &Row::profile_id, true),
       d::TextField("comment_urn", &Row::comment_urn, true), d::TextField("dash_comment_urn", &Row::dash_comment_urn),
       d::TextField("detail_url", &Row::detail_url), d::TextField("headline", &Row::headline),
       d::TextField("comment_preview", &Row::comment_preview), d::TextField("status", &Row::status, true),
       d::TextField("created_at", &Row::created_at, true)},
      OutcomeRow};
  return schema;
}

Expected<std::string> PreparedRoot(const CommentStateStore& store) { return d::PrepareRoot(store.ResolvedRoot()); }

}  // namespace

// ---- JSON forms ----

Ordered ToJson(const CommentPendingTask& row) { return d::FieldsToOrdered(row, Comments().row); }
Ordered ToJson(const CommentProcessingRecord& r) { return d::FieldsToOrdered(r, Comments().record); }
Ordered ToJson(const CommentsIndex& index) { return d::IndexToOrdered(index, index.pending_ids, Comments().record); }

Ordered ToJson(const CommentsMeta& meta) {
  Ordered o = Ordered::object();
  if (meta.latest_seen_task_id) {
    o["latest_seen_task_id"] = *meta.latest_seen_task_id;
  } else {
    o["latest_seen_task_id"] = nullptr;
  }
  if (!meta.last_compacted_at.empty()) o["last_compacted_at"] = meta.last_compacted_at;
  return o;
}

// ---- files ----

Err EnsureCommentQueueStorage(const CommentStateStore& store) { return PreparedRoot(store).error(); }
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
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::PartitionPath(*root, kind, t);
}

Expected<CommentsIndex> LoadCommentsQueueIndex(const CommentStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::LoadIndexAt(Comments(), *root);
}

Err SaveCommentsQueueIndex(const CommentStateStore& store, const CommentsIndex& index) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::SaveIndexAt(Comments(), *root, index);
}

Err WithCommentQueueLock(const CommentStateStore& store, const std::function<Err()>& fn) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::WithRootLock(*root, fn);
}

Expected<CommentsIndex> UpdateCommentsQueueIndex(const CommentStateStore& store,
                                                 const std::function<Err(CommentsIndex&)>& change) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::UpdateIndexAt(Comments(), *root, change);
}

Expected<CommentsMeta> LoadCommentsMeta(const CommentStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  const std::string path = d::MetaPath(*root);
  auto doc = d::ReadObjectFile(path);
  if (!doc) return doc.error();
  CommentsMeta meta;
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

Expected<std::vector<CommentPendingTask>> LoadCommentQueueRows(const CommentStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::LoadRowsAt(Comments(), *root);
}

Err SaveCommentQueueRows(const CommentStateStore& store, const std::vector<CommentPendingTask>& rows) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::SaveRowsAt(Comments(), *root, rows);
}

Err AppendCommentPartitionRow(const CommentStateStore& store, const std::string& kind, const std::string& time_text,
                              const Json& row) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::AppendPartitionRows(*root, kind, time_text, store.Now(), {row});
}

std::vector<std::string> DedupeCommentPending(const CommentsIndex& index) {
  return d::CleanIndexPending<Schema>(index);
}

Expected<std::string> BuildCommentTaskID(const std::string& profile_id, const std::string& comment_urn) {
  if (profile_id.empty() || comment_urn.empty()) return base::NewError("profile_id 和 comment_urn 不能为空");
  return Sha1Hex(profile_id + "|" + comment_urn);
}

// ---- leases and outcomes ----

Expected<CommentProcessingRecord> LoadCommentProcessingTask(const CommentsIndex& index, const std::string& task_id) {
  return d::ProcessingTask(index, task_id);
}

namespace {

CommentProcessingRecord LeaseRecord(const CommentStateStore& store, const CommentPendingTask& row) {
  CommentProcessingRecord rec;
  rec.status = "processing";
  rec.lock_owner = "comments-cli:" + std::to_string(::getpid());
  rec.lock_at = FormatUTCISO(store.Now());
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
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::LeaseAt(Comments(), *root, d::TrimSpace(row.task_id), LeaseRecord(store, row));
}

Expected<std::unordered_set<std::string>> LeaseCommentTasks(
    const CommentStateStore& store, const std::vector<std::pair<CommentPendingTask, Json>>& tasks) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  std::vector<std::pair<std::string, CommentProcessingRecord>> leases;
  leases.reserve(tasks.size());
  for (const auto& [row, context] : tasks) {
    CommentProcessingRecord rec = LeaseRecord(store, row);
    rec.context_payload = context.is_object() ? context : Json();
    leases.emplace_back(d::TrimSpace(row.task_id), std::move(rec));
  }
  return d::LeaseManyAt(Comments(), *root, std::move(leases));
}

Expected<std::optional<CommentTerminalTask>> FailPendingCommentTask(const CommentStateStore& store,
                                                                    const CommentPendingTask& row,
                                                                    const std::string& reason) {
  std::optional<CommentTerminalTask> ended;
  Err err = WithCommentQueueLock(store, [&]() -> Err {
    // Leased for the moment of filing, so the outcome row carries the comment's address and URN.
    auto lease = LeaseCommentTask(store, row);
    if (!lease) return lease.error();
    if (!lease->has_value()) return nullptr;
    auto failed = FinalizeCommentFailed(store, d::TrimSpace(row.task_id), reason);
    if (!failed) return failed.error();
    ended = *failed;
    return nullptr;
  });
  if (err) return err;
  return ended;
}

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
                                                     const std::string& status, const std::string& result,
                                                     const CommentProcessingRecord* lease) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::FinalizeAt(Comments(), *root, store.Now(), d::SuccessRequest(task_id, status, result), lease);
}

Expected<CommentTerminalTask> FinalizeCommentFailed(const CommentStateStore& store, const std::string& task_id,
                                                    const std::string& reason,
                                                    const CommentProcessingRecord* lease) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::FinalizeAt(Comments(), *root, store.Now(), d::FailureRequest(task_id, reason), lease);
}

Expected<std::vector<CommentTerminalTask>> SweepStaleCommentProcessing(const CommentStateStore& store,
                                                                       CommentsIndex* index) {
  if (index == nullptr) return std::vector<CommentTerminalTask>{};
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  // The reply attempts of the leases that ended go with them, pruned against the index as the
  // sweep saved it, before the lock is let go.
  return d::SweepAt(Comments(), *root, store.Now(), index,
                    [&](const CommentsIndex& saved) { PruneCommentReplyClaims(store, saved); });
}

Expected<int> PruneCommentsPartitions(const CommentStateStore& store, const std::string& kind, QueueTime cutoff) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::PrunePartitions(*root, kind, std::chrono::floor<std::chrono::days>(cutoff));
}

// ---- compaction and statistics ----

Ordered ToJson(const CommentCompactResult& result) {
  Ordered o = Ordered::object();
  o["command"] = result.command;
  Json summary = Json::object();
  for (const auto& [k, v] : result.summary) summary[k] = v;
  o["summary"] = d::ToOrdered(summary);
  return o;
}

Expected<CommentCompactResult> CompactComments(const CommentStateStore& store, int64_t retention_days) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  if (retention_days <= 0) retention_days = kCommentStateDefaultRetentionDays;
  const QueueTime now = store.Now();
  const auto cutoff = RetentionCutoff(now, retention_days);
  CommentCompactResult result;
  Err err = d::WithRootLock(*root, [&]() -> Err {
    // The index is read (and so checked) before anything is removed: a damaged one loses nothing.
    auto index = d::LoadIndexAt(Comments(), *root);
    if (!index) return index.error();
    auto handled = d::PrunePartitions(*root, kPartitionHandled, cutoff);
    if (!handled) return handled.error();
    auto failed = d::PrunePartitions(*root, kPartitionFailed, cutoff);
    if (!failed) return failed.error();
    if (Err e = d::SaveIndexAt(Comments(), *root, *index)) return e;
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
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  auto counts = d::CountIndexAt(Comments(), *root);
  if (!counts) return counts.error();
  CommentStatsResult r;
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
    auto field = [](const Json* obj, const char* key) -> std::string {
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
