#include "browser/platform/linkedin/comments/comment_workflows.h"

#include <set>

#include "base/strings.h"
#include "base/unicode.h"
#include "browser/core/run_timeout.h"
#include "browser/core/text.h"
#include "browser/core/typing.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/comments/comment_act_guard.h"
#include "browser/core/browser_run_watch.h"
#include "browser/platform/linkedin/comments/comment_context.h"
#include "browser/platform/linkedin/comments/comment_notifications.h"
#include "browser/platform/linkedin/comments/comment_reply_checks.h"
#include "browser/platform/linkedin/act/act_input.h"
#include "browser/platform/linkedin/act/earlier_attempt.h"
#include "browser/platform/linkedin/page/textbox_draft.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;
using base::Json;
using base::Ordered;

namespace {

constexpr const char* kMissingCore = "缺少 LinkedIn workflow core";
constexpr int64_t kDefaultMaxCards = 20;

bool Known(const CommentsIndex& index, const std::string& id) {
  if (index.processed_ids.count(id) || index.failed_ids.count(id) || index.processing_ids.count(id)) return true;
  return std::find(index.pending_ids.begin(), index.pending_ids.end(), id) != index.pending_ids.end();
}

LinkedInCommentSyncPayload ScanPayload(const CommentPendingTask& row) {
  LinkedInCommentSyncPayload p;
  p.account.profile_id = row.profile_id;
  p.task.task_id = row.task_id;
  p.task.detail_url = row.detail_url;
  p.task.created_at = row.created_at;
  p.task.comment_preview = row.comment_preview;
  return p;
}

// The target's reply box only counts when the target was found on the page: a placeholder put in
// for a comment that was not recognised has no box of its own.
std::string TargetTextboxRef(const Json& payload) {
  auto it = payload.find("target_comment");
  if (it == payload.end() || !it->is_object()) return "";
  auto start = it->find("start_index");
  if (start == it->end() || !start->is_number_integer()) return "";
  return CommentReplyEntryFromContext(payload).textbox_ref;
}

}  // namespace

Ordered ToJson(const CommentScanResult& r) {
  Ordered o = Ordered::object();
  o["command"] = r.command;
  Ordered s = Ordered::object();
  s["scanned_count"] = r.summary.scanned_count;
  s["enqueued_count"] = r.summary.enqueued_count;
  s["deduped_count"] = r.summary.deduped_count;
  s["pending_total"] = r.summary.pending_total;
  s["stopped_by"] = r.summary.stopped_by;
  if (!r.summary.latest_seen_task_id.empty()) s["latest_seen_task_id"] = r.summary.latest_seen_task_id;
  o["summary"] = std::move(s);
  if (!r.sync_tasks.empty()) {
    Ordered list = Ordered::array();
    for (const auto& p : r.sync_tasks) list.push_back(ToJson(p));
    o["sync_tasks"] = std::move(list);
  }
  return o;
}

Ordered ToJson(const CommentConsumeResult& r) {
  Ordered o = Ordered::object();
  o["command"] = r.command;
  if (!r.stale_swept.empty()) {
    Ordered list = Ordered::array();
    for (const auto& t : r.stale_swept) list.push_back(ToJson(t));
    o["stale_swept"] = std::move(list);
  }
  Ordered tasks = Ordered::array();
  for (const auto& t : r.tasks) {
    Ordered item = Ordered::object();
    item["task_id"] = t.task_id;
    item["context_payload"] = Ordered(t.context_payload);
    tasks.push_back(std::move(item));
  }
  o["tasks"] = std::move(tasks);
  Ordered summary = Ordered::object();
  for (const auto& [k, v] : r.summary) summary[k] = v;
  o["summary"] = std::move(summary);
  return o;
}

Ordered ToJson(const CommentActResult& r) {
  Ordered o = Ordered::object();
  o["command"] = r.command;
  o["task"] = ToJson(r.task);
  if (r.sync_task) o["sync_task"] = ToJson(*r.sync_task);
  o["processed_total"] = r.processed_total;
  o["failed_total"] = r.failed_total;
  o["pending_total"] = r.pending_total;
  o["processing_total"] = r.processing_total;
  return o;
}

