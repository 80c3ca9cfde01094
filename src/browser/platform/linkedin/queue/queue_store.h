#pragma once
// What the handles of both LinkedIn task queues hold, and the index both keep. Each store's handle
// (CommentStateStore, MessageStateStore) adds only where its root lies by default.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/disk.h"
#include "base/error.h"
#include "base/strings.h"
#include "browser/platform/linkedin/queue/queue_files.h"

namespace vantelo::browser::platform::linkedin {

/// A queue's handle: its root folder (blank: the store's default root), optional clock and sleep
/// hooks, the act's typing hook and the disk its files are on.
struct QueueStore {
  std::string root;
  std::function<base::SystemTime()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  /// Told whenever an act records its typing: what is typed ("comment task <id>", "message task
  /// <id>") and until when a typing run of its own may still go on (nothing: none does). Empty:
  /// nobody is told.
  std::function<base::Err(const std::string& what, std::optional<base::SystemTime> until)> on_act_typing;
  /// Whether another command holds the browser session now. An act holds it from before it types
  /// until after it has filed, so while it is held no sweep ends a lease an act has claimed, however
  /// old the lease's time. Empty: no other command can (a store without a browser session).
  std::function<bool()> browser_held_elsewhere;
  /// The time and sleep behind empty `now` and `sleep`.
  base::Clock clock = base::SystemClock();
  /// What every file operation of the queue goes through (not owned: it outlives the handle). A
  /// test puts a fake here to fail a chosen write.
  base::Disk* disk = base::RealDisk();

  /// The `now` hook's time, else the clock's (UTC).
  QueueTime Now() const;
  /// Calls the `sleep` hook, else the clock's sleep.
  void Sleep(std::chrono::milliseconds d) const;
};

/// A queue's task index (state/index.json), with the store's lease record.
template <class Record>
struct QueueIndex {
  std::map<std::string, std::string> processed_ids;  // id -> terminal status
  std::map<std::string, std::string> failed_ids;     // id -> failure reason
  std::vector<std::string> pending_ids;              // in enqueue order
  std::map<std::string, Record> processing_ids;      // id -> lease
};

/// Where a sweep of stale leases starts from.
enum class SweepFrom {
  /// The index as it is on disk (the sweep reads it under the queue lock).
  kDisk,
  /// The caller's copy, loaded under the queue lock that the caller still holds: the sweep reads
  /// nothing again.
  kLoadedCopy,
};

/// The failure reason of a task the index has pending without a row in queue/pending.jsonl (the
/// file cut short or lost): nothing can ever hand such a task out.
inline constexpr const char* kTaskRecordMissing = "task_record_missing";

/// A fault of the queue files that a command got past, for one "WARNING:" line on standard error.
struct QueueFileWarning {
  enum class Kind {
    /// queue/pending.jsonl could not be rewritten after the index was saved: rows of tasks that are
    /// no longer pending stay in it until a later rewrite drops them.
    kRowsNotRewritten,
    /// A pending task had no row in queue/pending.jsonl: it was filed failed kTaskRecordMissing.
    kTaskRecordMissing,
  };
  Kind kind = Kind::kRowsNotRewritten;
  /// queue/pending.jsonl.
  std::string path;
  /// kTaskRecordMissing: the task.
  std::string task_id;
  /// kRowsNotRewritten: the rewrite's error.
  std::string cause;

