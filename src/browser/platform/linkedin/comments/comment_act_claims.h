#pragma once
// The comment queue's half of an act's claim (act/act_claim.h): state/act_claims.json, a JSON
// object from task id to the lease time the claim was taken for, and, in its member "attempts",
// what each claim records of its typing (by task id: "phase", "typing_ends_by",
// "submit_not_before"). The file is read and written only under the queue lock; claims of tasks
// that are no longer leased are dropped whenever the file is written and after every sweep. A
// typing record moves the lease's time and the claim's together.

#include <functional>
#include <ostream>
#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/act/act_claim.h"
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
/// RecordActTyping on the comment queue's claims. Fails with "task is not in processing state"
/// (tagged kClaimNotHeldTag) when the task is no longer leased or its attempt is not taken (by
/// anyone).
base::Err RecordCommentReplyTyping(const CommentStateStore& store, const std::string& task_id,
                                   const ActTyping& typing);
/// SettleEarlierActTyping on the comment queue's claims.
base::Err SettleEarlierCommentTyping(const CommentStateStore& store, const std::string& task_id,
                                     const std::function<bool()>& stop_tool, std::ostream* err);
/// Drops the claims of tasks that are not leased in `index`, the index as it stands on disk; the
/// caller holds the queue lock. Best effort.
void PruneCommentReplyClaims(const CommentStateStore& store, const CommentsIndex& index);

using CommentActClaims = QueueActClaims<CommentStateStore>;
// The comment queue's own forms, defined in comment_act_claims.cpp.
template <> std::string CommentActClaims::What(const std::string& task_id) const;
template <> base::Expected<ActTyping> CommentActClaims::Typing(const std::string& task_id) const;
template <> void CommentActClaims::Release(const std::string& task_id) const;
template <> base::Err CommentActClaims::WriteTyping(const std::string& task_id, const ActTyping& typing) const;

}  // namespace vantelo::browser::platform::linkedin
