#pragma once
// The generic store layer the comment and the message state stores both stand on: folder layout,
// the queue lock around a root, whole-document reads, pending-list clean-up, partition appends
// and pruning, outcomes and the sweep of stale leases, and the operations a store kind's schema
// (its field tables) drives: index loads, saves and counts, row files, leases and finalizes; last,
// the body of every store operation, from a store's handle (its root, clock and disk). Each store
// keeps only what differs, and its names. Every file operation goes through the root's disk. Not
// for use outside the stores.
// The field tables are in queue_fields.h, the streaming readers in queue_stream_reader.h, the
// piecewise writer in queue_piece_writer.h.

#include <cstdint>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/disk.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "browser/platform/linkedin/queue/queue_fields.h"
#include "browser/platform/linkedin/queue/queue_files.h"
#include "browser/platform/linkedin/queue/queue_json_members.h"
#include "browser/platform/linkedin/queue/queue_lock.h"
#include "browser/platform/linkedin/queue/queue_piece_writer.h"
#include "browser/platform/linkedin/queue/queue_store.h"
#include "browser/platform/linkedin/queue/queue_stream_reader.h"
#include "browser/platform/linkedin/queue/queue_terminal_task.h"

namespace vantelo::browser::platform::linkedin::detail {

std::string TrimSpace(std::string_view s);

/// A queue's files: its resolved root folder and the disk every operation on them goes through.
struct QueueRoot {
  base::Disk* disk = base::RealDisk();
  std::string path;
};

/// A store's root as given, trimmed, or the default when that is blank (still to be expanded).
std::string RootOrDefault(const std::string& root, const char* default_root);

/// Paths below a resolved root.
std::string IndexPath(const std::string& root);
std::string MetaPath(const std::string& root);
std::string QueueRowsPath(const std::string& root);
std::string PartitionDir(const std::string& root, const std::string& kind);
std::string PartitionPath(const std::string& root, const std::string& kind, QueueTime t);

/// Creates queue, state, state/handled and state/failed (0755) below the root.
Err EnsureQueueFolders(const QueueRoot& root);

/// Removes the temporary files an atomic write of ours leaves when its run dies between writing and
/// renaming (".tmp.<digits>.swap") from the queue's folders. Only a writer holding the queue lock
/// can own one, so the caller must hold it.
void RemoveLeftoverTemporaries(const QueueRoot& root);

/// Runs `fn` holding the exclusive lock of the queue below `root`. The outermost hold first clears
/// leftover temporary files.
Err WithRootLock(const QueueRoot& root, const std::function<Err()>& fn);

/// Reads a JSON document file that must hold one object. A missing file gives no value; an empty
/// file, bad JSON or a document that is not an object is an error naming the file.
Expected<std::optional<Json>> ReadObjectFile(base::Disk& disk, const std::string& path);

/// Reads a JSON-lines file: lines split at line feeds, trimmed, blank ones skipped, each decoded
/// as one object. A missing file gives no rows; the first bad line fails the whole read.
Expected<std::vector<Json>> ReadObjectLines(base::Disk& disk, const std::string& path);
/// The same, handing each object to `fn` as it is read (none is kept); stops at the first error,
/// the reader's or the one `fn` gives.
Err ForEachObjectLine(base::Disk& disk, const std::string& path, const std::function<Err(Json&)>& fn);

/// Pending ids trimmed, without blanks and repeats (first kept) and without ids that are keys of
/// any of the given maps.
template <class... Maps>
std::vector<std::string> CleanPending(const std::vector<std::string>& pending, const Maps&... maps);

/// Appends rows (sorted keys, compact) as the last lines of the kind's partition for the date of
/// `time_text` (the store's `now` when that does not parse); existing lines are kept trimmed and
/// without blank ones. Takes the queue lock.
Err AppendPartitionRows(const QueueRoot& root, const std::string& kind, const std::string& time_text,
                        QueueTime now, const std::vector<Json>& rows);
/// What a partition file was before rows were appended to it, to put it back with
/// UndoPartitionAppend.
struct PartitionBefore {
  std::string path;
  /// The file's bytes; nothing when there was no file.
  std::optional<std::string> bytes;
};

/// The same with the rows already encoded: `lines` holds one compact object per line, each ended
/// by a line feed. When `before` is set, it is told what the file was, once the rows are written.
Err AppendPartitionLines(const QueueRoot& root, const std::string& kind, const std::string& time_text,
                         QueueTime now, std::string_view lines, PartitionBefore* before = nullptr);

/// Puts a partition back as it was before an append (its bytes, or no file). Best effort: gives
/// the error of a partition that cannot be put back.
Err UndoPartitionAppend(const QueueRoot& root, const PartitionBefore& before);

/// The names of the entries of the kind's partition folder that are not folders (links and files
/// alike), in no particular order; a missing folder gives none.
Expected<std::vector<std::string>> PartitionFileNames(const QueueRoot& root, const std::string& kind);

/// Removes the kind's partition files dated before the cutoff day; gives the number removed.
/// A missing folder gives 0. On a failure gives the error (files removed so far stay removed).
Expected<int> PrunePartitions(const QueueRoot& root, const std::string& kind, std::chrono::sys_days cutoff,
                              int* removed_before_error = nullptr);

/// One end of a task to record.
struct OutcomeRequest {
  std::string task_id;
  bool success = true;
  std::string status;  // success only (failures record "failed")
  std::string result;  // success only
  std::string reason;  // failure only
};

OutcomeRequest SuccessRequest(const std::string& task_id, const std::string& status, const std::string& result);
OutcomeRequest FailureRequest(const std::string& task_id, const std::string& reason);

/// The outcome rows the partitions (both kinds, every day) already hold for tasks of `ids`: each
/// task's latest row by its time (the later line on a tie), as the terminal task it files. A line
/// that cannot be read is passed over; a partition that cannot be read is the error.
Expected<std::map<std::string, QueueTerminalTask>> FiledOutcomes(const QueueRoot& root,
                                                                 const std::unordered_set<std::string>& ids);

/// Whether the outcome row was filed (its handled_at, else its failed_at) before `lock_at`, a
/// lease's last renewal; a time that does not parse tells nothing (false).
bool FiledBeforeRenewal(const QueueTerminalTask& row, const std::string& lock_at);

/// Records outcomes under the queue lock against the index as it is on disk: writes each row from
/// `given` when set (an act's own copy of the lease, whose record a sweep may have taken out of the
/// index meanwhile), else from the task's lease record (an empty one when the task has none) with
/// `row_for`, which writes one
/// object (keys in byte order) to a compact writer; appends the rows to today's
/// partitions (handled first), then takes the tasks out of processing and pending, sets their
/// terminal entries (taking each out of the other terminal map: a task stands in one place) and
/// saves the index. Gives the terminal tasks and the index as saved. A caller
/// that already loaded the index under the lock passes it as `loaded_index` (it is consumed).
/// The index's save is what files the outcomes: when a later write fails, the partitions appended
/// to are put back as they were, so the tasks stand where the index still has them, and a retry
/// files its own row in place of this one. (A run that dies between the writes cannot put them
/// back: the row stands beside the lease, and the message index's rebuild takes it from there.)
/// So a task still pending or leased whose row a partition already holds was filed by a run that
/// died before its index save: that row is its outcome when the end asked for is a failure (a
/// sweep's, a lost row's) or the same end. No second row is written; the index takes the row's
/// outcome and is saved, and the terminal task given is the row's. A success of another end (an
/// act that found otherwise on the page since) is filed as asked, and so is a failure of a task
/// whose row says no reply went out and whose lease was renewed after the row (an act claimed it
/// since: the row is older than what that act may have done).
template <class Index, class Record, class LoadFn, class SaveFn, class RowFn>
Expected<std::vector<QueueTerminalTask>> RecordOutcomes(const QueueRoot& root, QueueTime now,
                                                        const std::vector<OutcomeRequest>& outcomes, LoadFn load,
                                                        SaveFn save, RowFn row_for, Index* saved_index,
                                                        Index* loaded_index = nullptr, const Record* given = nullptr) {
  std::vector<QueueTerminalTask> tasks;
  Err err = WithRootLock(root, [&]() -> Err {
    Index index;
    if (loaded_index != nullptr) {
      index = std::move(*loaded_index);
    } else {
      Expected<Index> loaded = load();
      if (!loaded) return loaded.error();
      index = std::move(loaded.value());
    }
    const std::string at = FormatUTCISO(now);
    std::string handled_rows, failed_rows;
    std::vector<QueueTerminalTask> built;
    built.reserve(outcomes.size());
    static const Record kEmpty{};
    bool changed = false;  // a lease ends: the saved bytes cannot equal the file's
    std::unordered_set<std::string> open;  // the ids that may have a row of a run that died
    for (const auto& o : outcomes) {
      if (!index.processed_ids.count(o.task_id) && !index.failed_ids.count(o.task_id)) open.insert(o.task_id);
    }
    std::map<std::string, QueueTerminalTask> filed;
    if (!open.empty()) {
      auto found = FiledOutcomes(root, open);
      if (!found) return found.error();
      filed = std::move(found.value());
    }
    for (const auto& o : outcomes) {
      auto it = index.processing_ids.find(o.task_id);
      // A failure (a sweep, a lost row) takes the row for what happened; an act's own verdict of
      // another end is what it saw on the page since, and is filed as before. A row that says no
      // reply went out and is older than the lease's last renewal is no word on the task any more:
      // an act took the lease up after the run that wrote it died, and what that act did (a reply
      // it sent) is not in the row. (A reply the row tells of went out whatever came after, and a
      // row of the very end asked for says what this one would.)
      const auto row = filed.find(o.task_id);
      const bool same_failure = !o.success && row != filed.end() && row->second.status == "failed" &&
                                row->second.reason == o.reason;
      const bool row_outdated = row != filed.end() && it != index.processing_ids.end() &&
                                row->second.status != "replied" && !same_failure &&
                                FiledBeforeRenewal(row->second, it->second.lock_at);
      if (row != filed.end() && (o.success ? row->second.status == o.status : !row_outdated)) {
        if (it != index.processing_ids.end()) changed = true;
        built.push_back(row->second);
        continue;
      }
      const Record& record = given != nullptr ? *given : it == index.processing_ids.end() ? kEmpty : it->second;
      if (it != index.processing_ids.end()) changed = true;
      QueueTerminalTask t;
      t.task_id = o.task_id;
      std::string* rows = &handled_rows;
      if (o.success) {
        t.status = o.status;
        t.result = o.result;
        t.handled_at = at;
      } else {
        t.status = "failed";
        t.reason = o.reason;
        t.failed_at = at;
        rows = &failed_rows;
      }
      JsonWriter w(rows, false);
      row_for(w, t, record);
      rows->push_back('\n');
      built.push_back(std::move(t));
    }
    std::vector<PartitionBefore> appended;
    // Gives `e` after putting back the partitions appended to so far (last first).
    auto undo = [&](Err e) -> Err {
      for (auto it = appended.rbegin(); it != appended.rend(); ++it) (void)UndoPartitionAppend(root, *it);
      return e;
    };
    if (!handled_rows.empty()) {
      PartitionBefore before;
      if (Err e = AppendPartitionLines(root, kPartitionHandled, at, now, handled_rows, &before)) return e;
      appended.push_back(std::move(before));
    }
    if (!failed_rows.empty()) {
      PartitionBefore before;
      if (Err e = AppendPartitionLines(root, kPartitionFailed, at, now, failed_rows, &before)) return undo(e);
      appended.push_back(std::move(before));
    }
    std::unordered_set<std::string> ended;
    for (const auto& t : built) {
      index.processing_ids.erase(t.task_id);
      ended.insert(t.task_id);
      if (t.status == "failed") {
        index.failed_ids[t.task_id] = t.reason;
        index.processed_ids.erase(t.task_id);
      } else {
        index.processed_ids[t.task_id] = t.status;
        index.failed_ids.erase(t.task_id);
      }
    }
    std::vector<std::string> kept;
    kept.reserve(index.pending_ids.size());
    for (auto& id : index.pending_ids) {
      if (!ended.count(id)) kept.push_back(std::move(id));
    }
    index.pending_ids = std::move(kept);
    if (Err e = save(index, changed)) return undo(e);
    tasks = std::move(built);
    if (saved_index) *saved_index = std::move(index);
    return nullptr;
  });
  if (err) return err;
  return tasks;
}

/// Ends every stale lease of the on-disk index (or, `from` kLoadedCopy, of the caller's copy, loaded
/// under the lock the caller holds) as failed "stale_processing_lock" and replaces the caller's copy
/// with the index as saved, so the caller goes on from the swept state. When a lease
/// ended, `after` (when set) is handed the index as saved while the queue lock is still held.
/// A stale lease that `spare` (when set) says an act may still be working on is not ended.
template <class Index, class Record, class LoadFn, class SaveFn, class RowFn>
Expected<std::vector<QueueTerminalTask>> SweepStale(const QueueRoot& root, QueueTime now, Index* index, LoadFn load,
                                                    SaveFn save, RowFn row_for,
                                                    const std::function<void(const Index&)>& after,
                                                    SweepFrom from = SweepFrom::kDisk,
                                                    const std::function<bool(const std::string&, const Record&)>& spare =
                                                        nullptr) {
  if (index == nullptr) return std::vector<QueueTerminalTask>{};
  std::vector<QueueTerminalTask> tasks;
  Err err = WithRootLock(root, [&]() -> Err {
    Expected<Index> loaded = from == SweepFrom::kLoadedCopy ? Expected<Index>(std::move(*index)) : load();
    if (!loaded) return loaded.error();
    std::vector<OutcomeRequest> stale;
    for (const auto& [id, record] : loaded->processing_ids) {
      if (record.status != "processing") continue;
      auto at = ParseUTCISO(record.lock_at);
      if (!at) continue;
      if (now - *at > std::chrono::seconds(kQueueLeaseTTLSeconds)) {
        if (spare && spare(id, record)) continue;
        OutcomeRequest o;
        o.task_id = id;
        o.success = false;
        o.reason = "stale_processing_lock";
        stale.push_back(std::move(o));
      }
    }
    if (stale.empty()) {
      *index = std::move(loaded.value());
      return nullptr;
    }
    auto ended = RecordOutcomes<Index, Record>(root, now, stale, load, save, row_for, index, &loaded.value());
    if (!ended) return ended.error();
    // A lease whose act filed its row and died before the index save ends with that row's outcome:
    // the act's end, not the sweep's, and not told as swept.
    for (auto& t : *ended) {
      if (t.status == "failed" && t.reason == "stale_processing_lock") tasks.push_back(std::move(t));
    }
    if (after) after(*index);
    return nullptr;
  });
  if (err) return err;
  return tasks;
}
/// The index file as an ordered tree (the public JSON form of an index).
template <class Index, class Record>
Ordered IndexToOrdered(const Index& index, const std::vector<std::string>& pending, const Fields<Record>& fields) {
  Ordered o = Ordered::object();
  PushMember(o, "processed_ids", TextMapToOrdered(index.processed_ids));
  PushMember(o, "failed_ids", TextMapToOrdered(index.failed_ids));
  PushMember(o, "pending_ids", Ordered(pending));
  Ordered processing = Ordered::object();
  processing.get_ref<Ordered::object_t&>().reserve(index.processing_ids.size());
  for (const auto& [id, rec] : index.processing_ids) PushMember(processing, id, FieldsToOrdered(rec, fields));
  PushMember(o, "processing_ids", std::move(processing));
  return o;
}
/// The members every outcome row has, in byte order among themselves: "failed_at" and "reason" for
/// a failure, "handled_at" and "result" otherwise, then "status" and "task_id".
void WriteOutcomeMembers(JsonWriter& w, const QueueTerminalTask& t);

/// What a store kind tells the generic operations.
template <class IndexT, class RecordT, class RowT>
struct QueueSchema {
  using Index = IndexT;
  using Record = RecordT;
  using Row = RowT;
  Fields<Record> record;
  Fields<Row> row;
  /// Writes the outcome row of a terminal task: one object, keys in byte order.
  void (*outcome_row)(JsonWriter&, const QueueTerminalTask&, const Record&);
  /// The name of a file of the kind's own below `state` that only leased tasks make (none: null).
  const char* claims_file = nullptr;
};

/// The error of a queue whose state/index.json is missing while its other files show it held
/// tasks: a latest-seen id in meta.json, a dated outcome partition, the claims file, or, beside a
/// meta.json (every scan writes one, before its rows when it queues), a row in queue/pending.jsonl
/// that is not one of the tasks meta.json lists as a scan's not handed out (a first scan that died
/// before its index save leaves only those). Nothing when they show none, as
/// on a first run. Tag kIndexLostTag; one line that names the file and says what to do.
Err LostIndexError(const QueueRoot& root, const char* claims_file);

inline constexpr const char* kIndexLostTag = "index_lost";

/// The resolved root on `disk`, with the folders created; every file operation starts here.
Expected<QueueRoot> PrepareRoot(base::Disk* disk, Expected<std::string> root);

/// A path below a resolved root.
Expected<std::string> PathBelow(Expected<std::string> root, std::string (*path)(const std::string&));

template <class S>
std::vector<std::string> CleanIndexPending(const typename S::Index& index) {
  return CleanPending(index.pending_ids, index.processed_ids, index.failed_ids, index.processing_ids);
}

template <class S>
Expected<typename S::Index> LoadIndexAt(const S& schema, const QueueRoot& root) {
  using Index = typename S::Index;
  const std::string path = IndexPath(root.path);
  Index index;
  RecordIndexSink<Index, typename S::Record> sink(&index, &schema.record);
  if (Err e = ReadIndexFile(*root.disk, path, &sink)) {
    if (!base::HasTag(e, "not_exist")) return e;
    // A missing index is an empty queue only when nothing else of the queue says otherwise.
    if (Err lost = LostIndexError(root, schema.claims_file)) return lost;
    return Index{};
  }
  index.pending_ids = CleanIndexPending<S>(index);
  return index;
}

/// What a caller of SaveIndexAt knows of its copy.
enum SaveHint : unsigned {
  kSaveAny = 0,
  /// The pending list is clean already (loaded, then only ids taken out or moved to a map).
  kPendingClean = 1,
  /// The bytes differ from the file's (a task was taken out of what was loaded from it).
  kBytesChanged = 2,
};

/// Replaces the index file with this copy (pending list cleaned), written in pieces so its text is
/// never held whole. A copy whose bytes equal the file's is not written at all. The hints spare
/// the cleaning and the comparison.
template <class S>
Err SaveIndexAt(const S& schema, const QueueRoot& root, const typename S::Index& index, unsigned hints = kSaveAny) {
  return WithRootLock(root, [&]() -> Err {
    if (Err e = EnsureQueueFolders(root)) return e;
    const std::string path = IndexPath(root.path);
    std::vector<std::string> cleaned;
    if (!(hints & kPendingClean)) cleaned = CleanIndexPending<S>(index);
    const std::vector<std::string>& pending = (hints & kPendingClean) ? index.pending_ids : cleaned;
    const base::PieceWriter write = [&](const std::function<Err(std::string_view)>& put) {
      return EncodeIndexPieces(index, pending, schema.record, put);
    };
    if (!(hints & kBytesChanged) && FileHoldsPieces(*root.disk, path, write)) return nullptr;
    return AtomicWritePieces(*root.disk, path, write);
  });
}

template <class S>
Expected<IndexCounts> CountIndexAt(const S& schema, const QueueRoot& root) {
  typename S::Index none;
  RecordIndexSink<typename S::Index, typename S::Record> records(&none, &schema.record);
  if (auto probe = root.disk->Open(IndexPath(root.path)); !probe && base::HasTag(probe.error(), "not_exist")) {
    if (Err lost = LostIndexError(root, schema.claims_file)) return lost;
  }
  return CountIndexFile(*root.disk, IndexPath(root.path), records, [&]() -> Expected<IndexCounts> {
        auto index = LoadIndexAt(schema, root);
        if (!index) return index.error();
        return IndexCounts{static_cast<int64_t>(index->processed_ids.size()),
                           static_cast<int64_t>(index->failed_ids.size()),
                           static_cast<int64_t>(index->pending_ids.size()),
                           static_cast<int64_t>(index->processing_ids.size())};
      });
}

template <class S>
Expected<typename S::Index> UpdateIndexAt(const S& schema, const QueueRoot& root,
                                          const std::function<Err(typename S::Index&)>& change) {
  typename S::Index saved;
  Err err = WithRootLock(root, [&]() -> Err {
    auto index = LoadIndexAt(schema, root);
    if (!index) return index.error();
    if (Err e = change(*index)) return e;
    index->pending_ids = CleanIndexPending<S>(*index);
    if (Err e = SaveIndexAt(schema, root, *index, kPendingClean)) return e;
    saved = std::move(index.value());
    return nullptr;
  });
  if (err) return err;
  return saved;
}

template <class S>
Expected<std::vector<typename S::Row>> LoadRowsAt(const S& schema, const QueueRoot& root) {
  RecordRowSink<typename S::Row> sink(&schema.row);
  if (Err e = ReadRowsFile(*root.disk, QueueRowsPath(root.path), &sink)) return e;
  return std::move(sink.rows);
}

template <class S>
Err SaveRowsAt(const S& schema, const QueueRoot& root, const std::vector<typename S::Row>& rows) {
  std::string out;
  out.reserve(rows.size() * 320);
  for (const auto& row : rows) {
    JsonWriter w(&out, false);
    WriteFields(w, row, schema.row);
    out.push_back('\n');
  }
  return WithRootLock(root, [&]() -> Err { return AtomicWrite(*root.disk, QueueRowsPath(root.path), out); });
}

/// The ids of a pending list, for looking up.
std::unordered_set<std::string> IdSet(const std::vector<std::string>& ids);

/// The rows whose trimmed task id is in `pending`, each id's first row only, in file order: the
/// rows of tasks no longer pending (leased or ended, their rewrite failed) and of tasks that were
/// never queued (a scan whose index could not be saved) go, and so do repeats.
template <class Row>
std::vector<Row> RowsStillPending(std::vector<Row> rows, const std::unordered_set<std::string>& pending) {
  std::vector<Row> kept;
  kept.reserve(rows.size());
  std::unordered_set<std::string> taken;
  for (auto& r : rows) {
    std::string id = TrimSpace(r.task_id);
    if (pending.count(id) == 0 || !taken.insert(std::move(id)).second) continue;
    kept.push_back(std::move(r));
  }
  return kept;
}

/// Rewrites queue/pending.jsonl, whose rows are `rows` (read under the queue lock the caller
/// holds), with those RowsStillPending keeps; a file that keeps every row is not written.
template <class S>
Err KeepPendingRowsAt(const S& schema, const QueueRoot& root, std::vector<typename S::Row> rows,
                      const std::unordered_set<std::string>& pending) {
  const size_t before = rows.size();
  std::vector<typename S::Row> kept = RowsStillPending(std::move(rows), pending);
  if (kept.size() == before) return nullptr;
  return SaveRowsAt(schema, root, kept);
}

/// Rewrites queue/pending.jsonl with the rows RowsStillPending keeps, for the index as saved with
/// this pending list; a file that keeps every row is not written. The index is the truth: the
/// error of rows that cannot be read or rewritten is only told, and the rows that should have gone
/// stay behind until a later rewrite drops them (no consume hands them out: it takes only what the
/// index has pending).
template <class S>
Err DropRowsAt(const S& schema, const QueueRoot& root, const std::unordered_set<std::string>& pending) {
  auto rows = LoadRowsAt(schema, root);
  if (!rows) return rows.error();
  return KeepPendingRowsAt(schema, root, std::move(*rows), pending);
}

/// Leases the pending task `id` under the queue lock with this record: when the id is still pending
/// on disk, puts the record into processing_ids, takes the id out of pending_ids and its rows out
/// of queue/pending.jsonl. No lease when the task is no longer pending. Once the index is saved the
/// lease stands, as in LeaseManyAt.
template <class S>
Expected<std::optional<typename S::Record>> LeaseAt(const S& schema, const QueueRoot& root, const std::string& id,
                                                    typename S::Record rec) {
  std::optional<typename S::Record> lease;
  Err err = WithRootLock(root, [&]() -> Err {
    auto index = LoadIndexAt(schema, root);
    if (!index) return index.error();
    auto& pending = index->pending_ids;
    auto pos = std::find(pending.begin(), pending.end(), id);
    if (id.empty() || pos == pending.end()) return nullptr;
    pending.erase(pos);
    index->processing_ids[id] = rec;
    if (Err e = SaveIndexAt(schema, root, *index, kPendingClean | kBytesChanged)) return e;
    const std::unordered_set<std::string> still = IdSet(index->pending_ids);
    *index = typename S::Index{};  // done with: the rows need not share the memory with it
    // Once the index is saved the lease stands, whatever becomes of the rows: dropped safely, a
    // later rewrite drops those left, and no consume hands them out meanwhile.
    (void)DropRowsAt(schema, root, still);
    lease = std::move(rec);
    return nullptr;
  });
  if (err) return err;
  return lease;
}

/// Leases several pending tasks in one save under the queue lock: each id still pending on disk
/// moves into processing_ids with its record and its rows leave queue/pending.jsonl (with every
/// other row of an id no longer pending); ids no longer pending are left alone. Gives the ids
/// leased. The leases stand once the index is saved: a rewrite of the rows that fails after it is
/// only told, in `rows_error` when set.
template <class S>
Expected<std::unordered_set<std::string>> LeaseManyAt(const S& schema, const QueueRoot& root,
                                                      std::vector<std::pair<std::string, typename S::Record>> leases,
                                                      Err* rows_error = nullptr) {
  std::unordered_set<std::string> leased;
  Err err = WithRootLock(root, [&]() -> Err {
    auto index = LoadIndexAt(schema, root);
    if (!index) return index.error();
    auto& pending = index->pending_ids;
    for (auto& [id, rec] : leases) {
      auto pos = std::find(pending.begin(), pending.end(), id);
      if (id.empty() || pos == pending.end()) continue;
      pending.erase(pos);
      index->processing_ids[id] = std::move(rec);
      leased.insert(id);
    }
    if (leased.empty()) return nullptr;
    if (Err e = SaveIndexAt(schema, root, *index, kPendingClean | kBytesChanged)) return e;
    const std::unordered_set<std::string> still = IdSet(index->pending_ids);
    *index = typename S::Index{};
    Err rows = DropRowsAt(schema, root, still);
    if (rows_error) *rows_error = std::move(rows);
    return nullptr;
  });
  if (err) return err;
  return leased;
}

/// Ends failed kTaskRecordMissing every task that `index` (loaded under the queue lock the caller
/// still holds) has pending without a row among `rows`: nothing could ever hand it out. Gives the
/// tasks ended; `index` then is the index as saved. On an error nothing is filed and `index` is
/// left as it was.
template <class S>
Expected<std::vector<QueueTerminalTask>> FailRowlessAt(const S& schema, const QueueRoot& root, QueueTime now,
                                                       typename S::Index* index,
                                                       const std::vector<typename S::Row>& rows) {
  using Index = typename S::Index;
  std::unordered_set<std::string> with_rows;
  with_rows.reserve(rows.size());
  for (const auto& r : rows) with_rows.insert(TrimSpace(r.task_id));
  std::vector<OutcomeRequest> lost;
  for (const auto& id : index->pending_ids) {
    if (with_rows.count(id) == 0) lost.push_back(FailureRequest(id, kTaskRecordMissing));
  }
  if (lost.empty()) return std::vector<QueueTerminalTask>{};
  Index copy = *index;
  return RecordOutcomes<Index, typename S::Record>(
      root, now, lost, [&] { return LoadIndexAt(schema, root); },
      [&](const Index& idx, bool) { return SaveIndexAt(schema, root, idx, kPendingClean | kBytesChanged); },
      schema.outcome_row, index, &copy);
}

template <class S>
Expected<QueueTerminalTask> FinalizeAt(const S& schema, const QueueRoot& root, QueueTime now,
                                       const OutcomeRequest& request, const typename S::Record* given = nullptr) {
  using Index = typename S::Index;
  auto ended = RecordOutcomes<Index, typename S::Record>(
      root, now, {request}, [&] { return LoadIndexAt(schema, root); },
      [&](const Index& idx, bool changed) {
        return SaveIndexAt(schema, root, idx, kPendingClean | (changed ? kBytesChanged : 0u));
      },
      schema.outcome_row,
      static_cast<Index*>(nullptr), nullptr, given);
  if (!ended) return ended.error();
  return ended->front();
}

/// SweepStale over a store kind's files; `after` as there.
template <class S>
Expected<std::vector<QueueTerminalTask>> SweepAt(
    const S& schema, const QueueRoot& root, QueueTime now, typename S::Index* index, SweepFrom from,
    const std::function<void(const typename S::Index&)>& after = nullptr,
    const std::function<bool(const std::string&, const typename S::Record&)>& spare = nullptr) {
  using Index = typename S::Index;
  return SweepStale<Index, typename S::Record>(
      root, now, index, [&] { return LoadIndexAt(schema, root); },
      [&](const Index& idx, bool changed) {
        return SaveIndexAt(schema, root, idx, kPendingClean | (changed ? kBytesChanged : 0u));
      },
      schema.outcome_row, after, from, spare);
}

/// The task's lease: "terminal task cannot flow back" for a processed or failed id, "task is not
/// in processing state" for one without a lease.
template <class Index>
auto ProcessingTask(const Index& index, const std::string& task_id)
    -> Expected<typename decltype(Index::processing_ids)::mapped_type> {
  if (index.processed_ids.count(task_id) || index.failed_ids.count(task_id)) {
    return base::NewError("terminal task cannot flow back");
  }
  auto it = index.processing_ids.find(task_id);
  if (it == index.processing_ids.end()) return base::NewError("task is not in processing state");
  return it->second;
}

// ---- the body both stores share: every operation from a store's handle ----
// `Store` is a store's handle (a QueueStore with its ResolvedRoot()), `S` its schema.

/// The store's root resolved on its disk, the queue folders created.
template <class Store>
Expected<QueueRoot> StoreRoot(const Store& store) {
  return PrepareRoot(store.disk, store.ResolvedRoot());
}

/// The store's root resolved on its disk, nothing created.
template <class Store>
Expected<QueueRoot> StoreRootAsIs(const Store& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return QueueRoot{store.disk, std::move(root.value())};
}

/// A handle with this root and no hooks.
template <class Store>
Store NewStore(std::string root) {
  Store s;
  s.root = std::move(root);
  return s;
}

/// A partition's path below a resolved root.
Expected<std::string> PathBelow(Expected<std::string> root, const std::string& kind, QueueTime t);

/// Runs `op` with the store's prepared root, or gives the error of preparing it.
template <class Store, class Op>
auto AtStoreRoot(const Store& store, Op op) -> decltype(op(std::declval<const QueueRoot&>())) {
  auto root = StoreRoot(store);
  if (!root) return root.error();
  return op(*root);
}

template <class S, class Store>
Expected<typename S::Index> LoadStoreIndex(const S& schema, const Store& store) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return LoadIndexAt(schema, root); });
}

