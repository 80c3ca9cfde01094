/*
 * Runs the comment queue against the live page in three steps that meet only through the files of
 * the state store. A scan turns notification cards into pending tasks, a consume leases some of
 * them and stores the context read from their pages, and an act files an outcome for one leased
 * task, after a reply on the page or as a skip. Page work is done outside the queue lock, so each
 * step reads the index again or checks the lease before it relies on them. Problems that belong to
 * one task are filed as its failure, while other errors end the command.
 */
#include "browser/platform/linkedin/comment_workflows.h"

#include <set>

#include "browser/core/text.h"
#include "browser/platform/linkedin/comment_act_guard.h"
#include "browser/platform/linkedin/comment_context.h"
#include "browser/platform/linkedin/comment_notifications.h"
#include "browser/platform/linkedin/comment_reply_checks.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;
using base::Json;
using base::Ordered;
using core::TrimText;

namespace {

constexpr const char* kMissingCore = "缺少 LinkedIn workflow core";
constexpr int64_t kDefaultMaxCards = 20;

// Finished and leased comments still show up among the notifications, so all four lists have to be
// searched; leaving one out would queue its comments again.
bool Known(const CommentsIndex& index, const std::string& id) {
  if (index.processed_ids.count(id) || index.failed_ids.count(id) || index.processing_ids.count(id)) return true;
  return std::find(index.pending_ids.begin(), index.pending_ids.end(), id) != index.pending_ids.end();
}

// Describes a task that has just been queued, so the outcome fields are left unset.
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
  // A start_index that is missing or not an integer marks such a placeholder. The empty text given
  // here makes ReplyOnPage end with "reply_entry_not_found".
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
  // The key is absent when nothing was queued, so readers of the output must not count on it.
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
  // Written even when empty, unlike `stale_swept`, so a consume that found no work still shows an
  // empty list.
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
    // Everything is loaded again under the lock. The loads before the page was opened only tested
    // the files, and another run may have changed them since.
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    auto meta = LoadCommentsMeta(store);
    if (!meta) return meta.error();
    auto rows = LoadCommentQueueRows(store);
    if (!rows) return rows.error();

    const std::string sentinel = TrimText(meta->latest_seen_task_id.value_or(""));
    // The first card becomes the next sentinel. When it has no comment id, new_top stays empty and
    // the old sentinel is kept.
    std::string new_top;
    if (!cards.empty() && !TrimText(cards.front().comment_urn).empty()) {
      if (auto top = BuildCommentTaskID(*profile_id, cards.front().comment_urn)) new_top = *top;
    }
    auto& summary = result.summary;
    summary.stopped_by = "exhausted";
    for (const auto& card : cards) {
      if (TrimText(card.comment_urn).empty()) continue;
      auto row = BuildPendingCommentTask(*profile_id, card, now);
      // A card that cannot be turned into a task is passed over and appears in none of the counts.
      if (!row) continue;
      // Cards from the sentinel down were dealt with by an earlier scan. If that comment has gone
      // from the page the loop runs to the end, and Known keeps the older ones from being queued
      // twice.
      if (!sentinel.empty() && row->task_id == sentinel) {
        summary.stopped_by = "sentinel";
        break;
      }
      if (Known(*index, row->task_id)) {
        ++summary.deduped_count;
      } else {
        // Only new cards use up the limit. With a limit of 2 and the cards known, new, new, new,
        // the scan stops at the fourth with 1 deduped, 2 enqueued and 3 scanned. If the fourth
        // were known as well, it would be counted and the scan would end as "exhausted".
        if (summary.enqueued_count >= max_cards) {
          summary.stopped_by = "max_cards";
          break;
        }
        // Added at once, so a second card for the same comment further down is found by Known and
        // counted as deduped.
        index->pending_ids.push_back(row->task_id);
        result.sync_tasks.push_back(ScanPayload(*row));
        rows->push_back(std::move(*row));
        ++summary.enqueued_count;
      }
      ++summary.scanned_count;
    }
    // A scan cut short keeps the old sentinel: moving it to the top would hide the cards below
    // the limit from every later scan.
    if (!new_top.empty() && summary.stopped_by != "max_cards") meta->latest_seen_task_id = new_top;

    // The order matters if a save fails. Rows without a pending id are skipped by a consume, but
    // pending ids without rows would count as known and never be picked. The sentinel goes last,
    // since moving it first could hide cards that were never stored.
    if (Err e = SaveCommentQueueRows(store, *rows)) return e;
    if (Err e = SaveCommentsQueueIndex(store, *index)) return e;
    if (Err e = SaveCommentsMeta(store, *meta)) return e;
    // Counts the cleaned list, because that is what the save wrote; the index in memory may still
    // hold entries the cleaning drops.
    summary.pending_total = static_cast<int64_t>(DedupeCommentPending(*index).size());
    summary.latest_seen_task_id = TrimText(meta->latest_seen_task_id.value_or(""));
    return nullptr;
  });
  if (err) return err;
  return result;
}