base::Expected<CommentScanResult> ScanComments(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                               const CommentStateStore& store, int64_t max_cards) {
  if (page == nullptr) return base::NewError(kMissingCore);
  if (Err e = EnsureCommentQueueStorage(store)) return e;
  // Damaged queue files stop the scan before the page is touched.
  if (auto index = LoadCommentsQueueIndex(store); !index) return index.error();
  if (auto meta = LoadCommentsMeta(store); !meta) return meta.error();

  auto profile_id = ResolveCommentProfileID(ctx, *page, store);
  if (!profile_id) return profile_id.error();
  if (Err e = OpenCommentNotifications(ctx, *page, store)) return e;
  const auto cards = ScanVisibleCommentNotificationCards(ctx, *page);
  const QueueTime now = store.Now();
  if (max_cards < 1) max_cards = kDefaultMaxCards;

  CommentScanResult result;
  Err err = WithCommentQueueLock(store, [&]() -> Err {
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    auto meta = LoadCommentsMeta(store);
    if (!meta) return meta.error();
    auto rows = LoadCommentQueueRows(store);
    if (!rows) return rows.error();
    // Rows of tasks the index does not have pending go (those of a scan whose index could not be
    // saved among them): a card found again is queued afresh, with one row.
    *rows = KeepPendingCommentRows(std::move(*rows), *index);
    std::vector<LinkedInCommentSyncPayload> carried = StillQueuedPayloads(meta->unmirrored_sync_tasks, *index);

    const std::string sentinel = base::TrimAsciiSpaceCopy(meta->latest_seen_task_id.value_or(""));
    std::string new_top;
    if (!cards.empty() && !base::TrimAsciiSpaceCopy(cards.front().comment_urn).empty()) {
      if (auto top = BuildCommentTaskID(*profile_id, cards.front().comment_urn)) new_top = *top;
    }
    auto& summary = result.summary;
    summary.stopped_by = "exhausted";
    std::vector<LinkedInCommentSyncPayload> fresh;
    for (const auto& card : cards) {
      if (base::TrimAsciiSpaceCopy(card.comment_urn).empty()) continue;
      auto row = BuildPendingCommentTask(*profile_id, card, now);
      if (!row) continue;
      if (!sentinel.empty() && row->task_id == sentinel) {
        summary.stopped_by = "sentinel";
        break;
      }
      if (Known(*index, row->task_id)) {
        ++summary.deduped_count;
      } else {
        if (summary.enqueued_count >= max_cards) {
          summary.stopped_by = "max_cards";
          break;
        }
        index->pending_ids.push_back(row->task_id);
        fresh.push_back(ScanPayload(*row));
        rows->push_back(std::move(*row));
        ++summary.enqueued_count;
      }
      ++summary.scanned_count;
    }
    // Until the scan has ended well, the meta file lists what it has to hand out, under the old
    // sentinel.
    CommentsMeta marked = *meta;
    marked.unmirrored_sync_tasks = carried;
    marked.unmirrored_sync_tasks.insert(marked.unmirrored_sync_tasks.end(), fresh.begin(), fresh.end());
    // A scan cut short keeps the old sentinel: moving it to the top would hide the cards below
    // the limit from every later scan.
    if (!new_top.empty() && summary.stopped_by != "max_cards") meta->latest_seen_task_id = new_top;
    meta->unmirrored_sync_tasks.clear();

    ScanWrites writes;
    if (!fresh.empty()) writes.mark = [&] { return SaveCommentsMeta(store, marked); };
    writes.rows = [&] { return SaveCommentQueueRows(store, *rows); };
    writes.index = [&] { return SaveCommentsQueueIndex(store, *index); };
    writes.meta = [&] { return SaveCommentsMeta(store, *meta); };
    if (Err e = WriteScan(writes, summary.enqueued_count)) return e;
    result.sync_tasks = std::move(carried);
    result.sync_tasks.insert(result.sync_tasks.end(), fresh.begin(), fresh.end());
    summary.pending_total = static_cast<int64_t>(DedupeCommentPending(*index).size());
    summary.latest_seen_task_id = base::TrimAsciiSpaceCopy(meta->latest_seen_task_id.value_or(""));
    return nullptr;
  });
  if (err) return err;
  return result;
}

namespace {

// The consume's plan from the queue files: the stale leases swept and the rows it will work on.
struct ConsumePlan {
  /// The index as the sweep saved it.
  CommentsIndex index;
  std::vector<CommentTerminalTask> swept;
  std::vector<CommentPendingTask> selected;
  std::vector<QueueFileWarning> warnings;
};

// The rows a consume would take, in queue order, each id once, up to the limit.
std::vector<CommentPendingTask> SelectRows(const CommentsIndex& index, const std::vector<CommentPendingTask>& rows,
                                           int64_t limit) {
  std::vector<CommentPendingTask> selected;
  std::set<std::string> taken;
  const std::set<std::string> pending(index.pending_ids.begin(), index.pending_ids.end());
  for (const auto& row : rows) {
    if (static_cast<int64_t>(selected.size()) >= limit) break;
    const std::string id = base::TrimAsciiSpaceCopy(row.task_id);
    if (pending.count(id) == 0 || !taken.insert(id).second) continue;
    selected.push_back(row);
  }
  return selected;
}

base::Expected<ConsumePlan> PlanConsume(const CommentStateStore& store, int64_t limit) {
  if (Err e = EnsureCommentQueueStorage(store)) return e;
  ConsumePlan plan;
  // One hold of the lock: the rows are read against the index the sweep saved, so a pending task
  // without a row is one the files lost, not one a scan is queueing.
  Err err = WithCommentQueueLock(store, [&]() -> Err {
    // The sweep reads the index and hands back what it saved: the plan works on that copy.
    auto swept = SweepStaleCommentProcessing(store, &plan.index);
    if (!swept) return swept.error();
    plan.swept = std::move(*swept);
    auto rows = LoadCommentQueueRows(store);
    if (!rows) return rows.error();
    auto lost = FailCommentTasksWithoutRows(store, &plan.index, *rows, &plan.warnings);
    if (!lost) return lost.error();
    plan.selected = SelectRows(plan.index, *rows, limit);
    // Rows an earlier rewrite could not drop go now.
    DropCommentRowsNotPending(store, plan.index, std::move(*rows), &plan.warnings);
    return nullptr;
  });
  if (err) return err;
  return plan;
}

// The result with its counts: of `known`, when nothing was written since it was read, else of
// the index as it now stands.
base::Expected<CommentConsumeResult> FinishConsume(const CommentStateStore& store, CommentConsumeResult result,
                                                   size_t selected, const CommentsIndex* known = nullptr) {
  base::Expected<CommentsIndex> loaded = CommentsIndex{};
  if (known == nullptr) loaded = LoadCommentsQueueIndex(store);
  if (!loaded) return loaded.error();
  const CommentsIndex* index = known != nullptr ? known : &*loaded;
  result.summary = {{"failed_total", static_cast<int64_t>(index->failed_ids.size())},
                    {"pending_total", static_cast<int64_t>(index->pending_ids.size())},
                    {"processed_total", static_cast<int64_t>(index->processed_ids.size())},
                    {"processing_total", static_cast<int64_t>(index->processing_ids.size())},
                    {"returned_count", static_cast<int64_t>(result.tasks.size())},
                    {"selected_count", static_cast<int64_t>(selected)}};
  return result;
}

Err LostBrowser(const BrowserRunWatch* watch) { return watch == nullptr ? nullptr : watch->Lost(); }

// The error of an act whose browser stopped answering (`lost`), by where its lease stands
// (ActBrowserLost). An index that cannot be read says nothing of the lease: it is taken to stand.
Err BrowserLost(const CommentStateStore& store, const std::string& task_id, const Err& lost) {
  auto index = LoadCommentsQueueIndex(store);
  return ActBrowserLost(!index || index->processing_ids.count(task_id) != 0, lost);
}

}  // namespace