template <class S, class Store>
Err SaveStoreIndex(const S& schema, const Store& store, const typename S::Index& index) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return SaveIndexAt(schema, root, index); });
}

template <class S, class Store>
Expected<typename S::Index> UpdateStoreIndex(const S& schema, const Store& store,
                                             const std::function<Err(typename S::Index&)>& change) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return UpdateIndexAt(schema, root, change); });
}

template <class Store>
Err WithStoreLock(const Store& store, const std::function<Err()>& fn) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return WithRootLock(root, fn); });
}

template <class S, class Store>
Expected<std::vector<typename S::Row>> LoadStoreRows(const S& schema, const Store& store) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return LoadRowsAt(schema, root); });
}

template <class S, class Store>
Err SaveStoreRows(const S& schema, const Store& store, const std::vector<typename S::Row>& rows) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return SaveRowsAt(schema, root, rows); });
}

template <class Store>
Err AppendStorePartitionRow(const Store& store, const std::string& kind, const std::string& time_text,
                            const Json& row) {
  return AtStoreRoot(store,
                     [&](const QueueRoot& root) { return AppendPartitionRows(root, kind, time_text, store.Now(), {row}); });
}

/// The meta file: a missing one gives `Meta{}` (a null sentinel); an empty or malformed one, or a
/// member of the wrong type, is an error. Reads latest_seen_task_id, then the store's own members
/// with `rest` (the document, the error context "decode <path>", the meta to fill).
template <class Meta, class Store>
Expected<Meta> LoadStoreMeta(const Store& store,
                             const std::function<Err(const Json&, const std::string&, Meta&)>& rest) {
  return AtStoreRoot(store, [&](const QueueRoot& root) -> Expected<Meta> {
    const std::string path = MetaPath(root.path);
    auto doc = ReadObjectFile(*root.disk, path);
    if (!doc) return doc.error();
    Meta meta;
    if (!doc->has_value()) return meta;
    const std::string where = "decode " + path;
    if (Err e = ReadOptionalText(**doc, "latest_seen_task_id", &meta.latest_seen_task_id, where)) return e;
    if (Err e = rest(**doc, where, meta)) return e;
    return meta;
  });
}

