/*
 * Supplies the queue handle's time and sleep, builds the warnings about faulty queue files, and
 * runs a scan's writes in their fixed order. WriteScan stops at the first error, and its message
 * depends on whether the index was already saved.
 */
#include "browser/platform/linkedin/queue/queue_store.h"

#include <fmt/format.h>

namespace vantelo::browser::platform::linkedin {

QueueTime QueueStore::Now() const {
  auto t = now ? now() : clock.now();
  // Floor cuts the system clock's finer ticks to the queue's microseconds.
  return std::chrono::floor<std::chrono::microseconds>(t);
}

void QueueStore::Sleep(std::chrono::milliseconds d) const {
  if (sleep) {
    sleep(d);
  } else {
    clock.sleep(d);
  }
}

std::string QueueFileWarning::Text() const {
  switch (kind) {
    case Kind::kRowsNotRewritten:
      return path + " was not rewritten: " + cause +
             "; rows of tasks that are no longer pending stay in it until a later rewrite drops them";
    case Kind::kTaskRecordMissing:
      return "task " + task_id + " is pending but has no row in " + path + ": filed failed " + kTaskRecordMissing;
  }
  return "";
}

QueueFileWarning RowsNotRewrittenWarning(std::string rows_path, const base::Err& cause) {
  QueueFileWarning w;
  w.kind = QueueFileWarning::Kind::kRowsNotRewritten;
  w.path = std::move(rows_path);
  // A null cause gives an empty text instead of being dereferenced.
  w.cause = cause ? cause->message() : "";
  return w;
}

QueueFileWarning TaskRecordMissingWarning(std::string rows_path, std::string task_id) {
  QueueFileWarning w;
  w.kind = QueueFileWarning::Kind::kTaskRecordMissing;
  w.path = std::move(rows_path);
  w.task_id = std::move(task_id);
  return w;
}

// Payloads are marked before the index queues their tasks, so a stop in between loses none of
// them.
base::Err WriteScan(const ScanWrites& writes, int64_t queued) {
  const auto none = [](const base::Err& e) { return base::Wrap("the scan queued no task", e); };
  if (writes.mark) {
    if (base::Err e = writes.mark()) return none(e);
  }
  if (base::Err e = writes.rows()) return none(e);
  if (base::Err e = writes.index()) return none(e);
  if (base::Err e = writes.meta()) {
    // With nothing queued, a failed meta save leaves no payload for a later scan, hence the plain
    // message.
    if (queued == 0) return none(e);
    const bool one = queued == 1;
    return base::Wrap(fmt::format("the scan queued {} task{}, whose mirror payload{} the next scan hands out", queued,
                                  one ? "" : "s", one ? "" : "s"),
                      e);
  }
  return nullptr;
}

}  // namespace vantelo::browser::platform::linkedin
