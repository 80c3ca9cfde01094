#pragma once
// Machinery shared by the comment and the message state stores: folder layout, the queue lock,
// strict decoding of the queue files, fast building of ordered JSON, pending-list clean-up,
// partition appends, pruning and the common finalize/sweep core. Not for use outside the stores.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "browser/platform/linkedin/queue_files.h"
#include "browser/platform/linkedin/queue_lock.h"
#include "browser/platform/linkedin/queue_terminal_task.h"

namespace vantelo::browser::platform::linkedin::detail {

using base::Err;
using base::Expected;
using base::Json;
using base::Ordered;

/// Resolves a store root: trimmed, the default when blank, expanded.
Expected<std::string> ResolveRoot(const std::string& root, const char* default_root);

/// Paths below a resolved root.
std::string IndexPath(const std::string& root);
std::string MetaPath(const std::string& root);
std::string QueueRowsPath(const std::string& root);
std::string PartitionDir(const std::string& root, const std::string& kind);
std::string PartitionPath(const std::string& root, const std::string& kind, QueueTime t);

/// Creates queue, state, state/handled and state/failed (0755) below the root.
Err EnsureQueueFolders(const std::string& root);

/// Runs `fn` holding the exclusive lock of the queue below `root`.
inline Err WithRootLock(const std::string& root, const std::function<Err()>& fn) {
  return WithQueueLock(JoinPath({root, "state"}), fn);
}

/// Reads a JSON document file that must hold one object. A missing file gives no value; an empty
/// file, bad JSON or a document that is not an object is an error naming the file.
Expected<std::optional<Json>> ReadObjectFile(const std::string& path);

/// Reads a JSON-lines file: lines split at line feeds, trimmed, blank ones skipped, each decoded
/// as one object. A missing file gives no rows; the first bad line fails the whole read.
Expected<std::vector<Json>> ReadObjectLines(const std::string& path);

/// Strict member readers: a missing or null member leaves the output empty; a member of another
/// type is an error "<where>: <key>: ...".
Err ReadText(const Json& obj, const char* key, std::string* out, const std::string& where);
Err ReadInt(const Json& obj, const char* key, int64_t* out, const std::string& where);
Err ReadOptionalText(const Json& obj, const char* key, std::optional<std::string>* out, const std::string& where);
Err ReadTextMap(const Json& obj, const char* key, std::map<std::string, std::string>* out, const std::string& where);
Err ReadTextList(const Json& obj, const char* key, std::vector<std::string>* out, const std::string& where);
/// An object member kept whole (null when missing or null).
Err ReadObject(const Json& obj, const char* key, Json* out, const std::string& where);
/// The member when present and not null; else null.
const Json* Member(const Json& obj, const char* key);

/// Appends a member to an ordered object without a duplicate search (the caller guarantees keys
/// are new), so large objects build in linear time.
void PushMember(Ordered& obj, std::string key, Ordered value);
/// A sorted-key value as an ordered one, keeping its (sorted) member order.
Ordered ToOrdered(const Json& value);
/// A text map as an object with keys in byte order.
Ordered TextMapToOrdered(const std::map<std::string, std::string>& m);

/// Pending ids trimmed, without blanks and repeats (first kept) and without ids that are keys of
/// any of the given maps.
template <class... Maps>
std::vector<std::string> CleanPending(const std::vector<std::string>& pending, const Maps&... maps);

/// Appends rows (sorted keys, compact) as the last lines of the kind's partition for the date of
/// `time_text` (the store's `now` when that does not parse); existing lines are kept trimmed and
/// without blank ones. Takes the queue lock.
Err AppendPartitionRows(const std::string& root, const std::string& kind, const std::string& time_text,
                        QueueTime now, const std::vector<Json>& rows);

/// Removes the kind's partition files dated before the cutoff day; gives the number removed.
/// A missing folder gives 0. On a failure gives the error (files removed so far stay removed).
Expected<int> PrunePartitions(const std::string& root, const std::string& kind, std::chrono::sys_days cutoff,
                              int* removed_before_error = nullptr);

/// One end of a task to record.
struct OutcomeRequest {
  std::string task_id;
  bool success = true;
  std::string status;  // success only (failures record "failed")
  std::string result;  // success only
  std::string reason;  // failure only
};

/// Records outcomes under the queue lock against the index as it is on disk: builds each row from
/// the task's lease record (an empty one when the task has none), appends the rows to today's
/// partitions (handled first), then takes the tasks out of processing and pending, sets their
/// terminal entries and saves the index. Gives the terminal tasks and the index as saved. A caller
/// that already loaded the index under the lock passes it as `loaded_index` (it is consumed).
template <class Index, class Record, class LoadFn, class SaveFn, class RowFn>
Expected<std::vector<QueueTerminalTask>> RecordOutcomes(const std::string& root, QueueTime now,
                                                        const std::vector<OutcomeRequest>& outcomes, LoadFn load,
                                                        SaveFn save, RowFn row_for, Index* saved_index,
                                                        Index* loaded_index = nullptr) {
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
    std::vector<Json> handled_rows, failed_rows;
    std::vector<QueueTerminalTask> built;
    static const Record kEmpty{};
    for (const auto& o : outcomes) {
      auto it = index.processing_ids.find(o.task_id);
      const Record& record = it == index.processing_ids.end() ? kEmpty : it->second;
      QueueTerminalTask t;
      t.task_id = o.task_id;
      if (o.success) {
        t.status = o.status;
        t.result = o.result;
        t.handled_at = at;
        handled_rows.push_back(row_for(t, record));
      } else {
        t.status = "failed";
        t.reason = o.reason;
        t.failed_at = at;
        failed_rows.push_back(row_for(t, record));
      }
      built.push_back(std::move(t));
    }
    if (!handled_rows.empty()) {
      if (Err e = AppendPartitionRows(root, kPartitionHandled, at, now, handled_rows)) return e;
    }
    if (!failed_rows.empty()) {
      if (Err e = AppendPartitionRows(root, kPartitionFailed, at, now, failed_rows)) return e;
    }
    std::unordered_set<std::string> ended;
    for (const auto& t : built) {
      index.processing_ids.erase(t.task_id);
      ended.insert(t.task_id);
      if (t.status == "failed") {
        index.failed_ids[t.task_id] = t.reason;
      } else {
        index.processed_ids[t.task_id] = t.status;
      }
    }
    std::vector<std::string> kept;
    kept.reserve(index.pending_ids.size());
    for (auto& id : index.pending_ids) {
      if (!ended.count(id)) kept.push_back(std::move(id));
    }
    index.pending_ids = std::move(kept);
    if (Err e = save(index)) return e;
    tasks = std::move(built);
    if (saved_index) *saved_index = std::move(index);
    return nullptr;
  });
  if (err) return err;
  return tasks;
}

