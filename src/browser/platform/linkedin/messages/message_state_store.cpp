#include "browser/platform/linkedin/messages/message_state_store.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/fileio.h"
#include "base/strings.h"
#include "browser/platform/linkedin/queue/queue_store_internal.h"
#include "browser/platform/linkedin/queue/task_id.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;
using base::Expected;
using base::Json;
using base::Ordered;
namespace d = detail;
namespace fs = std::filesystem;

// ---- store ----

QueueTime MessageStateStore::Now() const { return d::StoreNow(now, clock); }
void MessageStateStore::Sleep(std::chrono::milliseconds dur) const { d::StoreSleep(sleep, clock, dur); }
Expected<std::string> MessageStateStore::ResolvedRoot() const {
  return ExpandUserPath(d::RootOrDefault(root, kDefaultMessageRoot));
}

MessageStateStore NewMessageStateStore(std::string root) {
  MessageStateStore s;
  s.root = std::move(root);
  return s;
}

// ---- what is particular to messages ----

namespace {

using Record = MessageProcessingRecord;
using Row = MessagePendingTask;

// Keys in byte order, as the rows have always been written.
void OutcomeRow(base::JsonWriter& w, const MessageTerminalTask& t, const MessageProcessingRecord& record) {
  const bool failed = t.status == "failed";
  w.BeginObject();
  w.Key("conversation_name");
  w.String(record.conversation_name);
  w.Key(failed ? "failed_at" : "handled_at");
  w.String(failed ? t.failed_at : t.handled_at);
  w.Key(failed ? "reason" : "result");
  w.String(failed ? t.reason : t.result);
  w.Key("status");
  w.String(t.status);
  w.Key("task_id");
  w.String(t.task_id);
  w.Key("thread_url");
  w.String(record.thread_url);
  if (!failed) {
    w.Key("unread_streak_count");
    w.Int(record.unread_streak_count);
  }
  w.EndObject();
}

using Schema = d::QueueSchema<MessagesIndex, Record, Row>;

const Schema& Messages() {
  static const Schema schema{
      {d::TextField("status", &Record::status, true), d::TextField("lock_owner", &Record::lock_owner, true),
       d::TextField("lock_at", &Record::lock_at, true), d::TextField("profile_id", &Record::profile_id),
       d::TextField("conversation_name", &Record::conversation_name), d::TextField("preview", &Record::preview),
       d::TextField("timestamp", &Record::timestamp), d::IntField("unread_badge", &Record::unread_badge),
       d::TextField("thread_url", &Record::thread_url),
       d::IntField("unread_streak_count", &Record::unread_streak_count),
       d::ListField("unread_streak", &Record::unread_streak), d::TextField("act_phase", &Record::act_phase),
       d::TextField("act_typing_ends_by", &Record::act_typing_ends_by),
       d::TextField("act_reply_start", &Record::act_reply_start)},
      {d::TextField("task_id", &Row::task_id, true), d::TextField("profile_id", &Row::profile_id, true),
       d::TextField("conversation_name", &Row::conversation_name, true), d::TextField("preview", &Row::preview),
       d::TextField("timestamp", &Row::timestamp), d::IntField("unread_badge", &Row::unread_badge),
       d::TextField("status", &Row::status, true), d::TextField("created_at", &Row::created_at, true)},
      OutcomeRow};
  return schema;
}

Expected<std::string> PreparedRoot(const MessageStateStore& store) { return d::PrepareRoot(store.ResolvedRoot()); }

Expected<std::map<std::string, std::string>> CollectAt(const std::string& root, const std::string& kind) {
  std::map<std::string, std::string> out;
  const std::string dir = d::PartitionDir(root, kind);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return base::ErrnoError("open " + dir, ec.value());
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (!sec && fs::is_directory(st)) continue;
    std::string name = it->path().filename().string();
    if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) names.push_back(std::move(name));
  }
  if (ec) return base::ErrnoError("read " + dir, ec.value());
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
      if (id.empty()) continue;
      std::string value = field(handled ? "status" : "reason");
      if (value.empty()) value = handled ? "replied" : "unknown_failed_reason";
      out[id] = std::move(value);
    }
  }
  return out;
}


}  // namespace

