#pragma once
// An outcome of a comment act is filed only while its lease still stands; filing it gives the
// act's claim back (act_claim.h).

#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"

namespace vantelo::browser::platform::linkedin {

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
