#pragma once
// The streaming readers of the queue files: a whole document as a tree built without recursion,
// the index read straight into a sink (a file read in pieces, never held whole), the rows files
// line by line into a sink, and the id counts of an index.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/disk.h"
#include "base/error.h"
#include "base/json.h"
#include "browser/platform/linkedin/queue/queue_fields.h"

namespace vantelo::browser::platform::linkedin::detail {

/// Parses a JSON document by the shared reader's rules, refusing nesting deeper than
/// base::kMaxJsonDepth; builds the tree without recursion.
Expected<Json> ParseDocument(std::string_view text);

/// Counts of an index as a load would give them.
struct IndexCounts {
  int64_t processed = 0;
  int64_t failed = 0;
  int64_t pending = 0;  // after cleaning
  int64_t processing = 0;
};

/// Receives what the streaming index reader finds. The reader checks every type as the loaders
/// always have and reports the first problem with the same message.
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

/// Reads the index document in the file at `path` on `disk` into a sink, without building a tree; the file
/// is read in pieces (never held whole). Errors read "decode <path>: ..." exactly as the tree
/// decoder's did; a missing file is an error tagged "not_exist", as base::ReadFile gives it.
Err ReadIndexFile(base::Disk& disk, const std::string& path, IndexSink* sink);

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
Expected<IndexCounts> CountIndexFile(base::Disk& disk, const std::string& path, const IndexSink& records,
                                     const std::function<Expected<IndexCounts>()>& exact);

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
/// A last line without its line feed that does not parse is the file cut short: it is skipped, its
/// row lost.
Err ReadRowsFile(base::Disk& disk, const std::string& path, RowSink* sink);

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


}  // namespace vantelo::browser::platform::linkedin::detail
