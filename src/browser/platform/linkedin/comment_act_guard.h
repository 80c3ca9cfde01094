#pragma once
// What keeps an act on the comment queue honest when other runs work the same queue: a reply is
// typed at most once per lease, and an outcome is filed only while the lease still stands.
//
// The claims live in state/act_claims.json, a JSON object from task id to the lease time the
// claim was taken for. It is read and written only under the queue lock; claims of tasks that
// are no longer leased are dropped whenever the file is written.

#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/comment_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// Takes the one reply attempt of the task's current lease. Fails, changing nothing, with
/// "terminal task cannot flow back" for a finished task and with "task is not in processing
/// state" when the task is not leased or its lease's attempt was already taken (by this run or
/// another).
base::Err ClaimCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id);
/// Gives the attempt back (a run that ends before anything was typed). Best effort.
void ReleaseCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id);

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
