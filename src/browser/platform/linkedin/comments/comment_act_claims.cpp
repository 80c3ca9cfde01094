#include "browser/platform/linkedin/comments/comment_act_claims.h"

#include "base/disk.h"
#include "base/json.h"
#include "browser/platform/linkedin/queue/queue_json_members.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;
using base::Json;

namespace {

const char* kNotProcessing = "task is not in processing state";
// The member of the claims file that holds what each claim records (its typing, its token, the
// lease time it replaced), by task id. Older acts keep only the task members, so a file they
// rewrite loses these records and its claims read as theirs do.
const char* kAttempts = "attempts";

Err NotHeld() { return base::NewTaggedError(kNotProcessing, kClaimNotHeldTag); }

base::Expected<std::string> ClaimsPath(const CommentStateStore& store) {
  auto root = store.ResolvedRoot();
  if (!root) return root.error();
  return JoinPath({*root, "state", "act_claims.json"});
}

// The members of a claim's record in "attempts", each a text (null reads as missing).
constexpr const char* kRecordMembers[] = {"phase",      "typing_ends_by", "submit_not_before", "reply_start",
                                          "reply_text", "token",          "replaces"};

// Whether the decoded file has the claims' shape: an object whose members are texts (a task id to
// its claim's lease time), and "attempts", when present, an object of records (objects whose
// members above are texts). The file of an older act, task members alone, and records that lack
// members are of this shape; members a record does not know are left alone.
Err CheckClaimsShape(const Json& claims, const std::string& where) {
  if (!claims.is_object()) return base::NewTaggedError(where + ": not a JSON object", "json_type");
  for (auto it = claims.begin(); it != claims.end(); ++it) {
    if (it.key() != kAttempts) {
      if (!it->is_string()) return detail::TypeError(where, it.key().c_str(), "want a text");
      continue;
    }
    if (!it->is_object()) return detail::TypeError(where, kAttempts, "want an object");
    const std::string at = where + ": " + kAttempts;
    for (auto record = it->begin(); record != it->end(); ++record) {
      if (!record->is_object()) return detail::TypeError(at, record.key().c_str(), "want an object");
      std::string text;
      for (const char* member : kRecordMembers) {
        if (Err e = detail::ReadText(*record, member, &text, at + ": " + record.key())) return e;
      }
    }
  }
  return nullptr;
}

// A claims file that is there but cannot be used: what it hides may be the claim of an act whose
// reply went out, which no act may take for "no claim". The error names the file and what to do.
Err DamagedClaims(const std::string& path, const Err& cause) {
  return std::make_shared<const base::Error>(
      "comment act claims " + path + " cannot be read (" + cause->message() +
          "); no comment act runs while they may hide a reply that went out: check the posts of the leased "
          "comment tasks for our replies, then repair or remove the file",
      std::vector<Err>{cause}, std::nullopt, kDamagedClaimsTag);
}

// The claims on disk; a missing file holds none. A file that cannot be read (a read error), does
// not parse or is not of the claims' shape is refused (DamagedClaims): every live claim is in it.
// Something other than a regular file at the path (a folder, or a pipe that would block the read)
// is refused the same way: it is not read.
base::Expected<Json> LoadClaims(base::Disk& disk, const std::string& path) {
  auto raw = disk.ReadRegular(path);
  if (!raw) {
    if (base::HasTag(raw.error(), "not_exist")) return Json::object();
    return DamagedClaims(path, raw.error());
  }
  const std::string where = "decode " + path;
  auto doc = base::ParseJson(*raw);
  if (!doc) return DamagedClaims(path, base::WrapWithMessage(where + ": " + doc.error()->message(), doc.error()));
  if (Err e = CheckClaimsShape(*doc, where)) return DamagedClaims(path, e);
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

// The task's record in the claims' "attempts"; null when none.
const Json* Attempt(const Json& claims, const std::string& task_id) {
  auto attempts = claims.find(kAttempts);
  if (attempts == claims.end() || !attempts->is_object()) return nullptr;
  auto it = attempts->find(task_id);
  if (it == attempts->end() || !it->is_object()) return nullptr;
  return &*it;
}

Json& AttemptToWrite(Json& claims, const std::string& task_id) {
  if (!claims.contains(kAttempts) || !claims[kAttempts].is_object()) claims[kAttempts] = Json::object();
  Json& record = claims[kAttempts][task_id];
  if (!record.is_object()) record = Json::object();
  return record;
}

// The typing the claims record for the task; empty when none.
ActTyping TypingOf(const Json& claims, const std::string& task_id) {
  ActTyping typing;
  const Json* record = Attempt(claims, task_id);
  if (record == nullptr) return typing;
  typing.phase = TextMember(*record, "phase");
  typing.typing_ends_by = TextMember(*record, "typing_ends_by");
  typing.submit_not_before = TextMember(*record, "submit_not_before");
  typing.reply_start = TextMember(*record, "reply_start");
  typing.reply_text = TextMember(*record, "reply_text");
  return typing;
}

// Who holds the task's claim: its token; empty for a claim of an older version.
std::string HolderOf(const Json& claims, const std::string& task_id) {
  const Json* record = Attempt(claims, task_id);
  return record == nullptr ? "" : TextMember(*record, "token");
}

// Records the typing in the task's attempt, keeping the reply's start and text when the record has
// none.
void SetTyping(Json& claims, const std::string& task_id, const ActTyping& typing) {
  Json& record = AttemptToWrite(claims, task_id);
  record["phase"] = typing.phase;
  record["typing_ends_by"] = typing.typing_ends_by;
  if (typing.submit_not_before.empty()) {
    record.erase("submit_not_before");
  } else {
    record["submit_not_before"] = typing.submit_not_before;
  }
  if (!typing.reply_start.empty()) record["reply_start"] = typing.reply_start;
  if (!typing.reply_text.empty()) record["reply_text"] = typing.reply_text;
}

// Moves the task's claim to the lease time `now`, recording the time it replaces.
void MoveClaim(Json& claims, const std::string& task_id, const std::string& now, const std::string& replaces) {
  claims[task_id] = now;
  AttemptToWrite(claims, task_id)["replaces"] = replaces;
}

void DropTyping(Json& claims, const std::string& task_id) {
  if (auto attempts = claims.find(kAttempts); attempts != claims.end() && attempts->is_object()) {
    attempts->erase(task_id);
  }
}

// Whether the claims hold the current lease's attempt of the task: the claim's time is the
// lease's, or the lease still has the time the claim replaced (the index's write after the claims
// file's failed, or never came).
bool InClaimsFile(const Json& claims, const std::string& task_id, const CommentProcessingRecord& lease) {
  auto it = claims.find(task_id);
  if (it == claims.end() || !it->is_string()) return false;
  if (it->get<std::string>() == lease.lock_at) return true;
  const Json* record = Attempt(claims, task_id);
  return record != nullptr && !lease.lock_at.empty() && TextMember(*record, "replaces") == lease.lock_at;
}

// Whether the current lease's attempt of the task is taken: the claims file holds it, or the lease
// itself says so. A claim the lease names and the file does not hold (the file was lost) counts as
// one whose typing record is lost: what became of it is read from the page.
bool Claimed(const Json& claims, const std::string& task_id, const CommentProcessingRecord& lease) {
  return InClaimsFile(claims, task_id, lease) || !lease.act_claim.empty();
}

ActClaimState StateOf(const Json& claims, const std::string& task_id, const CommentProcessingRecord& lease) {
  ActClaimState state;
  const bool in_file = InClaimsFile(claims, task_id, lease);
  state.claimed = in_file || !lease.act_claim.empty();
  if (!state.claimed) return state;
  state.renewed = lease.lock_at;
  if (!in_file) {
    state.holder = lease.act_claim;
    state.typing.phase = kActPhaseRecordLost;
    return state;
  }
  state.holder = HolderOf(claims, task_id);
  state.typing = TypingOf(claims, task_id);
  return state;
}

// Runs `fn` under the queue lock with the index as it is on disk.
Err WithIndexLocked(const CommentStateStore& store, const std::function<Err(CommentsIndex&)>& fn) {
  return WithCommentQueueLock(store, [&]() -> Err {
    auto index = LoadCommentsQueueIndex(store);
    if (!index) return index.error();
    return fn(*index);
  });
}


}  // namespace

template <>
std::string CommentActClaims::What(const std::string& task_id) const { return "comment task " + task_id; }

template <>
base::Expected<ActClaimState> CommentActClaims::Claim(const std::string& task_id) const {
  auto path = ClaimsPath(store_);
  if (!path) return path.error();
  ActClaimState state;
  Err err = WithIndexLocked(store_, [&](const CommentsIndex& index) -> Err {
    auto lease = index.processing_ids.find(task_id);
    if (lease == index.processing_ids.end()) return nullptr;
    auto claims = LoadClaims(*store_.disk, *path);
    if (!claims) return claims.error();
    state = StateOf(*claims, task_id, lease->second);
    return nullptr;
  });
  if (err) return err;
  return state;
}

template <>
base::Err CommentActClaims::Release(const std::string& task_id) const {
  auto path = ClaimsPath(store_);
  if (!path) return path.error();
  return WithIndexLocked(store_, [&](CommentsIndex& index) -> Err {
    auto lease = index.processing_ids.find(task_id);
    if (lease == index.processing_ids.end()) return NotHeld();
    // The act gives back a claim under which nothing was typed: the lease stops naming it even
    // where the claims file cannot be read or written, so that a file lost or removed afterwards
    // never stands for a typing that did not happen.
    const bool named = !Token().empty() && lease->second.act_claim == Token().value;
    const auto unname = [&]() -> Err {
      if (!named) return nullptr;
      lease->second.act_claim.clear();
      return SaveCommentsQueueIndex(store_, index);
    };
    auto claims = LoadClaims(*store_.disk, *path);
    if (!claims) {
      if (Err e = unname()) return e;
      return claims.error();
    }
    if (!Holds(StateOf(*claims, task_id, lease->second))) return NotHeld();
    claims->erase(task_id);
    DropTyping(*claims, task_id);
    Err saved = SaveClaims(*store_.disk, *path, index, std::move(*claims));
    Err unnamed = unname();
    return saved ? saved : unnamed;
  });
}

template <>
base::Err CommentActClaims::WriteTyping(const std::string& task_id, const ActTyping& typing,
                                        const std::string& holder) const {
  auto path = ClaimsPath(store_);
  if (!path) return path.error();
  return WithIndexLocked(store_, [&](CommentsIndex& index) -> Err {
    auto lease = index.processing_ids.find(task_id);
    if (lease == index.processing_ids.end()) return NotHeld();
    auto claims = LoadClaims(*store_.disk, *path);
    if (!claims) return claims.error();
    const ActClaimState state = StateOf(*claims, task_id, lease->second);
    if (!state.claimed || state.holder != holder) return NotHeld();
    // The lease's time moves with the claim's, so no sweep ends a lease while a typing or submit
    // recorded in it may run. The claims file is written first, with the time the claim replaces:
    // whichever of the two times the index then holds, the claim and this record match it.
    const std::string was = lease->second.lock_at;
    const std::string now = FormatUTCISO(store_.Now());
    SetTyping(*claims, task_id, typing);
    MoveClaim(*claims, task_id, now, was);
    if (Err e = SaveClaims(*store_.disk, *path, index, std::move(*claims))) return e;
    lease->second.lock_at = now;
    return SaveCommentsQueueIndex(store_, index);
  });
}

template <>
base::Err CommentActClaims::Locked(const std::function<base::Err()>& fn) const {
  return WithCommentQueueLock(store_, fn);
}

template <>
base::Expected<LeaseStandingState> CommentActClaims::Standing(const std::string& task_id) const {
  auto path = ClaimsPath(store_);
  if (!path) return path.error();
  LeaseStandingState state;
  Err err = WithIndexLocked(store_, [&](const CommentsIndex& index) -> Err {
    auto lease = index.processing_ids.find(task_id);
    if (lease == index.processing_ids.end()) {
      auto failed = index.failed_ids.find(task_id);
      if (failed != index.failed_ids.end() && failed->second == "stale_processing_lock") {
        state.standing = LeaseStanding::kSwept;
      }
      return nullptr;
    }
    auto claims = LoadClaims(*store_.disk, *path);
    if (!claims) return claims.error();
    state.standing = LeaseStanding::kLeased;
    state.claim = StateOf(*claims, task_id, lease->second);
    return nullptr;
  });
  if (err) return err;
  return state;
}

template <>
void CommentActClaims::Forget(const std::string&) const {
  (void)WithIndexLocked(store_, [&](const CommentsIndex& index) -> Err {
    PruneCommentReplyClaims(store_, index);
    return nullptr;
  });
}

base::Expected<bool> ClaimCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id,
                                              const ActToken& token) {
  if (token.empty()) return base::NewError("an act's claim needs the act's token");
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
    // without that attempt is left over (and so is one the lease alone names the claim over).
    if (!InClaimsFile(*claims, task_id, *lease)) {
      DropTyping(*claims, task_id);
      // The lease alone names the earlier claim: its record is lost, and the claim taken over says so.
      if (earlier) AttemptToWrite(*claims, task_id)["phase"] = kActPhaseRecordLost;
    }
    // Two writes, the claims file first, recording the lease time the claim replaces: should the
    // index's write fail, or the run die before it, the claim (an earlier act's record with it)
    // still matches the lease's time.
    const std::string renewed = FormatUTCISO(store.Now());
    MoveClaim(*claims, task_id, renewed, lease->lock_at);
    AttemptToWrite(*claims, task_id)["token"] = token.value;
    if (Err e = SaveClaims(*store.disk, *path, *index, std::move(*claims))) return e;
    index->processing_ids[task_id].lock_at = renewed;
    index->processing_ids[task_id].act_claim = token.value;
    return SaveCommentsQueueIndex(store, *index);
  });
  if (err) return err;
  return earlier;
}