base::Expected<std::optional<CommentConsumeResult>> ConsumeCommentsWithoutPage(const CommentStateStore& store,
                                                                               int64_t limit) {
  if (limit < 1) limit = 1;
  std::optional<CommentConsumeResult> answer;
  // One read of the index and the rows, under the queue lock, so no scan can queue a task between
  // the look and the sweep; the sweep goes on from the copy read.
  Err err = WithCommentQueueLock(store, [&]() -> Err {
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    auto rows = LoadCommentQueueRows(store);
    if (!rows) return rows.error();
    // Leases never make an id pending, so a sweep cannot change what would be selected.
    if (!SelectRows(*index, *rows, limit).empty()) return nullptr;  // a page is needed
    auto swept = SweepStaleCommentProcessing(store, &*index, SweepFrom::kLoadedCopy);
    if (!swept) return swept.error();
    CommentConsumeResult result;
    result.stale_swept = std::move(*swept);
    auto lost = FailCommentTasksWithoutRows(store, &*index, *rows, &result.warnings);
    if (!lost) return lost.error();
    DropCommentRowsNotPending(store, *index, std::move(*rows), &result.warnings);
    auto done = FinishConsume(store, std::move(result), 0, &*index);
    if (!done) return done.error();
    answer = std::move(*done);
    return nullptr;
  });
  if (err) return err;
  return answer;
}

base::Expected<CommentConsumeResult> ConsumeComments(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                                     const CommentStateStore& store, int64_t limit,
                                                     const BrowserRunWatch* watch) {
  if (page == nullptr) return base::NewError(kMissingCore);
  if (limit < 1) limit = 1;
  auto plan = PlanConsume(store, limit);
  if (!plan) return plan.error();
  CommentConsumeResult result;
  result.stale_swept = std::move(plan->swept);
  result.warnings = std::move(plan->warnings);

  // Nothing is leased until every page was read: a consume that fails or dies on the way leaves
  // its tasks pending, and the leases it hands out are applied in one save just before it answers.
  std::vector<std::pair<CommentPendingTask, Json>> found;
  for (const auto& row : plan->selected) {
    if (UnwrapLinkedInDetailURL(row.detail_url).empty()) {
      // No LinkedIn page to read: another page is never taken for the comment's.
      auto failed = FailPendingCommentTask(store, row, kCommentDetailNotOnLinkedIn, &result.warnings);
      if (!failed) return failed.error();
      if (*failed) result.filed_failed.push_back(**failed);
      continue;
    }
    Json payload = OpenCommentContext(ctx, *page, row.detail_url, row.comment_urn, store);
    if (Err lost = LostBrowser(watch)) {
      return base::Wrap("the browser stopped answering, no task was leased", lost);
    }
    if (CommentHasConsumableContext(payload)) {
      MaterializeCommentTarget(payload, row.comment_urn);
      found.emplace_back(row, std::move(payload));
    } else {
      // The page was read and the comment is not on it.
      auto failed = FailPendingCommentTask(store, row, "target_comment_not_found", &result.warnings);
      if (!failed) return failed.error();
      if (*failed) result.filed_failed.push_back(**failed);
    }
  }
  auto leased = LeaseCommentTasks(store, found, &result.warnings);
  if (!leased) return leased.error();
  for (auto& [row, payload] : found) {
    const std::string id = base::TrimAsciiSpaceCopy(row.task_id);
    if (leased->count(id) != 0) result.tasks.push_back({id, std::move(payload)});  // else another run took it
  }
  return FinishConsume(store, std::move(result), plan->selected.size());
}

