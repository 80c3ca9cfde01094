#include "browser/platform/linkedin/messages/message_workflows.h"

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "base/unicode.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/messages/message_reply.h"
#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/core/browser_run_watch.h"
#include "browser/platform/linkedin/act/act_input.h"
#include "browser/platform/linkedin/act/earlier_attempt.h"
#include "browser/platform/linkedin/queue/task_id.h"
#include "browser/platform/linkedin/page/textbox_draft.h"

namespace vantelo::browser::platform::linkedin {

namespace {

constexpr const char* kMissingCore = "缺少 LinkedIn workflow core";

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

/// What a tidying of the queue files did: the tasks it filed failed for want of a row, and the
/// error of the rewrite that followed (null: done).
struct Tidied {
  std::vector<MessageTerminalTask> lost;
  base::Err rewrite_error;
  /// The rewrite failed where it would have dropped rows: rows of tasks no longer pending stay.
  bool rows_left = false;
};

/// Files failed "task_record_missing" the pending tasks of `index` without a queue row (each told
/// to `warnings`), cleans the pending list against the rows and the three maps, drops the rows
/// that are no longer pending, and saves both. `index` and `rows` are the files as they stand,
/// read under the queue lock the caller holds. An error only when the filing fails (nothing is
/// saved then); a rewrite that fails after it is given in the result.
base::Expected<Tidied> TidyLoadedMessageQueue(const MessageStateStore& store, MessagesIndex& index,
                                              std::vector<MessagePendingTask> rows,
                                              std::vector<QueueFileWarning>* warnings) {
  Tidied tidied;
  auto lost = FailMessageTasksWithoutRows(store, &index, rows, warnings);
  if (!lost) return lost.error();
  tidied.lost = std::move(*lost);
  const std::set<std::string> row_ids = RowIDs(rows);
  const std::set<std::string> excluded = KeysOf(index);
  index.pending_ids = FilterMessagePending(index.pending_ids, &row_ids, &excluded);
  const size_t before = rows.size();
  std::vector<MessagePendingTask> kept = KeepPendingMessageRows(std::move(rows), index);
  tidied.rewrite_error = SaveMessageQueueRows(store, kept);
  tidied.rows_left = tidied.rewrite_error && kept.size() != before;
  if (!tidied.rewrite_error) tidied.rewrite_error = SaveMessagesIndex(store, index);
  return tidied;
}

/// TidyLoadedMessageQueue on the files as they are, under the queue lock; `index` is the index as
/// it left it.
base::Expected<Tidied> TidyMessageQueue(const MessageStateStore& store, MessagesIndex* index,
                                        std::vector<QueueFileWarning>* warnings) {
  base::Expected<Tidied> tidied = Tidied{};
  base::Err err = WithMessageQueueLock(store, [&]() -> base::Err {
    auto loaded = LoadMessagesIndex(store);
    if (!loaded) return loaded.error();
    auto rows = LoadMessageQueueRows(store);
    if (!rows) return rows.error();
    tidied = TidyLoadedMessageQueue(store, *loaded, std::move(*rows), warnings);
    *index = std::move(*loaded);
    return tidied.error();
  });
  if (err) return err;
  return tidied;
}

/// What a consume makes of its tidying: its error when nothing was saved before it (no lease
/// given, no task filed); once something was, the consume answers all the same, `index` read as
/// it stands, and says so when rows of tasks no longer pending were left in the queue file (a
/// tidying that failed before its rewrite, or in a rewrite that would have dropped rows). A
/// rewrite that would have changed nothing leaves nothing wrong behind.
base::Err AfterTidy(const MessageStateStore& store, const base::Expected<Tidied>& tidy, bool leased,
                    MessagesIndex* index, std::vector<QueueFileWarning>* warnings) {
  const base::Err failed = tidy ? tidy->rewrite_error : tidy.error();
  if (!failed) return nullptr;
  if (!leased && !(tidy && !tidy->lost.empty())) return failed;
  auto path = MessagesQueuePath(store);
  if (!tidy || tidy->rows_left) {
    warnings->push_back(RowsNotRewrittenWarning(path ? *path : "queue/pending.jsonl", failed));
  }
  auto loaded = LoadMessagesIndex(store);
  if (!loaded) return loaded.error();
  *index = std::move(*loaded);
  return nullptr;
}

/// The index after the stale-lease sweep, read once (by the sweep, under the queue lock), and how
/// many leases it ended.
base::Expected<std::pair<MessagesIndex, int64_t>> SweptIndex(const MessageStateStore& store) {
  MessagesIndex index;
  auto swept = SweepStaleMessageProcessing(store, &index);
  if (!swept) return swept.error();
  return std::pair{std::move(index), static_cast<int64_t>(swept->size())};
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

/// Why an act answers without ending its task.
enum class Refusal {
  /// The task is not leased (any more).
  kTaskNotProcessing,
  /// A reply without text.
  kReplyTextRequired,
  /// An earlier act may have sent the reply, and the page does not tell: the task stays leased.
  kReplyOutcomeUnknown,
  /// The thread that opened is another conversation's: nothing was typed.
  kConversationMismatch,
  /// The reply went out and its outcome could not be filed: the task stays leased under the act's
  /// claim, and the next act settles from the conversation.
  kReplySubmittedNotFiled,
  /// The task id, the action word or the text is not valid UTF-8: nothing was read or typed.
  kInputNotUtf8,
};

/// The refusal's reason as the result writes it.
const char* RefusalReason(Refusal refusal) {
  switch (refusal) {
    case Refusal::kTaskNotProcessing: return "task_not_processing";
    case Refusal::kReplyTextRequired: return "reply_text_required";
    case Refusal::kReplyOutcomeUnknown: return kMessageReplyOutcomeUnknown;
    case Refusal::kConversationMismatch: return "conversation_mismatch";
    case Refusal::kReplySubmittedNotFiled: return "reply_submitted_not_filed";
    case Refusal::kInputNotUtf8: return "input_not_utf8";
  }
  return "";
}

MessageActResult Refused(const std::string& task_id, Refusal refusal) {
  MessageActResult result;
  result.error = MessageActError{task_id, RefusalReason(refusal)};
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
  // Without a configured or shown name, the one a send learnt stays the identity's name.
  std::string profile_name = identity.second;
  if (profile_id == kProfileUnknown && !profile_name.empty()) {
    profile_id = "profile-" + Sha1Hex(base::ToLowerUnicode(profile_name)).substr(0, 12);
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
    if (profile_name.empty()) profile_name = MessageIdentityPair(*meta).second;
    std::set<std::string> known = KeysOf(*index);
    known.insert(index->pending_ids.begin(), index->pending_ids.end());
    // Rows of tasks the index does not have pending go (those of a scan whose index could not be
    // saved among them): a conversation found again is queued afresh, with one row.
    *queue = KeepPendingMessageRows(std::move(*queue), *index);
    std::vector<LinkedInMessageSyncPayload> carried = StillQueuedPayloads(meta->unmirrored_sync_tasks, *index);
    for (auto& p : carried) p.account.profile_name = profile_name;
    std::vector<LinkedInMessageSyncPayload> fresh;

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
        fresh.push_back(std::move(payload));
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
    // Until the scan has ended well, the meta file lists what it has to hand out, under the old
    // sentinel and identity.
    MessagesMeta marked = *meta;
    marked.unmirrored_sync_tasks = carried;
    marked.unmirrored_sync_tasks.insert(marked.unmirrored_sync_tasks.end(), fresh.begin(), fresh.end());
    // The account's name is the identity's, not the task's: the scan that hands the payloads out
    // gives them its own.
    for (auto& p : marked.unmirrored_sync_tasks) p.account.profile_name.clear();
    // A scan cut short by the maximum never reached the rows between it and the old sentinel;
    // moving the sentinel to the top would hide them from every later scan.
    if (first_seen && stopped_by != "max_conversations") meta->latest_seen_task_id = *first_seen;
    meta->identity = MessagesIdentity{profile_id, profile_name, FormatUTCISO(now)};
    meta->unmirrored_sync_tasks.clear();

    ScanWrites writes;
    if (!fresh.empty()) writes.mark = [&] { return SaveMessagesMeta(store, marked); };
    writes.rows = [&] { return SaveMessageQueueRows(store, *queue); };
    writes.index = [&] { return SaveMessagesIndex(store, *index); };
    writes.meta = [&] { return SaveMessagesMeta(store, *meta); };
    if (base::Err e = WriteScan(writes, enqueued)) return e;
    result.sync_tasks = std::move(carried);
    result.sync_tasks.insert(result.sync_tasks.end(), fresh.begin(), fresh.end());
    saved_sentinel = base::TrimSpaceCopy(meta->latest_seen_task_id.value_or(""));
    pending_total = static_cast<int64_t>(index->pending_ids.size());
    return nullptr;
  });
  if (err) return err;

  result.own_name_unknown = profile_name.empty();
  result.summary["scanned_count"] = scanned;
  result.summary["enqueued_count"] = enqueued;
  result.summary["deduped_count"] = deduped;
  result.summary["pending_total"] = pending_total;
  result.summary["stopped_by"] = stopped_by;
  result.summary["latest_seen_task_id"] = saved_sentinel;
  result.summary["stale_failed_count"] = stale_failed;
  return result;
}

namespace {

/// The pending ids a consume may take: pending, with a queue row, in no map.
std::set<std::string> PendingWithRows(const MessagesIndex& index, const std::vector<MessagePendingTask>& rows) {
  const std::set<std::string> row_ids = RowIDs(rows);
  const std::set<std::string> excluded = KeysOf(index);
  const auto list = FilterMessagePending(index.pending_ids, &row_ids, &excluded);
  return {list.begin(), list.end()};
}

base::Err LostBrowser(const BrowserRunWatch* watch) { return watch == nullptr ? nullptr : watch->Lost(); }

/// A consume's counts, from the index as it left it.
void SetConsumeSummary(MessageConsumeResult& result, int limit, const MessagesIndex& index, int64_t stale_failed) {
  result.summary["requested_limit"] = limit;
  result.summary["consumed_count"] = static_cast<int64_t>(result.tasks.size());
  result.summary["pending_remaining"] = static_cast<int64_t>(index.pending_ids.size());
  result.summary["processing_total"] = static_cast<int64_t>(index.processing_ids.size());
  result.summary["stale_failed_count"] = stale_failed;
}

/// What a consume starts from.
struct ConsumeStart {
  /// The index after the stale-lease sweep and the filing of the pending tasks without a row.
  MessagesIndex index;
  std::vector<MessagePendingTask> rows;
  /// How many leases the sweep ended.
  int64_t stale_failed = 0;
};

/// The stale-lease sweep, then the filing, failed "task_record_missing", of the pending tasks
/// without a row (each told to `warnings`), in one hold of the queue lock, the rows read against
/// the index the sweep saved: before a consume leases anything, so that a filing that fails fails
/// the consume with nothing leased, rather than leaving them pending in silence behind its answer.
base::Expected<ConsumeStart> StartConsume(const MessageStateStore& store, std::vector<QueueFileWarning>* warnings) {
  ConsumeStart start;
  base::Err err = WithMessageQueueLock(store, [&]() -> base::Err {
    auto swept = SweepStaleMessageProcessing(store, &start.index);
    if (!swept) return swept.error();
    start.stale_failed = static_cast<int64_t>(swept->size());
    auto rows = LoadMessageQueueRows(store);
    if (!rows) return rows.error();
    start.rows = std::move(*rows);
    return FailMessageTasksWithoutRows(store, &start.index, start.rows, warnings).error();
  });
  if (err) return err;
  return start;
}

/// The consume, reading the conversations of the pending tasks through `core`.
base::Expected<MessageConsumeResult> RunConsume(const base::Context& ctx, MessagesWorkflowCore& core,
                                                const MessageStateStore& store, int limit,
                                                const BrowserRunWatch* watch) {
  if (base::Err err = EnsureMessageStorage(store)) return err;
  auto meta = LoadMessagesMeta(store);
  if (!meta) return meta.error();
  std::vector<QueueFileWarning> rowless;
  auto start = StartConsume(store, &rowless);
  if (!start) return start.error();
  const int64_t stale_failed = start->stale_failed;
  const std::vector<MessagePendingTask>& rows = start->rows;
  std::set<std::string> pending = PendingWithRows(start->index, rows);
  // Read off the page the command starts on, before the first conversation is opened.
  const std::string own_name =
      pending.empty() ? std::string() : ResolveMessageOwnName(ctx, core, MessageIdentityPair(*meta).second);
  const bool own_name_unknown = !pending.empty() && own_name.empty();

  // Nothing is leased until every conversation was read: a consume that fails or dies on the way
  // leaves its tasks pending, and the leases it hands out are applied in one save at the end.
  std::vector<std::pair<MessagePendingTask, MessageLeaseDetails>> to_lease;
  std::vector<MessageConsumeTask> found;
  MessageConsumeResult result;
  result.warnings = std::move(rowless);
  for (const auto& row : rows) {
    if (static_cast<int>(found.size()) >= limit) break;
    const std::string id = base::TrimSpaceCopy(row.task_id);
    if (pending.count(id) == 0) continue;
    pending.erase(id);
    MessageContextResult context = BuildMessageContextForTask(ctx, core, store, row, own_name);
    if (base::Err lost = LostBrowser(watch)) {
      return base::Wrap("the browser stopped answering, no task was leased", lost);
    }
    if (context.already_answered) {
      // The conversation's newest turn is ours: nothing to hand out, nothing to send.
      if (auto done = FinalizePendingMessage(store, id, true, "replied", "already_answered"); !done) {
        return done.error();
      }
      continue;
    }
    if (!context.reason.empty()) {
      auto failed = FinalizePendingMessage(store, id, false, context.reason);
      if (!failed) return failed.error();
      if (*failed) result.filed_failed.push_back(**failed);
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
    to_lease.emplace_back(std::move(lease_row), std::move(details));
    found.push_back({id, "processing", row.conversation_name, context.payload});
  }

  auto leased = LeaseMessageTasks(store, to_lease);
  if (!leased) return leased.error();
  for (auto& task : found) {
    // A task another consume took meanwhile is theirs to hand out.
    if (leased->count(task.task_id) != 0) result.tasks.push_back(std::move(task));
  }
  MessagesIndex index;
  auto tidy = TidyMessageQueue(store, &index, &result.warnings);
  // Once leased, the tasks are this consume's to hand out: failing it now would leave them leased
  // to nobody until the sweep fails them. A tidying that cannot be written leaves only rows a
  // later rewrite drops, and says so; the counts then come from the index as it stands.
  if (base::Err failed = AfterTidy(store, tidy, !leased->empty(), &index, &result.warnings)) return failed;
  result.own_name_unknown = own_name_unknown;
  SetConsumeSummary(result, limit, index, stale_failed);
  return result;
}

/// What an act reads from the files before it may go on: the lease and the trimmed inputs, or the
/// refusal it answers with.
struct ActStart {
  std::optional<MessageActResult> refused;
  MessageProcessingRecord lease;
  std::string task_id, action, reply, own_name;
  bool skip = false;
};

base::Expected<ActStart> StartAct(const MessageStateStore& store, const MessageActInput& input) {
  if (CheckActInputUtf8(input.task_id, input.action, input.text)) {
    ActStart refused;
    refused.refused = Refused(base::TrimSpaceCopy(input.task_id), Refusal::kInputNotUtf8);
    return refused;
  }
  if (base::Err err = EnsureMessageStorage(store)) return err;
  auto meta = LoadMessagesMeta(store);
  if (!meta) {
    // A damaged index is reported before a damaged meta.
    if (auto index = LoadMessagesIndex(store); !index) return index.error();
    return meta.error();
  }
  ActStart start;
  start.own_name = MessageIdentityPair(*meta).second;
  // The sweep reads the index and hands back what it saved. One that fails only leaves a stale
  // lease in place one act longer: the index is then read on its own, and its error, if the files
  // are damaged, stops the act.
  base::Expected<MessagesIndex> index = MessagesIndex{};
  if (auto swept = SweepStaleMessageProcessing(store, &*index); !swept) index = LoadMessagesIndex(store);
  if (!index) return index.error();
  start.task_id = base::TrimSpaceCopy(input.task_id);
  auto found = index->processing_ids.find(start.task_id);
  if (found == index->processing_ids.end()) {
    start.refused = Refused(start.task_id, Refusal::kTaskNotProcessing);
    return start;
  }
  start.lease = found->second;
  start.action = base::TrimSpaceCopy(input.action);
  start.reply = base::TrimSpaceCopy(input.text);
  start.skip = start.action == "skip_permanent";
  // A text that shows nothing (white space, zero-width or other invisible characters) is no reply.
  if (!start.skip && base::IsBlankText(start.reply)) start.refused = Refused(start.task_id, Refusal::kReplyTextRequired);
  if (!start.skip && !start.refused) {
    // A long reply is typed in pieces, each under a record of its own; a line too long for one
    // record (far beyond what LinkedIn takes) is refused before anything is typed.
    const std::vector<std::string> lines = MessageReplyLines(start.reply);
    if (ActTypingPieces(lines).empty()) {
      const QueueTime now = store.Now();
      std::chrono::milliseconds longest{0};
      for (const auto& line : lines) longest = std::max(longest, ActRecordWindow(PlanActTypingLines(now, {line}), now));
      return ActTypingTooLong(longest);
    }
  }
  return start;
}

/// Whether the reply is too short to cover the lease's unread streak.
bool TooShortForStreak(const ActStart& a) {
  return !a.skip && a.lease.unread_streak_count > 1 && base::RuneCount(a.reply) < 12;
}

/// Files an end of the act through the guarded finalize (FinalizeActOutcome), its row carrying the
/// act's copy of the lease: handled with `status` and `result_or_reason` when `success`, else
/// failed with that reason; `words` are the reply the mirror shows. A lease the act may not end any
/// more is the refusal "task_not_processing", nothing filed.
base::Expected<MessageActResult> FileEnd(const MessageStateStore& store, const MessageActClaims& claims,
                                         const ActStart& a, const std::string& words, bool success,
                                         const std::string& status, const std::string& result_or_reason,
                                         bool may_have_gone_out, int exit_code) {
  auto task = FinalizeActOutcome(claims, a.task_id, may_have_gone_out, [&] {
    return success ? FinalizeMessageSuccess(store, a.task_id, status, result_or_reason, &a.lease)
                   : FinalizeMessageFailed(store, a.task_id, result_or_reason, &a.lease);
  });
  if (!task && (base::HasTag(task.error(), kClaimNotHeldTag) || base::HasTag(task.error(), kNotProcessingTag))) {
    return Refused(a.task_id, Refusal::kTaskNotProcessing);
  }
  return Terminal(task, a.lease, a.action, words, exit_code);
}

/// The ends of an act that the files decide once the lease is claimed and any earlier attempt on
/// it is settled: a skip, or a reply too short to cover the unread streak. None for a reply that
/// goes to the page.
std::optional<base::Expected<MessageActResult>> FileDecidedEnd(const MessageStateStore& store,
                                                               const MessageActClaims& claims, const ActStart& a,
                                                               const MessageActInput& input, bool may_have_gone_out) {
  if (a.skip) {
    return FileEnd(store, claims, a, input.text, true, "skipped_permanent", "skip_permanent", may_have_gone_out, 0);
  }
  if (TooShortForStreak(a)) {
    return FileEnd(store, claims, a, input.text, false, "", "coverage_incomplete", may_have_gone_out, 1);
  }
  return std::nullopt;
}

/// What the open conversation, loaded once nothing of an earlier, unfinished attempt can arrive any
/// more, shows of it. The reply is shown: a turn after the lease's unread streak that holds the
/// start the claim recorded, or this act's `reply`, under any label but the contact's, or the
/// conversation's row previewing "You: <one of them>". It was answered in other words: our turn is
/// the newest, a turn after the streak (where the streak still shows) is not the contact's, or the
/// row previews any message of ours. And what the message box holds, against `reply` (a skip has
/// none: against the recorded start).
EarlierAttemptPage ReadEarlierAttempt(const EarlierReply& earlier, const std::string& reply,
                                      const std::string& snapshot, const std::string& own_name,
                                      const MessageProcessingRecord& lease) {
  EarlierAttemptPage page;
  const std::vector<MessageTurn> turns = ParseMessageThread(StripMessageBox(snapshot));
  page.read = !turns.empty();
  const auto is_box = [](std::string_view line) {
    return line.find("textbox \"") != std::string_view::npos &&
           (line.find("Write a message") != std::string_view::npos ||
            line.find("Text editor for creating content") != std::string_view::npos);
  };
  page.box = ReadTextboxAgainst(snapshot, is_box, reply.empty() ? earlier.start : reply);
  // A box holding the start (or all) of the reply the earlier act typed is that act's typing, cut
  // off before its submit or never sent: ours to clear for this act's words.
  if (page.box == TextboxHolds::kOtherText && !earlier.start.empty()) {
    const TextboxHolds theirs = ReadTextboxAgainst(snapshot, is_box, earlier.text.empty() ? earlier.start : earlier.text);
    if (theirs == TextboxHolds::kStartOfReply || theirs == TextboxHolds::kWholeReply) page.box = theirs;
  }
  const auto not_contacts = [&](const std::string& sender) {
    return IsMessageSelfSender(sender, own_name) || !MessageHeadingNamesConversation(sender, lease.conversation_name);
  };
  const std::vector<MessageTurn> after = MessageTurnsAfterStreak(turns, lease.unread_streak);
  for (const std::string& words : {earlier.start, reply}) {
    if (words.empty()) continue;
    if (MessageRowShowsReply(snapshot, lease.conversation_name, words)) page.reply_shown = true;
    for (const std::string& sender : MessageRunsHoldingReply(after, words)) {
      if (not_contacts(sender)) page.reply_shown = true;
    }
  }
  page.answered_otherwise = (!turns.empty() && IsMessageSelfSender(turns.back().sender, own_name)) ||
                            MessageRowShowsOwnMessage(snapshot, lease.conversation_name, own_name);
  // Where the streak still shows, every turn after it is newer than the contact's messages.
  if (!lease.unread_streak.empty() && after.size() < turns.size()) {
    for (const MessageTurn& turn : after) page.answered_otherwise = page.answered_otherwise || not_contacts(turn.sender);
  }
  return page;
}

/// One act on its claimed lease: what its steps share, and what they found out.
struct MessageAct {
  const base::Context& ctx;
  MessagesWorkflowCore& core;
  const MessageStateStore& store;
  const MessageActClaims& claims;
  const ActStart& a;
  const MessageActInput& input;
  const BrowserRunWatch* watch;
  /// An earlier act claimed the lease and never finished: it may have sent the reply.
  bool earlier = false;
  /// The own name of this command, read off the page it starts on.
  std::string own_name{};
  /// Something of this act's typing may have reached the box.
  bool typing_started = false;
};

/// Once typed, or settled from an earlier attempt, the reply may have gone out: what the page told
/// is filed even over a sweep that ended the lease meanwhile.
bool MayHaveGoneOut(const MessageAct& act) { return act.typing_started || act.earlier; }

base::Expected<MessageActResult> Fail(const MessageAct& act, const std::string& reason) {
  return FileEnd(act.store, act.claims, act.a, act.input.text, false, "", reason, MayHaveGoneOut(act), 1);
}

/// The reply went out (this act's, or an earlier act's, whose `words` the mirror shows): filed
/// replied with `result`. A filing that fails then is never a bare error: the answer is the refusal
/// "reply_submitted_not_filed", its cause one line on standard error, and the lease and this act's
/// claim stay, so the next act settles from the conversation and sends nothing.
base::Expected<MessageActResult> Succeed(const MessageAct& act, const char* result, const std::string& words) {
  auto filed = FileEnd(act.store, act.claims, act.a, words, true, "replied", result, MayHaveGoneOut(act), 0);
  if (filed) return filed;
  if (act.input.err != nullptr) {
    *act.input.err << "warning: the reply of " << act.claims.What(act.a.task_id)
                   << " was submitted but its outcome could not be filed: " << filed.error()->message() << "\n";
    act.input.err->flush();
  }
  return Refused(act.a.task_id, Refusal::kReplySubmittedNotFiled);
}

/// Nothing is filed from a browser that stopped answering; the right to send goes back unless
/// something may have been typed (or an earlier attempt is still unaccounted for). The error says
/// where the lease stands (ActBrowserLost); an index that cannot be read says nothing of the lease:
/// it is taken to stand.
base::Err Lost(const MessageAct& act, const base::Err& err, bool may_have_typed) {
  if (!may_have_typed && !act.earlier) (void)act.claims.Release(act.a.task_id);
  auto index = LoadMessagesIndex(act.store);
  return ActBrowserLost(!index || index->processing_ids.count(act.a.task_id) != 0, err);
}

/// Opens the lease's conversation, the own name read first off the page the command starts on.
MessageThreadOpen OpenLeaseThread(MessageAct& act) {
  act.own_name = ResolveMessageOwnName(act.ctx, act.core, act.a.own_name);
  return OpenMessageProcessingThread(act.ctx, act.core, act.store, act.a.lease);
}

/// Over an earlier act's claim, before anything is typed (SettleEarlierAttempt): the end the page
/// gives, or nothing when this act's reply is to be sent into the conversation, open by then.
std::optional<base::Expected<MessageActResult>> SettleOverEarlierAttempt(MessageAct& act) {
  const ActStart& a = act.a;
  auto settled = SettleEarlierAttempt(act.claims, a.task_id, a.skip, act.input.err,
                                      [&](const EarlierReply& earlier) -> base::Expected<EarlierAttemptPage> {
    const MessageThreadOpen opened = OpenLeaseThread(act);
    if (base::Err err = LostBrowser(act.watch)) return Lost(act, err, true);
    if (opened != MessageThreadOpen::kOpened) return EarlierAttemptPage{};
    auto [snapshot, snap_err] = act.core.SnapshotFull(act.ctx);
    if (base::Err err = LostBrowser(act.watch)) return Lost(act, err, true);
    if (snap_err) return EarlierAttemptPage{};
    return ReadEarlierAttempt(earlier, a.reply, snapshot, act.own_name, a.lease);
  });
  if (!settled) return settled.error();
  switch (settled->verdict) {
    case EarlierAttemptVerdict::kSent: return Succeed(act, "reply_submitted", settled->sent_words);
    case EarlierAttemptVerdict::kAnswered: return Succeed(act, "already_answered", "");
    case EarlierAttemptVerdict::kUnknown: return Refused(a.task_id, Refusal::kReplyOutcomeUnknown);
    case EarlierAttemptVerdict::kAttemptAgain: break;
  }
  // Nothing of the earlier attempt went out: a skip is filed, and a reply is this act's own, under
  // the files' rules.
  return FileDecidedEnd(act.store, act.claims, a, act.input, settled->page_read);
}

/// Opens the conversation for an act over no earlier claim: the end when it does not open.
std::optional<base::Expected<MessageActResult>> OpenForReply(MessageAct& act) {
  const MessageThreadOpen opened = OpenLeaseThread(act);
  if (base::Err err = LostBrowser(act.watch)) return Lost(act, err, false);
  switch (opened) {
    case MessageThreadOpen::kOpened: break;
    case MessageThreadOpen::kOpenFailed: return Fail(act, "conversation_open_failed");
    case MessageThreadOpen::kOtherConversation:
      // Nothing was typed: the task stays leased for another try.
      (void)act.claims.Release(act.a.task_id);
      return Refused(act.a.task_id, Refusal::kConversationMismatch);
  }
  return std::nullopt;
}

/// The steps of a send that record it in the lease: neither the typing nor the submit runs unless
/// its record was written first (the one that could not be, in `not_recorded`). A long reply is
/// typed in pieces (`pieces` of its `lines`, ActTypingPieces), each begun under a record of its own
/// that renews the lease; any other reply is one piece.
MessageSendSteps RecordedSteps(MessageAct& act, const std::vector<std::string>& lines,
                               const std::vector<size_t>& pieces, base::Err& not_recorded) {
  const auto record = [&act, &not_recorded](const ActTyping& typing) {
    not_recorded = RecordActTyping(act.claims, act.a.task_id, typing);
    return not_recorded == nullptr;
  };
  const auto piece_plan = [&act, &lines, &pieces](size_t k) {
    const size_t to = k + 1 < pieces.size() ? pieces[k + 1] : lines.size();
    return PlanActTypingLines(act.store.Now(),
                              std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(pieces[k]),
                                                       lines.begin() + static_cast<std::ptrdiff_t>(to)));
  };
  MessageSendSteps steps;
  // With its plan the claim keeps the reply, for an act that must later recognise it.
  steps.before_typing = [&act, record, piece_plan] {
    return act.typing_started = record(WithReply(piece_plan(0), act.a.reply));
  };
  steps.before_line = [record, piece_plan, &pieces](size_t line) {
    auto at = std::find(pieces.begin(), pieces.end(), line);
    if (at == pieces.end()) return true;
    return record(piece_plan(static_cast<size_t>(at - pieces.begin())));
  };
  steps.before_submit = [&act, record] { return record(SubmitPressed(act.store.Now())); };
  steps.after_submit = [&act](bool done) {
    // Dropped safely: the press record written before the submit still says a submit may have
    // been pressed, and its end is no earlier than this one's.
    (void)RecordActTyping(act.claims, act.a.task_id, SubmitRunCameBack(act.store.Now(), done));
  };
  return steps;
}

/// Sends this act's reply into the open conversation, and files what the page then shows.
base::Expected<MessageActResult> SendReply(MessageAct& act) {
  const ActStart& a = act.a;
  const std::vector<std::string> lines = MessageReplyLines(a.reply);
  const std::vector<size_t> pieces = ActTypingPieces(lines);
  base::Err not_recorded;
  std::string learned_name;
  const MessageSendOutcome sent_how =
      SendReplyOnOpenMessageThread(act.ctx, act.core, act.store, a.reply, act.own_name, a.lease.conversation_name,
                                   &learned_name, RecordedSteps(act, lines, pieces, not_recorded));
  if (base::Err err = LostBrowser(act.watch)) return Lost(act, err, sent_how != MessageSendOutcome::kEntryNotFound);
  if (sent_how == MessageSendOutcome::kStepRefused) {
    // A claim that no longer holds the lease (the sweep ended it, or another act holds it): the
    // task is where the other party left it, and nothing of this act's is filed.
    if (base::HasTag(not_recorded, kClaimNotHeldTag)) return Refused(a.task_id, Refusal::kTaskNotProcessing);
    // Nothing more ran. Before the typing, nothing reached the box: the right goes back. Before
    // the submit, the reply may stand typed in the box: the claim stays, and the next act reads
    // the conversation before it types.
    if (!act.typing_started && !act.earlier) (void)act.claims.Release(a.task_id);
    return not_recorded;
  }
  base::Expected<MessageActResult> ended = Refused(a.task_id, Refusal::kReplyOutcomeUnknown);
  if (sent_how == MessageSendOutcome::kSent) {
    // The thread labelled our new turn with a name we did not know as ours: it is the account's,
    // kept for the consumes and acts that come after. The reply went out whatever the file says:
    // the drop only leaves the name to be learnt again by the next send.
    if (!learned_name.empty()) (void)RememberMessageOwnName(act.store, learned_name, a.lease.profile_id);
    ended = Succeed(act, "reply_submitted", a.reply);
  } else if (sent_how != MessageSendOutcome::kOutcomeUnknown) {
    ended = Fail(act, MessageSendReason(sent_how));
  }
  // An unknown outcome may have gone out: the lease and this act's claim stay, so the next act
  // reads the conversation before it sends anything.
  if (ended) ended->own_name_unknown = act.own_name.empty() && learned_name.empty();
  return ended;
}

}  // namespace

base::Expected<std::optional<MessageConsumeResult>> ConsumeMessagesWithoutPage(const MessageStateStore& store,
                                                                               int limit) {
  if (limit < 1) limit = 1;
  std::optional<MessageConsumeResult> answer;
  // One read of the index and the rows, under the queue lock, so no scan can queue a task between
  // the look and the sweep; the sweep and the tidying go on from the copies read.
  base::Err err = WithMessageQueueLock(store, [&]() -> base::Err {
    auto index = LoadMessagesIndex(store);
    if (!index) return index.error();
    auto rows = LoadMessageQueueRows(store);
    if (!rows) return rows.error();
    // Leases never make an id pending, so a sweep cannot change whether one is.
    if (!PendingWithRows(*index, *rows).empty()) return nullptr;  // a page is needed
    // Nothing here needs the account's name, but a damaged meta file fails this consume as any.
    auto meta = LoadMessagesMeta(store);
    if (!meta) return meta.error();
    auto swept = SweepStaleMessageProcessing(store, &*index, SweepFrom::kLoadedCopy);
    if (!swept) return swept.error();
    MessageConsumeResult result;
    auto tidy = TidyLoadedMessageQueue(store, *index, std::move(*rows), &result.warnings);
    if (base::Err failed = AfterTidy(store, tidy, false, &*index, &result.warnings)) return failed;
    SetConsumeSummary(result, limit, *index, static_cast<int64_t>(swept->size()));
    answer = std::move(result);
    return nullptr;
  });
  if (err) return err;
  return answer;
}

base::Expected<MessageConsumeResult> ConsumeMessages(const base::Context& ctx, MessagesWorkflowCore* core,
                                                     const MessageStateStore& store, int limit,
                                                     const BrowserRunWatch* watch) {
  if (core == nullptr) return base::NewError(kMissingCore);
  if (limit < 1) limit = 1;
  return RunConsume(ctx, *core, store, limit, watch);
}

base::Expected<MessageActPrecheck> PrecheckMessageAct(const MessageStateStore& store, const MessageActInput& input,
                                                      bool session_held) {
  auto start = StartAct(store, input);
  if (!start) return start.error();
  MessageActPrecheck check;
  if (start->refused) {
    check.result = std::move(start->refused);
    return check;
  }
  // A reply goes to the page; so does a short one over an earlier act's claim: that act may have
  // sent a reply, which only the page can tell before anything is filed.
  const bool earlier = MessageLeaseClaimedByAct(start->lease);
  if (!start->skip && (!TooShortForStreak(*start) || earlier)) {
    check.needs_page = true;
    return check;
  }
  if (start->skip && earlier) {
    // A skip waits while an act may still be sending the reply, and goes to the page over a claim
    // whose reply may have gone out: a skip means "answer nothing more", not "nothing was answered".
    if (!session_held) {
      check.wait_for_session = true;
      return check;
    }
    if (EarlierAttemptMayHaveSent(MessageLeaseTyping(start->lease), store.Now())) {
      check.needs_page = true;
      return check;
    }
  }
  const ActToken token = NewActToken();
  auto claimed = ClaimMessageLeaseForAct(store, start->task_id, start->lease, token);
  if (!claimed) return claimed.error();
  if (*claimed == MessageActClaim::kGone) {
    check.result = Refused(start->task_id, Refusal::kTaskNotProcessing);
    return check;
  }
  auto ended = *FileDecidedEnd(store, MessageActClaims(store, token), *start, input, false);
  if (!ended) return ended.error();
  check.result = std::move(*ended);
  return check;
}

base::Expected<MessageActResult> ActOnMessage(const base::Context& ctx, MessagesWorkflowCore* core,
                                              const MessageStateStore& store, const MessageActInput& input,
                                              const BrowserRunWatch* watch) {
  if (core == nullptr) return base::NewError(kMissingCore);
  auto start = StartAct(store, input);
  if (!start) return start.error();
  if (start->refused) return std::move(*start->refused);
  const ActStart& a = *start;
  if (!a.skip) {
    if (base::Err err = ActRunDeadlineTooLong(input.run_deadline)) return err;
  }

  // Only one act may end a lease: one whose lease was swept or ended since it was read sends
  // nothing and records nothing.
  const ActToken token = NewActToken();
  const MessageActClaims claims(store, token);
  auto claimed = ClaimMessageLeaseForAct(store, a.task_id, a.lease, token);
  if (!claimed) return claimed.error();
  if (*claimed == MessageActClaim::kGone) return Refused(a.task_id, Refusal::kTaskNotProcessing);
  MessageAct act{ctx, *core, store, claims, a, input, watch, *claimed == MessageActClaim::kEarlierAttempt};
  if (act.earlier) {
    // The files' rules wait until the page has told what became of the earlier attempt.
    if (auto ended = SettleOverEarlierAttempt(act)) return std::move(*ended);
  } else {
    if (auto ended = FileDecidedEnd(store, claims, a, input, false)) return std::move(*ended);
    if (auto ended = OpenForReply(act)) return std::move(*ended);
  }
  return SendReply(act);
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
    m["last_message"] = std::string(base::FirstRunes(row.preview, 200));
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
  return SendReplyOnOpenMessageThread(ctx, *core, store, reply, own_name, row->conversation_name) ==
         MessageSendOutcome::kSent;
}

}  // namespace vantelo::browser::platform::linkedin