/// Replaces the meta file with this document (indented), under the queue lock.
template <class Store>
Err SaveStoreMeta(const Store& store, const Ordered& meta) {
  return AtStoreRoot(store, [&](const QueueRoot& root) {
    return WithRootLock(root, [&]() -> Err {
      return AtomicWrite(*root.disk, MetaPath(root.path), base::EncodeJson(meta, base::JsonForm::kIndentedFile));
    });
  });
}

/// A meta document's start: latest_seen_task_id, null when absent.
Ordered MetaWithSentinel(const std::optional<std::string>& latest_seen_task_id);

/// A lease's owner: "<kind>-cli:<process id>".
std::string LeaseOwner(const char* kind);

/// A new lease record: status "processing", the owner, the store's now.
template <class Record, class Store>
Record NewLeaseRecord(const Store& store, const char* kind) {
  Record rec;
  rec.status = "processing";
  rec.lock_owner = LeaseOwner(kind);
  rec.lock_at = FormatUTCISO(store.Now());
  return rec;
}

template <class S, class Store>
Expected<std::optional<typename S::Record>> LeaseStoreTask(const S& schema, const Store& store, const std::string& id,
                                                           typename S::Record rec) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return LeaseAt(schema, root, id, std::move(rec)); });
}

template <class S, class Store>
Expected<std::unordered_set<std::string>> LeaseStoreTasks(
    const S& schema, const Store& store, std::vector<std::pair<std::string, typename S::Record>> leases,
    Err* rows_error = nullptr) {
  return AtStoreRoot(store,
                     [&](const QueueRoot& root) { return LeaseManyAt(schema, root, std::move(leases), rows_error); });
}

