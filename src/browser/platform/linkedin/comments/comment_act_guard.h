#pragma once
// An outcome of a comment act is filed only while its lease still stands; filing it gives the
// act's claim back (comment_act_claims.h).

#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// FinalizeCommentSuccess / FinalizeCommentFailed, but only while the task is still leased:
/// otherwise nothing is filed and the error is "task is not in processing state". When the reply
/// `may_have_gone_out`, a lease the sweep ended meanwhile (failed "stale_processing_lock") is filed
/// too: the outcome the act knows takes the sweep's place.
base::Expected<CommentTerminalTask> FinalizeLeasedCommentSuccess(const CommentStateStore& store,
                                                                 const std::string& task_id,
                                                                 const std::string& status,
                                                                 const std::string& result,
                                                                 bool may_have_gone_out = false);
base::Expected<CommentTerminalTask> FinalizeLeasedCommentFailed(const CommentStateStore& store,
                                                                const std::string& task_id,
                                                                const std::string& reason,
                                                                bool may_have_gone_out = false);

}  // namespace vantelo::browser::platform::linkedin
