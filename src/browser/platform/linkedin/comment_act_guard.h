#pragma once
// What keeps an act on the comment queue honest: a lease's reply attempt is taken before anything
// is typed, so an act that finds it taken by an earlier act (one that died or was cut off while it
// may have typed) settles from the page instead of typing blindly again; and an outcome is filed
// only while the lease still stands.
//
// The claims live in state/act_claims.json, a JSON object from task id to the lease time the
// claim was taken for. It is read and written only under the queue lock; claims of tasks that
// are no longer leased are dropped whenever the file is written and after every sweep.

#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/comment_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// Takes the reply attempt of the task's current lease and renews the lease's time, so no sweep
/// ends the lease while the reply is being typed. Gives true when an earlier act had taken this
/// lease's attempt and never gave it back: what became of that attempt must then be read from the
/// page. Fails, changing nothing, with "terminal task cannot flow back" for a finished task and
/// "task is not in processing state" for one that is not leased.
base::Expected<bool> ClaimCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id);
/// Whether the task's current lease has its reply attempt taken (as on disk).
base::Expected<bool> CommentReplyAttemptTaken(const CommentStateStore& store, const std::string& task_id);
/// Gives the attempt back (an act that ends before anything was typed). Best effort.
void ReleaseCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id);
/// Drops the claims of tasks that are no longer leased. Best effort.
void PruneCommentReplyClaims(const CommentStateStore& store);

/// FinalizeCommentSuccess / FinalizeCommentFailed, but only while the task is still leased:
/// otherwise nothing is filed and the error is "task is not in processing state".
base::Expected<CommentTerminalTask> FinalizeLeasedCommentSuccess(const CommentStateStore& store,
                                                                 const std::string& task_id,
                                                                 const std::string& status,
                                                                 const std::string& result);
base::Expected<CommentTerminalTask> FinalizeLeasedCommentFailed(const CommentStateStore& store,
                                                                const std::string& task_id,
                                                                const std::string& reason);

}  // namespace vantelo::browser::platform::linkedin
