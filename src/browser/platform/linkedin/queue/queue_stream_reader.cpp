#include "browser/platform/linkedin/queue/queue_stream_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/fileio.h"
#include "base/strings.h"

namespace vantelo::browser::platform::linkedin::detail {

// ---- streaming JSON reading ----

namespace {

using NumberInt = Json::number_integer_t;
using NumberUint = Json::number_unsigned_t;
using NumberFloat = Json::number_float_t;

Err TooDeep() {
  return base::NewTaggedError("nesting deeper than " + std::to_string(base::kMaxJsonDepth) + " levels",
                              "json_syntax");
}

// Builds a tree from reader events without recursion (the same tree the shared reader builds:
// a repeated member keeps its last value).
class TreeBuilder {
 public:
  void Reset(Json* root) {
    root_ = root;
    stack_.clear();
  }
  void Key(const std::string& k) { key_.assign(k); }
  void Scalar(Json v) { Put(std::move(v)); }
  void StartObject() { stack_.push_back(Put(Json::object())); }
  void StartArray() { stack_.push_back(Put(Json::array())); }
  void End() { stack_.pop_back(); }

 private:
  Json* Put(Json v) {
    if (stack_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }

  Json* root_ = nullptr;
  std::vector<Json*> stack_;
  std::string key_;
};

// The reader interface of nlohmann's streaming parser, for a whole document as a tree.
class TreeReader {
 public:
  explicit TreeReader(Json* root) { tree_.Reset(root); }
  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(NumberInt v) { return Put(v); }
  bool number_unsigned(NumberUint v) { return Put(v); }
  bool number_float(NumberFloat v, const std::string&) { return Put(v); }
  bool string(std::string& v) { return Put(Json(v)); }  // a copy: the buffer stays the reader's
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    if (++depth_ > base::kMaxJsonDepth) return Deep();
    tree_.StartObject();
    return true;
  }
  bool start_array(std::size_t) {
    if (++depth_ > base::kMaxJsonDepth) return Deep();
    tree_.StartArray();
    return true;
  }
  bool key(std::string& k) {
    tree_.Key(k);
    return true;
  }
  bool end_object() { return End(); }
  bool end_array() { return End(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = base::NewTaggedError(ex.what(), "json_syntax");
    return false;
  }

  Err error;

 private:
  bool Put(Json v) {
    tree_.Scalar(std::move(v));
    return true;
  }
  bool End() {
    --depth_;
    tree_.End();
    return true;
  }
  bool Deep() {
    error = TooDeep();
    return false;
  }
  TreeBuilder tree_;
  int depth_ = 0;
};

}  // namespace

Expected<Json> ParseDocument(std::string_view text) {
  Json doc;
  TreeReader reader(&doc);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &reader);
  if (!ok || reader.error) return reader.error ? reader.error : base::NewTaggedError("invalid JSON", "json_syntax");
  return doc;
}

namespace {

// Reads an index document straight into a sink, checking each member's type on the way. A type
// problem is kept and the reading goes on, so a syntax error later in the text is still the one
// reported, as when the whole document was parsed before it was decoded.
class IndexReader {
 public:
  IndexReader(IndexSink* sink, std::string where) : sink_(sink), where_(std::move(where)) {}

  bool null() { return InTree() ? Put(nullptr) : Scalar(V::kNull); }
  bool boolean(bool v) { return InTree() ? Put(v) : Scalar(V::kOther); }
  bool number_integer(NumberInt v) {
    if (InTree()) return Put(v);
    int_ = v;
    return Scalar(V::kInt);
  }
  bool number_unsigned(NumberUint v) {
    if (InTree()) return Put(v);
    int_ = static_cast<int64_t>(v);
    return Scalar(V::kInt);
  }
  bool number_float(NumberFloat v, const std::string&) { return InTree() ? Put(v) : Scalar(V::kOther); }
  bool string(std::string& v) {
    if (InTree()) return Put(Json(v));  // a copy: the reader's buffer stays with the reader
    str_ = &v;
    return Scalar(V::kString);
  }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& k);
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_ = base::NewTaggedError(ex.what(), "json_syntax");
    return false;
  }

