#include "browser/platform/linkedin/message_workflows.h"

#include <set>

#include "base/strings.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/message_reply.h"
#include "browser/platform/linkedin/message_send_claim.h"
#include "browser/platform/linkedin/task_id.h"

namespace vantelo::browser::platform::linkedin {

namespace {

constexpr const char* kMissingCore = "缺少 LinkedIn workflow core";

/// Code points of a UTF-8 text; each byte that is not valid UTF-8 counts as one.
size_t CodePointCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    uint32_t rune = 0;
    size_t n = base::DecodeRune(s, i, &rune);
    i += n == 0 ? 1 : n;
  }
  return count;
}

/// The first `max` code points of a UTF-8 text.
std::string CutCodePoints(const std::string& s, size_t max) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < max; ++count) {
    uint32_t rune = 0;
    size_t n = base::DecodeRune(s, i, &rune);
    i += n == 0 ? 1 : n;
  }
  return s.substr(0, i);
}

std::set<std::string> KeysOf(const MessagesIndex& index) {
  std::set<std::string> keys;
  for (const auto& [id, v] : index.processed_ids) keys.insert(id);
  for (const auto& [id, v] : index.failed_ids) keys.insert(id);
  for (const auto& [id, v] : index.processing_ids) keys.insert(id);
  return keys;
}

/// The trimmed, non-empty task ids of the queue rows.
std::set<std::string> RowIDs(const std::vector<MessagePendingTask>& rows) {
  std::set<std::string> ids;
  for (const auto& r : rows) {
    if (std::string id = base::TrimSpaceCopy(r.task_id); !id.empty()) ids.insert(id);
  }
  return ids;
}

/// Cleans the pending list against the queue rows and the three maps, and drops the rows that
/// are no longer pending; both saved under the queue lock.
base::Expected<MessagesIndex> TidyMessageQueue(const MessageStateStore& store) {
  MessagesIndex tidy;
  base::Err err = WithMessageQueueLock(store, [&]() -> base::Err {
    auto index = LoadMessagesIndex(store);
    if (!index) return index.error();
    auto rows = LoadMessageQueueRows(store);
    if (!rows) return rows.error();
    const std::set<std::string> row_ids = RowIDs(*rows);
    const std::set<std::string> excluded = KeysOf(*index);
    index->pending_ids = FilterMessagePending(index->pending_ids, &row_ids, &excluded);
    const std::set<std::string> pending(index->pending_ids.begin(), index->pending_ids.end());
    std::vector<MessagePendingTask> kept;
    for (auto& r : *rows) {
      if (pending.count(base::TrimSpaceCopy(r.task_id)) > 0) kept.push_back(std::move(r));
    }
    if (base::Err e = SaveMessageQueueRows(store, kept)) return e;
    if (base::Err e = SaveMessagesIndex(store, *index)) return e;
    tidy = std::move(*index);
    return nullptr;
  });
  if (err) return err;
  return tidy;
}

/// The index after the stale-lease sweep, and how many leases it ended.
base::Expected<std::pair<MessagesIndex, int64_t>> SweptIndex(const MessageStateStore& store) {
  auto index = LoadMessagesIndex(store);
  if (!index) return index.error();
  auto swept = SweepStaleMessageProcessing(store, &*index);
  if (!swept) return swept.error();
  auto again = LoadMessagesIndex(store);
  if (!again) return again.error();
  return std::pair{std::move(*again), static_cast<int64_t>(swept->size())};
}

base::Expected<MessageActResult> Terminal(const base::Expected<MessageTerminalTask>& task,
                                          const MessageProcessingRecord& lease, const std::string& action,
                                          const std::string& text, int exit_code) {
  if (!task) return task.error();
  MessageActResult result;
  result.task = *task;
  result.sync_task = BuildMessageActSyncPayload(lease, *task, action, text);
  result.exit_code = exit_code;
  return result;
}

MessageActResult Refused(const std::string& task_id, const std::string& reason) {
  MessageActResult result;
  result.error = MessageActError{task_id, reason};
  result.exit_code = 1;
  return result;
}

}  // namespace

base::Ordered ToJson(const MessageScanResult& result) {
  base::Ordered o = base::Ordered::object();
  o["command"] = result.command;
  o["summary"] = base::Ordered(result.summary);
  if (!result.sync_tasks.empty()) {
    base::Ordered list = base::Ordered::array();
    for (const auto& p : result.sync_tasks) list.push_back(ToJson(p));
    o["sync_tasks"] = list;
  }
  return o;
}

