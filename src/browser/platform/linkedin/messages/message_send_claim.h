#pragma once
// The right to end a message lease, taken by `act` before it touches the page, so that a reply
// goes out at most once per lease: an act whose lease was swept or ended meanwhile gets nothing,
// and an act that finds the right taken by an earlier act (one that died or was cut off while it
// may have sent) settles from the conversation instead of sending blindly again.

#include <functional>
#include <ostream>
#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/act/act_typing.h"
#include "browser/platform/linkedin/messages/message_state_store.h"

namespace vantelo::browser::platform::linkedin {

// While an act holds the lease, the lease record also keeps what it recorded of its typing
// ("act_phase", "act_typing_ends_by"; see act_typing.h): a message's typing never presses Enter,
// its submit is a step of its own. A lease without them reads as before.

/// Suffix of the lease owner while an act holds the lease.
inline constexpr const char* kMessageActClaimSuffix = ":act";

enum class MessageActClaim {
  /// Taken; no earlier act had it.
  kClaimed,
  /// Taken over from an earlier act that never finished: it may have sent the reply.
  kEarlierAttempt,
  /// The lease is gone or changed since it was read: nothing may be sent.
  kGone,
};

/// Under the queue lock: when the task's lease is still the one `seen` (same owner and time),
/// marks it held by this process ("messages-cli:<pid>:act") and renews its time, so no sweep ends
/// it while the reply is being sent. Errors are those of the queue files.
base::Expected<MessageActClaim> ClaimMessageLeaseForAct(const MessageStateStore& store, const std::string& task_id,
                                                        const MessageProcessingRecord& seen);
/// Whether an act holds (or held, and never finished) the lease: its owner ends in ":act".
bool MessageLeaseClaimedByAct(const MessageProcessingRecord& lease);
/// What the lease records of an act's typing (all empty: nothing recorded).
ActTyping MessageLeaseTyping(const MessageProcessingRecord& lease);
/// What the lease records of its typing while an act holds it (all empty otherwise, or when
/// nothing is recorded). Errors: the queue files'.
base::Expected<ActTyping> MessageReplyTyping(const MessageStateStore& store, const std::string& task_id);
/// Records the typing in the lease while an act holds it (its owner ends in ":act"); nothing
/// otherwise. Best effort.
void RecordMessageLeaseTyping(const MessageStateStore& store, const std::string& task_id, const ActTyping& typing);
/// Before an act touches the page: when the lease's recorded typing may still be running, stops
/// it through `stop_tool` or waits for it (SettleActTyping, one line on `err`), and records what
/// is known afterwards. Nothing when no typing may run. Errors: the queue files'.
base::Err SettleEarlierMessageTyping(const MessageStateStore& store, const std::string& task_id,
                                     const std::function<bool()>& stop_tool, std::ostream* err);
/// Gives the right back (an act that ends before anything was typed): the lease keeps this
/// process as owner without the act's suffix. Best effort.
void ReleaseMessageLeaseClaim(const MessageStateStore& store, const std::string& task_id);

}  // namespace vantelo::browser::platform::linkedin