  Err Result(const std::string& path) const {
    if (syntax_) return base::WrapWithMessage("decode " + path + ": " + syntax_->message(), syntax_);
    if (type_) return type_;
    return nullptr;
  }

 private:
  enum class V { kNull, kInt, kString, kOther, kObject, kArray };
  enum class Frame : uint8_t { kTop, kMap, kPending, kProcessing, kRecord, kList, kSkip, kTree };

  bool InTree() const { return !frames_.empty() && frames_.back() == Frame::kTree; }
  bool Put(Json v) {
    tree_.Scalar(std::move(v));
    return true;
  }
  bool Scalar(V v) {
    Value(v);
    return true;
  }
  bool Open(bool object) {
    if (++depth_ > base::kMaxJsonDepth) {
      syntax_ = TooDeep();
      return false;
    }
    Value(object ? V::kObject : V::kArray);
    return true;
  }
  bool Close() {
    --depth_;
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f == Frame::kTree) tree_.End();
    return true;
  }
  void Push(Frame f) { frames_.push_back(f); }
  // A value that is not read: a container's contents are passed over.
  void Skip(V v) {
    if (v == V::kObject || v == V::kArray) Push(Frame::kSkip);
  }
  void TypeError(int rank, V v, const std::string& message) {
    Skip(v);
    if (type_ && rank >= type_rank_) return;
    type_ = base::NewTaggedError(message, "json_type");
    type_rank_ = rank;
  }
  void Value(V v);
  void RecordValue(V v);

  IndexSink* sink_;
  std::string where_;
  std::vector<Frame> frames_;
  int depth_ = 0;
  std::string key_;
  int section_ = -1;       // of the top-level member being read
  void* record_ = nullptr;
  std::string record_id_;  // for messages
  int field_ = -1;
  std::vector<std::string>* list_ = nullptr;
  TreeBuilder tree_;
  // The scalar at hand.
  int64_t int_ = 0;
  std::string* str_ = nullptr;
  Err syntax_;
  Err type_;
  int type_rank_ = 0;
};

const char* kSectionNames[] = {"processed_ids", "failed_ids", "pending_ids", "processing_ids"};

bool IndexReader::key(std::string& k) {
  if (frames_.empty()) return true;
  switch (frames_.back()) {
    case Frame::kTop:
      section_ = -1;
      for (int i = 0; i < 4; ++i) {
        if (k == kSectionNames[i]) section_ = i;
      }
      if (section_ >= 0) sink_->ClearSection(static_cast<IndexSink::Section>(section_));
      break;
    case Frame::kTree: tree_.Key(k); return true;
    case Frame::kSkip: return true;
    default: break;
  }
  key_.assign(k);
  return true;
}

void IndexReader::Value(V v) {
  if (frames_.empty()) {
    if (v == V::kObject) {
      Push(Frame::kTop);
    } else {
      TypeError(-1, v, where_ + ": not a JSON object");
    }
    return;
  }
  switch (frames_.back()) {
    case Frame::kSkip:
      Skip(v);
      return;
    case Frame::kTree:
      switch (v) {
        case V::kObject: tree_.StartObject(); Push(Frame::kTree); return;
        case V::kArray: tree_.StartArray(); Push(Frame::kTree); return;
        default: return;  // scalars go to the tree in the event handlers
      }
    case Frame::kTop: {
      if (section_ < 0 || v == V::kNull) {
        Skip(v);
        return;
      }
      const std::string name = kSectionNames[section_];
      if (section_ == IndexSink::kPending) {
        if (v == V::kArray) return Push(Frame::kPending);
        return TypeError(section_, v, where_ + ": pending_ids: want a list of texts");
      }
      if (v != V::kObject) {
        return TypeError(section_, v,
                         where_ + ": " + name +
                             (section_ == IndexSink::kProcessing ? ": want an object" : ": want an object of texts"));
      }
      return Push(section_ == IndexSink::kProcessing ? Frame::kProcessing : Frame::kMap);
    }
    case Frame::kMap: {
      if (v == V::kString || v == V::kNull) {
        static const std::string kEmpty;
        sink_->MapEntry(static_cast<IndexSink::Section>(section_), key_, v == V::kString ? *str_ : kEmpty);
        return;
      }
      return TypeError(section_, v, where_ + ": " + kSectionNames[section_] + ": want an object of texts");
    }
    case Frame::kPending: {
      if (v == V::kString) return sink_->PendingId(*str_);
      if (v == V::kNull) {
        static const std::string kEmpty;
        return sink_->PendingId(kEmpty);
      }
      return TypeError(IndexSink::kPending, v, where_ + ": pending_ids: want a list of texts");
    }
    case Frame::kProcessing: {
      if (v != V::kObject && v != V::kNull) {
        return TypeError(IndexSink::kProcessing, v, where_ + ": processing_ids: " + key_ + ": want an object");
      }
      record_id_.assign(key_);
      record_ = sink_->BeginRecord(key_);
      if (v == V::kObject) Push(Frame::kRecord);
      return;
    }
    case Frame::kRecord: return RecordValue(v);
    case Frame::kList: {
      if (v == V::kString || v == V::kNull) {
        if (list_ != nullptr) list_->push_back(v == V::kString ? *str_ : std::string());
        return;
      }
      // The list's own name is the record member being read.
      return TypeError(IndexSink::kProcessing, v,
                       where_ + ": processing_ids: " + record_id_ + ": " + key_ + ": want a list of texts");
    }
  }
}

