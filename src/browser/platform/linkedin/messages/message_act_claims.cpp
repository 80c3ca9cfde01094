#include "browser/platform/linkedin/messages/message_act_claims.h"

#include <unistd.h>
#include "base/process.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;

namespace {

constexpr const char* kOwnerPrefix = "messages-cli:";

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The owner of a lease this process holds with no act's claim on it.
std::string OwnOwner() { return kOwnerPrefix + std::to_string(base::thisProcessId()); }

std::string ActOwner(const ActToken& token) { return kOwnerPrefix + token.value + kMessageActClaimSuffix; }

Err NotHeld() { return base::NewTaggedError("task is not in processing state", kClaimNotHeldTag); }

}  // namespace

bool MessageLeaseClaimedByAct(const MessageProcessingRecord& lease) {
  return EndsWith(lease.lock_owner, kMessageActClaimSuffix);
}

ActTyping MessageLeaseTyping(const MessageProcessingRecord& lease) {
  ActTyping typing;
  typing.phase = lease.act_phase;
  typing.typing_ends_by = lease.act_typing_ends_by;
  typing.reply_start = lease.act_reply_start;
  typing.reply_text = lease.act_reply_text;
  return typing;
}

ActClaimState MessageLeaseClaim(const MessageProcessingRecord& lease) {
  ActClaimState claim;
  claim.claimed = MessageLeaseClaimedByAct(lease);
  if (!claim.claimed) return claim;
  claim.renewed = lease.lock_at;
  // Between the prefix and the suffix: the token ("<pid>:<hex>"), or an older version's bare
  // process id, which no token equals.
  const std::string& owner = lease.lock_owner;
  const std::string prefix = kOwnerPrefix;
  const size_t from = owner.rfind(prefix, 0) == 0 ? prefix.size() : 0;
  const size_t suffix = std::string(kMessageActClaimSuffix).size();
  if (owner.size() >= from + suffix) claim.holder = owner.substr(from, owner.size() - suffix - from);
  claim.typing = MessageLeaseTyping(lease);
  return claim;
}

base::Expected<MessageActClaim> ClaimMessageLeaseForAct(const MessageStateStore& store, const std::string& task_id,
                                                        const MessageProcessingRecord& seen, const ActToken& token) {
  if (token.empty()) return base::NewError("an act's claim needs the act's token");
  MessageActClaim claim = MessageActClaim::kGone;
  Err err = WithMessageQueueLock(store, [&]() -> Err {
    auto index = LoadMessagesIndex(store);
    if (!index) return index.error();
    auto it = index->processing_ids.find(task_id);
    if (it == index->processing_ids.end()) return nullptr;
    MessageProcessingRecord& lease = it->second;
    if (lease.lock_owner != seen.lock_owner || lease.lock_at != seen.lock_at) return nullptr;
    const bool earlier = MessageLeaseClaimedByAct(lease);
    lease.lock_owner = ActOwner(token);
    lease.lock_at = FormatUTCISO(store.Now());
    if (Err e = SaveMessagesIndex(store, *index)) return e;
    claim = earlier ? MessageActClaim::kEarlierAttempt : MessageActClaim::kClaimed;
    return nullptr;
  });
  if (err) return err;
  return claim;
}

template <>
base::Expected<ActClaimState> MessageActClaims::Claim(const std::string& task_id) const {
  auto index = LoadMessagesIndex(store_);
  if (!index) return index.error();
  auto it = index->processing_ids.find(task_id);
  if (it == index->processing_ids.end()) return ActClaimState{};
  return MessageLeaseClaim(it->second);
}

template <>
std::string MessageActClaims::What(const std::string& task_id) const { return "message task " + task_id; }

template <>
base::Err MessageActClaims::Release(const std::string& task_id) const {
  auto updated = UpdateMessagesIndex(store_, [&](MessagesIndex& index) -> Err {
    auto it = index.processing_ids.find(task_id);
    if (it == index.processing_ids.end() || !Holds(MessageLeaseClaim(it->second))) return NotHeld();
    it->second.lock_owner = OwnOwner();
    it->second.act_phase.clear();
    it->second.act_typing_ends_by.clear();
    it->second.act_reply_start.clear();
    it->second.act_reply_text.clear();
    return nullptr;
  });
  return updated.error();
}

template <>
base::Err MessageActClaims::WriteTyping(const std::string& task_id, const ActTyping& typing,
                                        const std::string& holder) const {
  auto updated = UpdateMessagesIndex(store_, [&](MessagesIndex& index) -> Err {
    auto it = index.processing_ids.find(task_id);
    // A lease the sweep ended, one no act holds, or one another act holds is not this claim's.
    if (it == index.processing_ids.end()) return NotHeld();
    const ActClaimState claim = MessageLeaseClaim(it->second);
    if (!claim.claimed || claim.holder != holder) return NotHeld();
    it->second.lock_at = FormatUTCISO(store_.Now());
    it->second.act_phase = typing.phase;
    it->second.act_typing_ends_by = typing.typing_ends_by;
    if (!typing.reply_start.empty()) it->second.act_reply_start = typing.reply_start;
    if (!typing.reply_text.empty()) it->second.act_reply_text = typing.reply_text;
    return nullptr;
  });
  return updated.error();
}

template <>
base::Err MessageActClaims::Locked(const std::function<base::Err()>& fn) const {
  return WithMessageQueueLock(store_, fn);
}

template <>
base::Expected<LeaseStandingState> MessageActClaims::Standing(const std::string& task_id) const {
  auto index = LoadMessagesIndex(store_);
  if (!index) return index.error();
  LeaseStandingState state;
  if (auto it = index->processing_ids.find(task_id); it != index->processing_ids.end()) {
    state.standing = LeaseStanding::kLeased;
    state.claim = MessageLeaseClaim(it->second);
  } else if (auto failed = index->failed_ids.find(task_id);
             failed != index->failed_ids.end() && failed->second == "stale_processing_lock") {
    state.standing = LeaseStanding::kSwept;
  }
  return state;
}

// The claim lives in the lease, which the outcome has ended.
template <>
void MessageActClaims::Forget(const std::string&) const {}

base::Err RecordMessageLeaseTyping(const MessageStateStore& store, const std::string& task_id, const ActTyping& typing,
                                   const ActToken& token) {
  return RecordActTyping(MessageActClaims(store, token), task_id, typing);
}

}  // namespace vantelo::browser::platform::linkedin