/// DropRowsAt on a store's files.
template <class S, class Store>
Err DropStoreRows(const S& schema, const Store& store, const std::unordered_set<std::string>& pending) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return DropRowsAt(schema, root, pending); });
}

/// KeepPendingRowsAt on a store's files, for `index`.
template <class S, class Store>
Err KeepStorePendingRows(const S& schema, const Store& store, const typename S::Index& index,
                         std::vector<typename S::Row> rows) {
  return AtStoreRoot(store, [&](const QueueRoot& root) {
    return KeepPendingRowsAt(schema, root, std::move(rows), IdSet(index.pending_ids));
  });
}

/// FailRowlessAt on a store's files.
template <class S, class Store>
Expected<std::vector<QueueTerminalTask>> FailStoreRowless(const S& schema, const Store& store,
                                                          typename S::Index* index,
                                                          const std::vector<typename S::Row>& rows) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return FailRowlessAt(schema, root, store.Now(), index, rows); });
}

/// The store's queue/pending.jsonl as a warning names it (its path below the root as it is given
/// when the root does not resolve).
template <class Store>
std::string RowsPathOf(const Store& store) {
  auto path = PathBelow(store.ResolvedRoot(), QueueRowsPath);
  return path ? *path : std::string("queue/pending.jsonl");
}