void IndexReader::RecordValue(V v) {
  field_ = sink_->FieldIndex(key_);
  if (field_ < 0) return Skip(v);
  // The message's place, built only for a message.
  auto at = [&] { return where_ + ": processing_ids: " + record_id_ + ": " + key_; };
  switch (sink_->KindOf(field_)) {
    case FieldKind::kText:
      if (v == V::kString || v == V::kNull) {
        if (record_) sink_->SetText(record_, field_, v == V::kString ? str_ : nullptr);
        return;
      }
      return TypeError(IndexSink::kProcessing, v, at() + ": want a text");
    case FieldKind::kInt:
      if (v == V::kInt || v == V::kNull) {
        if (record_) sink_->SetInt(record_, field_, v == V::kInt ? int_ : 0);
        return;
      }
      return TypeError(IndexSink::kProcessing, v, at() + ": want an integer");
    case FieldKind::kTextList:
      if (v == V::kArray || v == V::kNull) {
        list_ = record_ ? sink_->List(record_, field_) : nullptr;
        if (list_) list_->clear();
        if (v == V::kArray) Push(Frame::kList);
        return;
      }
      return TypeError(IndexSink::kProcessing, v, at() + ": want a list of texts");
    case FieldKind::kObject:
      if (v == V::kNull) {
        if (record_) *sink_->Object(record_, field_) = nullptr;
        return;
      }
      if (v != V::kObject) return TypeError(IndexSink::kProcessing, v, at() + ": want an object");
      if (record_ == nullptr || !sink_->KeepObjects()) return Skip(v);
      tree_.Reset(sink_->Object(record_, field_));
      tree_.StartObject();
      Push(Frame::kTree);
      return;
  }
}

}  // namespace

namespace {

// A file read in fixed pieces and walked a character at a time by the JSON reader, so a large
// index is never held whole as text. Fails as base::ReadFile does, with the same messages.
class PieceFile {
 public:
  static constexpr size_t kPiece = 64 * 1024;

  Err Open(base::Disk& disk, const std::string& path) {
    auto opened = disk.Open(path);
    if (!opened) return opened.error();
    file_ = std::move(opened.value());
    buf_.resize(kPiece);
    return nullptr;
  }
  // Reads the next piece; false at the end of the file or on a read error (kept in `error`).
  bool Fill() {
    auto n = file_->Read(buf_.data(), buf_.size());
    if (!n) error = n.error();
    if (!n || *n == 0) return false;
    at_ = buf_.data();
    end_ = at_ + *n;
    return true;
  }

  // The input iterator the reader walks; one past the last character equals the default one.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;
    explicit Iterator(PieceFile* f) : f_(f->Fill() ? f : nullptr) {}
    reference operator*() const { return *f_->at_; }
    Iterator& operator++() {
      if (++f_->at_ == f_->end_ && !f_->Fill()) f_ = nullptr;
      return *this;
    }
    bool operator==(const Iterator& o) const { return f_ == o.f_; }
    bool operator!=(const Iterator& o) const { return f_ != o.f_; }

