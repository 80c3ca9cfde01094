#include "browser/platform/linkedin/messages/message_act_claims.h"

#include <unistd.h>

namespace vantelo::browser::platform::linkedin {

using base::Err;

namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string OwnOwner() { return "messages-cli:" + std::to_string(::getpid()); }

}  // namespace

bool MessageLeaseClaimedByAct(const MessageProcessingRecord& lease) {
  return EndsWith(lease.lock_owner, kMessageActClaimSuffix);
}

base::Expected<MessageActClaim> ClaimMessageLeaseForAct(const MessageStateStore& store, const std::string& task_id,
                                                        const MessageProcessingRecord& seen) {
  MessageActClaim claim = MessageActClaim::kGone;
  Err err = WithMessageQueueLock(store, [&]() -> Err {
    auto index = LoadMessagesIndex(store);
    if (!index) return index.error();
    auto it = index->processing_ids.find(task_id);
    if (it == index->processing_ids.end()) return nullptr;
    MessageProcessingRecord& lease = it->second;
    if (lease.lock_owner != seen.lock_owner || lease.lock_at != seen.lock_at) return nullptr;
    const bool earlier = MessageLeaseClaimedByAct(lease);
    lease.lock_owner = OwnOwner() + kMessageActClaimSuffix;
    lease.lock_at = FormatUTCISO(store.Now());
    if (Err e = SaveMessagesIndex(store, *index)) return e;
    claim = earlier ? MessageActClaim::kEarlierAttempt : MessageActClaim::kClaimed;
    return nullptr;
  });
  if (err) return err;
  return claim;
}

ActTyping MessageLeaseTyping(const MessageProcessingRecord& lease) {
  ActTyping typing;
  typing.phase = lease.act_phase;
  typing.typing_ends_by = lease.act_typing_ends_by;
  return typing;
}

template <>
base::Expected<ActTyping> MessageActClaims::Typing(const std::string& task_id) const {
  auto index = LoadMessagesIndex(store_);
  if (!index) return index.error();
  auto it = index->processing_ids.find(task_id);
  if (it == index->processing_ids.end() || !MessageLeaseClaimedByAct(it->second)) return ActTyping{};
  return MessageLeaseTyping(it->second);
}

template <>
std::string MessageActClaims::What(const std::string& task_id) const { return "message task " + task_id; }

template <>
void MessageActClaims::Release(const std::string& task_id) const {
  // Best effort: a claim that stays makes the next act read the conversation before it sends,
  // which is what it does after any act that may have typed.
  (void)UpdateMessagesIndex(store_, [&](MessagesIndex& index) -> Err {
    auto it = index.processing_ids.find(task_id);
    if (it != index.processing_ids.end() && MessageLeaseClaimedByAct(it->second)) {
      it->second.lock_owner = OwnOwner();
      it->second.act_phase.clear();
      it->second.act_typing_ends_by.clear();
    }
    return nullptr;
  });
}

template <>
base::Err MessageActClaims::WriteTyping(const std::string& task_id, const ActTyping& typing) const {
  auto updated = UpdateMessagesIndex(store_, [&](MessagesIndex& index) -> Err {
    auto it = index.processing_ids.find(task_id);
    // A lease the sweep ended, or one no act holds, is no act's to type for.
    if (it == index.processing_ids.end() || !MessageLeaseClaimedByAct(it->second)) {
      return base::NewTaggedError("task is not in processing state", kClaimNotHeldTag);
    }
    it->second.lock_at = FormatUTCISO(store_.Now());
    it->second.act_phase = typing.phase;
    it->second.act_typing_ends_by = typing.typing_ends_by;
    return nullptr;
  });
  return updated.error();
}

base::Err RecordMessageLeaseTyping(const MessageStateStore& store, const std::string& task_id,
                                   const ActTyping& typing) {
  return RecordActTyping(MessageActClaims(store), task_id, typing);
}

}  // namespace vantelo::browser::platform::linkedin
