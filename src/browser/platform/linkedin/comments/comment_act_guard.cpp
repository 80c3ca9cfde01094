/*
 * Wraps the comment finalizers of the state store in the act guard. Each function builds the
 * claims view from the store and the act's token, then passes FinalizeActOutcome the task id, the
 * caller's word on whether the reply may have gone out, and a callback holding the filing itself.
 * The guard's result is returned unchanged, so a refusal and a filing error reach the caller the
 * same way.
 */
#include "browser/platform/linkedin/comments/comment_act_guard.h"

#include "browser/platform/linkedin/comments/comment_act_claims.h"

namespace vantelo::browser::platform::linkedin {

base::Expected<CommentTerminalTask> FinalizeLeasedCommentSuccess(const CommentStateStore& store,
                                                                 const ActToken& token, const std::string& task_id,
                                                                 const CommentProcessingRecord& lease,
                                                                 const std::string& status,
                                                                 const std::string& result,
                                                                 bool may_have_gone_out) {
  // The callback captures by reference, so it is only valid during this call; the lease goes by
  // address and must stay alive until then.
  return FinalizeActOutcome(CommentActClaims(store, token), task_id, may_have_gone_out,
                            [&] { return FinalizeCommentSuccess(store, task_id, status, result, &lease); });
}

base::Expected<CommentTerminalTask> FinalizeLeasedCommentFailed(const CommentStateStore& store, const ActToken& token,
                                                                const std::string& task_id,
                                                                const CommentProcessingRecord& lease,
                                                                const std::string& reason,
                                                                bool may_have_gone_out) {
  return FinalizeActOutcome(CommentActClaims(store, token), task_id, may_have_gone_out,
                            [&] { return FinalizeCommentFailed(store, task_id, reason, &lease); });
}

}  // namespace vantelo::browser::platform::linkedin
