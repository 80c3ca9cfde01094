/*
 * Keeps the message queue on disk under one root: an index of pending, leased and ended ids, a
 * meta document, the pending rows as one JSON object per line, and partition files holding the
 * outcome rows. Leasing moves an id from pending_ids to processing_ids, and ending a task goes
 * through shared templates that are handed this file's load, save and row functions. Code that
 * loads the index, changes it and saves it has to hold the root lock throughout. Functions here
 * take that lock again inside one another, so the code relies on nested locking by the same
 * holder.
 */
#include "browser/platform/linkedin/message_state_store.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/fileio.h"
#include "browser/platform/linkedin/queue_store_internal.h"
#include "browser/platform/linkedin/task_id.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;
using base::Expected;
using base::Json;
using base::Ordered;
namespace d = detail;
namespace fs = std::filesystem;

// ---- store ----

QueueTime MessageStateStore::Now() const {
  // An installed `now` replaces the system clock. Either reading is cut down to whole
  // microseconds, toward the past.
  auto t = now ? now() : std::chrono::system_clock::now();
  return std::chrono::floor<std::chrono::microseconds>(t);
}

// An installed `sleep` receives whatever duration is passed, zero and negative included; the real
// sleep is skipped for those.
void MessageStateStore::Sleep(std::chrono::milliseconds dur) const {
  if (sleep) {
    sleep(dur);
  } else if (dur.count() > 0) {
    std::this_thread::sleep_for(dur);
  }
}

Expected<std::string> MessageStateStore::ResolvedRoot() const { return d::ResolveRoot(root, kDefaultMessageRoot); }

MessageStateStore NewMessageStateStore(std::string root) {
  MessageStateStore s;
  s.root = std::move(root);
  return s;
}

// ---- JSON forms ----