/// One kTaskRecordMissing warning for each task filed so, naming the store's queue/pending.jsonl.
template <class Store>
void TellRowless(const Store& store, const std::vector<QueueTerminalTask>& lost, std::vector<QueueFileWarning>* out) {
  if (out == nullptr) return;
  for (const auto& t : lost) out->push_back(TaskRecordMissingWarning(RowsPathOf(store), t.task_id));
}

/// The kRowsNotRewritten warning of a rewrite of the store's queue/pending.jsonl that failed after
/// the index was saved; nothing for a rewrite that worked.
template <class Store>
void TellRowsNotRewritten(const Store& store, const Err& cause, std::vector<QueueFileWarning>* out) {
  if (cause && out != nullptr) out->push_back(RowsNotRewrittenWarning(RowsPathOf(store), cause));
}

/// Reads a meta file's list of mirror payloads (`key`): missing or null gives none; anything but a
/// list of objects, or an object `decode` refuses, is an error "<where>: <key>...".
template <class Payload>
Err ReadPayloads(const Json& doc, const char* key, std::vector<Payload>* out, const std::string& where,
                 Expected<Payload> (*decode)(std::string_view)) {
  out->clear();
  const Json* list = Member(doc, key);
  if (list == nullptr) return nullptr;
  if (!list->is_array()) return TypeError(where, key, "want a list of objects or null");
  for (const auto& item : *list) {
    if (!item.is_object()) return TypeError(where, key, "want a list of objects or null");
    auto p = decode(base::EncodeJson(item, base::JsonForm::kCompact));
    if (!p) return base::Wrap(where + ": " + key, p.error());
    out->push_back(std::move(p.value()));
  }
  return nullptr;
}