namespace {

constexpr const char* kUnknownAttemptOutcome =
    "reply attempt of this lease has an unknown outcome: check the post; the task keeps its lease: once the post shows our reply, or none of ours and an empty reply box, run the act again (it files a reply it finds and otherwise makes one new attempt), or let the lease run out (15 minutes after its last renewal) and the sweep file it failed";
constexpr const char* kSubmittedNotFiled = "the reply was submitted but its outcome could not be filed, the task keeps its lease";

// The page part of a reply, from the context read on: gives the outcome to file, or an error
// (then nothing is filed).
struct ReplyOutcome {
  bool success = false;
  std::string status;  // success: "replied"
  std::string result;  // success: "replied" / "already_replied"
  std::string reason;  // failure
};

// One reply act on its claimed lease: what its steps share, and what they found out.
struct ReplyAct {
  const base::Context& ctx;
  core::LinkedInCommentsWorkflowCore& page;
  const CommentStateStore& store;
  const ActClaims& claims;
  const std::string& task_id;
  const CommentProcessingRecord& lease;
  const CommentActInput& input;
  const BrowserRunWatch* watch;
  // The comment's context as the page showed it.
  Json context{};
  // Whether the text may have reached the page (its Enter submits).
  bool typed = false;
  // The words the mirror says went out: this act's text, or an earlier reply's as its claim
  // recorded it (empty: left out).
  std::string words{};
};

// What the comment's box `box` holds against `reply`. A box whose text is read in another form (a
// line of the reply within it) holds the reply.
TextboxHolds ReadCommentBox(std::string_view snapshot, const std::string& box, const std::string& reply) {
  const std::string token = "[ref=" + box + "]";
  TextboxHolds holds = ReadTextboxAgainst(
      snapshot, [&](std::string_view line) { return line.find(token) != std::string_view::npos; }, reply);
  if (holds == TextboxHolds::kOtherText && SnapshotTextboxContainsText(snapshot, box, reply)) {
    holds = TextboxHolds::kWholeReply;
  }
  return holds;
}

// Opens the lease's comment and reads its context into `context`, kept with the lease: whether
// the comment was found.
base::Expected<bool> OpenLeaseComment(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                      const CommentStateStore& store, const std::string& task_id,
                                      const CommentProcessingRecord& lease, const BrowserRunWatch* watch,
                                      Json& context) {
  context = OpenCommentContext(ctx, page, lease.detail_url, lease.comment_urn, store);
  if (Err lost = LostBrowser(watch)) return lost;
  if (!CommentHasConsumableContext(context)) return false;
  MaterializeCommentTarget(context, lease.comment_urn);
  if (Err e = SetCommentLeaseContext(store, task_id, context)) return e;
  return true;
}

// What the lease's comment, loaded once nothing of an earlier, unfinished attempt can arrive any
// more, shows of it: a reply in its thread by the post's author, or holding the start the claim
// recorded or this act's `text`; and what the comment's own box holds, against `text` (a skip has
// none: against the recorded start). The context read goes to `context`.
base::Expected<EarlierAttemptPage> ReadEarlierCommentPage(const base::Context& ctx,
                                                          core::LinkedInCommentsWorkflowCore& page,
                                                          const CommentStateStore& store, const std::string& task_id,
                                                          const CommentProcessingRecord& lease, const std::string& text,
                                                          const EarlierReply& earlier, const BrowserRunWatch* watch,
                                                          Json& context) {
  if (UnwrapLinkedInDetailURL(lease.detail_url).empty()) return EarlierAttemptPage{};
  auto found = OpenLeaseComment(ctx, page, store, task_id, lease, watch, context);
  if (!found) return found.error();
  if (!*found) return EarlierAttemptPage{};
  auto [snapshot, snap_err] = page.SnapshotFull(ctx);
  if (Err lost = LostBrowser(watch)) return lost;
  if (snap_err) return EarlierAttemptPage{};
  EarlierAttemptPage seen;
  seen.read = true;
  seen.knows_author = true;
  seen.reply_shown = CommentAuthorAlreadyReplied(context) || CommentThreadHoldsReply(context, earlier.start) ||
                     CommentThreadHoldsReply(context, text);
  const std::string against = text.empty() ? earlier.start : text;
  const std::string box = TargetTextboxRef(context);
  if (box.empty()) return seen;
  seen.box = ReadCommentBox(snapshot, box, against);
  // A box holding the start (or all) of the reply the earlier act typed is that act's typing, cut
  // off before its Enter or never sent: ours to clear for this act's words.
  if (seen.box == TextboxHolds::kOtherText && !earlier.start.empty()) {
    const TextboxHolds theirs = ReadCommentBox(snapshot, box, earlier.text.empty() ? earlier.start : earlier.text);
    if (theirs == TextboxHolds::kStartOfReply || theirs == TextboxHolds::kWholeReply) seen.box = theirs;
  }
  return seen;
}

// Before anything is typed: the outcome the page gives without a typing (the comment gone, already
// answered, an earlier act's reply found), or nothing when the reply is to be typed. Over an
// earlier act's claim the page is read once nothing of that act can arrive any more
// (SettleEarlierAttempt), and a page that cannot tell is the error kUnknownAttemptOutcome.
base::Expected<std::optional<ReplyOutcome>> ReplyNeeded(ReplyAct& act, bool earlier_attempt) {
  using Before = std::optional<ReplyOutcome>;
  if (UnwrapLinkedInDetailURL(act.lease.detail_url).empty()) {
    return Before(ReplyOutcome{false, "", "", kCommentDetailNotOnLinkedIn});
  }
  if (!earlier_attempt) {
    auto found = OpenLeaseComment(act.ctx, act.page, act.store, act.task_id, act.lease, act.watch, act.context);
    if (!found) return found.error();
    if (!*found) return Before(ReplyOutcome{false, "", "", "target_comment_not_found"});
    if (CommentAuthorAlreadyReplied(act.context)) {
      // Nothing is typed: the reply on the page is not in this act's words.
      act.words.clear();
      return Before(ReplyOutcome{true, "replied", "already_replied", ""});
    }
    return Before();
  }
  auto settled = SettleEarlierAttempt(act.claims, act.task_id, false, act.input.err, [&](const EarlierReply& earlier) {
    return ReadEarlierCommentPage(act.ctx, act.page, act.store, act.task_id, act.lease, act.input.text, earlier,
                                  act.watch, act.context);
  });
  if (!settled) return settled.error();
  switch (settled->verdict) {
    case EarlierAttemptVerdict::kSent:
    case EarlierAttemptVerdict::kAnswered:
      // Nothing is typed: what went out is the earlier reply, never this act's words.
      act.words = settled->sent_words;
      return Before(ReplyOutcome{true, "replied", "replied", ""});
    case EarlierAttemptVerdict::kUnknown: return base::NewError(kUnknownAttemptOutcome);
    case EarlierAttemptVerdict::kAttemptAgain: break;
  }
  return Before();
}

// What the comment shows once a submit this act may have pressed has had its window.
enum class AfterSubmit {
  kReplied,     // our reply is in the target's thread
  kStillInBox,  // no reply of ours, and the box holds the whole reply: nothing went out
  kCannotTell,  // anything else: the reply may have gone out
};

// Waits until a submit this act may have pressed (its record `pressed`) has had the settle window
// to show, then reads the comment off the page as it stands (a reload could drop a reply still in
// the box): our reply in the target's thread, or the box holding all of it. The context read, when
// it shows the comment, replaces the act's.
base::Expected<AfterSubmit> ReadAfterSubmit(ReplyAct& act, const ActTyping& pressed) {
  WaitOutOwnSubmit(act.claims, act.task_id, pressed);
  Json context = ExtractPostAndCommentsContext(act.ctx, act.page, act.lease.comment_urn);
  if (Err lost = LostBrowser(act.watch)) return lost;
  if (!CommentHasConsumableContext(context)) return AfterSubmit::kCannotTell;
  MaterializeCommentTarget(context, act.lease.comment_urn);
  act.context = context;
  // Dropped safely: the lease keeps the context it had, which the act's answer does not need.
  (void)SetCommentLeaseContext(act.store, act.task_id, context);
  const std::string& text = act.input.text;
  if (CommentAuthorAlreadyReplied(context) || CommentThreadHoldsReply(context, text)) return AfterSubmit::kReplied;
  const std::string box = TargetTextboxRef(context);
  if (box.empty()) return AfterSubmit::kCannotTell;
  auto [snapshot, err] = act.page.SnapshotFull(act.ctx);
  if (Err lost = LostBrowser(act.watch)) return lost;
  if (err) return AfterSubmit::kCannotTell;
  return ReadCommentBox(snapshot, box, text) == TextboxHolds::kWholeReply ? AfterSubmit::kStillInBox
                                                                          : AfterSubmit::kCannotTell;
}

// Types the reply into the target's box (its Enter submits), presses the submit button when the
// text stays in the box, and gives what the page then shows. Once a run that can press Enter, or
// the button, has started, nothing is typed or pressed again unless the page, after the submit's
// window, shows nothing went out (the whole reply still in the box, none of ours in the thread).
base::Expected<ReplyOutcome> TypeReply(ReplyAct& act) {
  auto ok = [](const char* result) { return ReplyOutcome{true, "replied", result, ""}; };
  auto fail = [](const char* reason) { return ReplyOutcome{false, "", "", reason}; };
  const base::Context& ctx = act.ctx;
  core::LinkedInCommentsWorkflowCore& page = act.page;
  const CommentStateStore& store = act.store;
  const std::string& task_id = act.task_id;
  const std::string& text = act.input.text;

  std::string box = TargetTextboxRef(act.context);
  if (box.empty()) return fail("reply_entry_not_found");
  // The claim says how long this typing may go on and from when its closing Enter may have
  // submitted, for an act that comes after this one should it be cut off. With its plan the claim
  // keeps the reply, for an act that must later recognise it.
  ActTyping typing = WithReply(PlanActTyping(store.Now(), text, true), text);
  if (Err e = RecordActTyping(act.claims, task_id, typing)) return e;
  page.Steps().Step(core::TypingStep("回复", text));
  // LinkedIn restores an unsent draft in the box; typed after it, both would go out.
  if (auto [out, e] = page.RunCommand(ctx, "fill", {"--", box, ""}, true); e) return e;
  act.typed = true;
  // Each typing run, as it starts, records when its closing Enter can come at the earliest: from
  // the run's own start, not from before the box was cleared and clicked.
  const auto run_starts = [&](bool scripted) -> Err {
    typing = PlanActTyping(store.Now(), text, true, scripted ? TypingRun::kScripted : TypingRun::kToolTyping);
    Err e = RecordActTyping(act.claims, task_id, typing);
    // A claim that no longer holds the lease (the machine slept past it and a sweep ended it, or
    // another act took it over) types nothing more: the run never starts.
    if (base::HasTag(e, kClaimNotHeldTag)) return e;
    // Otherwise dropped safely: the run starts either way, and the plan recorded before the box was
    // cleared still bounds it: its end allows for the tool's start and the click before each run,
    // and its earliest Enter is no later than this one, so a later act counts the Enter as
    // possible at least as early.
    return nullptr;
  };
  // The record of the last run that may have submitted: the typing's own Enter, then the button.
  ActTyping pressed;
  // Where the page after a possible submit shows neither our reply nor the reply whole in its box.
  const auto cannot_tell = [](const Err& typing_err) -> Err {
    if (typing_err) return base::NewError("typing the reply failed: " + core::OneLineToolError(typing_err->message()));
    return base::NewError(kUnknownAttemptOutcome);
  };
  if (Err e = page.TypeTextTellingRuns(ctx, box, text, true, run_starts)) {
    // The claim no longer holds the lease: no run that could press Enter started, and the act
    // ends with the refusal its record got.
    if (base::HasTag(e, kClaimNotHeldTag)) return e;
    if (base::HasTag(e, core::kTimedOutTag) || !base::HasTag(e, core::kTypingMayHaveSubmittedTag)) {
      // A run cut off by our deadline goes on in the tool (the plan stands); a failure before any
      // run that can press Enter ended the typing before its Enter.
      if (!base::HasTag(e, core::kTimedOutTag)) {
        ActTyping over = typing;
        over.typing_ends_by = FormatUTCISO(store.Now());
        over.submit_not_before.clear();
        // Dropped safely: the plan that stays recorded says the typing may run longer and its
        // Enter may have come; a later act then waits and reads the page, as for a typing that
        // went on.
        (void)RecordActTyping(act.claims, task_id, over);
      }
      if (Err lost = LostBrowser(act.watch)) return lost;
      return cannot_tell(e);
    }
    // The run failed after it started: it is over, and its Enter may have submitted. Dropped
    // safely: the plan that stays recorded also counts the Enter as possible, and its end is later.
    pressed = SubmitPressReturned(store.Now());
    (void)RecordActTyping(act.claims, task_id, pressed);
    if (Err lost = LostBrowser(act.watch)) return lost;
    auto after = ReadAfterSubmit(act, pressed);
    if (!after) return after.error();
    if (*after == AfterSubmit::kReplied) return ok("replied");
    // The claim stays: the next act reads the page before it types.
    if (*after == AfterSubmit::kCannotTell) return cannot_tell(e);
    // Nothing went out: the reply waits in the box for the button.
    box = TargetTextboxRef(act.context);
  } else {
    // The typing ended with its Enter, which may have submitted. Dropped safely: the plan that
    // stays recorded also counts the Enter as possible, and its end is later.
    pressed = SubmitPressReturned(store.Now());
    (void)RecordActTyping(act.claims, task_id, pressed);
    page.Steps().Step(core::kReplyCheckStep);
    auto [snapshot, snap_err] = page.SnapshotFull(ctx);
    if (!snap_err && SnapshotShowsTextbox(snapshot, box)) {
      if (!SnapshotTextboxContainsText(snapshot, box, text)) return ok("replied");
    } else if (!snap_err && !SnapshotTextboxContainsText(snapshot, box, text)) {
      // The box is gone and the reply shows outside every box.
      return ok("replied");
    } else if (!snap_err) {
      // The box left the page with the Enter: a page that re-renders on submit. The thread tells,
      // once the reply has had its time to show.
      auto after = ReadAfterSubmit(act, pressed);
      if (!after) return after.error();
      if (*after == AfterSubmit::kReplied) return ok("replied");
      if (*after == AfterSubmit::kCannotTell) return cannot_tell(nullptr);
      box = TargetTextboxRef(act.context);
    }
  }

  auto [button, latest] = WaitForCommentSubmitButton(ctx, page, act.lease.comment_urn, store);
  if (Err lost = LostBrowser(act.watch)) return lost;
  if (!latest.empty() && CommentHasConsumableContext(latest)) {
    MaterializeCommentTarget(latest, act.lease.comment_urn);
    act.context = latest;
    if (Err e = SetCommentLeaseContext(store, task_id, latest)) return e;
  }
  if (base::TrimAsciiSpaceCopy(button).empty()) {
    // The Enter may have submitted on a page that shows no button since: the thread tells. Only
    // the whole reply still in the box, and none of ours, says the Enter sent nothing.
    auto after = ReadAfterSubmit(act, pressed);
    if (!after) return after.error();
    if (*after == AfterSubmit::kReplied) return ok("replied");
    if (*after == AfterSubmit::kCannotTell) return cannot_tell(nullptr);
    return fail("reply_submit_button_not_found");
  }
  // Nothing is pressed unless the press is recorded first: a later act must give it the time to
  // land. The reply stays in the box, and the next act reads the page before it types.
  if (Err e = RecordActTyping(act.claims, task_id, SubmitPressed(store.Now()))) return e;
  // A click that reports a failure may still have pressed the button: the box tells.
  page.Steps().Step("点击发送按钮，再检查回复是否已发出");
  const bool clicked = page.ClickWithRetry(ctx, button, 3);
  pressed = SubmitRunCameBack(store.Now(), clicked);
  // Dropped safely: the press record above (or the one before it) still says a submit may have
  // been pressed, and its end is no earlier than this one's.
  (void)RecordActTyping(act.claims, task_id, pressed);
  store.Sleep(std::chrono::milliseconds(1000));
  auto [after, after_err] = page.SnapshotFull(ctx);
  if (Err lost = LostBrowser(act.watch)) return lost;
  // A page that cannot be read after the press does not say the reply stayed: the next act reads
  // it before it types.
  if (after_err) return base::NewError(kUnknownAttemptOutcome);
  if (!SnapshotTextboxContainsText(after, box, text)) return ok("replied");
  // The reply stays in the box, or the box is gone: after the press's window the page tells.
  auto settled = ReadAfterSubmit(act, pressed);
  if (!settled) return settled.error();
  if (*settled == AfterSubmit::kReplied) return ok("replied");
  if (*settled == AfterSubmit::kCannotTell) return base::NewError(kUnknownAttemptOutcome);
  return fail(clicked ? "reply_not_submitted" : "reply_submit_failed");
}

// The page part of a reply: what the page gives before anything is typed, else the typing's.
base::Expected<ReplyOutcome> ReplyOnPage(ReplyAct& act, bool earlier_attempt) {
  auto before = ReplyNeeded(act, earlier_attempt);
  if (!before) return before.error();
  if (*before) return **before;
  return TypeReply(act);
}

// The lease, or the refusal the queue files give for the act.
base::Expected<CommentProcessingRecord> ActLease(const CommentStateStore& store, const CommentActInput& input,
                                                 std::string& task_id, std::string& action) {
  if (Err e = CheckActInputUtf8(input.task_id, input.action, input.text)) return e;
  if (Err e = EnsureCommentQueueStorage(store)) return e;
  task_id = base::TrimSpaceCopy(input.task_id);  // as the queue files trim the ids they keep
  if (task_id.empty()) return base::NewError("task-id 不能为空");
  action = base::TrimAsciiSpaceCopy(input.action);
  if (action.empty()) return base::NewError("action 不能为空");
  auto index = LoadCommentsQueueIndex(store);
  if (!index) return index.error();
  auto lease = LoadCommentProcessingTask(*index, task_id);
  if (!lease) return lease.error();
  if (action != "skip_permanent") {
    // A text that shows nothing (white space, zero-width or other invisible characters) is no reply.
    if (base::IsBlankText(input.text)) return base::NewError("reply action requires --text");
    // Its one typing run must fit what a record may promise (the lease's 900 s); LinkedIn takes
    // far shorter comments than that.
    const QueueTime now = store.Now();
    const auto window = ActRecordWindow(PlanActTyping(now, input.text, true), now);
    if (window > kActRecordWindowLimit) return ActTypingTooLong(window);
  }
  return lease;
}

base::Expected<CommentActResult> ActResult(const CommentStateStore& store, const CommentProcessingRecord& lease,
                                           const CommentTerminalTask& ended, const std::string& action,
                                           const std::string& text, const Json* context) {
  CommentActResult result;
  result.task = ended;
  result.sync_task = BuildCommentActSyncPayload(lease, ended, action, text, context);
  auto after = LoadCommentsQueueIndex(store);
  if (!after) return after.error();
  result.processed_total = static_cast<int64_t>(after->processed_ids.size());
  result.failed_total = static_cast<int64_t>(after->failed_ids.size());
  result.pending_total = static_cast<int64_t>(after->pending_ids.size());
  result.processing_total = static_cast<int64_t>(after->processing_ids.size());
  return result;
}


// The error of an outcome that says the reply went out and could not be filed: the lease and the
// act's claim stay, so the next act settles from the page and types nothing.
Err NotFiled(const Err& err) {
  if (base::HasTag(err, kClaimNotHeldTag) || base::HasTag(err, kNotProcessingTag)) return err;
  return base::Wrap(kSubmittedNotFiled, err);
}

}  // namespace

