#pragma once
// The comment queue's half of an act's claim (act/act_claim.h): state/act_claims.json, a JSON
// object from task id to the lease time the claim was taken for, and, in its member "attempts",
// what each claim records (by task id): of its typing "phase", "typing_ends_by",
// "submit_not_before", "reply_start" and "reply_text"; "token", the token of the act that holds
// it; "replaces", the lease time it replaced. The file is read and written only under the queue lock; claims of
// tasks that are no longer leased are dropped whenever the file is written and after every sweep.
// A missing file holds no claims. One that is there but cannot be read, does not parse or is not of
// that shape may hide the claim of an act whose reply went out: it stops every act of the queue,
// reply and skip (tagged kDamagedClaimsTag), and nothing is written over it.
//
// The lease names its claim too: a claim sets the lease's "act_claim" in the index to the act's
// token, and a release clears it. Should the claims file be lost (deleted, or its folder put back
// without it), a lease that names a claim the file does not hold counts as claimed, by that
// token, with nothing recorded of its typing, as the claim of an older version reads: the next
// act reads the page before it types or skips.
//
// The claim and every typing record move the lease's time and the claim's together, in two
// writes: the claims file first, recording the new time and the one it replaces, then the index.
// A claim matches the lease when either time is the lease's, so a failure of either write, or a
// run that dies between them, leaves the claim (and what it recorded) standing. A claim left by an
// older version (the task member alone, equal to the lease's time) is honoured until its lease
// ends; it carries no token, so it is never this act's.

#include <functional>
#include <ostream>
#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/act/act_claim.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// Tag of the error of a claims file that is there but cannot be read, parsed or understood; its
/// text names the file and what to do.
inline constexpr const char* kDamagedClaimsTag = "act_claims_damaged";

/// Takes the reply attempt of the task's current lease for the act `token` and renews the lease's
/// time, so no sweep ends the lease while the reply is being typed. Gives true when an earlier act
/// had taken this lease's attempt and never gave it back: what became of that attempt must then be
/// read from the page (what it recorded stays with the claim). Fails, changing nothing, with
/// "terminal task cannot flow back" for a finished task and "task is not in processing state" for
/// one that is not leased; a failed write leaves any earlier claim standing.
base::Expected<bool> ClaimCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id,
                                              const ActToken& token);
/// Whether the task's current lease has its reply attempt taken, by any act (as on disk).
base::Expected<bool> CommentReplyAttemptTaken(const CommentStateStore& store, const std::string& task_id);
/// Gives the act's attempt back (an act that ends before anything was typed). Best effort; nothing
/// when the attempt is not the act's.
void ReleaseCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id, const ActToken& token);
/// What the current lease's claim records of its typing (all empty when it records nothing, or
/// the attempt is not taken).
base::Expected<ActTyping> CommentReplyTyping(const CommentStateStore& store, const std::string& task_id);
/// RecordActTyping for the act `token` on the comment queue's claims. Fails with "task is not in
/// processing state" (tagged kClaimNotHeldTag) when the task is no longer leased or its attempt is
/// not the act's.
base::Err RecordCommentReplyTyping(const CommentStateStore& store, const std::string& task_id,
                                   const ActTyping& typing, const ActToken& token);
/// SettleEarlierActTyping on the comment queue's claims.
base::Err SettleEarlierCommentTyping(const CommentStateStore& store, const std::string& task_id,
                                     const std::function<bool()>& stop_tool, std::ostream* err);
/// Drops the claims of tasks that are not leased in `index`, the index as it stands on disk; the
/// caller holds the queue lock. Best effort.
void PruneCommentReplyClaims(const CommentStateStore& store, const CommentsIndex& index);

using CommentActClaims = QueueActClaims<CommentStateStore>;
// The comment queue's own forms, defined in comment_act_claims.cpp.
template <> std::string CommentActClaims::What(const std::string& task_id) const;
template <> base::Expected<ActClaimState> CommentActClaims::Claim(const std::string& task_id) const;
template <> base::Err CommentActClaims::Release(const std::string& task_id) const;
template <> base::Err CommentActClaims::WriteTyping(const std::string& task_id, const ActTyping& typing,
                                                    const std::string& holder) const;
template <> base::Err CommentActClaims::Locked(const std::function<base::Err()>& fn) const;
template <> base::Expected<LeaseStandingState> CommentActClaims::Standing(const std::string& task_id) const;
template <> void CommentActClaims::Forget(const std::string& task_id) const;

}  // namespace vantelo::browser::platform::linkedin
