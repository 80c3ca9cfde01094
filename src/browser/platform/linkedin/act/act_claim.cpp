#include "browser/platform/linkedin/act/act_claim.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;

base::Err RecordActTyping(const ActClaims& claims, const std::string& task_id, const ActTyping& typing) {
  if (Err e = claims.WriteTyping(task_id, typing)) return e;
  std::optional<QueueTime> until;
  if (typing.phase == kActPhaseTyping) until = ActTypingRunsUntil(typing, claims.Now());
  std::optional<base::SystemTime> mark;
  if (until) mark = std::chrono::time_point_cast<base::SystemTime::duration>(*until);
  return claims.TellTyping(claims.What(task_id), mark);
}

namespace {

ActTypingSettle SettleHooks(const ActClaims& claims, const std::string& task_id,
                            const std::function<bool()>& stop_tool, std::ostream* err) {
  ActTypingSettle hooks;
  hooks.stop_tool = stop_tool;
  hooks.now = [&claims] { return claims.Now(); };
  hooks.sleep = [&claims](std::chrono::milliseconds d) { claims.Sleep(d); };
  hooks.err = err;
  hooks.what = claims.What(task_id);
  return hooks;
}

}  // namespace

base::Err SettleEarlierActTyping(const ActClaims& claims, const std::string& task_id,
                                 const std::function<bool()>& stop_tool, std::ostream* err) {
  auto typing = claims.Typing(task_id);
  if (!typing) return typing.error();
  if (!ActTypingRunsUntil(*typing, claims.Now())) return nullptr;
  const ActTyping settled = SettleActTyping(*typing, SettleHooks(claims, task_id, stop_tool, err));
  // The lease may have ended meanwhile; then there is nothing left to record.
  Err e = RecordActTyping(claims, task_id, settled);
  if (base::HasTag(e, kClaimNotHeldTag)) return nullptr;
  return e;
}

base::Expected<bool> AwaitEarlierAttempt(const ActClaims& claims, const std::string& task_id, std::ostream* err) {
  // The page is not touched while the earlier act's typing may still be running (the command has
  // stopped it, or waited, before the session started; this only waits when it did not), nor read
  // before a reply it may have submitted has had the time to show.
  if (Err e = SettleEarlierActTyping(claims, task_id, nullptr, nullptr)) return e;
  auto typing = claims.Typing(task_id);
  if (!typing) return typing.error();
  const bool recorded = ActTypingPhase(*typing, claims.Now()) != ActPhase::kUnrecorded;
  WaitOutSubmitWindow(*typing, SettleHooks(claims, task_id, nullptr, err));
  return recorded;
}

}  // namespace vantelo::browser::platform::linkedin