base::Expected<CommentActPrecheck> PrecheckCommentAct(const CommentStateStore& store, const CommentActInput& input,
                                                      bool session_held) {
  std::string task_id, action;
  auto lease = ActLease(store, input, task_id, action);
  if (!lease) return lease.error();
  CommentActPrecheck check;
  if (action != "skip_permanent") {
    check.needs_page = true;
    return check;
  }
  // A skip needs the page only over a claim whose reply may have gone out; it waits while an act
  // may still be typing the reply.
  base::Expected<CommentTerminalTask> ended = base::NewError("no outcome");
  Err err = WithCommentQueueLock(store, [&]() -> Err {
    auto claim = CommentActClaims(store).Claim(task_id);
    if (!claim) return claim.error();
    if (!claim->claimed) {
      ended = FinalizeLeasedCommentSuccess(store, ActToken{}, task_id, *lease, "skipped_permanent", "skipped_permanent");
      return ended.error();
    }
    if (!session_held) {
      check.wait_for_session = true;
      return nullptr;
    }
    if (EarlierAttemptMayHaveSent(claim->typing, store.Now())) {
      check.needs_page = true;
      return nullptr;
    }
    // Nothing of the earlier act can have gone out: the skip takes its claim over and ends the task.
    const ActToken token = NewActToken();
    if (auto taken = ClaimCommentReplyAttempt(store, task_id, token); !taken) return taken.error();
    ended = FinalizeLeasedCommentSuccess(store, token, task_id, *lease, "skipped_permanent", "skipped_permanent");
    return ended.error();
  });
  if (err) return err;
  if (check.wait_for_session || check.needs_page) return check;
  auto result = ActResult(store, *lease, *ended, action, input.text, nullptr);
  if (!result) return result.error();
  check.result = std::move(*result);
  return check;
}