/// Ends every stale lease of the on-disk index as failed "stale_processing_lock" and replaces the
/// caller's copy with the index as saved, so the caller goes on from the swept state.
template <class Index, class Record, class LoadFn, class SaveFn, class RowFn>
Expected<std::vector<QueueTerminalTask>> SweepStale(const std::string& root, QueueTime now, Index* index, LoadFn load,
                                                    SaveFn save, RowFn row_for) {
  if (index == nullptr) return std::vector<QueueTerminalTask>{};
  std::vector<QueueTerminalTask> tasks;
  Err err = WithRootLock(root, [&]() -> Err {
    Expected<Index> loaded = load();
    if (!loaded) return loaded.error();
    std::vector<OutcomeRequest> stale;
    for (const auto& [id, record] : loaded->processing_ids) {
      if (record.status != "processing") continue;
      auto at = ParseUTCISO(record.lock_at);
      if (!at) continue;
      if (now - *at > std::chrono::seconds(kCommentLockTTLSeconds)) {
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
    tasks = std::move(ended.value());
    return nullptr;
  });
  if (err) return err;
  return tasks;
}

// ---- template definitions ----

std::string TrimSpace(std::string_view s);

template <class... Maps>
std::vector<std::string> CleanPending(const std::vector<std::string>& pending, const Maps&... maps) {
  std::vector<std::string> out;
  out.reserve(pending.size());
  std::unordered_set<std::string> seen;
  seen.reserve(pending.size());
  for (const auto& raw : pending) {
    std::string id = TrimSpace(raw);
    if (id.empty()) continue;
    if ((maps.count(id) || ...)) continue;
    if (!seen.insert(id).second) continue;
    out.push_back(std::move(id));
  }
  return out;
}

}  // namespace vantelo::browser::platform::linkedin::detail
