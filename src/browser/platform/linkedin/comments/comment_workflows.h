#pragma once
// The LinkedIn comment queue's page workflows: scan the comment notifications into pending
// tasks, lease tasks with the context a reply is written from, and act on a leased task (reply
// or skip for good) with a verified, recorded outcome.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "browser/core/views.h"
#include "browser/core/browser_run_watch.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"

namespace vantelo::browser::platform::linkedin {

using core::BrowserRunWatch;

struct CommentScanSummary {
  int64_t scanned_count = 0;
  int64_t enqueued_count = 0;
  int64_t deduped_count = 0;
  int64_t pending_total = 0;
  std::string stopped_by;           // "sentinel", "max_cards" or "exhausted"
  std::string latest_seen_task_id;  // left out when empty
};

struct CommentScanResult {
  std::string command = "scan";
  CommentScanSummary summary;
  std::vector<LinkedInCommentSyncPayload> sync_tasks;  // left out when empty
};
base::Ordered ToJson(const CommentScanResult& result);

struct CommentConsumeTask {
  std::string task_id;
  base::Json context_payload;
};

struct CommentConsumeResult {
  std::string command = "consume";
  std::vector<CommentTerminalTask> stale_swept;  // left out when empty
  std::vector<CommentConsumeTask> tasks;
  /// failed_total, pending_total, processed_total, processing_total, returned_count,
  /// selected_count.
  std::map<std::string, int64_t> summary;
  /// The tasks this consume read and filed failed, in order; never written.
  std::vector<CommentTerminalTask> filed_failed;
  /// What the consume got past in the queue files, for "WARNING:" lines; never written.
  std::vector<QueueFileWarning> warnings;
};
base::Ordered ToJson(const CommentConsumeResult& result);

struct CommentActInput {
  std::string task_id;
  std::string action;
  std::string text;
  /// Where the act says, in one line, that it waits before reading the page (standard error);
  /// none: it waits without a word.
  std::ostream* err = nullptr;
  /// The deadline of one tool run (browser.playwright_cli.timeout_sec); zero: not known. A reply
  /// is refused before anything is typed when one run may outlast what a record may promise
  /// (ActRunDeadlineTooLong).
  std::chrono::milliseconds run_deadline{0};
};

struct CommentActResult {
  std::string command = "act";
  CommentTerminalTask task;
  std::optional<LinkedInCommentSyncPayload> sync_task;
  int64_t processed_total = 0;
  int64_t failed_total = 0;
  int64_t pending_total = 0;
  int64_t processing_total = 0;
};
base::Ordered ToJson(const CommentActResult& result);

/// Scans the visible comment notifications, newest first, and queues the comments not seen
/// before. The walk stops at the card of the previous scan's newest task ("sentinel"), before a
/// new card beyond `max_cards` new ones ("max_cards"; below 1: 20), else when the cards run out
/// ("exhausted"). Cards already known count as deduplicated and not toward the limit; a scan cut
/// short by the limit keeps the old sentinel, so the cards it did not reach are queued later.
/// `sync_tasks` holds the payloads of the tasks queued, after those an earlier scan queued and
/// could not hand out (see CommentsMeta), each task once.
/// Errors: "缺少 LinkedIn workflow core", the profile id's, the navigation's and the queue files'
/// (a write's saying how many tasks the scan queued, WriteScan).
base::Expected<CommentScanResult> ScanComments(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                               const CommentStateStore& store, int64_t max_cards);

/// Sweeps stale leases, files failed "task_record_missing" the pending tasks without a row (each
/// told in `warnings`), then takes up to `limit` pending tasks (below 1: 1) in queue order and
/// reads each one's comment context; a task whose page was read and lacks the comment ends failed
/// "target_comment_not_found" (only while it is still pending). The tasks it hands out are leased
/// in one save at the end, so a consume that fails or dies before it answers leaves them pending.
/// When `watch` sees the browser stop answering, the consume ends with the error "the browser
/// stopped answering, no task was leased: playwright-cli <action> failed: <line>". Other errors:
/// "缺少 LinkedIn workflow core" and the queue files'.
base::Expected<CommentConsumeResult> ConsumeComments(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                                     const CommentStateStore& store, int64_t limit,
                                                     const BrowserRunWatch* watch = nullptr);
/// The consume's result when the queue files alone give it (no task to take: the sweep and the
/// counts); no result when pages must be read.
base::Expected<std::optional<CommentConsumeResult>> ConsumeCommentsWithoutPage(const CommentStateStore& store,
                                                                               int64_t limit);

/// Ends a leased task: "skip_permanent" at once, unless an earlier act's claim on the lease may
/// have sent its reply (it recorded a submit, or a typing whose Enter may have come): then, once
/// nothing of that act can run any more, the page decides: the account's reply under the comment
/// files "replied", the comment without one "skipped_permanent", a page that cannot tell the error
/// below (the task left leased). Any other action replies with the text under the target comment
/// and files the outcome the page shows. Every outcome is filed under the act's own claim
/// (act/act_claim.h). The lease's reply attempt is taken first (which renews the lease); when an
/// earlier act took it and never finished, the page is read first (SettleEarlierAttempt): a reply
/// in the comment's thread by the post's author, or holding the start that act's claim recorded
/// (or this act's text), under whatever name, files "replied" with nothing typed, its mirror
/// carrying the recorded reply; the comment with an empty box of its own (or one holding only the
/// start of this reply) gets one new attempt; anything else is the error "reply attempt of this
/// lease has an unknown outcome: check the post; …" with what the agent can do (the task left leased), as is a page that cannot
/// be read after the submit button was pressed. A reply that went out whose outcome cannot then be
/// filed is the error "the reply was submitted but its outcome could not be filed, the task keeps
/// its lease: ..." (the lease and the act's claim stay, so the next act settles it from the page).
/// When `watch` sees the browser stop answering, nothing is filed: "the browser stopped answering,
/// the task keeps its lease: ...". Other errors (nothing recorded): "缺少 LinkedIn workflow core",
/// "task-id 不能为空", "action 不能为空", "terminal task cannot flow back", "task is not in
/// processing state", "reply action requires --text", "typing the reply failed: ...", and the
/// queue files'.
base::Expected<CommentActResult> ActOnComment(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                              const CommentStateStore& store, const CommentActInput& input,
                                              const BrowserRunWatch* watch = nullptr);

/// What the queue files alone make of an act, before any browser starts.
struct CommentActPrecheck {
  /// The act's result when the files decide it (a skip).
  std::optional<CommentActResult> result;
  /// A reply, or a skip over a claim whose reply may have gone out: the page is needed.
  bool needs_page = false;
  /// A skip of a task whose reply attempt an act has taken: ask again, with `session_held`, once
  /// the browser session is free (that act may still be typing).
  bool wait_for_session = false;
};
/// The refusals of ActOnComment that the files give (the same errors), the skip, or what is
/// needed to go on.
base::Expected<CommentActPrecheck> PrecheckCommentAct(const CommentStateStore& store, const CommentActInput& input,
                                                      bool session_held = false);

}  // namespace vantelo::browser::platform::linkedin