/// Adds the list of mirror payloads as member `key` of a meta document; none adds nothing.
template <class Payload>
void PushPayloads(Ordered& meta, const char* key, const std::vector<Payload>& payloads) {
  if (payloads.empty()) return;
  Ordered list = Ordered::array();
  for (const auto& p : payloads) list.push_back(ToJson(p));
  meta[key] = std::move(list);
}

template <class S, class Store>
Expected<QueueTerminalTask> FinalizeStoreTask(const S& schema, const Store& store, const OutcomeRequest& request,
                                              const typename S::Record* given = nullptr) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return FinalizeAt(schema, root, store.Now(), request, given); });
}

template <class S, class Store>
Expected<std::vector<QueueTerminalTask>> SweepStore(
    const S& schema, const Store& store, typename S::Index* index, SweepFrom from,
    const std::function<void(const typename S::Index&)>& after = nullptr,
    const std::function<bool(const std::string&, const typename S::Record&)>& spare = nullptr) {
  if (index == nullptr) return std::vector<QueueTerminalTask>{};
  return AtStoreRoot(store,
                     [&](const QueueRoot& root) { return SweepAt(schema, root, store.Now(), index, from, after, spare); });
}

template <class Store>
Expected<int> PruneStorePartitions(const Store& store, const std::string& kind, QueueTime cutoff) {
  auto root = StoreRootAsIs(store);
  if (!root) return root.error();
  return PrunePartitions(*root, kind, std::chrono::floor<std::chrono::days>(cutoff));
}