namespace {

// An empty text leaves no key in the document at all, rather than a key with an empty string.
void PutIfSet(Ordered& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

// A JSON null counts as a record with default fields, while another value that is not an object
// fails with the tag "json_type". `where` is the path of the value inside the file and prefixes
// the error text, so the message names the task whose record is bad.
Expected<MessageProcessingRecord> DecodeRecord(const Json& v, const std::string& where) {
  MessageProcessingRecord r;
  if (v.is_null()) return r;
  if (!v.is_object()) return base::NewTaggedError(where + ": want an object", "json_type");
  // Pairs each key with the address of the member it fills. A new text field has to be added here
  // and in the matching ToJson, or it is lost on the next load and save.
  for (auto [key, field] : {std::pair{"status", &r.status}, {"lock_owner", &r.lock_owner}, {"lock_at", &r.lock_at},
                            {"profile_id", &r.profile_id}, {"conversation_name", &r.conversation_name},
                            {"preview", &r.preview}, {"timestamp", &r.timestamp}, {"thread_url", &r.thread_url}}) {
    if (Err e = d::ReadText(v, key, field, where)) return e;
  }
  if (Err e = d::ReadInt(v, "unread_badge", &r.unread_badge, where)) return e;
  if (Err e = d::ReadInt(v, "unread_streak_count", &r.unread_streak_count, where)) return e;
  if (Err e = d::ReadTextList(v, "unread_streak", &r.unread_streak, where)) return e;
  return r;
}

Expected<MessagesIndex> DecodeIndex(const Json& doc, const std::string& path) {
  MessagesIndex index;
  const std::string where = "decode " + path;
  if (Err e = d::ReadTextMap(doc, "processed_ids", &index.processed_ids, where)) return e;
  if (Err e = d::ReadTextMap(doc, "failed_ids", &index.failed_ids, where)) return e;
  if (Err e = d::ReadTextList(doc, "pending_ids", &index.pending_ids, where)) return e;
  if (const Json* p = d::Member(doc, "processing_ids")) {
    if (!p->is_object()) return base::NewTaggedError(where + ": processing_ids: want an object", "json_type");
    for (auto it = p->begin(); it != p->end(); ++it) {
      auto rec = DecodeRecord(*it, where + ": processing_ids: " + it.key());
      if (!rec) return rec.error();
      // The hint at the end makes insertion cheap when keys arrive in sorted order; with another
      // order the map is still right, just slower to build.
      index.processing_ids.emplace_hint(index.processing_ids.end(), it.key(), std::move(rec.value()));
    }
  }
  // Has to come last, because the cleaning looks at the processed, failed and leased ids read
  // above. Callers therefore start from a cleaned pending list even when the file held stale
  // entries.
  index.pending_ids = DedupeMessagePending(index);
  return index;
}

Expected<MessagePendingTask> DecodeRow(const Json& v, const std::string& where) {
  MessagePendingTask r;
  for (auto [key, field] : {std::pair{"task_id", &r.task_id}, {"profile_id", &r.profile_id},
                            {"conversation_name", &r.conversation_name}, {"preview", &r.preview},
                            {"timestamp", &r.timestamp}, {"status", &r.status}, {"created_at", &r.created_at}}) {
    if (Err e = d::ReadText(v, key, field, where)) return e;
  }
  if (Err e = d::ReadInt(v, "unread_badge", &r.unread_badge, where)) return e;
  return r;
}

// Takes the pending ids apart from the index so that SaveIndexAt can write a cleaned list without
// copying the index or changing the caller's one.
Ordered IndexDocument(const MessagesIndex& index, const std::vector<std::string>& pending_ids) {
  Ordered o = Ordered::object();
  d::PushMember(o, "processed_ids", d::TextMapToOrdered(index.processed_ids));
  d::PushMember(o, "failed_ids", d::TextMapToOrdered(index.failed_ids));
  Ordered pending = Ordered::array();
  // get_ref reaches the vector beneath the JSON array, which lets its space be reserved once for
  // the known number of ids.
  pending.get_ref<Ordered::array_t&>().reserve(pending_ids.size());
  for (const auto& id : pending_ids) pending.push_back(id);
  d::PushMember(o, "pending_ids", std::move(pending));
  Ordered processing = Ordered::object();
  processing.get_ref<Ordered::object_t&>().reserve(index.processing_ids.size());
  for (const auto& [id, rec] : index.processing_ids) d::PushMember(processing, id, ToJson(rec));
  d::PushMember(o, "processing_ids", std::move(processing));
  return o;
}

}  // namespace

// Preview, timestamp and a badge of 0 are left out when unset; the other fields are written even
// when empty. Keys appear in the file in the order they are assigned here.
Ordered ToJson(const MessagePendingTask& row) {
  Ordered o = Ordered::object();
  o["task_id"] = row.task_id;
  o["profile_id"] = row.profile_id;
  o["conversation_name"] = row.conversation_name;
  PutIfSet(o, "preview", row.preview);
  PutIfSet(o, "timestamp", row.timestamp);
  if (row.unread_badge != 0) o["unread_badge"] = row.unread_badge;
  o["status"] = row.status;
  o["created_at"] = row.created_at;
  return o;
}

// The three lock fields are written in every case, since claiming and releasing a lease compare
// and restore them. The rest is dropped when empty or zero, so a lease with no unread streak has
// neither streak key.
Ordered ToJson(const MessageProcessingRecord& r) {
  Ordered o = Ordered::object();
  o["status"] = r.status;
  o["lock_owner"] = r.lock_owner;
  o["lock_at"] = r.lock_at;
  PutIfSet(o, "profile_id", r.profile_id);
  PutIfSet(o, "conversation_name", r.conversation_name);
  PutIfSet(o, "preview", r.preview);
  PutIfSet(o, "timestamp", r.timestamp);
  if (r.unread_badge != 0) o["unread_badge"] = r.unread_badge;
  PutIfSet(o, "thread_url", r.thread_url);
  if (r.unread_streak_count != 0) o["unread_streak_count"] = r.unread_streak_count;
  if (!r.unread_streak.empty()) o["unread_streak"] = r.unread_streak;
  return o;
}

Ordered ToJson(const MessagesIndex& index) { return IndexDocument(index, index.pending_ids); }

// Both keys are present in every document, with null for an unset value. An identity that is set
// but holds no text becomes an empty object, which keeps it distinct from null.
Ordered ToJson(const MessagesMeta& meta) {
  Ordered o = Ordered::object();
  if (meta.latest_seen_task_id) {
    o["latest_seen_task_id"] = *meta.latest_seen_task_id;
  } else {
    o["latest_seen_task_id"] = nullptr;
  }
  if (meta.identity) {
    Ordered id = Ordered::object();
    PutIfSet(id, "profile_id", meta.identity->profile_id);
    PutIfSet(id, "profile_name", meta.identity->profile_name);
    PutIfSet(id, "resolved_at", meta.identity->resolved_at);
    o["identity"] = std::move(id);
  } else {
    o["identity"] = nullptr;
  }
  return o;
}

// ---- files ----

namespace {

// The common first step of the loads and saves: it resolves the root and runs EnsureQueueFolders,
// so even a plain read may fail on the folders. The path getters below resolve the root and stop
// there.
Expected<std::string> PreparedRoot(const MessageStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  if (Err e = d::EnsureQueueFolders(*root)) return e;
  return root;
}

// Takes no lock itself; a caller that goes on to save must already hold the root lock.
Expected<MessagesIndex> LoadIndexAt(const std::string& root) {
  const std::string path = d::IndexPath(root);
  auto doc = d::ReadObjectFile(path);
  if (!doc) return doc.error();
  // The result is an optional inside an Expected: a failed read returned above, and a read with
  // nothing to decode gives an empty index, so a new store is not an error.
  if (!doc->has_value()) return MessagesIndex{};
  return DecodeIndex(**doc, path);
}

// Cleans the pending ids on their way to the file, whatever the caller left in them. The caller's
// index is const and keeps its own list, so the two can differ after the save.
Err SaveIndexAt(const std::string& root, const MessagesIndex& index) {
  return d::WithRootLock(root, [&]() -> Err {
    if (Err e = d::EnsureQueueFolders(root)) return e;
    Ordered doc = IndexDocument(index, DedupeMessagePending(index));
    return AtomicWrite(d::IndexPath(root), base::EncodeJson(doc, base::JsonForm::kIndentedFile));
  });
}

// Builds the partition row of an ended task; the conversation's name and address come from its
// lease record. Any status but "failed" takes the handled form. CollectAt reads these rows back by
// "task_id" and by "status" or "reason", so those keys must stay the same in both places.
Json OutcomeRow(const MessageTerminalTask& t, const MessageProcessingRecord& record) {
  Json row = Json::object();
  row["task_id"] = t.task_id;
  row["status"] = t.status;
  row["conversation_name"] = record.conversation_name;
  row["thread_url"] = record.thread_url;
  if (t.status == "failed") {
    row["reason"] = t.reason;
    row["failed_at"] = t.failed_at;
  } else {
    row["result"] = t.result;
    row["handled_at"] = t.handled_at;
    row["unread_streak_count"] = record.unread_streak_count;
  }
  return row;
}

// Sends the one request through the batch routine and takes its single result from the front of
// the list.
Expected<MessageTerminalTask> Finalize(const MessageStateStore& store, const d::OutcomeRequest& request) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  auto ended = d::RecordOutcomes<MessagesIndex, MessageProcessingRecord>(
      *root, store.Now(), {request}, [&] { return LoadIndexAt(*root); },
      [&](const MessagesIndex& idx) { return SaveIndexAt(*root, idx); }, OutcomeRow,
      static_cast<MessagesIndex*>(nullptr));
  if (!ended) return ended.error();
  return ended->front();
}

// Maps each task id found in a partition folder to its status (handled) or its reason (other
// kinds). When an id occurs more than once, the last row read wins.
Expected<std::map<std::string, std::string>> CollectAt(const std::string& root, const std::string& kind) {
  std::map<std::string, std::string> out;
  const std::string dir = d::PartitionDir(root, kind);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // A folder that does not exist means no outcomes of this kind, so the empty map is returned;
    // other failures are reported.
    if (ec == std::errc::no_such_file_or_directory) return out;
    return base::ErrnoError("open " + dir, ec.value());
  }
  std::vector<std::string> names;
  // A failed increment turns the iterator into the end iterator, so the loop stops and `ec` must
  // be checked after it. Without that check a partial listing would pass for a full one.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // Looks at the entry itself without following links, so a link is kept even if it points to a
    // folder. An entry whose status cannot be read is kept too, and a problem with it shows up
    // when the file is read.
    auto st = it->symlink_status(sec);
    if (!sec && fs::is_directory(st)) continue;
    std::string name = it->path().filename().string();
    if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) names.push_back(std::move(name));
  }
  if (ec) return base::ErrnoError("read " + dir, ec.value());
  // Directory order is unspecified, so sorting makes "last row wins" repeatable: an id in both
  // a.jsonl and b.jsonl gets the value from b.jsonl.
  std::sort(names.begin(), names.end());
  const bool handled = kind == kPartitionHandled;
  for (const auto& name : names) {
    auto rows = d::ReadObjectLines(JoinPath({dir, name}));
    if (!rows) return rows.error();
    for (const auto& row : *rows) {
      auto field = [&](const char* key) {
        auto f = row.find(key);
        return f == row.end() ? std::string() : MessageString(&*f);
      };
      std::string id = field("task_id");
      // A row without an id cannot be mapped to a task and is skipped, not treated as an error.
      if (id.empty()) continue;
      std::string value = field(handled ? "status" : "reason");
      // An ended id has to stay in the map even when its row lacks the text, so a fallback is
      // filled in.
      if (value.empty()) value = handled ? "replied" : "unknown_failed_reason";
      out[id] = std::move(value);
    }
  }
  return out;
}

}  // namespace

