#pragma once
// What keeps an act on the comment queue honest: a lease's reply attempt is taken before anything
// is typed, so an act that finds it taken by an earlier act (one that died or was cut off while it
// may have typed) settles from the page instead of typing blindly again; and an outcome is filed
// only while the lease still stands.
//
// The claims live in state/act_claims.json, a JSON object from task id to the lease time the
// claim was taken for, and, in its member "attempts", what each claim records of its typing (by
// task id: "phase", "typing_ends_by", "submit_not_before"; see act_typing.h). A claim without
// such a record is read as one that recorded nothing of its typing. The file is read and written
// only under the queue lock; claims of tasks that are no longer leased are dropped whenever the
// file is written and after every sweep.

#include <functional>
#include <ostream>
#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/act/act_typing.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"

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
/// What the current lease's claim records of its typing (all empty when it records nothing, or
/// the attempt is not taken).
base::Expected<ActTyping> CommentReplyTyping(const CommentStateStore& store, const std::string& task_id);
/// Records the typing of the current lease's claim. Fails with "task is not in processing state"
/// when the task is no longer leased or its attempt is not taken (by anyone).
base::Err RecordCommentReplyTyping(const CommentStateStore& store, const std::string& task_id,
                                   const ActTyping& typing);
/// Before an act touches the page: when the claim's typing may still be running, stops it through
/// `stop_tool` or waits for it (SettleActTyping, one line on `err`), and records what is known
/// afterwards. Nothing when no typing may run. Errors: the queue files'.
base::Err SettleEarlierCommentTyping(const CommentStateStore& store, const std::string& task_id,
                                     const std::function<bool()>& stop_tool, std::ostream* err);
/// Drops the claims of tasks that are not leased in `index`, the index as it stands on disk; the
/// caller holds the queue lock. Best effort.
void PruneCommentReplyClaims(const CommentStateStore& store, const CommentsIndex& index);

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