base::Ordered ToJson(const MessageConsumeResult& result) {
  base::Ordered o = base::Ordered::object();
  o["command"] = result.command;
  base::Ordered tasks = base::Ordered::array();
  for (const auto& t : result.tasks) {
    base::Ordered task = base::Ordered::object();
    task["task_id"] = t.task_id;
    task["status"] = t.status;
    if (!t.conversation_name.empty()) task["conversation_name"] = t.conversation_name;
    task["context_payload"] = base::Ordered(t.context_payload);
    tasks.push_back(task);
  }
  o["tasks"] = tasks;
  base::Ordered summary = base::Ordered::object();
  for (const auto& [k, v] : result.summary) summary[k] = v;
  o["summary"] = summary;
  return o;
}

base::Ordered ToJson(const MessageActResult& result) {
  base::Ordered o = base::Ordered::object();
  o["command"] = result.command;
  if (result.task) o["task"] = ToJson(*result.task);
  if (result.error) {
    base::Ordered e = base::Ordered::object();
    e["task_id"] = result.error->task_id;
    e["reason"] = result.error->reason;
    o["error"] = e;
  }
  if (result.sync_task) o["sync_task"] = ToJson(*result.sync_task);
  return o;
}

base::Ordered ToJson(const MessageLegacyFetchResult& result) {
  base::Ordered o = base::Ordered::object();
  base::Ordered list = base::Ordered::array();
  for (const auto& m : result.messages) list.push_back(base::Ordered(m));
  o["messages"] = list;
  o["total"] = static_cast<int64_t>(result.messages.size());
  return o;
}

base::Expected<MessageScanResult> ScanMessages(const base::Context& ctx, MessagesWorkflowCore* core,
                                               const MessageStateStore& store, int max_conversations) {
  if (core == nullptr) return base::NewError(kMissingCore);
  if (max_conversations < 1) max_conversations = 20;
  if (base::Err err = EnsureMessageStorage(store)) return err;
  if (auto meta = LoadMessagesMeta(store); !meta) return meta.error();
  auto swept = SweptIndex(store);
  if (!swept) return swept.error();
  const int64_t stale_failed = swept->second;

  const auto identity = ResolveMessageIdentity(ctx, *core, store);
  std::string profile_id = identity.first;
  const std::string profile_name = identity.second;
  if (profile_id == kProfileUnknown && !profile_name.empty()) {
    profile_id = "profile-" + Sha1Hex(core::LowerText(profile_name)).substr(0, 12);
  }
  const QueueTime now = store.Now();

  auto rows = ScanUnreadMessageRows(ctx, *core, store, max_conversations);
  if (!rows) return rows.error();

  MessageScanResult result;
  int64_t scanned = 0, enqueued = 0, deduped = 0, pending_total = 0;
  std::string stopped_by = "exhausted";
  std::string saved_sentinel;
  // The files are read and written under the queue lock, so a consume or act running meanwhile
  // loses nothing of what this scan adds.
  base::Err err = WithMessageQueueLock(store, [&]() -> base::Err {
    auto index = LoadMessagesIndex(store);
    if (!index) return index.error();
    auto meta = LoadMessagesMeta(store);
    if (!meta) return meta.error();
    auto queue = LoadMessageQueueRows(store);
    if (!queue) return queue.error();
    const std::string sentinel = base::TrimSpaceCopy(meta->latest_seen_task_id.value_or(""));
    std::set<std::string> known = KeysOf(*index);
    known.insert(index->pending_ids.begin(), index->pending_ids.end());

    std::optional<std::string> first_seen;
    for (size_t i = 0; i < rows->size(); ++i) {
      MessagePendingTask task = BuildPendingMessageTask(profile_id, now, (*rows)[i]);
      if (i == 0) first_seen = task.task_id;
      if (!sentinel.empty() && sentinel == task.task_id) {
        stopped_by = "sentinel";
        break;
      }
      if (known.insert(task.task_id).second) {
        index->pending_ids.push_back(task.task_id);
        LinkedInMessageSyncPayload payload;
        payload.account.profile_id = profile_id;
        payload.account.profile_name = profile_name;
        payload.task.task_id = task.task_id;
        payload.task.conversation_name = task.conversation_name;
        payload.task.preview = task.preview;
        payload.task.unread_badge = task.unread_badge;
        payload.task.created_at = task.created_at;
        result.sync_tasks.push_back(std::move(payload));
        queue->push_back(std::move(task));
        ++enqueued;
      } else {
        ++deduped;
      }
      if (++scanned >= max_conversations) {
        stopped_by = "max_conversations";
        break;
      }
    }
    if (base::Err e = SaveMessageQueueRows(store, *queue)) return e;
    if (base::Err e = SaveMessagesIndex(store, *index)) return e;
    // A scan cut short by the maximum never reached the rows between it and the old sentinel;
    // moving the sentinel to the top would hide them from every later scan.
    if (first_seen && stopped_by != "max_conversations") meta->latest_seen_task_id = *first_seen;
    meta->identity = MessagesIdentity{profile_id, profile_name, FormatUTCISO(now)};
    if (base::Err e = SaveMessagesMeta(store, *meta)) return e;
    saved_sentinel = base::TrimSpaceCopy(meta->latest_seen_task_id.value_or(""));
    pending_total = static_cast<int64_t>(index->pending_ids.size());
    return nullptr;
  });
  if (err) return err;

  result.summary["scanned_count"] = scanned;
  result.summary["enqueued_count"] = enqueued;
  result.summary["deduped_count"] = deduped;
  result.summary["pending_total"] = pending_total;
  result.summary["stopped_by"] = stopped_by;
  result.summary["latest_seen_task_id"] = saved_sentinel;
  result.summary["stale_failed_count"] = stale_failed;
  return result;
}