Err EnsureMessageStorage(const MessageStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::EnsureQueueFolders(*root);
}

Expected<std::string> MessagesIndexPath(const MessageStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::IndexPath(*root);
}

Expected<std::string> MessagesMetaPath(const MessageStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::MetaPath(*root);
}

Expected<std::string> MessagesQueuePath(const MessageStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::QueueRowsPath(*root);
}

Expected<std::string> MessagesPartitionPath(const MessageStateStore& store, const std::string& kind, QueueTime t) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::PartitionPath(*root, kind, t);
}

Expected<MessagesIndex> LoadMessagesIndex(const MessageStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return LoadIndexAt(*root);
}

// Holds the lock for the write alone. A load, change and save made of separate calls must run
// inside WithMessageQueueLock, or go through UpdateMessagesIndex; otherwise a change saved by
// another process in between is overwritten.
Err SaveMessagesIndex(const MessageStateStore& store, const MessagesIndex& index) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return SaveIndexAt(*root, index);
}

// Runs `fn` under the same lock the saves take. `fn` may call LoadMessagesIndex and
// SaveMessagesIndex, as the act claim does.
Err WithMessageQueueLock(const MessageStateStore& store, const std::function<Err()>& fn) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::WithRootLock(*root, fn);
}

// Loads, changes and saves the index in one hold of the lock and returns it as saved. If `change`
// returns an error, nothing is written and that error is passed on.
Expected<MessagesIndex> UpdateMessagesIndex(const MessageStateStore& store,
                                            const std::function<Err(MessagesIndex&)>& change) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  MessagesIndex saved;
  Err err = d::WithRootLock(*root, [&]() -> Err {
    auto index = LoadIndexAt(*root);
    if (!index) return index.error();
    if (Err e = change(*index)) return e;
    // SaveIndexAt cleans only what it writes, so the list is cleaned here as well to make the
    // returned index agree with the file.
    index->pending_ids = DedupeMessagePending(*index);
    if (Err e = SaveIndexAt(*root, *index)) return e;
    saved = std::move(index.value());
    return nullptr;
  });
  if (err) return err;
  return saved;
}