// ---- JSON forms ----

Ordered ToJson(const MessagePendingTask& row) { return d::FieldsToOrdered(row, Messages().row); }
Ordered ToJson(const MessageProcessingRecord& r) { return d::FieldsToOrdered(r, Messages().record); }
Ordered ToJson(const MessagesIndex& index) { return d::IndexToOrdered(index, index.pending_ids, Messages().record); }

Ordered ToJson(const MessagesMeta& meta) {
  Ordered o = Ordered::object();
  if (meta.latest_seen_task_id) {
    o["latest_seen_task_id"] = *meta.latest_seen_task_id;
  } else {
    o["latest_seen_task_id"] = nullptr;
  }
  if (meta.identity) {
    Ordered id = Ordered::object();
    for (auto [key, value] : {std::pair{"profile_id", &meta.identity->profile_id},
                              {"profile_name", &meta.identity->profile_name},
                              {"resolved_at", &meta.identity->resolved_at}}) {
      if (!value->empty()) id[key] = *value;
    }
    o["identity"] = std::move(id);
  } else {
    o["identity"] = nullptr;
  }
  return o;
}


// ---- files ----

Err EnsureMessageStorage(const MessageStateStore& store) { return PreparedRoot(store).error(); }
Expected<std::string> MessagesIndexPath(const MessageStateStore& store) {
  return d::PathBelow(store.ResolvedRoot(), d::IndexPath);
}
Expected<std::string> MessagesMetaPath(const MessageStateStore& store) {
  return d::PathBelow(store.ResolvedRoot(), d::MetaPath);
}
Expected<std::string> MessagesQueuePath(const MessageStateStore& store) {
  return d::PathBelow(store.ResolvedRoot(), d::QueueRowsPath);
}
Expected<std::string> MessagesPartitionPath(const MessageStateStore& store, const std::string& kind, QueueTime t) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return d::PartitionPath(*root, kind, t);
}

Expected<MessagesIndex> LoadMessagesIndex(const MessageStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::LoadIndexAt(Messages(), *root);
}

Err SaveMessagesIndex(const MessageStateStore& store, const MessagesIndex& index) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::SaveIndexAt(Messages(), *root, index);
}

Err WithMessageQueueLock(const MessageStateStore& store, const std::function<Err()>& fn) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::WithRootLock(*root, fn);
}

Expected<MessagesIndex> UpdateMessagesIndex(const MessageStateStore& store,
                                            const std::function<Err(MessagesIndex&)>& change) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::UpdateIndexAt(Messages(), *root, change);
}

Expected<MessagesMeta> LoadMessagesMeta(const MessageStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  const std::string path = d::MetaPath(*root);
  auto doc = d::ReadObjectFile(path);
  if (!doc) return doc.error();
  MessagesMeta meta;
  if (!doc->has_value()) return meta;
  const Json& j = **doc;
  const std::string where = "decode " + path;
  if (Err e = d::ReadOptionalText(j, "latest_seen_task_id", &meta.latest_seen_task_id, where)) return e;
  if (const Json* id = d::Member(j, "identity")) {
    if (!id->is_object()) return d::TypeError(where, "identity", "want an object or null");
    MessagesIdentity identity;
    const std::string iw = where + ": identity";
    if (Err e = d::ReadText(*id, "profile_id", &identity.profile_id, iw)) return e;
    if (Err e = d::ReadText(*id, "profile_name", &identity.profile_name, iw)) return e;
    if (Err e = d::ReadText(*id, "resolved_at", &identity.resolved_at, iw)) return e;
    meta.identity = std::move(identity);
  }
  return meta;
}

Err SaveMessagesMeta(const MessageStateStore& store, const MessagesMeta& meta) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::WithRootLock(*root, [&]() -> Err {
    return AtomicWrite(d::MetaPath(*root), base::EncodeJson(ToJson(meta), base::JsonForm::kIndentedFile));
  });
}

