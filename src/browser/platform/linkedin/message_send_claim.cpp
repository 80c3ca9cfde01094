/*
 * Both functions reload the index inside one hold of the queue lock, compare the stored lease
 * there, and save only when it matches, so no other holder of that lock can change the lease
 * between check and write. Giving a claim back needs the same `seen` that was passed to the claim,
 * because it carries the former owner and time.
 */
#include "browser/platform/linkedin/message_send_claim.h"

#include <unistd.h>

namespace vantelo::browser::platform::linkedin {

namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

base::Expected<bool> ClaimMessageLeaseForAct(const MessageStateStore& store, const std::string& task_id,
                                             const MessageProcessingRecord& seen) {
  // The comparison under the lock cannot catch this case: a `seen` read while an act held the
  // lease would equal the stored record.
  if (EndsWith(seen.lock_owner, kMessageActClaimSuffix)) return false;
  bool claimed = false;
  base::Err err = WithMessageQueueLock(store, [&]() -> base::Err {
    auto index = LoadMessagesIndex(store);
    if (!index) return index.error();
    auto it = index->processing_ids.find(task_id);
    if (it == index->processing_ids.end()) return nullptr;
    MessageProcessingRecord& lease = it->second;
    if (lease.lock_owner != seen.lock_owner || lease.lock_at != seen.lock_at) return nullptr;
    lease.lock_owner = "messages-cli:" + std::to_string(::getpid()) + kMessageActClaimSuffix;
    lease.lock_at = FormatUTCISO(store.Now());
    if (base::Err e = SaveMessagesIndex(store, *index)) return e;
    // Set after the save, so a lost race returns false without an error.
    claimed = true;
    return nullptr;
  });
  if (err) return err;
  return claimed;
}

base::Err ReleaseMessageActClaim(const MessageStateStore& store, const std::string& task_id,
                                 const MessageProcessingRecord& seen) {
  // For pid 4242 this is "messages-cli:4242:act".
  const std::string mine = "messages-cli:" + std::to_string(::getpid()) + kMessageActClaimSuffix;
  return WithMessageQueueLock(store, [&]() -> base::Err {
    auto index = LoadMessagesIndex(store);
    if (!index) return index.error();
    auto it = index->processing_ids.find(task_id);
    if (it == index->processing_ids.end() || it->second.lock_owner != mine) return nullptr;
    it->second.lock_owner = seen.lock_owner;
    it->second.lock_at = seen.lock_at;
    return SaveMessagesIndex(store, *index);
  });
}

}  // namespace vantelo::browser::platform::linkedin