Expected<MessagesMeta> LoadMessagesMeta(const MessageStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  const std::string path = d::MetaPath(*root);
  auto doc = d::ReadObjectFile(path);
  if (!doc) return doc.error();
  MessagesMeta meta;
  // With no document stored, both members stay unset, and this is not an error.
  if (!doc->has_value()) return meta;
  const Json& j = **doc;
  const std::string where = "decode " + path;
  if (Err e = d::ReadOptionalText(j, "latest_seen_task_id", &meta.latest_seen_task_id, where)) return e;
  if (const Json* id = d::Member(j, "identity")) {
    if (!id->is_object()) return base::NewTaggedError(where + ": identity: want an object or null", "json_type");
    MessagesIdentity identity;
    const std::string iw = where + ": identity";
    if (Err e = d::ReadText(*id, "profile_id", &identity.profile_id, iw)) return e;
    if (Err e = d::ReadText(*id, "profile_name", &identity.profile_name, iw)) return e;
    if (Err e = d::ReadText(*id, "resolved_at", &identity.resolved_at, iw)) return e;
    meta.identity = std::move(identity);
  }
  return meta;
}

// Replaces the whole document, so a caller that wants to change one member must load the other
// first: saving a meta without an identity writes null over a stored one.
Err SaveMessagesMeta(const MessageStateStore& store, const MessagesMeta& meta) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::WithRootLock(*root, [&]() -> Err {
    return AtomicWrite(d::MetaPath(*root), base::EncodeJson(ToJson(meta), base::JsonForm::kIndentedFile));
  });
}

