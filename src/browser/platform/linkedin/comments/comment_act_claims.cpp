#include "browser/platform/linkedin/comments/comment_act_claims.h"

#include "base/disk.h"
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

Err NotHeld() { return base::NewTaggedError(kNotProcessing, kClaimNotHeldTag); }

base::Expected<std::string> ClaimsPath(const CommentStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return JoinPath({*root, "state", "act_claims.json"});
}

// The claims on disk; a missing or unreadable file holds none (a damaged file only loses
// claims of runs that are over, since every live claim is rewritten with the file). Something
// other than a regular file at the path (a pipe would block the read) is refused.
base::Expected<Json> LoadClaims(base::Disk& disk, const std::string& path) {
  auto raw = disk.ReadRegular(path);
  if (!raw) {
    if (base::HasTag(raw.error(), "not_regular")) return raw.error();
    return Json::object();
  }
  auto doc = base::ParseJson(*raw);
  if (!doc || !doc->is_object()) return Json::object();
  return *doc;
}

Err SaveClaims(base::Disk& disk, const std::string& path, const CommentsIndex& index, Json claims) {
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
  return AtomicWrite(disk, path, base::EncodeJson(kept, base::JsonForm::kIndentedFile));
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
Err WithIndexLocked(const CommentStateStore& store, const std::function<Err(CommentsIndex&)>& fn) {
  return WithCommentQueueLock(store, [&]() -> Err {
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    return fn(*index);
  });
}

// Rewrites the claims file under the queue lock with `change` applied; best effort: a file left
// as it was keeps at most claims of leases that ended, which every later write of it drops.
void RewriteClaims(const CommentStateStore& store, const std::function<bool(Json&)>& change) {
  auto path = ClaimsPath(store);
  if (!path) return;
  (void)WithIndexLocked(store, [&](const CommentsIndex& index) -> Err {
    auto claims = LoadClaims(*store.disk, *path);
    if (!claims || !change(*claims)) return nullptr;
    return SaveClaims(*store.disk, *path, index, std::move(*claims));
  });
}

}  // namespace

template <>
std::string CommentActClaims::What(const std::string& task_id) const { return "comment task " + task_id; }

template <>
base::Expected<ActTyping> CommentActClaims::Typing(const std::string& task_id) const {
  auto path = ClaimsPath(store_);
  if (!path) return path.error();
  ActTyping typing;
  Err err = WithIndexLocked(store_, [&](const CommentsIndex& index) -> Err {
    auto lease = index.processing_ids.find(task_id);
    if (lease == index.processing_ids.end()) return nullptr;
    auto claims = LoadClaims(*store_.disk, *path);
    if (!claims) return claims.error();
    if (Claimed(*claims, task_id, lease->second)) typing = TypingOf(*claims, task_id);
    return nullptr;
  });
  if (err) return err;
  return typing;
}

template <>
void CommentActClaims::Release(const std::string& task_id) const {
  RewriteClaims(store_, [&](Json& claims) {
    if (claims.find(task_id) == claims.end()) return false;
    claims.erase(task_id);
    DropTyping(claims, task_id);
    return true;
  });
}

template <>
base::Err CommentActClaims::WriteTyping(const std::string& task_id, const ActTyping& typing) const {
  auto path = ClaimsPath(store_);
  if (!path) return path.error();
  return WithIndexLocked(store_, [&](CommentsIndex& index) -> Err {
    auto lease = index.processing_ids.find(task_id);
    if (lease == index.processing_ids.end()) return NotHeld();
    auto claims = LoadClaims(*store_.disk, *path);
    if (!claims) return claims.error();
    if (!Claimed(*claims, task_id, lease->second)) return NotHeld();
    // The lease's time moves with the claim's, so no sweep ends a lease while a typing or submit
    // recorded in it may run. The claims file is written second: a failed write leaves the
    // claim on the lease's earlier time, which the index is put back to.
    const std::string was = lease->second.lock_at;
    const std::string now = FormatUTCISO(store_.Now());
    lease->second.lock_at = now;
    if (Err e = SaveCommentsQueueIndex(store_, index)) return e;
    SetTyping(*claims, task_id, typing);
    (*claims)[task_id] = now;
    if (Err e = SaveClaims(*store_.disk, *path, index, std::move(*claims))) {
      lease->second.lock_at = was;
      // Dropped: the first failure is the one reported. Should this write fail too, the lease has
      // lost its claim, as it has when the claims file cannot be written at all.
      (void)SaveCommentsQueueIndex(store_, index);
      return e;
    }
    return nullptr;
  });
}

base::Expected<bool> ClaimCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id) {
  auto path = ClaimsPath(store);
  if (!path) return path.error();
  bool earlier = false;
  Err err = WithCommentQueueLock(store, [&]() -> Err {
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    auto lease = LoadCommentProcessingTask(*index, task_id);
    if (!lease) return lease.error();
    auto claims = LoadClaims(*store.disk, *path);
    if (!claims) return claims.error();
    earlier = Claimed(*claims, task_id, *lease);
    // What an earlier act recorded of its typing stays with the lease's attempt; a record
    // without that attempt is left over.
    if (!earlier) DropTyping(*claims, task_id);
    const std::string renewed = FormatUTCISO(store.Now());
    index->processing_ids[task_id].lock_at = renewed;
    if (Err e = SaveCommentsQueueIndex(store, *index)) return e;
    (*claims)[task_id] = renewed;
    return SaveClaims(*store.disk, *path, *index, std::move(*claims));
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
    auto claims = LoadClaims(*store.disk, *path);
    if (!claims) return claims.error();
    taken = Claimed(*claims, task_id, lease->second);
    return nullptr;
  });
  if (err) return err;
  return taken;
}

void ReleaseCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id) {
  CommentActClaims(store).Release(task_id);
}

base::Expected<ActTyping> CommentReplyTyping(const CommentStateStore& store, const std::string& task_id) {
  return CommentActClaims(store).Typing(task_id);
}

base::Err RecordCommentReplyTyping(const CommentStateStore& store, const std::string& task_id,
                                   const ActTyping& typing) {
  return RecordActTyping(CommentActClaims(store), task_id, typing);
}

base::Err SettleEarlierCommentTyping(const CommentStateStore& store, const std::string& task_id,
                                     const std::function<bool()>& stop_tool, std::ostream* err) {
  return SettleEarlierActTyping(CommentActClaims(store), task_id, stop_tool, err);
}

void PruneCommentReplyClaims(const CommentStateStore& store, const CommentsIndex& index) {
  auto path = ClaimsPath(store);
  if (!path) return;
  auto claims = LoadClaims(*store.disk, *path);
  if (!claims || claims->empty()) return;
  // Best effort: claims left in place belong to leases that are over, and the next rewrite of
  // the file drops them.
  (void)SaveClaims(*store.disk, *path, index, std::move(*claims));
}

}  // namespace vantelo::browser::platform::linkedin
