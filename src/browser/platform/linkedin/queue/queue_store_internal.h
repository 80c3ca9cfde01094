#pragma once
// Machinery shared by the comment and the message state stores: folder layout, the queue lock,
// strict decoding of the queue files, pending-list clean-up, partition appends, pruning, and the
// record-generic layer both stores stand on: a field table per record kind drives the streaming
// index reader, the index writer, the row files, leases, outcomes, sweeps and counts, so each store
// keeps only what differs. Not for use outside the stores.
// The generic operations live in queue_store_internal.cpp, the streaming readers in
// queue_stream_reader.cpp, the piecewise writer in queue_piece_writer.cpp.

#include <cstdint>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/fileio.h"
#include "base/json.h"
#include "base/strings.h"
#include "browser/platform/linkedin/queue/queue_files.h"
#include "browser/platform/linkedin/queue/queue_lock.h"
#include "browser/platform/linkedin/queue/queue_terminal_task.h"

namespace vantelo::browser::platform::linkedin::detail {

using base::Err;
using base::Expected;
using base::Json;
using base::Ordered;

std::string TrimSpace(std::string_view s);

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

/// Removes the temporary files an atomic write of ours leaves when its run dies between writing and
/// renaming (".tmp.<digits>.swap") from the queue's folders. Only a writer holding the queue lock
/// can own one, so the caller must hold it.
void RemoveLeftoverTemporaries(const std::string& root);

/// Runs `fn` holding the exclusive lock of the queue below `root`. The outermost hold first clears
/// leftover temporary files.
Err WithRootLock(const std::string& root, const std::function<Err()>& fn);

/// Parses a JSON document by the shared reader's rules, refusing nesting deeper than
/// base::kMaxJsonDepth; builds the tree without recursion.
Expected<Json> ParseDocument(std::string_view text);

/// Reads a JSON document file that must hold one object. A missing file gives no value; an empty
/// file, bad JSON or a document that is not an object is an error naming the file.
Expected<std::optional<Json>> ReadObjectFile(const std::string& path);

/// Reads a JSON-lines file: lines split at line feeds, trimmed, blank ones skipped, each decoded
/// as one object. A missing file gives no rows; the first bad line fails the whole read.
Expected<std::vector<Json>> ReadObjectLines(const std::string& path);
/// The same, handing each object to `fn` as it is read (none is kept); stops at the first error,
/// the reader's or the one `fn` gives.
Err ForEachObjectLine(const std::string& path, const std::function<Err(Json&)>& fn);

/// The error of a member of another type than wanted: "<where>: <key>: <want>".
Err TypeError(const std::string& where, const char* key, const char* want);

/// Strict member readers: a missing or null member leaves the output empty; a member of another
/// type is an error "<where>: <key>: ...".
Err ReadText(const Json& obj, const char* key, std::string* out, const std::string& where);
Err ReadOptionalText(const Json& obj, const char* key, std::optional<std::string>* out, const std::string& where);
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
/// The same with the rows already encoded: `lines` holds one compact object per line, each ended
/// by a line feed.
Err AppendPartitionLines(const std::string& root, const std::string& kind, const std::string& time_text,
                         QueueTime now, std::string_view lines);

/// Removes the kind's partition files dated before the cutoff day; gives the number removed.
/// A missing folder gives 0. On a failure gives the error (files removed so far stay removed).
Expected<int> PrunePartitions(const std::string& root, const std::string& kind, std::chrono::sys_days cutoff,
                              int* removed_before_error = nullptr);

/// Writes JSON text straight into one buffer, in the layout of the encoder: two-space indent with
/// ": " (or compact with ":"), "<>&" escaped, empty containers as {} and [].
class JsonWriter {
 public:
  JsonWriter(std::string* out, bool indented) : out_(out), indented_(indented) {}
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Value(const Json& v);
  void Null();

 private:
  void Open(char c);
  void Close(char c);
  void BeforeValue();
  void Newline(size_t depth);