// One row that cannot be decoded fails the whole load instead of being dropped. The number in the
// error counts from 1, so index 0 is reported as "row 1".
Expected<std::vector<MessagePendingTask>> LoadMessageQueueRows(const MessageStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  const std::string path = d::QueueRowsPath(*root);
  auto lines = d::ReadObjectLines(path);
  if (!lines) return lines.error();
  std::vector<MessagePendingTask> rows;
  rows.reserve(lines->size());
  for (size_t i = 0; i < lines->size(); ++i) {
    auto row = DecodeRow((*lines)[i], "decode " + path + ": row " + std::to_string(i + 1));
    if (!row) return row.error();
    rows.push_back(std::move(row.value()));
  }
  return rows;
}

// The text is built in full before the lock is taken, which keeps the hold short. It replaces the
// file's content, and an empty list leaves an empty file.
Err SaveMessageQueueRows(const MessageStateStore& store, const std::vector<MessagePendingTask>& rows) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  std::string out;
  for (const auto& row : rows) {
    out += base::EncodeJson(ToJson(row), base::JsonForm::kCompact);
    out += '\n';
  }
  return d::WithRootLock(*root, [&]() -> Err { return AtomicWrite(d::QueueRowsPath(*root), out); });
}

Err AppendMessagePartitionRow(const MessageStateStore& store, const std::string& kind, const std::string& time_text,
                              const Json& row) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::AppendPartitionRows(*root, kind, time_text, store.Now(), {row});
}

// Load, save, update and compaction all clean through this call, so the rule for what may stay
// pending is the same for them. It returns a new list and leaves the index as it is.
std::vector<std::string> DedupeMessagePending(const MessagesIndex& index) {
  return d::CleanPending(index.pending_ids, index.processed_ids, index.failed_ids, index.processing_ids);
}

// Hashes the five values joined with "|", for example "p1|Team|Hi|10:30|2". The same sighting
// gives the same id, while a badge going from 2 to 3 gives a new one. Changing the format or the
// order would stop new ids from matching those already stored.
std::string BuildMessageTaskID(const std::string& profile_id, const std::string& conversation_name,
                               const std::string& preview, const std::string& time_label, int64_t unread_badge) {
  return Sha1Hex(fmt::format("{}|{}|{}|{}|{}", profile_id, conversation_name, preview, time_label, unread_badge));
}

// ---- leases and outcomes ----

