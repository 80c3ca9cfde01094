#pragma once
// The right to end a message lease, taken by `act` before it touches the page, so that a reply
// goes out at most once per lease: of two acts racing on one task only the first gets it, and an
// act whose lease was swept or ended meanwhile gets nothing.

#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/message_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// Suffix of the lease owner while an act holds the lease.
inline constexpr const char* kMessageActClaimSuffix = ":act";

/// Under the queue lock: when the task's lease is still the one `seen` (same owner and time) and
/// no act holds it, marks it held by this process ("messages-cli:<pid>:act") and renews its time,
/// so no sweep ends it while the reply is being sent. False when the lease is gone, was taken by
/// another act, or changed since it was read; errors are those of the queue files.
base::Expected<bool> ClaimMessageLeaseForAct(const MessageStateStore& store, const std::string& task_id,
                                             const MessageProcessingRecord& seen);

/// Gives back a claim whose act ended nothing (it refused to type into the wrong thread): the
/// lease's owner and time return to those of `seen`, so the task stays leased as it was and a
/// later act may answer it. Nothing changes when the lease is gone or not held by this process.
base::Err ReleaseMessageActClaim(const MessageStateStore& store, const std::string& task_id,
                                 const MessageProcessingRecord& seen);

}  // namespace vantelo::browser::platform::linkedin
