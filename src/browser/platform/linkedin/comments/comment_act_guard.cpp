#include "browser/platform/linkedin/comments/comment_act_guard.h"

#include <functional>

#include "base/fileio.h"
#include "base/json.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;
using base::Json;

namespace {

const char* kNotProcessing = "task is not in processing state";
// The member of the claims file that holds what each claim records of its typing, by task id.
// Older acts keep only the task members, so a file they rewrite loses these records and its
// claims read as theirs do.
const char* kAttempts = "attempts";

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

Err SaveClaims(const std::string& path, const CommentsIndex& index, Json claims) {
  Json kept = Json::object();
  for (auto it = claims.begin(); it != claims.end(); ++it) {
    if (index.processing_ids.count(it.key()) != 0 && it->is_string()) kept[it.key()] = *it;
  }
  if (auto attempts = claims.find(kAttempts); attempts != claims.end() && attempts->is_object()) {
    Json live = Json::object();
    for (auto it = attempts->begin(); it != attempts->end(); ++it) {
      if (kept.contains(it.key()) && it->is_object()) live[it.key()] = *it;
    }
    if (!live.empty()) kept[kAttempts] = std::move(live);
  }
  return AtomicWrite(path, base::EncodeJson(kept, base::JsonForm::kIndentedFile));
}

std::string TextMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The typing the claims record for the task; empty when none.
ActTyping TypingOf(const Json& claims, const std::string& task_id) {
  ActTyping typing;
  auto attempts = claims.find(kAttempts);
  if (attempts == claims.end() || !attempts->is_object()) return typing;
  auto it = attempts->find(task_id);
  if (it == attempts->end() || !it->is_object()) return typing;
  typing.phase = TextMember(*it, "phase");
  typing.typing_ends_by = TextMember(*it, "typing_ends_by");
  typing.submit_not_before = TextMember(*it, "submit_not_before");
  return typing;
}

void SetTyping(Json& claims, const std::string& task_id, const ActTyping& typing) {
  if (!claims.contains(kAttempts) || !claims[kAttempts].is_object()) claims[kAttempts] = Json::object();
  Json record = Json::object();
  record["phase"] = typing.phase;
  record["typing_ends_by"] = typing.typing_ends_by;
  if (!typing.submit_not_before.empty()) record["submit_not_before"] = typing.submit_not_before;
  claims[kAttempts][task_id] = std::move(record);
}

void DropTyping(Json& claims, const std::string& task_id) {
  if (auto attempts = claims.find(kAttempts); attempts != claims.end() && attempts->is_object()) {
    attempts->erase(task_id);
  }
}

// Whether the claims hold the current lease's attempt of the task.
bool Claimed(const Json& claims, const std::string& task_id, const CommentProcessingRecord& lease) {
  auto it = claims.find(task_id);
  return it != claims.end() && it->is_string() && it->get<std::string>() == lease.lock_at;
}

// Runs `fn` under the queue lock with the index as it is on disk.
Err WithIndexLocked(const CommentStateStore& store, const std::function<Err(const CommentsIndex&)>& fn) {
  return WithCommentQueueLock(store, [&]() -> Err {
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    return fn(*index);
  });
}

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
  ReleaseCommentReplyAttempt(store, task_id);
  return ended;
}

}  // namespace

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
    earlier = Claimed(*claims, task_id, *lease);
    // What an earlier act recorded of its typing stays with the lease's attempt; a record
    // without that attempt is left over.
    if (!earlier) DropTyping(*claims, task_id);
    const std::string renewed = FormatUTCISO(store.Now());
    index->processing_ids[task_id].lock_at = renewed;
    if (Err e = SaveCommentsQueueIndex(store, *index)) return e;
    (*claims)[task_id] = renewed;
    return SaveClaims(*path, *index, std::move(*claims));
  });
  if (err) return err;
  return earlier;
}

base::Expected<bool> CommentReplyAttemptTaken(const CommentStateStore& store, const std::string& task_id) {
  auto path = ClaimsPath(store);
  if (!path) return path.error();
  bool taken = false;
  Err err = WithIndexLocked(store, [&](const CommentsIndex& index) -> Err {
    auto lease = index.processing_ids.find(task_id);
    if (lease == index.processing_ids.end()) return nullptr;
    auto claims = LoadClaims(*path);
    if (!claims) return claims.error();
    taken = Claimed(*claims, task_id, lease->second);
    return nullptr;
  });
  if (err) return err;
  return taken;
}

void ReleaseCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id) {
  auto path = ClaimsPath(store);
  if (!path) return;
  (void)WithIndexLocked(store, [&](const CommentsIndex& index) -> Err {
    auto claims = LoadClaims(*path);
    if (!claims || claims->find(task_id) == claims->end()) return nullptr;
    claims->erase(task_id);
    DropTyping(*claims, task_id);
    return SaveClaims(*path, index, std::move(*claims));
  });
}

base::Expected<ActTyping> CommentReplyTyping(const CommentStateStore& store, const std::string& task_id) {
  auto path = ClaimsPath(store);
  if (!path) return path.error();
  ActTyping typing;
  Err err = WithIndexLocked(store, [&](const CommentsIndex& index) -> Err {
    auto lease = index.processing_ids.find(task_id);
    if (lease == index.processing_ids.end()) return nullptr;
    auto claims = LoadClaims(*path);
    if (!claims) return claims.error();
    if (Claimed(*claims, task_id, lease->second)) typing = TypingOf(*claims, task_id);
    return nullptr;
  });
  if (err) return err;
  return typing;
}

Err RecordCommentReplyTyping(const CommentStateStore& store, const std::string& task_id, const ActTyping& typing) {
  auto path = ClaimsPath(store);
  if (!path) return path.error();
  Err e = WithIndexLocked(store, [&](const CommentsIndex& index) -> Err {
    auto lease = index.processing_ids.find(task_id);
    if (lease == index.processing_ids.end()) return base::NewError(kNotProcessing);
    auto claims = LoadClaims(*path);
    if (!claims) return claims.error();
    if (!Claimed(*claims, task_id, lease->second)) return base::NewError(kNotProcessing);
    SetTyping(*claims, task_id, typing);
    return SaveClaims(*path, index, std::move(*claims));
  });
  if (!e) TellActTyping(store, "comment task " + task_id, typing);
  return e;
}

Err SettleEarlierCommentTyping(const CommentStateStore& store, const std::string& task_id,
                               const std::function<bool()>& stop_tool, std::ostream* err) {
  auto typing = CommentReplyTyping(store, task_id);
  if (!typing) return typing.error();
  if (!ActTypingRunsUntil(*typing, store.Now())) return nullptr;
  const ActTyping settled = SettleStoreTyping(store, "comment task " + task_id, *typing, stop_tool, err);
  // The lease may have ended meanwhile; then there is nothing left to record.
  Err e = RecordCommentReplyTyping(store, task_id, settled);
  if (e && e->message() == kNotProcessing) return nullptr;
  return e;
}

void PruneCommentReplyClaims(const CommentStateStore& store, const CommentsIndex& index) {
  auto path = ClaimsPath(store);
  if (!path) return;
  auto claims = LoadClaims(*path);
  if (!claims || claims->empty()) return;
  // Best effort: claims left in place belong to leases that are over, and the next rewrite of
  // the file drops them.
  (void)SaveClaims(*path, index, std::move(*claims));
}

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