base::Expected<CommentConsumeResult> ConsumeComments(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                                     const CommentStateStore& store, int64_t limit) {
  if (page == nullptr) return base::NewError(kMissingCore);
  if (Err e = EnsureCommentQueueStorage(store)) return e;
  auto index = LoadCommentsQueueIndex(store);
  if (!index) return index.error();
  CommentConsumeResult result;
  auto swept = SweepStaleCommentProcessing(store, &*index);
  if (!swept) return swept.error();
  result.stale_swept = std::move(*swept);
  // The index is read again after the sweep, so the selection below works from what is on disk
  // now.
  index = LoadCommentsQueueIndex(store);
  if (!index) return index.error();
  auto rows = LoadCommentQueueRows(store);
  if (!rows) return rows.error();

  if (limit < 1) limit = 1;
  std::vector<CommentPendingTask> selected;
  std::set<std::string> taken;
  const std::set<std::string> pending(index->pending_ids.begin(), index->pending_ids.end());
  for (const auto& row : *rows) {
    if (static_cast<int64_t>(selected.size()) >= limit) break;
    const std::string id = TrimText(row.task_id);
    // The index decides what is open, and a row only supplies its data. The set also drops
    // repeated rows: with rows A, A, B, both ids pending and a limit of 2, A and B are selected.
    if (pending.count(id) == 0 || !taken.insert(id).second) continue;
    selected.push_back(row);
  }

  for (const auto& row : selected) {
    auto lease = LeaseCommentTask(store, row);
    if (!lease) return lease.error();
    if (!lease->has_value()) continue;  // another run took it meanwhile
    const std::string id = TrimText(row.task_id);
    // An address that does not lead to the site can never be opened, so the task is failed before
    // the page is touched.
    if (UnwrapLinkedInDetailURL((*lease)->detail_url).empty()) {
      auto failed = FinalizeLeasedCommentFailed(store, id, kCommentDetailNotOnLinkedIn);
      if (!failed) return failed.error();
      continue;
    }
    Json payload = OpenCommentContext(ctx, *page, (*lease)->detail_url, (*lease)->comment_urn, store);
    if (CommentHasConsumableContext(payload)) {
      // Done before the context is saved, so the stored copy and the one handed to the caller are
      // the same.
      MaterializeCommentTarget(payload, (*lease)->comment_urn);
      // Saved before the task is handed out. If the lease ended while the page was loading, this
      // fails and the task is not returned.
      if (Err e = SetCommentLeaseContext(store, id, payload)) return e;
      result.tasks.push_back({id, std::move(payload)});
    } else {
      auto failed = FinalizeLeasedCommentFailed(store, id, "target_comment_not_found");
      if (!failed) return failed.error();
    }
  }

  index = LoadCommentsQueueIndex(store);
  if (!index) return index.error();
  // Totals are read from disk after the loop. `returned_count` can be below `selected_count`: with
  // three selected, one taken by another run and one failed for a missing comment, it is 1 against
  // 3.
  result.summary = {{"failed_total", static_cast<int64_t>(index->failed_ids.size())},
                    {"pending_total", static_cast<int64_t>(index->pending_ids.size())},
                    {"processed_total", static_cast<int64_t>(index->processed_ids.size())},
                    {"processing_total", static_cast<int64_t>(index->processing_ids.size())},
                    {"returned_count", static_cast<int64_t>(result.tasks.size())},
                    {"selected_count", static_cast<int64_t>(selected.size())}};
  return result;
}