namespace {

// A skip: at once on a lease no act claimed; over an earlier act's claim, once nothing of that act
// can still type, at once when nothing of it can have gone out, else from what the page shows.
base::Expected<CommentActResult> SkipComment(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                             const CommentStateStore& store, const CommentActInput& input,
                                             const std::string& task_id, const std::string& action,
                                             const CommentProcessingRecord& lease, const BrowserRunWatch* watch) {
  auto claim = CommentActClaims(store).Claim(task_id);
  if (!claim) return claim.error();
  // The act's answer for what it filed; `context`, the page read, when it found the reply.
  const auto answer = [&](const base::Expected<CommentTerminalTask>& ended,
                          const Json* context) -> base::Expected<CommentActResult> {
    if (!ended) return ended.error();
    return ActResult(store, lease, *ended, action, input.text, context);
  };
  const auto skipped = [&](const ActToken& token, bool may_have_gone_out) {
    return answer(FinalizeLeasedCommentSuccess(store, token, task_id, lease, "skipped_permanent", "skipped_permanent",
                                               may_have_gone_out),
                  nullptr);
  };
  if (!claim->claimed) return skipped(ActToken{}, false);
  const ActToken token = NewActToken();
  const CommentActClaims claims(store, token);
  auto earlier = ClaimCommentReplyAttempt(store, task_id, token);
  if (!earlier) return earlier.error();
  if (!*earlier) return skipped(token, false);
  Json context;
  auto settled = SettleEarlierAttempt(claims, task_id, true, input.err, [&](const EarlierReply& reply) {
    return ReadEarlierCommentPage(ctx, page, store, task_id, lease, "", reply, watch, context);
  });
  if (settled && settled->page_read) {
    if (Err lost = LostBrowser(watch)) settled = lost;
  }
  if (!settled) {
    Err err = settled.error();
    if (LostBrowser(watch) == err) err = BrowserLost(store, task_id, err);
    return err;
  }
  switch (settled->verdict) {
    case EarlierAttemptVerdict::kSent:
    case EarlierAttemptVerdict::kAnswered: {
      // The earlier reply went out: the task ends as that reply's retry would end it.
      auto ended = FinalizeLeasedCommentSuccess(store, token, task_id, lease, "replied", "replied", true);
      if (!ended) return NotFiled(ended.error());
      return answer(ended, &context);
    }
    case EarlierAttemptVerdict::kAttemptAgain:
      return skipped(token, settled->page_read);
    case EarlierAttemptVerdict::kUnknown: break;
  }
  return base::NewError(kUnknownAttemptOutcome);
}

}  // namespace

