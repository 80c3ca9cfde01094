/*
 * Keeps, per leased comment task, a claim that a reply attempt has begun, so that a later attempt
 * under the same lease can tell. A claim is the lease's lock time copied into a JSON file beside
 * the queue's state; it counts while the two are equal, so a lease with another lock time makes it
 * stale without any cleanup. Claiming renews both values, the finalizers end a task that is still
 * leased and then drop its claim, and pruning clears leftovers. The claims file is read and
 * written under the comment queue lock, with the index loaded inside that lock.
 */
#include "browser/platform/linkedin/comment_act_guard.h"

#include <functional>

#include "base/fileio.h"
#include "base/json.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;
using base::Json;

namespace {

const char* kNotProcessing = "task is not in processing state";

base::Expected<std::string> ClaimsPath(const CommentStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return JoinPath({*root, "state", "act_claims.json"});
}

// The claims on disk; a missing or unreadable file holds none (a damaged file only loses
// claims of runs that are over, since every live claim is rewritten with the file). Something
// other than a regular file at the path (a pipe would block the read) is refused.
base::Expected<Json> LoadClaims(const std::string& path) {
  auto raw = base::ReadRegularFile(path);
  if (!raw) {
    if (base::HasTag(raw.error(), "not_regular")) return raw.error();
    return Json::object();
  }
  auto doc = base::ParseJson(*raw);
  if (!doc || !doc->is_object()) return Json::object();
  return *doc;
}

// Filters as it writes: claims whose task is no longer in processing, and values that are not
// strings, are left out, so any save also prunes the other tasks' leftovers.
Err SaveClaims(const std::string& path, const CommentsIndex& index, Json claims) {
  Json kept = Json::object();
  for (auto it = claims.begin(); it != claims.end(); ++it) {
    if (index.processing_ids.count(it.key()) != 0 && it->is_string()) kept[it.key()] = *it;
  }
  return AtomicWrite(path, base::EncodeJson(kept, base::JsonForm::kIndentedFile));
}

// Runs `fn` under the queue lock with the index as it is on disk.
Err WithIndexLocked(const CommentStateStore& store, const std::function<Err(const CommentsIndex&)>& fn) {
  return WithCommentQueueLock(store, [&]() -> Err {
    // Loaded after the lock is taken, so `fn` judges leases by the current index; a load error
    // returns before `fn` runs.
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    return fn(*index);
  });
}

// The lease check and `finalize` share one hold of the lock, so no other holder can end the lease
// between them. On any error the claim stays in place.
template <class Finalize>
base::Expected<CommentTerminalTask> FinalizeLeased(const CommentStateStore& store, const std::string& task_id,
                                                   Finalize finalize) {
  CommentTerminalTask ended;
  Err err = WithIndexLocked(store, [&](const CommentsIndex& index) -> Err {
    if (index.processing_ids.count(task_id) == 0) return base::NewError(kNotProcessing);
    auto done = finalize();
    if (!done) return done.error();
    ended = *done;
    return nullptr;
  });
  if (err) return err;
  // Runs after the lock above is let go, since the release takes it itself. Its failure does not
  // change the result: the task has already ended.
  ReleaseCommentReplyAttempt(store, task_id);
  return ended;
}

}  // namespace

// Gives true when an earlier attempt claimed this same lease, but claims again either way; the
// caller decides what that means. With a lease locked at 10:00 and no claim, a call at 10:05 gives
// false and sets both times to 10:05; a call at 10:07 finds them equal and gives true.
base::Expected<bool> ClaimCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id) {
  auto path = ClaimsPath(store);
  if (!path) return path.error();
  bool earlier = false;
  Err err = WithCommentQueueLock(store, [&]() -> Err {
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    auto lease = LoadCommentProcessingTask(*index, task_id);
    if (!lease) return lease.error();
    auto claims = LoadClaims(*path);
    if (!claims) return claims.error();
    // Compared before the renewal below, which replaces the lock time the earlier claim was
    // written with.
    if (auto it = claims->find(task_id); it != claims->end() && it->is_string() &&
                                         it->get<std::string>() == lease->lock_at) {
      earlier = true;
    }
    const std::string renewed = FormatUTCISO(store.Now());
    // Index and claim must get the identical text, because a later call compares them as strings.
    index->processing_ids[task_id].lock_at = renewed;
    if (Err e = SaveCommentsQueueIndex(store, *index)) return e;
    (*claims)[task_id] = renewed;
    return SaveClaims(*path, *index, std::move(*claims));
  });
  if (err) return err;
  return earlier;
}

// Only looks: neither the lease nor the claim is renewed. A task without a lease gives false, not
// an error.
base::Expected<bool> CommentReplyAttemptTaken(const CommentStateStore& store, const std::string& task_id) {
  auto path = ClaimsPath(store);
  if (!path) return path.error();
  bool taken = false;
  Err err = WithIndexLocked(store, [&](const CommentsIndex& index) -> Err {
    auto lease = index.processing_ids.find(task_id);
    if (lease == index.processing_ids.end()) return nullptr;
    auto claims = LoadClaims(*path);
    if (!claims) return claims.error();
    auto it = claims->find(task_id);
    taken = it != claims->end() && it->is_string() && it->get<std::string>() == lease->second.lock_at;
    return nullptr;
  });
  if (err) return err;
  return taken;
}

// Best effort: errors are dropped, and a task without a claim causes no write.
void ReleaseCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id) {
  auto path = ClaimsPath(store);
  if (!path) return;
  (void)WithIndexLocked(store, [&](const CommentsIndex& index) -> Err {
    auto claims = LoadClaims(*path);
    if (!claims || claims->find(task_id) == claims->end()) return nullptr;
    claims->erase(task_id);
    return SaveClaims(*path, index, std::move(*claims));
  });
}

// Hands the claims over unchanged, as SaveClaims does the filtering; an empty set skips the write.
void PruneCommentReplyClaims(const CommentStateStore& store) {
  auto path = ClaimsPath(store);
  if (!path) return;
  (void)WithIndexLocked(store, [&](const CommentsIndex& index) -> Err {
    auto claims = LoadClaims(*path);
    if (!claims || claims->empty()) return nullptr;
    return SaveClaims(*path, index, std::move(*claims));
  });
}

base::Expected<CommentTerminalTask> FinalizeLeasedCommentSuccess(const CommentStateStore& store,
                                                                 const std::string& task_id,
                                                                 const std::string& status,
                                                                 const std::string& result) {
  return FinalizeLeased(store, task_id, [&] { return FinalizeCommentSuccess(store, task_id, status, result); });
}

// A failed ending needs a live lease and drops the claim just as a successful one does.
base::Expected<CommentTerminalTask> FinalizeLeasedCommentFailed(const CommentStateStore& store,
                                                                const std::string& task_id,
                                                                const std::string& reason) {
  return FinalizeLeased(store, task_id, [&] { return FinalizeCommentFailed(store, task_id, reason); });
}

}  // namespace vantelo::browser::platform::linkedin