namespace {

// The page part of a reply, from the context read on: gives the outcome to file, or an error
// (then nothing is filed). `typed` tells whether the text may have reached the page.
struct ReplyOutcome {
  bool success = false;
  std::string status;  // success: "replied"
  std::string result;  // success: "replied" / "already_replied"
  std::string reason;  // failure
};

base::Expected<ReplyOutcome> ReplyOnPage(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                         const CommentStateStore& store, const std::string& task_id,
                                         const CommentProcessingRecord& lease, const std::string& text,
                                         Json& context, bool& typed) {
  auto ok = [](const char* result) { return ReplyOutcome{true, "replied", result, ""}; };
  auto fail = [](const char* reason) { return ReplyOutcome{false, "", "", reason}; };

  if (UnwrapLinkedInDetailURL(lease.detail_url).empty()) return fail(kCommentDetailNotOnLinkedIn);
  context = OpenCommentContext(ctx, page, lease.detail_url, lease.comment_urn, store);
  if (!CommentHasConsumableContext(context)) return fail("target_comment_not_found");
  MaterializeCommentTarget(context, lease.comment_urn);
  // Also serves as a last check before typing: it fails when the task is no longer leased, and
  // then nothing is written on the page.
  if (Err e = SetCommentLeaseContext(store, task_id, context)) return e;
  // A reply that is already there settles the task as a success without touching the box.
  if (CommentAuthorAlreadyReplied(context)) return ok("already_replied");

  const std::string box = TargetTextboxRef(context);
  if (box.empty()) return fail("reply_entry_not_found");
  // LinkedIn restores an unsent draft in the box; typed after it, both would go out.
  if (auto [out, e] = page.RunCommand(ctx, "fill", {"--", box, ""}, true); e) return e;
  // Set before the call, because a TypeText that fails may still have put part of the text on the
  // page. A failure in clearing the box, just above, leaves it false.
  typed = true;
  if (Err e = page.TypeText(ctx, box, text, true)) return e;
  if (!CommentTextboxContainsText(ctx, page, box, text)) return ok("replied");

  auto [button, latest] = WaitForCommentSubmitButton(ctx, page, lease.comment_urn, store);
  // The newer context replaces the stored one only if it is usable. The caller's `context` keeps
  // the first reading, and that is what goes into the mirror payload.
  if (!latest.empty() && CommentHasConsumableContext(latest)) {
    MaterializeCommentTarget(latest, lease.comment_urn);
    if (Err e = SetCommentLeaseContext(store, task_id, latest)) return e;
  }
  // From here on a problem is given as a failed outcome and not as an error, so it is filed and
  // the task ends.
  if (TrimText(button).empty()) return fail("reply_submit_button_not_found");
  if (!page.ClickWithRetry(ctx, button, 3)) return fail("reply_submit_failed");
  // Gives the page a second to empty the box after the click. Text still standing in it afterwards
  // is the sign that the reply was not sent.
  store.Sleep(std::chrono::milliseconds(1000));
  if (CommentTextboxContainsText(ctx, page, box, text)) return fail("reply_not_submitted");
  return ok("replied");
}

}  // namespace

base::Expected<CommentActResult> ActOnComment(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                              const CommentStateStore& store, const CommentActInput& input) {
  if (page == nullptr) return base::NewError(kMissingCore);
  if (Err e = EnsureCommentQueueStorage(store)) return e;
  const std::string task_id = TrimText(input.task_id);
  if (task_id.empty()) return base::NewError("task-id 不能为空");
  const std::string action = TrimText(input.action);
  if (action.empty()) return base::NewError("action 不能为空");
  auto index = LoadCommentsQueueIndex(store);
  if (!index) return index.error();
  auto lease = LoadCommentProcessingTask(*index, task_id);
  if (!lease) return lease.error();

  // A placeholder, since the type needs a value or an error from the start. Both branches below
  // replace it.
  base::Expected<CommentTerminalTask> ended = base::NewError("no outcome");
  Json context;
  bool with_context = false;
  if (action == "skip_permanent") {
    ended = FinalizeLeasedCommentSuccess(store, task_id, "skipped_permanent", "skipped_permanent");
  } else {
    // Checked before the attempt is claimed, so a call without text leaves the lease as it was.
    if (TrimText(input.text).empty()) return base::NewError("reply action requires --text");
    if (Err e = ClaimCommentReplyAttempt(store, task_id)) return e;
    bool typed = false;
    auto outcome = ReplyOnPage(ctx, *page, store, task_id, *lease, input.text, context, typed);
    if (!outcome) {
      // Nothing reached the page: the lease may try again. Once typing started, it may not.
      if (!typed) ReleaseCommentReplyAttempt(store, task_id);
      return outcome.error();
    }
    with_context = true;
    // Filed only while the lease stands. If it ended during the page work, the error is returned
    // below and no payload is built.
    ended = outcome->success ? FinalizeLeasedCommentSuccess(store, task_id, outcome->status, outcome->result)
                             : FinalizeLeasedCommentFailed(store, task_id, outcome->reason);
  }
  if (!ended) return ended.error();

  CommentActResult result;
  result.task = *ended;
  // A skip never opened the page, so it passes no context and its payload has no comment or post
  // text.
  result.sync_task = BuildCommentActSyncPayload(*lease, *ended, action, input.text, with_context ? &context : nullptr);
  // Read again after filing, so the totals take in the outcome just recorded.
  auto after = LoadCommentsQueueIndex(store);
  if (!after) return after.error();
  result.processed_total = static_cast<int64_t>(after->processed_ids.size());
  result.failed_total = static_cast<int64_t>(after->failed_ids.size());
  result.pending_total = static_cast<int64_t>(after->pending_ids.size());
  result.processing_total = static_cast<int64_t>(after->processing_ids.size());
  return result;
}

}  // namespace vantelo::browser::platform::linkedin
