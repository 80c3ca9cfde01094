#pragma once
// The LinkedIn comment queue's page workflows: scan the comment notifications into pending
// tasks, lease tasks with the context a reply is written from, and act on a leased task (reply
// or skip for good) with a verified, recorded outcome.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "browser/core/views.h"
#include "browser/platform/linkedin/comment_state_store.h"

namespace vantelo::browser::platform::linkedin {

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
};
base::Ordered ToJson(const CommentConsumeResult& result);

struct CommentActInput {
  std::string task_id;
  std::string action;
  std::string text;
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
/// Errors: "缺少 LinkedIn workflow core", the profile id's, the navigation's and the queue files'.
base::Expected<CommentScanResult> ScanComments(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                               const CommentStateStore& store, int64_t max_cards);

/// Sweeps stale leases, then leases up to `limit` pending tasks (below 1: 1) in queue order and
/// reads each one's comment context; a task whose context cannot be read ends failed
/// "target_comment_not_found". Errors: "缺少 LinkedIn workflow core" and the queue files'.
base::Expected<CommentConsumeResult> ConsumeComments(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                                     const CommentStateStore& store, int64_t limit);

/// Ends a leased task: "skip_permanent" at once; any other action replies with the text under
/// the target comment, typed at most once per lease, and files the outcome the page shows.
/// Errors (nothing recorded): "缺少 LinkedIn workflow core", "task-id 不能为空", "action 不能为空",
/// "terminal task cannot flow back", "task is not in processing state", "reply action requires
/// --text", a typing failure, and the queue files'.
base::Expected<CommentActResult> ActOnComment(const base::Context& ctx, core::LinkedInCommentsWorkflowCore* page,
                                              const CommentStateStore& store, const CommentActInput& input);

}  // namespace vantelo::browser::platform::linkedin