base::Expected<bool> CommentReplyAttemptTaken(const CommentStateStore& store, const std::string& task_id) {
  auto claim = CommentActClaims(store).Claim(task_id);
  if (!claim) return claim.error();
  return claim->claimed;
}

void ReleaseCommentReplyAttempt(const CommentStateStore& store, const std::string& task_id, const ActToken& token) {
  (void)CommentActClaims(store, token).Release(task_id);
}

base::Expected<ActTyping> CommentReplyTyping(const CommentStateStore& store, const std::string& task_id) {
  return CommentActClaims(store).Typing(task_id);
}

base::Err RecordCommentReplyTyping(const CommentStateStore& store, const std::string& task_id,
                                   const ActTyping& typing, const ActToken& token) {
  return RecordActTyping(CommentActClaims(store, token), task_id, typing);
}

base::Err SettleEarlierCommentTyping(const CommentStateStore& store, const std::string& task_id,
                                     const std::function<bool()>& stop_tool, std::ostream* err) {
  return SettleEarlierActTyping(CommentActClaims(store), task_id, stop_tool, err);
}

void PruneCommentReplyClaims(const CommentStateStore& store, const CommentsIndex& index) {
  auto path = ClaimsPath(store);
  if (!path) return;
  auto claims = LoadClaims(*store.disk, *path);
  // A damaged file is left as it is, for the user: the acts refuse to run over it.
  if (!claims || claims->empty()) return;
  // Best effort: claims left in place belong to leases that are over, and the next rewrite of
  // the file drops them.
  (void)SaveClaims(*store.disk, *path, index, std::move(*claims));
}

}  // namespace vantelo::browser::platform::linkedin