Err RememberMessageOwnName(const MessageStateStore& store, const std::string& name, const std::string& profile_id) {
  const std::string kept = base::TrimSpaceCopy(name);
  if (kept.empty()) return nullptr;
  return WithMessageQueueLock(store, [&]() -> Err {
    auto meta = LoadMessagesMeta(store);
    if (!meta) return meta.error();
    if (meta->identity && meta->identity->profile_name == kept) return nullptr;
    if (!meta->identity) meta->identity = MessagesIdentity{base::TrimSpaceCopy(profile_id), "", ""};
    meta->identity->profile_name = kept;
    meta->identity->resolved_at = FormatUTCISO(store.Now());
    return SaveMessagesMeta(store, *meta);
  });
}

Expected<std::vector<MessagePendingTask>> LoadMessageQueueRows(const MessageStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::LoadRowsAt(Messages(), *root);
}

Err SaveMessageQueueRows(const MessageStateStore& store, const std::vector<MessagePendingTask>& rows) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::SaveRowsAt(Messages(), *root, rows);
}

Err AppendMessagePartitionRow(const MessageStateStore& store, const std::string& kind, const std::string& time_text,
                              const Json& row) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::AppendPartitionRows(*root, kind, time_text, store.Now(), {row});
}

std::vector<std::string> DedupeMessagePending(const MessagesIndex& index) {
  return d::CleanIndexPending<Schema>(index);
}

std::string BuildMessageTaskID(const std::string& profile_id, const std::string& conversation_name,
                               const std::string& preview, const std::string& time_label, int64_t unread_badge) {
  return Sha1Hex(fmt::format("{}|{}|{}|{}|{}", profile_id, conversation_name, preview, time_label, unread_badge));
}


// ---- leases and outcomes ----

namespace {

MessageProcessingRecord LeaseRecord(const MessageStateStore& store, const MessagePendingTask& row,
                                    const MessageLeaseDetails& details) {
  MessageProcessingRecord rec;
  rec.status = "processing";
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
  return rec;
}

}  // namespace

Expected<std::optional<MessageProcessingRecord>> LeaseMessageTask(const MessageStateStore& store,
                                                                  const MessagePendingTask& row,
                                                                  const MessageLeaseDetails& details) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::LeaseAt(Messages(), *root, d::TrimSpace(row.task_id), LeaseRecord(store, row, details));
}

Expected<std::unordered_set<std::string>> LeaseMessageTasks(
    const MessageStateStore& store, const std::vector<std::pair<MessagePendingTask, MessageLeaseDetails>>& tasks) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  std::vector<std::pair<std::string, MessageProcessingRecord>> leases;
  leases.reserve(tasks.size());
  for (const auto& [row, details] : tasks) {
    leases.emplace_back(d::TrimSpace(row.task_id), LeaseRecord(store, row, details));
  }
  return d::LeaseManyAt(Messages(), *root, std::move(leases));
}

Expected<std::optional<MessageTerminalTask>> FinalizePendingMessage(const MessageStateStore& store,
                                                                    const std::string& task_id, bool success,
                                                                    const std::string& status_or_reason,
                                                                    const std::string& result) {
  std::optional<MessageTerminalTask> ended;
  Err err = WithMessageQueueLock(store, [&]() -> Err {
    auto index = LoadMessagesIndex(store);
    if (!index) return index.error();
    const auto& pending = index->pending_ids;
    if (std::find(pending.begin(), pending.end(), task_id) == pending.end()) return nullptr;
    auto done = success ? FinalizeMessageSuccess(store, task_id, status_or_reason, result)
                        : FinalizeMessageFailed(store, task_id, status_or_reason);
    if (!done) return done.error();
    ended = *done;
    return nullptr;
  });
  if (err) return err;
  return ended;
}

Expected<MessageTerminalTask> FinalizeMessageSuccess(const MessageStateStore& store, const std::string& task_id,
                                                     const std::string& status, const std::string& result,
                                                     const MessageProcessingRecord* lease) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::FinalizeAt(Messages(), *root, store.Now(), d::SuccessRequest(task_id, status, result), lease);
}

