#pragma once
// The message queue's half of an act's claim (act/act_claim.h): the lease itself. While an act
// holds it, its owner is "messages-cli:<token>:act" (the token begins with the act's process id)
// and it keeps what the act recorded of its typing ("act_phase", "act_typing_ends_by",
// "act_reply_start", "act_reply_text"): a message's typing never presses Enter, its submit is a
// step of its own. An owner "messages-cli:<pid>:act", which an older version writes, is an act's
// claim too, one that carries no token and so is never this act's.

#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/act/act_claim.h"
#include "browser/platform/linkedin/messages/message_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// Suffix of the lease owner while an act holds a message lease.
inline constexpr const char* kMessageActClaimSuffix = ":act";

enum class MessageActClaim {
  /// Taken; no earlier act had it.
  kClaimed,
  /// Taken over from an earlier act that never finished: it may have sent the reply.
  kEarlierAttempt,
  /// The lease is gone or changed since it was read: nothing may be sent.
  kGone,
};

using MessageActClaims = QueueActClaims<MessageStateStore>;
// The message queue's own forms, defined in message_act_claims.cpp.
template <> std::string MessageActClaims::What(const std::string& task_id) const;
template <> base::Expected<ActClaimState> MessageActClaims::Claim(const std::string& task_id) const;
template <> base::Err MessageActClaims::Release(const std::string& task_id) const;
template <> base::Err MessageActClaims::WriteTyping(const std::string& task_id, const ActTyping& typing,
                                                    const std::string& holder) const;
template <> base::Err MessageActClaims::Locked(const std::function<base::Err()>& fn) const;
template <> base::Expected<LeaseStandingState> MessageActClaims::Standing(const std::string& task_id) const;
template <> void MessageActClaims::Forget(const std::string& task_id) const;

/// Under the queue lock: when the task's lease is still the one `seen` (same owner and time),
/// marks it held by the act `token` ("messages-cli:<token>:act") and renews its time, so no sweep
/// ends it while the reply is being sent. What an earlier act recorded stays with the lease.
/// Errors are those of the queue files.
base::Expected<MessageActClaim> ClaimMessageLeaseForAct(const MessageStateStore& store, const std::string& task_id,
                                                        const MessageProcessingRecord& seen, const ActToken& token);
/// Whether an act holds (or held, and never finished) the lease: its owner ends in ":act".
bool MessageLeaseClaimedByAct(const MessageProcessingRecord& lease);
/// The claim the lease holds, as ActClaims::Claim reads it.
ActClaimState MessageLeaseClaim(const MessageProcessingRecord& lease);
/// What the lease records of an act's typing (all empty: nothing recorded).
ActTyping MessageLeaseTyping(const MessageProcessingRecord& lease);
/// RecordActTyping for the act `token` on the message queue's claims: the typing goes into the
/// lease, and renews its time, only while the act's claim holds it. Otherwise nothing is written
/// and the error is "task is not in processing state", tagged kClaimNotHeldTag. Other errors: the
/// queue files' and the typing mark's.
base::Err RecordMessageLeaseTyping(const MessageStateStore& store, const std::string& task_id, const ActTyping& typing,
                                   const ActToken& token);

}  // namespace vantelo::browser::platform::linkedin
