/*
 * Holds the file plumbing under the queue stores: paths, JSON and line readers, day partitions of
 * ended tasks, the check for a lost index, and the root lock. Changes to partitions read the whole
 * file, build new text and replace it atomically, inside WithRootLock. That lock may be taken
 * again by a caller that already holds it, and its outermost hold first clears leftover temporary
 * files. Readers treat a missing file as empty, while other read errors go back to the caller,
 * except in the lost-index check, which gathers whatever evidence it can.
 */
#include "browser/platform/linkedin/queue/queue_store_internal.h"

#include <unistd.h>

#include <algorithm>

#include "base/strings.h"
#include "base/process.h"

namespace vantelo::browser::platform::linkedin::detail {

std::string TrimSpace(std::string_view s) { return base::TrimSpaceCopy(s); }

std::string RootOrDefault(const std::string& root, const char* default_root) {
  // A root of blanks alone counts as unset and gives the default.
  std::string trimmed = TrimSpace(root);
  if (trimmed.empty()) trimmed = default_root;
  return trimmed;
}

std::string IndexPath(const std::string& root) { return JoinPath({root, "state", "index.json"}); }
std::string MetaPath(const std::string& root) { return JoinPath({root, "state", "meta.json"}); }
std::string QueueRowsPath(const std::string& root) { return JoinPath({root, "queue", "pending.jsonl"}); }
std::string PartitionDir(const std::string& root, const std::string& kind) { return JoinPath({root, "state", kind}); }
std::string PartitionPath(const std::string& root, const std::string& kind, QueueTime t) {
  // The first ten characters of the time text are the UTC date: 2024-05-06T23:30:00Z goes to
  // 2024-05-06.jsonl.
  std::string day = FormatUTCISO(t).substr(0, 10);
  return JoinPath({root, "state", kind, day + ".jsonl"});
}

Err EnsureQueueFolders(const QueueRoot& root) {
  for (const char* rel : {"queue", "state", "state/handled", "state/failed"}) {
    if (Err e = root.disk->MakeDirs(JoinPath({root.path, rel}), 0755)) return e;
  }
  return nullptr;
}

// A missing file is a success with an empty optional, so callers can tell it from a file that is
// there but broken.
Expected<std::optional<Json>> ReadObjectFile(base::Disk& disk, const std::string& path) {
  auto text = disk.Read(path);
  if (!text) {
    if (base::HasTag(text.error(), "not_exist")) return std::optional<Json>{};
    return text.error();
  }
  auto doc = ParseDocument(*text);
  if (!doc) return base::WrapWithMessage("decode " + path + ": " + doc.error()->message(), doc.error());
  if (!doc->is_object()) return base::NewTaggedError("decode " + path + ": not a JSON object", "json_type");
  return std::optional<Json>(std::move(doc.value()));
}

// An error on one line discards the rows gathered before it; the caller gets the whole file or
// none of it.
Expected<std::vector<Json>> ReadObjectLines(base::Disk& disk, const std::string& path) {
  std::vector<Json> rows;
  if (Err e = ForEachObjectLine(disk, path, [&](Json& row) -> Err {
        rows.push_back(std::move(row));
        return nullptr;
      })) {
    return e;
  }
  return rows;
}

// Stops at the first line that fails to decode or that `fn` refuses. Rows before it have already
// been handed over, so `fn` must cope with a partial run.
Err ForEachObjectLine(base::Disk& disk, const std::string& path, const std::function<Err(Json&)>& fn) {
  auto text = disk.Read(path);
  if (!text) {
    if (base::HasTag(text.error(), "not_exist")) return nullptr;
    return text.error();
  }
  std::string_view all = *text;
  size_t line_no = 0;
  size_t i = 0;
  // The `<=` allows one last pass after a closing newline; it sees an empty line and skips it.
  // Setting i to j + 1 then ends the loop.
  while (i <= all.size()) {
    size_t j = all.find('\n', i);
    if (j == std::string_view::npos) j = all.size();
    // Blank lines are counted too, so the number in an error matches the line in the file.
    ++line_no;
    std::string line = TrimSpace(all.substr(i, j - i));
    i = j + 1;
    if (line.empty()) continue;
    auto doc = ParseDocument(line);
    if (!doc) {
      return base::WrapWithMessage("decode " + path + ": line " + std::to_string(line_no) + ": " +
                                       doc.error()->message(),
                                   doc.error());
    }
    if (!doc->is_object()) {
      return base::NewTaggedError("decode " + path + ": line " + std::to_string(line_no) + ": not a JSON object",
                                  "json_type");
    }
    if (Err e = fn(doc.value())) return e;
  }
  return nullptr;
}

// Rows are encoded before the lock is taken, one compact object per line, which keeps the hold
// short.
Err AppendPartitionRows(const QueueRoot& root, const std::string& kind, const std::string& time_text,
                        QueueTime now, const std::vector<Json>& rows) {
  std::string lines;
  for (const auto& row : rows) {
    lines += base::EncodeJson(row, base::JsonForm::kCompact);
    lines += '\n';
  }
  return AppendPartitionLines(root, kind, time_text, now, lines);
}

// Adds lines to a day's file by rewriting it whole under the lock, so a reader sees either the old
// file or the new one. When `before` is given, it receives what UndoPartitionAppend needs.
Err AppendPartitionLines(const QueueRoot& root, const std::string& kind, const std::string& time_text,
                         QueueTime now, std::string_view lines, PartitionBefore* before) {
  return WithRootLock(root, [&]() -> Err {
    auto parsed = ParseUTCISO(time_text);
    // A time that does not parse still gets its row filed, under the day of `now`.
    const QueueTime at = parsed ? *parsed : now;
    const std::string path = PartitionPath(root.path, kind, at);
    std::string existing;
    auto text = root.disk->Read(path);
    if (text) {
      existing = std::move(text.value());
    } else if (!base::HasTag(text.error(), "not_exist")) {
      // Going on after another read error would replace the existing rows with just the new lines.
      return text.error();
    }
    std::string out;
    out.reserve(existing.size() + lines.size());
    std::string_view all = existing;
    size_t i = 0;
    // Old lines are kept without decoding, so a damaged one survives. Each gets its newline back,
    // which keeps a cut-off last line from running into the first new one.
    while (i < all.size()) {
      size_t j = all.find('\n', i);
      if (j == std::string_view::npos) j = all.size();
      std::string line = TrimSpace(all.substr(i, j - i));
      i = j + 1;
      if (line.empty()) continue;
      out += line;
      out += '\n';
    }
    out += lines;
    if (Err e = AtomicWrite(*root.disk, path, out)) return e;
    // Filled in only after the write went through; on an error the caller's record stays as it
    // was.
    if (before != nullptr) {
      before->path = path;
      if (text) {
        before->bytes = std::move(existing);
      } else {
        // Unset bytes mean the file did not exist, which differs from an empty file: the undo
        // removes it instead of writing it.
        before->bytes.reset();
      }
    }
    return nullptr;
  });
}

Err UndoPartitionAppend(const QueueRoot& root, const PartitionBefore& before) {
  // An empty path means that no append was recorded, so there is nothing to undo.
  if (before.path.empty()) return nullptr;
  // The whole file goes back to its earlier bytes, including over rows appended since. The caller
  // should hold the root lock from the append to the undo, so that no one else's rows are lost.
  return WithRootLock(root, [&]() -> Err {
    if (before.bytes) return AtomicWrite(*root.disk, before.path, *before.bytes);
    Err e = root.disk->Remove(before.path);
    // A file that is already gone is the state the undo wants.
    return base::HasTag(e, "not_exist") ? nullptr : e;
  });
}

// Names come back unsorted and unchecked, so callers test them with ParsePartitionDate. A missing
// folder gives an empty list.
Expected<std::vector<std::string>> PartitionFileNames(const QueueRoot& root, const std::string& kind) {
  auto entries = root.disk->List(PartitionDir(root.path, kind));
  if (!entries) {
    if (base::HasTag(entries.error(), "not_exist")) return std::vector<std::string>{};
    return entries.error();
  }
  std::vector<std::string> names;
  for (auto& entry : *entries) {
    if (entry.kind != base::EntryKind::kFolder) names.push_back(std::move(entry.name));
  }
  return names;
}

// Removes the partition files dated before the cutoff and gives their number. After a failed
// removal the count goes out through `removed_before_error`, since the result then holds the
// error.
Expected<int> PrunePartitions(const QueueRoot& root, const std::string& kind, std::chrono::sys_days cutoff,
                              int* removed_before_error) {
  const std::string dir = PartitionDir(root.path, kind);
  int removed = 0;
  if (removed_before_error) *removed_before_error = 0;
  auto names = PartitionFileNames(root, kind);
  if (!names) return names.error();
  std::vector<std::string> doomed;
  for (auto& name : *names) {
    auto day = ParsePartitionDate(name);
    // The cutoff day itself stays: with 2024-03-03, the file of 03-02 goes and that of 03-03 does
    // not. Names that are no partition date are left alone.
    if (day && *day < cutoff) doomed.push_back(std::move(name));
  }
  // Fixed-width dates sort as text in calendar order, so the oldest go first and a failure leaves
  // the newer files.
  std::sort(doomed.begin(), doomed.end());
  for (const auto& name : doomed) {
    const std::string path = JoinPath({dir, name});
    if (Err e = root.disk->Remove(path)) {
      // Someone else removed it meanwhile, so it is not counted.
      if (base::HasTag(e, "not_exist")) continue;
      if (removed_before_error) *removed_before_error = removed;
      return e;
    }
    ++removed;
  }
  return removed;
}


namespace {

// The task id of an outcome row line as our writer puts it ("task_id":"<id>" with no escapes), or
// nothing when the line is of another form.
std::optional<std::string_view> PlainTaskId(std::string_view line) {
  constexpr std::string_view kKey = "\"task_id\":\"";
  const size_t at = line.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + kKey.size();
  // Stopping at a backslash as well as a quote finds ids with escapes; those give nothing here and
  // the caller decodes the line in full.
  const size_t end = line.find_first_of("\"\\", start);
  if (end == std::string_view::npos || line[end] != '"') return std::nullopt;
  return line.substr(start, end - start);
}

// A missing, null or non-text member gives "", so a row of odd shape raises no error.
std::string RowText(const Json& row, const char* key) {
  const Json* v = Member(row, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Calls `fn` with each line of `all` that holds more than blanks, trimmed.
template <class Fn>
void ForEachFilledLine(std::string_view all, Fn fn) {
  size_t i = 0;
  while (i < all.size()) {
    size_t j = all.find('\n', i);
    if (j == std::string_view::npos) j = all.size();
    const std::string_view line = base::TrimSpace(all.substr(i, j - i));
    i = j + 1;
    if (!line.empty()) fn(line);
  }
}

}  // namespace

// Looks through the handled and failed partitions for the given ids and gives the latest outcome
// of each. Ids without a row are absent from the result.
Expected<std::map<std::string, QueueTerminalTask>> FiledOutcomes(const QueueRoot& root,
                                                                 const std::unordered_set<std::string>& ids) {
  std::map<std::string, QueueTerminalTask> filed;
  for (const char* kind : {kPartitionHandled, kPartitionFailed}) {
    auto names = PartitionFileNames(root, kind);
    if (!names) return names.error();
    for (const auto& name : *names) {
      if (!ParsePartitionDate(name)) continue;
      auto text = root.disk->Read(JoinPath({PartitionDir(root.path, kind), name}));
      if (!text) {
        if (base::HasTag(text.error(), "not_exist")) continue;  // removed meanwhile by a compaction
        return text.error();
      }
      ForEachFilledLine(*text, [&](std::string_view line) {
        // Most lines are other tasks': only a line that may be one of ours is decoded.
        if (auto id = PlainTaskId(line); id && !ids.count(std::string(*id))) return;
        auto row = ParseDocument(line);
        if (!row || !row->is_object()) return;  // a damaged line is the compaction's to refuse
        QueueTerminalTask t;
        t.task_id = TrimSpace(RowText(*row, "task_id"));
        // Checked again because lines PlainTaskId could not read arrive here unfiltered.
        if (!ids.count(t.task_id)) return;
        t.status = RowText(*row, "status");
        if (t.status.empty()) return;
        if (t.status == "failed") {
          t.reason = RowText(*row, "reason");
          t.failed_at = RowText(*row, "failed_at");
        } else {
          t.result = RowText(*row, "result");
          t.handled_at = RowText(*row, "handled_at");
        }
        // Times are compared as text, which follows time order for the fixed-width UTC form; an
        // empty time loses to a filled one.
        const std::string at = t.status == "failed" ? t.failed_at : t.handled_at;
        auto [pos, fresh] = filed.try_emplace(t.task_id, t);
        if (!fresh) {
          const auto& was = pos->second;
          // On equal times the row read later wins. Failed partitions are read second, so a
          // failure at 10:00:00Z replaces a handled row of the same second.
          if (at >= (was.status == "failed" ? was.failed_at : was.handled_at)) pos->second = std::move(t);
        }
      });
    }
  }
  return filed;
}

// True only when both times parse and the row is strictly older: filed 10:00:00Z with a lease of
// 10:00:01Z is true, equal times are false.
bool FiledBeforeRenewal(const QueueTerminalTask& row, const std::string& lock_at) {
  const auto filed = ParseUTCISO(row.status == "failed" ? row.failed_at : row.handled_at);
  const auto renewed = ParseUTCISO(lock_at);
  return filed && renewed && *filed < *renewed;
}

// For a caller that has found the index missing: collects signs that the queue was in use and
// gives an error naming them, or null when there are none and the queue may count as new. It does
// not look for the index itself.
Err LostIndexError(const QueueRoot& root, const char* claims_file) {
  std::vector<std::string> signs;
  std::unordered_set<std::string> unqueued;  // tasks a scan meant to queue, by meta.json
  bool has_meta = false;
  if (auto meta = ReadObjectFile(*root.disk, MetaPath(root.path)); meta && meta->has_value()) {
    has_meta = true;
    const Json* seen = Member(**meta, "latest_seen_task_id");
    if (seen != nullptr && seen->is_string() && !TrimSpace(seen->get<std::string>()).empty()) {
      signs.push_back("state/meta.json holds a latest-seen id");
    }
    if (const Json* list = Member(**meta, "unmirrored_sync_tasks"); list != nullptr && list->is_array()) {
      for (const auto& p : *list) {
        const Json* task = p.is_object() ? Member(p, "task") : nullptr;
        // These payloads are saved before the rows and the index, so a scan that stopped in
        // between leaves rows without an index in a queue that lost nothing.
        if (task != nullptr && task->is_object()) unqueued.insert(TrimSpace(RowText(*task, "task_id")));
      }
    }
  }  // a meta file that cannot be read is its own reader's error, told where it is read
  // Every scan writes meta.json, a scan that queues tasks before their rows: rows beside none were
  // not written by a scan of this queue as it stands.
  if (auto text = has_meta ? root.disk->Read(QueueRowsPath(root.path)) : Expected<std::string>(std::string()); text) {
    size_t rows = 0;
    ForEachFilledLine(*text, [&](std::string_view line) {
      auto row = ParseDocument(line);
      const std::string id = row && row->is_object() ? TrimSpace(RowText(*row, "task_id")) : std::string();
      // A line that does not decode or has no id counts as a sign too. With three rows, one of
      // them listed in the meta file, the message says 2 rows.
      if (id.empty() || !unqueued.count(id)) ++rows;
    });
    if (rows > 0) signs.push_back("queue/pending.jsonl holds " + std::to_string(rows) + (rows == 1 ? " row" : " rows"));
  }
  for (const char* kind : {kPartitionHandled, kPartitionFailed}) {
    auto names = PartitionFileNames(root, kind);
    // A folder that cannot be listed adds no sign, and the others are still looked at.
    if (!names) continue;
    // One dated file name is enough; its rows are not read.
    if (std::any_of(names->begin(), names->end(), [](const std::string& n) { return ParsePartitionDate(n).has_value(); })) {
      signs.push_back(std::string("state/") + kind + " holds outcome rows");
    }
  }
  // Null means that the store has no such file to look for.
  if (claims_file != nullptr) {
    if (auto entries = root.disk->List(JoinPath({root.path, "state"})); entries) {
      for (const auto& e : *entries) {
        if (e.name == claims_file) signs.push_back(std::string("state/") + claims_file + " is there");
      }
    }
  }
  if (signs.empty()) return nullptr;
  // The tag lets callers tell a lost index from other errors without reading the message.
  return base::NewTaggedError(IndexPath(root.path) + " is missing while the queue's other files hold its tasks (" +
                                  base::Join(signs, ", ") +
                                  "): nothing of this queue is read or written without it; put it back from a "
                                  "backup, or move " + root.path + " aside to start an empty queue",
                              kIndexLostTag);
}

// ---- the queue lock and leftover temporary files ----

namespace {

bool IsOurTemporaryName(std::string_view name) {
  // The atomic writer's naming: ".tmp." + decimal digits + ".swap".
  constexpr std::string_view kPrefix = ".tmp.", kSuffix = ".swap";
  // The `<=` demands at least one digit in the middle: ".tmp.42.swap" passes, ".tmp..swap" does
  // not.
  if (name.size() <= kPrefix.size() + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  for (char c : name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Counts this thread's nested holds over all roots together, not for each root.
thread_local int lock_depth = 0;

}  // namespace

// Call it with the root lock held: a temporary file found then does not belong to another writer
// that works under the lock.
void RemoveLeftoverTemporaries(const QueueRoot& root) {
  for (const char* rel : {"state", "queue", "state/handled", "state/failed"}) {
    const std::string dir = JoinPath({root.path, rel});
    auto entries = root.disk->List(dir);
    // Cleaning up is best effort, so a folder that cannot be listed does not fail the caller's
    // work.
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.kind != base::EntryKind::kRegular || !IsOurTemporaryName(entry.name)) continue;
      (void)root.disk->Remove(JoinPath({dir, entry.name}));  // one that cannot go stays for the next hold
    }
  }
}

// Runs `fn` under the queue lock of the root's state folder. Functions here take it themselves,
// and a caller holding it may call them, as the hold nests.
Err WithRootLock(const QueueRoot& root, const std::function<Err()>& fn) {
  return WithQueueLock(*root.disk, JoinPath({root.path, "state"}), [&]() -> Err {
    // The destructor lowers the count on each way out, an exception included.
    struct Depth {
      Depth() { ++lock_depth; }
      ~Depth() { --lock_depth; }
    } depth;
    // Only the outermost hold cleans up; a nested one could delete a temporary file that an outer
    // step is still writing.
    if (lock_depth == 1) RemoveLeftoverTemporaries(root);
    return fn();
  });
}

// ---- store plumbing ----

std::unordered_set<std::string> IdSet(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

// Takes the root as an Expected so that a failed expansion passes straight through, before any
// folder is made.
Expected<QueueRoot> PrepareRoot(base::Disk* disk, Expected<std::string> root) {
  if (!root) return root.error();
  QueueRoot files{disk, std::move(root.value())};
  if (Err e = EnsureQueueFolders(files)) return e;
  return files;
}

// `path` is one of the functions from root to file path, such as IndexPath or MetaPath; it is not
// called when the root failed.
Expected<std::string> PathBelow(Expected<std::string> root, std::string (*path)(const std::string&)) {
  if (!root) return root.error();
  return path(*root);
}

// `reason` keeps its default here, as `status` and `result` do in FailureRequest.
OutcomeRequest SuccessRequest(const std::string& task_id, const std::string& status, const std::string& result) {
  OutcomeRequest r;
  r.task_id = task_id;
  r.success = true;
  r.status = status;
  r.result = result;
  return r;
}

OutcomeRequest FailureRequest(const std::string& task_id, const std::string& reason) {
  OutcomeRequest r;
  r.task_id = task_id;
  r.success = false;
  r.reason = reason;
  return r;
}

// Writes members only: the caller opens and closes the object. The keys come in alphabetical
// order, and empty texts are written too, unlike in ToJson.
void WriteOutcomeMembers(JsonWriter& w, const QueueTerminalTask& t) {
  const bool failed = t.status == "failed";
  w.Key(failed ? "failed_at" : "handled_at");
  w.String(failed ? t.failed_at : t.handled_at);
  w.Key(failed ? "reason" : "result");
  w.String(failed ? t.reason : t.result);
  w.Key("status");
  w.String(t.status);
  w.Key("task_id");
  w.String(t.task_id);
}

Ordered CommandSummaryJson(const std::string& command, const std::map<std::string, int64_t>& summary) {
  Ordered o = Ordered::object();
  o["command"] = command;
  Ordered s = Ordered::object();
  // The map yields its keys sorted, so the summary's order does not depend on how it was filled.
  for (const auto& [k, v] : summary) PushMember(s, k, v);
  o["summary"] = std::move(s);
  return o;
}

Ordered MetaWithSentinel(const std::optional<std::string>& latest_seen_task_id) {
  Ordered o = Ordered::object();
  if (latest_seen_task_id) {
    o["latest_seen_task_id"] = *latest_seen_task_id;
  } else {
    // The key stays in the file with a null, which Member reads the same as a missing one.
    o["latest_seen_task_id"] = nullptr;
  }
  return o;
}

// Kind "act" in process 4321 gives "act-cli:4321", so owners differ between processes running at
// once on one machine.
std::string LeaseOwner(const char* kind) { return std::string(kind) + "-cli:" + std::to_string(base::thisProcessId()); }

// The partition form of PathBelow: the day comes from `t` in UTC, and a failed root passes
// through.
Expected<std::string> PathBelow(Expected<std::string> root, const std::string& kind, QueueTime t) {
  if (!root) return root.error();
  return PartitionPath(*root, kind, t);
}

}  // namespace vantelo::browser::platform::linkedin::detail
