/*
 * Marks a task's lease as claimed for sending and keeps the typing state on it, so that a later
 * attempt can see what an earlier one left behind. The state lives in the stored messages index,
 * and the suffix on `lock_owner` is what makes a lease count as claimed. Claiming adds the suffix,
 * recording and reading the typing ignore a lease without it, and releasing removes it together
 * with the typing fields.
 */
#include "browser/platform/linkedin/messages/message_send_claim.h"

#include <unistd.h>

namespace vantelo::browser::platform::linkedin {

namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Carries the process id, so process 4321 gives "messages-cli:4321", to which a claim adds its
// suffix.
std::string OwnOwner() { return "messages-cli:" + std::to_string(::getpid()); }

}  // namespace

bool MessageLeaseClaimedByAct(const MessageProcessingRecord& lease) {
  return EndsWith(lease.lock_owner, kMessageActClaimSuffix);
}

// Takes the lease only if it is still as the caller last saw it, with load, comparison and save
// under one queue lock. kGone is a normal result, not an error. The typing fields are left alone,
// so an earlier attempt's state can still be read after the claim.
base::Expected<MessageActClaim> ClaimMessageLeaseForAct(const MessageStateStore& store, const std::string& task_id,
                                                        const MessageProcessingRecord& seen) {
  MessageActClaim claim = MessageActClaim::kGone;
  base::Err err = WithMessageQueueLock(store, [&]() -> base::Err {
    auto index = LoadMessagesIndex(store);
    if (!index) return index.error();
    auto it = index->processing_ids.find(task_id);
    if (it == index->processing_ids.end()) return nullptr;
    MessageProcessingRecord& lease = it->second;
    if (lease.lock_owner != seen.lock_owner || lease.lock_at != seen.lock_at) return nullptr;
    // Must be read before the owner is overwritten below, or every claim would look like an
    // earlier attempt.
    const bool earlier = MessageLeaseClaimedByAct(lease);
    lease.lock_owner = OwnOwner() + kMessageActClaimSuffix;
    lease.lock_at = FormatUTCISO(store.Now());
    if (base::Err e = SaveMessagesIndex(store, *index)) return e;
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

// Best effort: a failed index update is dropped, and TellActTyping is called even when the lease
// is gone or unclaimed.
void RecordMessageLeaseTyping(const MessageStateStore& store, const std::string& task_id, const ActTyping& typing) {
  (void)UpdateMessagesIndex(store, [&](MessagesIndex& index) -> base::Err {
    auto it = index.processing_ids.find(task_id);
    if (it == index.processing_ids.end() || !MessageLeaseClaimedByAct(it->second)) return nullptr;
    it->second.act_phase = typing.phase;
    it->second.act_typing_ends_by = typing.typing_ends_by;
    return nullptr;
  });
  TellActTyping(store, "message task " + task_id, typing);
}

base::Expected<ActTyping> MessageReplyTyping(const MessageStateStore& store, const std::string& task_id) {
  auto index = LoadMessagesIndex(store);
  if (!index) return index.error();
  auto it = index->processing_ids.find(task_id);
  // A missing or unclaimed lease gives an empty typing state; only an index that cannot be loaded
  // is an error.
  if (it == index->processing_ids.end() || !MessageLeaseClaimedByAct(it->second)) return ActTyping{};
  return MessageLeaseTyping(it->second);
}

base::Err SettleEarlierMessageTyping(const MessageStateStore& store, const std::string& task_id,
                                     const std::function<bool()>& stop_tool, std::ostream* err) {
  auto typing = MessageReplyTyping(store, task_id);
  if (!typing) return typing.error();
  // Nothing to settle once the recorded typing no longer runs at the present time, so the tool is
  // left alone.
  if (!ActTypingRunsUntil(*typing, store.Now())) return nullptr;
  RecordMessageLeaseTyping(store, task_id, SettleStoreTyping(store, "message task " + task_id, *typing, stop_tool, err));
  return nullptr;
}

// The lease itself stays, held by this process without the suffix, and `lock_at` is unchanged.
// Clearing the typing fields keeps a later claim from reading stale state.
void ReleaseMessageLeaseClaim(const MessageStateStore& store, const std::string& task_id) {
  (void)UpdateMessagesIndex(store, [&](MessagesIndex& index) -> base::Err {
    auto it = index.processing_ids.find(task_id);
    if (it != index.processing_ids.end() && MessageLeaseClaimedByAct(it->second)) {
      it->second.lock_owner = OwnOwner();
      it->second.act_phase.clear();
      it->second.act_typing_ends_by.clear();
    }
    return nullptr;
  });
}

}  // namespace vantelo::browser::platform::linkedin
