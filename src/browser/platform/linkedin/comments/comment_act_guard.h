#pragma once
// An outcome of a comment act is filed only where the act may file it (act/act_claim.h,
// FinalizeActOutcome): while its lease stands under the act's own claim, or over a sweep when the
// reply may have gone out. Its row carries the act's own copy of the lease. Filing drops the
// lease's claim (comment_act_claims.h).

#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/act/act_claim.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// FinalizeCommentSuccess / FinalizeCommentFailed with the act's copy of the lease, through
/// FinalizeActOutcome for the act `token` (none: an act that took no claim, filing only while no
/// act's claim holds the lease). Nothing is filed otherwise: "task is not in processing state"
/// (tagged kClaimNotHeldTag when another act's claim holds the lease).
base::Expected<CommentTerminalTask> FinalizeLeasedCommentSuccess(const CommentStateStore& store,
                                                                 const ActToken& token, const std::string& task_id,
                                                                 const CommentProcessingRecord& lease,
                                                                 const std::string& status,
                                                                 const std::string& result,
                                                                 bool may_have_gone_out = false);
base::Expected<CommentTerminalTask> FinalizeLeasedCommentFailed(const CommentStateStore& store, const ActToken& token,
                                                                const std::string& task_id,
                                                                const CommentProcessingRecord& lease,
                                                                const std::string& reason,
                                                                bool may_have_gone_out = false);

}  // namespace vantelo::browser::platform::linkedin