base::Expected<MessageConsumeResult> ConsumeMessages(const base::Context& ctx, MessagesWorkflowCore* core,
                                                     const MessageStateStore& store, int limit) {
  if (core == nullptr) return base::NewError(kMissingCore);
  if (limit < 1) limit = 1;
  if (base::Err err = EnsureMessageStorage(store)) return err;
  auto meta = LoadMessagesMeta(store);
  if (!meta) return meta.error();
  auto swept = SweptIndex(store);
  if (!swept) return swept.error();
  const int64_t stale_failed = swept->second;
  const MessagesIndex& index = swept->first;
  auto rows = LoadMessageQueueRows(store);
  if (!rows) return rows.error();

  const std::set<std::string> row_ids = RowIDs(*rows);
  const std::set<std::string> excluded = KeysOf(index);
  const auto pending_list = FilterMessagePending(index.pending_ids, &row_ids, &excluded);
  std::set<std::string> pending(pending_list.begin(), pending_list.end());
  // Read off the page the command starts on, before the first conversation is opened.
  const std::string own_name =
      pending.empty() ? std::string() : ResolveMessageOwnName(ctx, *core, MessageIdentityPair(*meta).second);

  MessageConsumeResult result;
  int leased = 0;
  for (const auto& row : *rows) {
    if (leased >= limit) break;
    const std::string id = base::TrimSpaceCopy(row.task_id);
    if (pending.count(id) == 0) continue;
    pending.erase(id);
    MessageContextResult context = BuildMessageContextForTask(ctx, *core, store, row, own_name);
    if (!context.reason.empty()) {
      if (auto failed = FinalizeMessageFailed(store, id, context.reason); !failed) return failed.error();
      continue;
    }
    MessageLeaseDetails details;
    const base::Json& payload = context.payload;
    if (auto it = payload.find("conversation"); it != payload.end() && it->is_object()) {
      auto url = it->find("thread_url");
      details.thread_url = MessageString(url == it->end() ? nullptr : &*url);
    }
    auto count = payload.find("unread_streak_count");
    details.unread_streak_count = MessageInt(count == payload.end() ? nullptr : &*count);
    details.unread_streak = MessageUnreadTexts(payload);
    MessagePendingTask lease_row = row;
    lease_row.task_id = id;
    auto lease = LeaseMessageTask(store, lease_row, details);
    if (!lease) return lease.error();
    // Another consume took the task meanwhile: it is theirs to hand out.
    if (!*lease) continue;
    result.tasks.push_back({id, "processing", row.conversation_name, context.payload});
    ++leased;
  }

  auto tidy = TidyMessageQueue(store);
  if (!tidy) return tidy.error();
  result.summary["requested_limit"] = limit;
  result.summary["consumed_count"] = leased;
  result.summary["pending_remaining"] = static_cast<int64_t>(tidy->pending_ids.size());
  result.summary["processing_total"] = static_cast<int64_t>(tidy->processing_ids.size());
  result.summary["stale_failed_count"] = stale_failed;
  return result;
}