   private:
    PieceFile* f_ = nullptr;
  };

  Err error;

 private:
  std::unique_ptr<base::DiskFile> file_;
  std::vector<char> buf_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
};

}  // namespace

Err ReadIndexFile(base::Disk& disk, const std::string& path, IndexSink* sink) {
  PieceFile file;
  if (Err e = file.Open(disk, path)) return e;
  IndexReader reader(sink, "decode " + path);
  Json::sax_parse(PieceFile::Iterator(&file), PieceFile::Iterator(), &reader);
  if (file.error) return file.error;
  return reader.Result(path);
}

// ---- rows files ----

namespace {

// Reads one line's object into a row sink. The members of the top-level object are read by the
// field table; anything nested is only checked for depth.
class RowReader {
 public:
  explicit RowReader(RowSink* sink) : sink_(sink), bad_(static_cast<size_t>(sink->FieldCount())) {}

  void Reset() {
    depth_ = 0;
    object_ = false;
    field_ = -1;
    std::fill(bad_.begin(), bad_.end(), 0);
    syntax = nullptr;
    sink_->BeginRow();
  }

  bool null() { return Member(V::kNull); }
  bool boolean(bool) { return Member(V::kOther); }
  bool number_integer(NumberInt v) {
    int_ = v;
    return Member(V::kInt);
  }
  bool number_unsigned(NumberUint v) {
    int_ = static_cast<int64_t>(v);
    return Member(V::kInt);
  }
  bool number_float(NumberFloat, const std::string&) { return Member(V::kOther); }
  bool string(std::string& v) {
    str_ = &v;
    return Member(V::kString);
  }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& k) {
    if (object_ && depth_ == 1) field_ = sink_->FieldIndex(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    syntax = base::NewTaggedError(ex.what(), "json_syntax");
    return false;
  }

  // After a line read without a syntax error: whether it was an object, and the first member (in
  // table order) whose last value had the wrong type.
  bool IsObject() const { return object_; }
  int BadField() const {
    for (size_t i = 0; i < bad_.size(); ++i) {
      if (bad_[i]) return static_cast<int>(i);
    }
    return -1;
  }

  Err syntax;

 private:
  enum class V { kNull, kInt, kString, kOther };

  bool Open(bool object) {
    if (++depth_ > base::kMaxJsonDepth) {
      syntax = TooDeep();
      return false;
    }
    if (depth_ == 1) {
      object_ = object;
    } else if (depth_ == 2 && object_ && field_ >= 0) {
      bad_[static_cast<size_t>(field_)] = 1;  // a container where a text or a number belongs
    }
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  bool Member(V v) {
    if (!object_ || depth_ != 1 || field_ < 0) return true;
    const size_t f = static_cast<size_t>(field_);
    switch (sink_->KindOf(field_)) {
      case FieldKind::kText:
        bad_[f] = v != V::kString && v != V::kNull;
        if (!bad_[f]) sink_->SetText(field_, v == V::kString ? str_ : nullptr);
        break;
      case FieldKind::kInt:
        bad_[f] = v != V::kInt && v != V::kNull;
        if (!bad_[f]) sink_->SetInt(field_, v == V::kInt ? int_ : 0);
        break;
      default: bad_[f] = 1; break;  // rows hold no lists or objects
    }
    return true;
  }

  RowSink* sink_;
  std::vector<uint8_t> bad_;
  int depth_ = 0;
  bool object_ = false;
  int field_ = -1;
  int64_t int_ = 0;
  std::string* str_ = nullptr;
};

}  // namespace

Err ReadRowsFile(base::Disk& disk, const std::string& path, RowSink* sink) {
  auto text = disk.Read(path);
  if (!text) {
    if (base::HasTag(text.error(), "not_exist")) return nullptr;
    return text.error();
  }
  RowReader reader(sink);
  Err type_error;  // kept while later lines are still checked for bad JSON
  int rows = 0;
  std::string_view all = *text;
  size_t line_no = 0;
  size_t i = 0;
  while (i <= all.size()) {
    size_t j = all.find('\n', i);
    const bool unended = j == std::string_view::npos;
    if (unended) j = all.size();
    ++line_no;
    const std::string_view line = base::TrimSpace(all.substr(i, j - i));
    i = j + 1;
    if (line.empty()) continue;
    reader.Reset();
    const bool ok = Json::sax_parse(line.begin(), line.end(), &reader);
    if (!ok || reader.syntax) {
      // Every row we write ends with its line feed: a last line without one that does not parse is
      // the file cut short inside it. Its row is lost, like every row of a file cut at a line break
      // (the index's pending task without a row is filed as such); the rows before it stand.
      if (unended) break;
      Err cause = reader.syntax ? reader.syntax : base::NewTaggedError("invalid JSON", "json_syntax");
      return base::WrapWithMessage("decode " + path + ": line " + std::to_string(line_no) + ": " + cause->message(),
                                   cause);
    }
    if (!reader.IsObject()) {
      return base::NewTaggedError("decode " + path + ": line " + std::to_string(line_no) + ": not a JSON object",
                                  "json_type");
    }
    if (type_error) continue;
    ++rows;
    if (int f = reader.BadField(); f >= 0) {
      const char* want = sink->KindOf(f) == FieldKind::kInt ? "want an integer" : "want a text";
      type_error = TypeError("decode " + path + ": row " + std::to_string(rows), sink->NameOf(f), want);
      continue;
    }
    sink->KeepRow();
  }
  return type_error;
}

// ---- counting ----

namespace {

// Keeps one hash per id instead of the id. Different hashes are different ids, so the counts are
// exact unless two hashes meet; then the caller counts a full load.
class CountingSink : public IndexSink {
 public:
  explicit CountingSink(const IndexSink& records) : records_(records) {}
  void ClearSection(Section s) override { hashes[s].clear(); }
  void MapEntry(Section s, const std::string& key, const std::string&) override { hashes[s].push_back(Hash(key)); }
  void PendingId(const std::string& id) override {
    std::string_view t = base::TrimSpace(id);
    if (!t.empty()) hashes[kPending].push_back(Hash(t));
  }
  void* BeginRecord(const std::string& id) override {
    hashes[kProcessing].push_back(Hash(id));
    return nullptr;
  }
  int FieldIndex(std::string_view name) const override { return records_.FieldIndex(name); }
  FieldKind KindOf(int field) const override { return records_.KindOf(field); }
  void SetText(void*, int, const std::string*) override {}
  void SetInt(void*, int, int64_t) override {}
  std::vector<std::string>* List(void*, int) override { return nullptr; }
  Json* Object(void*, int) override { return nullptr; }
  bool KeepObjects() const override { return false; }