/// What a compaction did: the index as saved and the partitions removed of each kind.
template <class Index>
struct Compacted {
  Index index;
  int64_t handled = 0;
  int64_t failed = 0;
};

/// A compaction under the queue lock: the index is read (and so checked) before anything is
/// removed, so a damaged one loses nothing; then the handled and the failed partitions dated before
/// the cutoff are removed, `rebuild` (when set) changes the index from the partitions that remain,
/// the index is saved, and `after_save` (when set) runs, still under the lock.
template <class S, class Store>
Expected<Compacted<typename S::Index>> CompactStore(const S& schema, const Store& store, std::chrono::sys_days cutoff,
                                                    const std::function<Err(const QueueRoot&, typename S::Index&)>& rebuild,
                                                    const std::function<void()>& after_save) {
  return AtStoreRoot(store, [&](const QueueRoot& root) -> Expected<Compacted<typename S::Index>> {
    Compacted<typename S::Index> done;
    Err err = WithRootLock(root, [&]() -> Err {
      auto index = LoadIndexAt(schema, root);
      if (!index) return index.error();
      auto handled = PrunePartitions(root, kPartitionHandled, cutoff);
      if (!handled) return handled.error();
      auto failed = PrunePartitions(root, kPartitionFailed, cutoff);
      if (!failed) return failed.error();
      if (rebuild) {
        if (Err e = rebuild(root, *index)) return e;
      }
      if (Err e = SaveIndexAt(schema, root, *index)) return e;
      if (after_save) after_save();
      done.index = std::move(index.value());
      done.handled = *handled;
      done.failed = *failed;
      return nullptr;
    });
    if (err) return err;
    return done;
  });
}