base::Expected<MessageActResult> ActOnMessage(const base::Context& ctx, MessagesWorkflowCore* core,
                                              const MessageStateStore& store, const MessageActInput& input) {
  if (core == nullptr) return base::NewError(kMissingCore);
  if (base::Err err = EnsureMessageStorage(store)) return err;
  auto first = LoadMessagesIndex(store);
  if (!first) return first.error();
  auto meta = LoadMessagesMeta(store);
  if (!meta) return meta.error();
  (void)SweepStaleMessageProcessing(store, &*first);
  auto index = LoadMessagesIndex(store);
  if (!index) return index.error();

  const std::string task_id = base::TrimSpaceCopy(input.task_id);
  auto found = index->processing_ids.find(task_id);
  if (found == index->processing_ids.end()) return Refused(task_id, "task_not_processing");
  const MessageProcessingRecord lease = found->second;
  const std::string action = base::TrimSpaceCopy(input.action);
  const std::string reply = base::TrimSpaceCopy(input.text);
  const bool skip = action == "skip_permanent";
  if (!skip && reply.empty()) return Refused(task_id, "reply_text_required");

  // Only one act may end a lease: one that lost the race, or whose lease was swept or ended
  // since it was read, sends nothing and records nothing.
  auto claimed = ClaimMessageLeaseForAct(store, task_id, lease);
  if (!claimed) return claimed.error();
  if (!*claimed) return Refused(task_id, "task_not_processing");

  auto fail = [&](const std::string& reason) {
    return Terminal(FinalizeMessageFailed(store, task_id, reason), lease, action, input.text, 1);
  };
  if (skip) {
    return Terminal(FinalizeMessageSuccess(store, task_id, "skipped_permanent", "skip_permanent"), lease, action,
                    input.text, 0);
  }
  if (lease.unread_streak_count > 1 && CodePointCount(reply) < 12) return fail("coverage_incomplete");
  // Read off the page the command starts on, before the thread is opened.
  const std::string own_name = ResolveMessageOwnName(ctx, *core, MessageIdentityPair(*meta).second);
  switch (OpenMessageProcessingThread(ctx, *core, store, lease)) {
    case MessageThreadOpen::kOpened: break;
    case MessageThreadOpen::kOpenFailed: return fail("conversation_open_failed");
    case MessageThreadOpen::kOtherConversation:
      // Nothing was typed: the task stays leased for another try.
      if (base::Err err = ReleaseMessageActClaim(store, task_id, lease)) return err;
      return Refused(task_id, "conversation_mismatch");
  }
  if (std::string reason = SendReplyOnOpenMessageThread(ctx, *core, store, reply, own_name, lease.conversation_name);
      !reason.empty()) {
    return fail(reason);
  }
  return Terminal(FinalizeMessageSuccess(store, task_id, "replied", "reply_submitted"), lease, action, input.text, 0);
}

base::Expected<MessageLegacyFetchResult> LegacyFetchMessages(const base::Context& ctx, MessagesWorkflowCore* core,
                                                             const MessageStateStore& store, int limit) {
  if (core == nullptr) return base::NewError(kMissingCore);
  if (limit <= 0) limit = 10;
  auto rows = ScanUnreadMessageRows(ctx, *core, store, limit);
  if (!rows) return rows.error();
  MessageLegacyFetchResult result;
  for (const auto& row : *rows) {
    base::Json m = base::Json::object();
    m["conversation_id"] = row.conversation_name;
    m["contact_name"] = row.conversation_name;
    m["contact_profile"] = "";
    m["last_message"] = CutCodePoints(row.preview, 200);
    m["timestamp"] = DefaultMessageTimestamp(row.timestamp);
    m["unread"] = true;
    m["needs_reply"] = true;
    result.messages.push_back(std::move(m));
  }
  return result;
}

base::Expected<bool> LegacyReplyMessage(const base::Context& ctx, MessagesWorkflowCore* core,
                                        const MessageStateStore& store, const std::string& conversation_id,
                                        const std::string& text) {
  const std::string reply = base::TrimSpaceCopy(text);
  if (reply.empty()) return false;
  if (core == nullptr) return base::NewError(kMissingCore);
  // This mode keeps no identity of its own: the configured profile name, else the name the feed
  // shows (the page the command starts on), tells our new message from theirs.
  const std::string own_name = ResolveMessageOwnName(ctx, *core, "");
  auto focused = PrepareMessageFocusedList(ctx, *core, store);
  if (!focused) return focused.error();
  auto row = FindMessageConversationByName(ExtractMessageConversationRowsFromSnapshot(*focused, 100), conversation_id);
  if (!row || !OpenMessageConversationRow(ctx, *core, store, *row, false)) return false;
  return SendReplyOnOpenMessageThread(ctx, *core, store, reply, own_name, row->conversation_name).empty();
}

}  // namespace vantelo::browser::platform::linkedin