Expected<MessageTerminalTask> FinalizeMessageFailed(const MessageStateStore& store, const std::string& task_id,
                                                    const std::string& reason,
                                                    const MessageProcessingRecord* lease) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::FinalizeAt(Messages(), *root, store.Now(), d::FailureRequest(task_id, reason), lease);
}

Expected<std::vector<MessageTerminalTask>> SweepStaleMessageProcessing(const MessageStateStore& store,
                                                                       MessagesIndex* index) {
  if (index == nullptr) return std::vector<MessageTerminalTask>{};
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  return d::SweepAt(Messages(), *root, store.Now(), index);
}

Expected<int> PruneMessagePartitions(const MessageStateStore& store, const std::string& kind, QueueTime cutoff) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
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
  for (const auto& [k, v] : summary) d::PushMember(s, k, v);
  o["summary"] = std::move(s);
  return o;
}

}  // namespace

Ordered ToJson(const MessageCompactResult& result) { return CommandWithSummary(result.command, result.summary); }
Ordered ToJson(const MessageStatsResult& result) { return CommandWithSummary(result.command, result.summary); }

Expected<MessageCompactResult> CompactMessages(const MessageStateStore& store, int64_t retention_days) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  if (retention_days < 1) return base::NewError("retention_days 必须 >= 1");
  const auto cutoff = RetentionCutoff(store.Now(), retention_days);
  MessageCompactResult result;
  Err err = d::WithRootLock(*root, [&]() -> Err {
    // The index is read (and so checked) before anything is removed: a damaged one loses nothing.
    auto index = d::LoadIndexAt(Messages(), *root);
    if (!index) return index.error();
    auto handled = d::PrunePartitions(*root, kPartitionHandled, cutoff);
    if (!handled) return handled.error();
    auto failed = d::PrunePartitions(*root, kPartitionFailed, cutoff);
    if (!failed) return failed.error();
    auto processed = CollectAt(*root, kPartitionHandled);
    if (!processed) return processed.error();
    auto failed_ids = CollectAt(*root, kPartitionFailed);
    if (!failed_ids) return failed_ids.error();
    index->processed_ids = std::move(processed.value());
    index->failed_ids = std::move(failed_ids.value());
    // A handled row means the task was answered (an act files over the sweep that failed it), and
    // nothing moves a processed task back: it stands in processed_ids alone.
    for (const auto& [id, status] : index->processed_ids) index->failed_ids.erase(id);
    for (auto it = index->processing_ids.begin(); it != index->processing_ids.end();) {
      if (index->processed_ids.count(it->first) || index->failed_ids.count(it->first)) {
        it = index->processing_ids.erase(it);
      } else {
        ++it;
      }
    }
    // Pending ids now in either map drop out here (leases that stay keep theirs out as before).
    index->pending_ids = DedupeMessagePending(*index);
    if (Err e = d::SaveIndexAt(Messages(), *root, *index)) return e;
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

Expected<MessageStatsResult> MessageStats(const MessageStateStore& store) {
  auto root = PreparedRoot(store);
  if (!root) return root.error();
  auto counts = d::CountIndexAt(Messages(), *root);
  if (!counts) return counts.error();
  MessageStatsResult r;
  r.summary = {
      {"processed_total", counts->processed},
      {"failed_total", counts->failed},
      {"pending_total", counts->pending},
      {"processing_total", counts->processing},
  };
  return r;
}

// ---- mirror payload ----

LinkedInMessageSyncPayload BuildMessageActSyncPayload(const MessageProcessingRecord& record,
                                                      const MessageTerminalTask& task, const std::string& action,
                                                      const std::string& reply_text) {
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
  // Every action but a skip is a reply, whatever its word: the text it sent is mirrored.
  if (action != "skip_permanent") p.task.reply_text = d::TrimSpace(reply_text);
  return p;
}

}  // namespace vantelo::browser::platform::linkedin