base::Expected<CommentActResult> ActOnComment(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                              const CommentStateStore& store, const CommentActInput& input,
                                              const BrowserRunWatch* watch) {
  if (page == nullptr) return base::NewError(kMissingCore);
  std::string task_id, action;
  auto lease = ActLease(store, input, task_id, action);
  if (!lease) return lease.error();
  if (action == "skip_permanent") return SkipComment(ctx, *page, store, input, task_id, action, *lease, watch);
  if (Err e = ActRunDeadlineTooLong(input.run_deadline)) return e;

  const ActToken token = NewActToken();
  const CommentActClaims claims(store, token);
  auto earlier = ClaimCommentReplyAttempt(store, task_id, token);
  if (!earlier) return earlier.error();
  ReplyAct act{ctx, *page, store, claims, task_id, *lease, input, watch};
  act.words = input.text;
  auto outcome = ReplyOnPage(act, *earlier);
  if (outcome) {
    // A verdict counts only from a browser that answered every run it was built on.
    if (Err lost = LostBrowser(watch)) outcome = lost;
  }
  if (!outcome) {
    // Nothing reached the page: the lease may try again. Once typing started, or when an
    // earlier attempt is still unaccounted for, the next act must read the page first.
    if (!act.typed && !*earlier) (void)claims.Release(task_id);
    Err err = outcome.error();
    if (LostBrowser(watch) == err) err = BrowserLost(store, task_id, err);
    return err;
  }
  // Once typed (its Enter submits), or settled from an earlier attempt, the reply may have gone
  // out: what the page told is filed even over a sweep that ended the lease meanwhile.
  const bool may_have_gone_out = act.typed || *earlier;
  auto ended = outcome->success ? FinalizeLeasedCommentSuccess(store, token, task_id, *lease, outcome->status,
                                                               outcome->result, may_have_gone_out)
                                : FinalizeLeasedCommentFailed(store, token, task_id, *lease, outcome->reason,
                                                              may_have_gone_out);
  if (!ended) return outcome->success && may_have_gone_out ? NotFiled(ended.error()) : ended.error();
  return ActResult(store, *lease, *ended, action, act.words, &act.context);
}

}  // namespace vantelo::browser::platform::linkedin