/// The four totals of an index, by their names in the command summaries ("processed_total", ...).
template <class Index>
std::map<std::string, int64_t> IndexTotals(const Index& index) {
  return {{"processed_total", static_cast<int64_t>(index.processed_ids.size())},
          {"failed_total", static_cast<int64_t>(index.failed_ids.size())},
          {"pending_total", static_cast<int64_t>(index.pending_ids.size())},
          {"processing_total", static_cast<int64_t>(index.processing_ids.size())}};
}

/// The index's counts, as a load would give them; writes nothing but the queue folders.
template <class S, class Store>
Expected<IndexCounts> CountStoreIndex(const S& schema, const Store& store) {
  return AtStoreRoot(store, [&](const QueueRoot& root) { return CountIndexAt(schema, root); });
}

/// {"command": <command>, "summary": {<the members in key order>}}.
Ordered CommandSummaryJson(const std::string& command, const std::map<std::string, int64_t>& summary);

/// Copies a terminal task into a mirror payload's task.
template <class TaskPayload>
void CopyTerminalTask(TaskPayload& p, const QueueTerminalTask& task) {
  p.task_id = task.task_id;
  p.status = task.status;
  p.result = task.result;
  p.reason = task.reason;
  p.handled_at = task.handled_at;
  p.failed_at = task.failed_at;
}

// ---- template definitions ----

template <class... Maps>
std::vector<std::string> CleanPending(const std::vector<std::string>& pending, const Maps&... maps) {
  std::vector<std::string> out;
  out.reserve(pending.size());
  // Views into `pending`, which outlives the set; an id is copied only when it needs trimming.
  std::unordered_set<std::string_view> seen;
  seen.reserve(pending.size());
  std::string trimmed;
  for (const auto& raw : pending) {
    const std::string_view view = base::TrimSpace(raw);
    if (view.empty()) continue;
    const std::string* id = &raw;
    if (view.size() != raw.size()) {
      trimmed.assign(view);
      id = &trimmed;
    }
    if ((maps.count(*id) || ...)) continue;
    if (!seen.insert(view).second) continue;
    out.push_back(*id);
  }
  return out;
}

}  // namespace vantelo::browser::platform::linkedin::detail