Expected<std::optional<MessageProcessingRecord>> LeaseMessageTask(const MessageStateStore& store,
                                                                  const MessagePendingTask& row,
                                                                  const MessageLeaseDetails& details) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  // Trimmed because ids are compared in trimmed form when the queue rows are filtered below.
  const std::string id = d::TrimSpace(row.task_id);
  std::optional<MessageProcessingRecord> lease;
  Err err = d::WithRootLock(*root, [&]() -> Err {
    auto index = LoadIndexAt(*root);
    if (!index) return index.error();
    auto& pending = index->pending_ids;
    auto pos = std::find(pending.begin(), pending.end(), id);
    // An empty id, or one no longer pending because another process leased it first, is not an
    // error: the caller gets an empty optional and no file is written.
    if (id.empty() || pos == pending.end()) return nullptr;
    MessageProcessingRecord rec;
    rec.status = "processing";
    // For pid 4242 this is "messages-cli:4242". Together with lock_at it identifies this lease,
    // and ClaimMessageLeaseForAct compares both to notice a change.
    rec.lock_owner = "messages-cli:" + std::to_string(::getpid());
    rec.lock_at = FormatUTCISO(store.Now());
    rec.profile_id = row.profile_id;
    rec.conversation_name = row.conversation_name;
    rec.preview = row.preview;
    rec.timestamp = row.timestamp;
    rec.unread_badge = row.unread_badge;
    rec.thread_url = details.thread_url;
    rec.unread_streak_count = details.unread_streak_count;
    rec.unread_streak = details.unread_streak;
    pending.erase(pos);
    index->processing_ids[id] = rec;
    // The index is saved before the rows. If the process stops in between, a row is left over
    // whose id is no longer pending, and the check above keeps it from being leased again.
    if (Err e = SaveIndexAt(*root, *index)) return e;
    auto rows = LoadMessageQueueRows(store);
    // A row file that cannot be loaded does not fail the lease, because the index that decides it
    // has already been saved.
    if (rows) {
      std::vector<MessagePendingTask> kept;
      kept.reserve(rows->size());
      for (auto& r : *rows) {
        if (d::TrimSpace(r.task_id) != id) kept.push_back(std::move(r));
      }
      // Rewrites the file only when a row was dropped. Every row with this id goes, so duplicates
      // do not remain.
      if (kept.size() != rows->size()) {
        if (Err e = SaveMessageQueueRows(store, kept)) return e;
      }
    }
    lease = std::move(rec);
    return nullptr;
  });
  if (err) return err;
  return lease;
}

Expected<MessageTerminalTask> FinalizeMessageSuccess(const MessageStateStore& store, const std::string& task_id,
                                                     const std::string& status, const std::string& result) {
  d::OutcomeRequest r;
  r.task_id = task_id;
  r.success = true;
  r.status = status;
  r.result = result;
  return Finalize(store, r);
}

// Sets no status; success = false and the reason make up the whole request.
Expected<MessageTerminalTask> FinalizeMessageFailed(const MessageStateStore& store, const std::string& task_id,
                                                    const std::string& reason) {
  d::OutcomeRequest r;
  r.task_id = task_id;
  r.success = false;
  r.reason = reason;
  return Finalize(store, r);
}

// A null index returns an empty list before storage is touched. Otherwise the caller's index is
// handed over by pointer together with the load and save functions.
Expected<std::vector<MessageTerminalTask>> SweepStaleMessageProcessing(const MessageStateStore& store,
                                                                       MessagesIndex* index) {
  if (index == nullptr) return std::vector<MessageTerminalTask>{};
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::SweepStale<MessagesIndex, MessageProcessingRecord>(
      *root, store.Now(), index, [&] { return LoadIndexAt(*root); },
      [&](const MessagesIndex& idx) { return SaveIndexAt(*root, idx); }, OutcomeRow);
}

Expected<int> PruneMessagePartitions(const MessageStateStore& store, const std::string& kind, QueueTime cutoff) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  // Pruning works in whole days, so a cutoff at 13:45 counts as 00:00 of that day.
  return d::PrunePartitions(*root, kind, std::chrono::floor<std::chrono::days>(cutoff));
}

Expected<std::map<std::string, std::string>> CollectMessagePartitionIndex(const MessageStateStore& store,
                                                                          const std::string& kind) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return CollectAt(*root, kind);
}

// ---- compaction and statistics ----

namespace {

Ordered CommandWithSummary(const std::string& command, const std::map<std::string, int64_t>& summary) {
  Ordered o = Ordered::object();
  o["command"] = command;
  Ordered s = Ordered::object();
  // The summary is a sorted map, so its keys come out alphabetically, not in the order in which
  // they were filled in.
  for (const auto& [k, v] : summary) d::PushMember(s, k, v);
  o["summary"] = std::move(s);
  return o;
}

}  // namespace

Ordered ToJson(const MessageCompactResult& result) { return CommandWithSummary(result.command, result.summary); }
Ordered ToJson(const MessageStatsResult& result) { return CommandWithSummary(result.command, result.summary); }