  std::vector<size_t> hashes[4];

 private:
  static size_t Hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  const IndexSink& records_;
};

bool HasRepeat(std::vector<size_t>& v) {
  std::sort(v.begin(), v.end());
  return std::adjacent_find(v.begin(), v.end()) != v.end();
}

}  // namespace

Expected<IndexCounts> CountIndexFile(base::Disk& disk, const std::string& path, const IndexSink& records,
                                     const std::function<Expected<IndexCounts>()>& exact) {
  CountingSink sink(records);
  if (Err e = ReadIndexFile(disk, path, &sink)) {
    if (base::HasTag(e, "not_exist")) return IndexCounts{};
    return e;
  }
  auto& h = sink.hashes;
  for (auto& v : h) {
    if (HasRepeat(v)) return exact();
  }
  for (size_t p : h[IndexSink::kPending]) {
    for (int s : {IndexSink::kProcessed, IndexSink::kFailed, IndexSink::kProcessing}) {
      if (std::binary_search(h[s].begin(), h[s].end(), p)) return exact();
    }
  }
  return IndexCounts{static_cast<int64_t>(h[IndexSink::kProcessed].size()),
                     static_cast<int64_t>(h[IndexSink::kFailed].size()),
                     static_cast<int64_t>(h[IndexSink::kPending].size()),
                     static_cast<int64_t>(h[IndexSink::kProcessing].size())};
}

}  // namespace vantelo::browser::platform::linkedin::detail
