#include "browser/platform/linkedin/comments/comment_act_guard.h"

#include "browser/platform/linkedin/act/act_claim.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;

namespace {

template <class Finalize>
base::Expected<CommentTerminalTask> FinalizeLeased(const CommentStateStore& store, const std::string& task_id,
                                                   Finalize finalize) {
  CommentTerminalTask ended;
  Err err = WithCommentQueueLock(store, [&]() -> Err {
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    if (index->processing_ids.count(task_id) == 0) return base::NewError("task is not in processing state");
    auto done = finalize();
    if (!done) return done.error();
    ended = *done;
    return nullptr;
  });
  if (err) return err;
  ReleaseCommentReplyAttempt(store, task_id);
  return ended;
}

}  // namespace

base::Expected<CommentTerminalTask> FinalizeLeasedCommentSuccess(const CommentStateStore& store,
                                                                 const std::string& task_id,
                                                                 const std::string& status,
                                                                 const std::string& result) {
  return FinalizeLeased(store, task_id, [&] { return FinalizeCommentSuccess(store, task_id, status, result); });
}

base::Expected<CommentTerminalTask> FinalizeLeasedCommentFailed(const CommentStateStore& store,
                                                                const std::string& task_id,
                                                                const std::string& reason) {
  return FinalizeLeased(store, task_id, [&] { return FinalizeCommentFailed(store, task_id, reason); });
}

}  // namespace vantelo::browser::platform::linkedin
