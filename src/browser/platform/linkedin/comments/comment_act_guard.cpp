#include "browser/platform/linkedin/comments/comment_act_guard.h"

#include "browser/platform/linkedin/comments/comment_act_claims.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;

namespace {

template <class Finalize>
base::Expected<CommentTerminalTask> FinalizeLeased(const CommentStateStore& store, const std::string& task_id,
                                                   bool may_have_gone_out, Finalize finalize) {
  CommentTerminalTask ended;
  Err err = WithCommentQueueLock(store, [&]() -> Err {
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    auto swept = index->failed_ids.find(task_id);
    const bool swept_after_send = may_have_gone_out && swept != index->failed_ids.end() &&
                                  swept->second == "stale_processing_lock";
    if (index->processing_ids.count(task_id) == 0 && !swept_after_send) {
      return base::NewError("task is not in processing state");
    }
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
                                                                 const std::string& result,
                                                                 bool may_have_gone_out) {
  return FinalizeLeased(store, task_id, may_have_gone_out, [&] { return FinalizeCommentSuccess(store, task_id, status, result); });
}

base::Expected<CommentTerminalTask> FinalizeLeasedCommentFailed(const CommentStateStore& store,
                                                                const std::string& task_id,
                                                                const std::string& reason,
                                                                bool may_have_gone_out) {
  return FinalizeLeased(store, task_id, may_have_gone_out, [&] { return FinalizeCommentFailed(store, task_id, reason); });
}

}  // namespace vantelo::browser::platform::linkedin