  /// The line after "WARNING: ".
  std::string Text() const;
};

QueueFileWarning RowsNotRewrittenWarning(std::string rows_path, const base::Err& cause);
QueueFileWarning TaskRecordMissingWarning(std::string rows_path, std::string task_id);

/// The failure reasons that the queue files on its own, never an act: a task that ended with one
/// of them was mirrored by nobody.
inline bool EndedWithoutAnAct(const std::string& reason) {
  return reason == "stale_processing_lock" || reason == kTaskRecordMissing;
}

/// The mirror payloads a scan kept as not handed out yet whose tasks the index still has pending or
/// leased, each task once, in their order. A task the index does not know was never queued (the
/// scan failed before its index was saved): a later scan that finds it queues it afresh. A task
/// that an act ended meanwhile is left out: the act mirrored it, and a scan payload after it would
/// set its row back to pending. One that the queue itself failed (its lease gone stale, its row
/// lost) was mirrored by nobody: it is handed out, as its scan would have handed it out. One that
/// a consume ended straight from pending (NoteEndInKeptPayload) was mirrored by nobody either: its
/// kept payload holds that end, and is handed out as it is once the index agrees; while the task
/// is still queued (the consume's filing did not go through), it is handed out as its scan wrote it.
template <class Payload, class Record>
std::vector<Payload> StillQueuedPayloads(const std::vector<Payload>& kept, const QueueIndex<Record>& index) {
  std::vector<Payload> out;
  std::unordered_set<std::string> taken;
  for (const auto& p : kept) {
    const std::string id = base::TrimSpaceCopy(p.task.task_id);
    if (id.empty() || taken.count(id) != 0) continue;
    const auto failed = index.failed_ids.find(id);
    const bool queued = index.processing_ids.count(id) != 0 ||
                        std::find(index.pending_ids.begin(), index.pending_ids.end(), id) != index.pending_ids.end() ||
                        (failed != index.failed_ids.end() && EndedWithoutAnAct(failed->second));
    const bool noted = !p.task.status.empty();
    const auto processed = index.processed_ids.find(id);
    const bool ended_as_noted =
        noted && !queued &&
        (p.task.status == "failed" ? failed != index.failed_ids.end() && failed->second == p.task.reason
                                   : processed != index.processed_ids.end() && processed->second == p.task.status);
    if (!queued && !ended_as_noted) continue;
    taken.insert(id);
    out.push_back(p);
    if (queued && noted) {
      auto& t = out.back().task;
      t.status.clear();
      t.result.clear();
      t.reason.clear();
      t.handled_at.clear();
      t.failed_at.clear();
    }
  }
  return out;
}

/// A consume that ends a task straight from pending (its comment gone, its conversation answered
/// meanwhile) mirrors nothing, and no act will: when the meta file keeps the task's scan payload
/// (a scan that failed once its index was saved), that payload takes the end the consume is about
/// to file, so that the next scan hands out how the task ended. Gives whether a kept payload took
/// it (the meta file then has to be saved before the end is filed).
template <class Payload>
bool NoteEndInKeptPayload(std::vector<Payload>& kept, const std::string& task_id, bool success,
                          const std::string& status_or_reason, const std::string& result, QueueTime now) {
  bool noted = false;
  for (auto& p : kept) {
    if (base::TrimSpaceCopy(p.task.task_id) != task_id) continue;
    const std::string at = FormatUTCISO(now);
    p.task.status = success ? status_or_reason : "failed";
    p.task.result = success ? result : "";
    p.task.reason = success ? "" : status_or_reason;
    p.task.handled_at = success ? at : "";
    p.task.failed_at = success ? "" : at;
    noted = true;
  }
  return noted;
}

/// The writes of a scan that queues tasks, in their order. The index's save is what queues them.
struct ScanWrites {
  /// The meta file listing the mirror payloads of the tasks about to be queued as not handed out
  /// yet (the old sentinel kept): should the scan fail or die once its index is saved, the next
  /// scan hands them out. Empty when the scan queues nothing.
  std::function<base::Err()> mark;
  std::function<base::Err()> rows;
  std::function<base::Err()> index;
  /// The meta file as the scan leaves it: the new sentinel, no payload left to hand out.
  std::function<base::Err()> meta;
};

/// Runs the writes in order and gives the first error, saying how many tasks the scan queued (the
/// `queued` new tasks once the index is saved, else none): "the scan queued no task: <cause>",
/// "the scan queued 3 tasks, whose mirror payloads the next scan hands out: <cause>".
base::Err WriteScan(const ScanWrites& writes, int64_t queued);

}  // namespace vantelo::browser::platform::linkedin