  struct Level {
    bool array;
    size_t count;
  };
  std::string* out_;
  bool indented_;
  std::vector<Level> levels_;
};

/// One end of a task to record.
struct OutcomeRequest {
  std::string task_id;
  bool success = true;
  std::string status;  // success only (failures record "failed")
  std::string result;  // success only
  std::string reason;  // failure only
};

/// Records outcomes under the queue lock against the index as it is on disk: writes each row from
/// the task's lease record (an empty one when the task has none) with `row_for`, which writes one
/// object (keys in byte order) to a compact writer; appends the rows to today's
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
    std::string handled_rows, failed_rows;
    std::vector<QueueTerminalTask> built;
    built.reserve(outcomes.size());
    static const Record kEmpty{};
    bool changed = false;  // a lease ends: the saved bytes cannot equal the file's
    for (const auto& o : outcomes) {
      auto it = index.processing_ids.find(o.task_id);
      const Record& record = it == index.processing_ids.end() ? kEmpty : it->second;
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
    if (!handled_rows.empty()) {
      if (Err e = AppendPartitionLines(root, kPartitionHandled, at, now, handled_rows)) return e;
    }
    if (!failed_rows.empty()) {
      if (Err e = AppendPartitionLines(root, kPartitionFailed, at, now, failed_rows)) return e;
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
    if (Err e = save(index, changed)) return e;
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

// ---- the record-generic layer ----

/// How one member of a record is read and written.
enum class FieldKind { kText, kInt, kTextList, kObject };

template <class R>
struct Field {
  const char* name;
  FieldKind kind;
  std::string R::*text = nullptr;
  int64_t R::*integer = nullptr;
  std::vector<std::string> R::*list = nullptr;
  Json R::*object = nullptr;
  /// Written even when empty (else left out when empty, 0, or an empty or non-object value).
  bool always = false;
};

template <class R>
Field<R> TextField(const char* name, std::string R::*m, bool always = false) {
  Field<R> f{name, FieldKind::kText};
  f.text = m;
  f.always = always;
  return f;
}
template <class R>
Field<R> IntField(const char* name, int64_t R::*m, bool always = false) {
  Field<R> f{name, FieldKind::kInt};
  f.integer = m;
  f.always = always;
  return f;
}
template <class R>
Field<R> ListField(const char* name, std::vector<std::string> R::*m) {
  Field<R> f{name, FieldKind::kTextList};
  f.list = m;
  return f;
}
template <class R>
Field<R> ObjectField(const char* name, Json R::*m) {
  Field<R> f{name, FieldKind::kObject};
  f.object = m;
  return f;
}

/// A record's members in file order.
template <class R>
using Fields = std::vector<Field<R>>;

template <class R>
const Field<R>* FindField(const Fields<R>& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

template <class R>
bool FieldIsWritten(const Field<R>& f, const R& r) {
  switch (f.kind) {
    case FieldKind::kText: return f.always || !(r.*f.text).empty();
    case FieldKind::kInt: return f.always || r.*f.integer != 0;
    case FieldKind::kTextList: return f.always || !(r.*f.list).empty();
    case FieldKind::kObject: return (r.*f.object).is_object() && !(r.*f.object).empty();
  }
  return false;
}

/// A record as an ordered object (members in table order).
template <class R>
Ordered FieldsToOrdered(const R& r, const Fields<R>& fields) {
  Ordered o = Ordered::object();
  for (const auto& f : fields) {
    if (!FieldIsWritten(f, r)) continue;
    switch (f.kind) {
      case FieldKind::kText: PushMember(o, f.name, r.*f.text); break;
      case FieldKind::kInt: PushMember(o, f.name, r.*f.integer); break;
      case FieldKind::kTextList: PushMember(o, f.name, Ordered(r.*f.list)); break;
      case FieldKind::kObject: PushMember(o, f.name, ToOrdered(r.*f.object)); break;
    }
  }
  return o;
}

/// Reads a record's members from an object with the strict member readers.
template <class R>
Err DecodeFields(const Json& obj, const Fields<R>& fields, R* r, const std::string& where) {
  for (const auto& f : fields) {
    Err e;
    switch (f.kind) {
      case FieldKind::kText: e = ReadText(obj, f.name, &(r->*f.text), where); break;
      case FieldKind::kInt: e = ReadInt(obj, f.name, &(r->*f.integer), where); break;
      case FieldKind::kTextList: e = ReadTextList(obj, f.name, &(r->*f.list), where); break;
      case FieldKind::kObject: e = ReadObject(obj, f.name, &(r->*f.object), where); break;
    }
    if (e) return e;
  }
  return nullptr;
}


template <class R>
void WriteFields(JsonWriter& w, const R& r, const Fields<R>& fields) {
  w.BeginObject();
  for (const auto& f : fields) {
    if (!FieldIsWritten(f, r)) continue;
    w.Key(f.name);
    switch (f.kind) {
      case FieldKind::kText: w.String(r.*f.text); break;
      case FieldKind::kInt: w.Int(r.*f.integer); break;
      case FieldKind::kTextList:
        w.BeginArray();
        for (const auto& s : r.*f.list) w.String(s);
        w.EndArray();
        break;
      case FieldKind::kObject: w.Value(r.*f.object); break;
    }
  }
  w.EndObject();
}

/// About the size of the pieces an index file is written in (an entry is never split).
inline constexpr size_t kIndexPiece = 256 * 1024;

/// Writes the index file's bytes for this index and (cleaned) pending list piece by piece, handing
/// each piece to `put`; stops at the first error `put` gives.
template <class Index, class Record>
Err EncodeIndexPieces(const Index& index, const std::vector<std::string>& pending, const Fields<Record>& fields,
                      const std::function<Err(std::string_view)>& put) {
  std::string out;
  out.reserve(64 * 1024);
  Err err;
  // Hands the buffer on once it is full (or at the end); false once `put` failed.
  auto flush = [&](bool last) {
    if (last || out.size() >= kIndexPiece) {
      err = put(out);
      out.clear();
    }
    return !err;
  };
  JsonWriter w(&out, true);
  w.BeginObject();
  for (auto [key, m] : {std::pair{"processed_ids", &index.processed_ids}, {"failed_ids", &index.failed_ids}}) {
    w.Key(key);
    w.BeginObject();
    for (const auto& [k, v] : *m) {
      w.Key(k);
      w.String(v);
      if (!flush(false)) return err;
    }
    w.EndObject();
  }
  w.Key("pending_ids");
  w.BeginArray();
  for (const auto& id : pending) {
    w.String(id);
    if (!flush(false)) return err;
  }
  w.EndArray();
  w.Key("processing_ids");
  w.BeginObject();
  for (const auto& [id, rec] : index.processing_ids) {
    w.Key(id);
    WriteFields(w, rec, fields);
    if (!flush(false)) return err;
  }
  w.EndObject();
  w.EndObject();
  out.push_back('\n');
  flush(true);
  return err;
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

/// Counts of an index as a load would give them.
struct IndexCounts {
  int64_t processed = 0;
  int64_t failed = 0;
  int64_t pending = 0;  // after cleaning
  int64_t processing = 0;
};

/// Receives what the streaming index reader finds. The reader checks the type of every member
/// and reports the first wrong one in the words of the strict member readers.
class IndexSink {
 public:
  virtual ~IndexSink() = default;
  enum Section { kProcessed = 0, kFailed = 1, kPending = 2, kProcessing = 3 };
  /// The section's member appears (again): what an earlier one gave is dropped.
  virtual void ClearSection(Section s) = 0;
  /// Texts handed to a sink are the reader's own buffers: a sink copies what it keeps (a copy is
  /// sized to its text, where taking the buffer would keep its slack and make the reader regrow it).
  virtual void MapEntry(Section s, const std::string& key, const std::string& value) = 0;
  virtual void PendingId(const std::string& id) = 0;
  /// A lease record starts (a null one included); gives the fields' owner or null to only check.
  virtual void* BeginRecord(const std::string& id) = 0;
  /// The field table's entry for a member name, or -1 for a member that is not read.
  virtual int FieldIndex(std::string_view name) const = 0;
  virtual FieldKind KindOf(int field) const = 0;
  virtual void SetText(void* rec, int field, const std::string* value) = 0;  // null: cleared
  virtual void SetInt(void* rec, int field, int64_t value) = 0;
  virtual std::vector<std::string>* List(void* rec, int field) = 0;
  virtual Json* Object(void* rec, int field) = 0;
  /// False: objects are checked to be objects but not kept (counting).
  virtual bool KeepObjects() const = 0;
};

/// Reads the index document in the file at `path` into a sink, without building a tree and in
/// pieces (never held whole). Errors read "decode <path>: ..."; a missing file is an error tagged
/// "not_exist", as base::ReadFile gives it.
Err ReadIndexFile(const std::string& path, IndexSink* sink);

template <class Index, class Record>
class RecordIndexSink : public IndexSink {
 public:
  RecordIndexSink(Index* index, const Fields<Record>* fields) : index_(index), fields_(fields) {}
  void ClearSection(Section s) override {
    switch (s) {
      case kProcessed: index_->processed_ids.clear(); break;
      case kFailed: index_->failed_ids.clear(); break;
      case kPending: index_->pending_ids.clear(); break;
      case kProcessing: index_->processing_ids.clear(); break;
    }
  }
  void MapEntry(Section s, const std::string& key, const std::string& value) override {
    auto& m = s == kProcessed ? index_->processed_ids : index_->failed_ids;
    // Keys arrive sorted in the files we write, so the hint makes each insert constant time.
    m.insert_or_assign(m.end(), key, value);
  }
  void PendingId(const std::string& id) override { index_->pending_ids.push_back(id); }
  void* BeginRecord(const std::string& id) override {
    auto& m = index_->processing_ids;
    auto it = m.insert_or_assign(m.end(), id, Record{});
    return &it->second;
  }
  int FieldIndex(std::string_view name) const override {
    const auto* f = FindField(*fields_, name);
    return f == nullptr ? -1 : static_cast<int>(f - fields_->data());
  }
  FieldKind KindOf(int field) const override { return (*fields_)[field].kind; }
  void SetText(void* rec, int field, const std::string* value) override {
    std::string& t = static_cast<Record*>(rec)->*((*fields_)[field].text);
    if (value) {
      t = std::string(*value);  // sized to the text
    } else {
      t.clear();
    }
  }
  void SetInt(void* rec, int field, int64_t value) override {
    static_cast<Record*>(rec)->*((*fields_)[field].integer) = value;
  }
  std::vector<std::string>* List(void* rec, int field) override {
    return &(static_cast<Record*>(rec)->*((*fields_)[field].list));
  }
  Json* Object(void* rec, int field) override { return &(static_cast<Record*>(rec)->*((*fields_)[field].object)); }
  bool KeepObjects() const override { return true; }

 private:
  Index* index_;
  const Fields<Record>* fields_;
};

/// Counts an index file without keeping its ids (checking it as a load does); `records` describes
/// the lease record's members. A missing file gives zero counts. Where two ids might be the same
/// (a pending list that was never cleaned), `exact` counts a full load instead.
Expected<IndexCounts> CountIndexFile(const std::string& path, const IndexSink& records,
                                     const std::function<Expected<IndexCounts>()>& exact);

/// True when the file at `path` holds exactly the bytes `write` makes (compared piece by piece;
/// the writing stops at the first difference).
bool FileHoldsPieces(const std::string& path, const base::PieceWriter& write);

/// Receives the rows a rows-file reader finds, member by member.
class RowSink {
 public:
  virtual ~RowSink() = default;
  /// The field table's entry for a member name, or -1 for a member that is not read.
  virtual int FieldIndex(std::string_view name) const = 0;
  virtual int FieldCount() const = 0;
  virtual const char* NameOf(int field) const = 0;
  virtual FieldKind KindOf(int field) const = 0;
  virtual void BeginRow() = 0;
  virtual void SetText(int field, const std::string* value) = 0;  // null: cleared
  virtual void SetInt(int field, int64_t value) = 0;
  /// The row just read is sound: keep it.
  virtual void KeepRow() = 0;
};

/// Reads a JSON-lines file of flat records (text and integer members) straight into a sink,
/// without a tree per line: the rules and messages of ReadObjectLines for the lines, those of the
/// strict member readers for the members ("decode <path>: row <n>: <key>: ..."; a repeated member
/// counts by its last value), and a bad line anywhere is reported before a member of the wrong type.
Err ReadRowsFile(const std::string& path, RowSink* sink);

template <class Row>
class RecordRowSink : public RowSink {
 public:
  explicit RecordRowSink(const Fields<Row>* fields) : fields_(fields) {}
  int FieldIndex(std::string_view name) const override {
    const auto* f = FindField(*fields_, name);
    return f == nullptr ? -1 : static_cast<int>(f - fields_->data());
  }
  int FieldCount() const override { return static_cast<int>(fields_->size()); }
  const char* NameOf(int field) const override { return (*fields_)[field].name; }
  FieldKind KindOf(int field) const override { return (*fields_)[field].kind; }
  void BeginRow() override { row_ = Row{}; }
  void SetText(int field, const std::string* value) override {
    std::string& t = row_.*((*fields_)[field].text);
    if (value) {
      t = std::string(*value);
    } else {
      t.clear();
    }
  }
  void SetInt(int field, int64_t value) override { row_.*((*fields_)[field].integer) = value; }
  void KeepRow() override { rows.push_back(std::move(row_)); }

  std::vector<Row> rows;

 private:
  const Fields<Row>* fields_;
  Row row_;
};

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
};

/// Resolves the root and creates the folders; every file operation starts here.
Expected<std::string> PrepareRoot(Expected<std::string> root);

/// A path below a resolved root.
Expected<std::string> PathBelow(Expected<std::string> root, std::string (*path)(const std::string&));

template <class S>
std::vector<std::string> CleanIndexPending(const typename S::Index& index) {
  return CleanPending(index.pending_ids, index.processed_ids, index.failed_ids, index.processing_ids);
}

template <class S>
Expected<typename S::Index> LoadIndexAt(const S& schema, const std::string& root) {
  using Index = typename S::Index;
  const std::string path = IndexPath(root);
  Index index;
  RecordIndexSink<Index, typename S::Record> sink(&index, &schema.record);
  if (Err e = ReadIndexFile(path, &sink)) {
    if (base::HasTag(e, "not_exist")) return Index{};
    return e;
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
Err SaveIndexAt(const S& schema, const std::string& root, const typename S::Index& index, unsigned hints = kSaveAny) {
  return WithRootLock(root, [&]() -> Err {
    if (Err e = EnsureQueueFolders(root)) return e;
    const std::string path = IndexPath(root);
    std::vector<std::string> cleaned;
    if (!(hints & kPendingClean)) cleaned = CleanIndexPending<S>(index);
    const std::vector<std::string>& pending = (hints & kPendingClean) ? index.pending_ids : cleaned;
    const base::PieceWriter write = [&](const std::function<Err(std::string_view)>& put) {
      return EncodeIndexPieces(index, pending, schema.record, put);
    };
    if (!(hints & kBytesChanged) && FileHoldsPieces(path, write)) return nullptr;
    return AtomicWritePieces(path, write);
  });
}

template <class S>
Expected<IndexCounts> CountIndexAt(const S& schema, const std::string& root) {
  typename S::Index none;
  RecordIndexSink<typename S::Index, typename S::Record> records(&none, &schema.record);
  return CountIndexFile(IndexPath(root), records, [&]() -> Expected<IndexCounts> {
        auto index = LoadIndexAt(schema, root);
        if (!index) return index.error();
        return IndexCounts{static_cast<int64_t>(index->processed_ids.size()),
                           static_cast<int64_t>(index->failed_ids.size()),
                           static_cast<int64_t>(index->pending_ids.size()),
                           static_cast<int64_t>(index->processing_ids.size())};
      });
}

template <class S>
Expected<typename S::Index> UpdateIndexAt(const S& schema, const std::string& root,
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
Expected<std::vector<typename S::Row>> LoadRowsAt(const S& schema, const std::string& root) {
  RecordRowSink<typename S::Row> sink(&schema.row);
  if (Err e = ReadRowsFile(QueueRowsPath(root), &sink)) return e;
  return std::move(sink.rows);
}

template <class S>
Err SaveRowsAt(const S& schema, const std::string& root, const std::vector<typename S::Row>& rows) {
  std::string out;
  out.reserve(rows.size() * 320);
  for (const auto& row : rows) {
    JsonWriter w(&out, false);
    WriteFields(w, row, schema.row);
    out.push_back('\n');
  }
  return WithRootLock(root, [&]() -> Err { return AtomicWrite(QueueRowsPath(root), out); });
}

/// Leases the pending task `id` under the queue lock with this record: when the id is still pending
/// on disk, puts the record into processing_ids, takes the id out of pending_ids and its rows out
/// of queue/pending.jsonl. No lease when the task is no longer pending.
template <class S>
Expected<std::optional<typename S::Record>> LeaseAt(const S& schema, const std::string& root, const std::string& id,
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
    *index = typename S::Index{};  // done with: the rows need not share the memory with it
    auto rows = LoadRowsAt(schema, root);
    if (rows) {
      std::vector<typename S::Row> kept;
      kept.reserve(rows->size());
      for (auto& r : *rows) {
        if (TrimSpace(r.task_id) != id) kept.push_back(std::move(r));
      }
      if (kept.size() != rows->size()) {
        if (Err e = SaveRowsAt(schema, root, kept)) return e;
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

/// Leases several pending tasks in one save under the queue lock: each id still pending on disk
/// moves into processing_ids with its record and its rows leave queue/pending.jsonl; ids no longer
/// pending are left alone. Gives the ids leased.
template <class S>
Expected<std::unordered_set<std::string>> LeaseManyAt(const S& schema, const std::string& root,
                                                      std::vector<std::pair<std::string, typename S::Record>> leases) {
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
    *index = typename S::Index{};
    auto rows = LoadRowsAt(schema, root);
    if (rows) {
      std::vector<typename S::Row> kept;
      kept.reserve(rows->size());
      for (auto& r : *rows) {
        if (leased.count(TrimSpace(r.task_id)) == 0) kept.push_back(std::move(r));
      }
      // The index is the truth: once it is saved the leases stand, and rows whose ids are no
      // longer pending are dropped by the next consume when this rewrite fails.
      if (kept.size() != rows->size()) (void)SaveRowsAt(schema, root, kept);
    }
    return nullptr;
  });
  if (err) return err;
  return leased;
}

template <class S>
Expected<QueueTerminalTask> FinalizeAt(const S& schema, const std::string& root, QueueTime now,
                                       const OutcomeRequest& request) {
  using Index = typename S::Index;
  auto ended = RecordOutcomes<Index, typename S::Record>(
      root, now, {request}, [&] { return LoadIndexAt(schema, root); },
      [&](const Index& idx, bool changed) {
        return SaveIndexAt(schema, root, idx, kPendingClean | (changed ? kBytesChanged : 0u));
      },
      schema.outcome_row,
      static_cast<Index*>(nullptr));
  if (!ended) return ended.error();
  return ended->front();
}

template <class S>
Expected<std::vector<QueueTerminalTask>> SweepAt(const S& schema, const std::string& root, QueueTime now,
                                                 typename S::Index* index) {
  using Index = typename S::Index;
  return SweepStale<Index, typename S::Record>(
      root, now, index, [&] { return LoadIndexAt(schema, root); },
      [&](const Index& idx, bool changed) {
        return SaveIndexAt(schema, root, idx, kPendingClean | (changed ? kBytesChanged : 0u));
      },
      schema.outcome_row);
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

OutcomeRequest SuccessRequest(const std::string& task_id, const std::string& status, const std::string& result);
OutcomeRequest FailureRequest(const std::string& task_id, const std::string& reason);

/// A store's clock: the hook's time, else the system time, in microseconds.
QueueTime StoreNow(const std::function<base::SystemTime()>& hook);
/// A store's sleep: the hook, else a real sleep.
void StoreSleep(const std::function<void(std::chrono::milliseconds)>& hook, std::chrono::milliseconds d);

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