// Prunes old partition files, then rebuilds the ended maps from the rows that remain instead of
// trimming them. An id whose last row was pruned is forgotten, and an id that has a row but was
// absent from the index comes back.
Expected<MessageCompactResult> CompactMessages(const MessageStateStore& store, int64_t retention_days) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  // Zero and negative values are refused before the lock is taken and before anything is pruned.
  if (retention_days < 1) return base::NewError("retention_days 必须 >= 1");
  const auto cutoff = RetentionCutoff(store.Now(), retention_days);
  MessageCompactResult result;
  Err err = d::WithRootLock(*root, [&]() -> Err {
    // Pruning comes before collecting; the other way round, the rebuilt maps would still hold ids
    // whose rows are about to go.
    auto handled = d::PrunePartitions(*root, kPartitionHandled, cutoff);
    if (!handled) return handled.error();
    auto failed = d::PrunePartitions(*root, kPartitionFailed, cutoff);
    if (!failed) return failed.error();
    auto index = LoadIndexAt(*root);
    if (!index) return index.error();
    auto processed = CollectAt(*root, kPartitionHandled);
    if (!processed) return processed.error();
    auto failed_ids = CollectAt(*root, kPartitionFailed);
    if (!failed_ids) return failed_ids.error();
    // Replaced only once both folders have been read, so a failed read returns with the stored
    // index unchanged.
    index->processed_ids = std::move(processed.value());
    index->failed_ids = std::move(failed_ids.value());
    // An id with an outcome row has ended, so a lease still standing for it is dropped. erase
    // returns the next iterator, which is why the loop header does not advance.
    for (auto it = index->processing_ids.begin(); it != index->processing_ids.end();) {
      if (index->processed_ids.count(it->first) || index->failed_ids.count(it->first)) {
        it = index->processing_ids.erase(it);
      } else {
        ++it;
      }
    }
    // Pending ids now in either map drop out here (leases that stay keep theirs out as before).
    index->pending_ids = DedupeMessagePending(*index);
    if (Err e = SaveIndexAt(*root, *index)) return e;
    // The totals are taken after the rebuild and describe the saved index; the two compacted
    // figures are what the pruning calls returned.
    result.summary = {
        {"retention_days", retention_days},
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

// Counts the index as loaded, which means after cleaning: a pending id that the file lists but
// that has since ended or been leased is not counted as the file has it.
Expected<MessageStatsResult> MessageStats(const MessageStateStore& store) {
  auto index = LoadMessagesIndex(store);
  if (!index) return index.error();
  MessageStatsResult r;
  r.summary = {
      {"processed_total", static_cast<int64_t>(index->processed_ids.size())},
      {"failed_total", static_cast<int64_t>(index->failed_ids.size())},
      {"pending_total", static_cast<int64_t>(index->pending_ids.size())},
      {"processing_total", static_cast<int64_t>(index->processing_ids.size())},
  };
  return r;
}

// ---- mirror payload ----

LinkedInMessageSyncPayload BuildMessageActSyncPayload(const MessageProcessingRecord& record,
                                                      const MessageTerminalTask& task, const std::string& action,
                                                      const std::string& reply_text) {
  // The lease record supplies the account and the conversation, and the ended task supplies the
  // outcome. The caller must pass a matching pair, since nothing here compares them.
  LinkedInMessageSyncPayload p;
  p.account.profile_id = record.profile_id;
  p.task.task_id = task.task_id;
  p.task.status = task.status;
  p.task.result = task.result;
  p.task.reason = task.reason;
  p.task.handled_at = task.handled_at;
  p.task.failed_at = task.failed_at;
  p.task.conversation_name = record.conversation_name;
  p.task.preview = record.preview;
  p.task.thread_url = record.thread_url;
  p.task.unread_badge = record.unread_badge;
  p.task.unread_streak_count = record.unread_streak_count;
  p.task.unread_texts = record.unread_streak;
  // Filled for the exact action "reply" alone. With another action the text stays at its default
  // even if one was passed.
  if (action == "reply") p.task.reply_text = d::TrimSpace(reply_text);
  return p;
}

}  // namespace vantelo::browser::platform::linkedin
