#include "browser/platform/linkedin/act/act_claim.h"

#include <unistd.h>

#include <cstdint>
#include <random>

#include <fmt/format.h>
#include "base/process.h"

namespace vantelo::browser::platform::linkedin {

using base::Err;

ActToken NewActToken() {
  std::random_device source;
  const uint64_t bits = (static_cast<uint64_t>(source()) << 32) ^ static_cast<uint64_t>(source());
  return ActToken{fmt::format("{}:{:016x}", base::thisProcessId(), bits)};
}

base::Expected<ActTyping> ActClaims::Typing(const std::string& task_id) const {
  auto claim = Claim(task_id);
  if (!claim) return claim.error();
  if (!claim->claimed) return ActTyping{};
  return claim->typing;
}

namespace {

// Writes the record for the claim `holder` holds, then tells the typing mark.
Err Record(const ActClaims& claims, const std::string& task_id, const ActTyping& typing, const std::string& holder,
           const std::function<Err(const std::string&, const ActTyping&, const std::string&)>& write,
           const std::function<Err(const std::string&, std::optional<base::SystemTime>)>& tell) {
  std::optional<QueueTime> until;
  if (typing.phase == kActPhaseTyping) until = ActTypingRunsUntil(typing, claims.Now());
  if (Err e = write(task_id, typing, holder)) {
    // The claim keeps its older record, which still bounds what may arrive; but a typing that is
    // over leaves no mark behind, or every later command would wait for keys that never come.
    // Dropped safely: a mark that stays only makes the next command stop the tool or wait.
    if (!until) (void)tell(claims.What(task_id), std::nullopt);
    return e;
  }
  std::optional<base::SystemTime> mark;
  if (until) mark = std::chrono::time_point_cast<base::SystemTime::duration>(*until);
  return tell(claims.What(task_id), mark);
}

Err NotHeld() { return base::NewTaggedError("task is not in processing state", kClaimNotHeldTag); }

}  // namespace

bool SweepSparesClaimedLease(bool claimed, const ActTyping* typing, QueueTime now,
                             const std::function<bool()>& held_elsewhere) {
  if (!claimed) return false;
  if (typing != nullptr && ActRecordMayStillRun(*typing, now)) return true;
  return held_elsewhere && held_elsewhere();
}

base::Err RecordActTyping(const ActClaims& claims, const std::string& task_id, const ActTyping& typing) {
  // An act without a token holds no claim: nothing of its may be recorded.
  if (claims.Token().empty()) return NotHeld();
  return Record(
      claims, task_id, typing, claims.Token().value,
      [&](const std::string& id, const ActTyping& t, const std::string& h) { return claims.WriteTyping(id, t, h); },
      [&](const std::string& what, std::optional<base::SystemTime> until) { return claims.TellTyping(what, until); });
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
  auto claim = claims.Claim(task_id);
  if (!claim) return claim.error();
  if (!claim->claimed || !ActTypingRunsUntil(claim->typing, claims.Now())) return nullptr;
  ActTypingSettle hooks = SettleHooks(claims, task_id, stop_tool, err);
  // A lease time that does not read leaves the record's time unknown: the stop is judged by the
  // clock alone, as for a claim that keeps none.
  if (auto renewed = ParseUTCISO(claim->renewed)) hooks.recorded_at = *renewed;
  const ActTyping settled = SettleActTyping(claim->typing, hooks);
  // What is known now belongs to the claim that was read, whichever act holds it; the lease may
  // have ended or changed hands meanwhile, and then there is nothing left to record.
  Err e = Record(
      claims, task_id, settled, claim->holder,
      [&](const std::string& id, const ActTyping& t, const std::string& h) { return claims.WriteTyping(id, t, h); },
      [&](const std::string& what, std::optional<base::SystemTime> until) { return claims.TellTyping(what, until); });
  if (base::HasTag(e, kClaimNotHeldTag)) return nullptr;
  return e;
}

base::Expected<ActTyping> AwaitEarlierAttempt(const ActClaims& claims, const std::string& task_id,
                                              std::ostream* err) {
  // The page is not touched while the earlier act's typing may still be running (the command has
  // stopped it, or waited, before the session started; this only waits when it did not), nor read
  // before a reply it may have submitted has had the time to show.
  if (Err e = SettleEarlierActTyping(claims, task_id, nullptr, nullptr)) return e;
  auto typing = claims.Typing(task_id);
  if (!typing) return typing.error();
  WaitOutSubmitWindow(*typing, SettleHooks(claims, task_id, nullptr, err));
  return typing;
}

void WaitOutOwnSubmit(const ActClaims& claims, const std::string& task_id, const ActTyping& pressed) {
  WaitOutSubmitWindow(pressed, SettleHooks(claims, task_id, nullptr, nullptr));
}

bool EarlierAttemptMayHaveSent(const ActTyping& typing, QueueTime now) {
  return ActTypingPhase(typing, now) == ActPhase::kSubmit;
}

base::Err ActBrowserLost(bool leased, const base::Err& lost) {
  if (!leased) return base::Wrap("the browser stopped answering, task is not in processing state", lost);
  return base::Wrap("the browser stopped answering, the task keeps its lease", lost);
}

base::Expected<QueueTerminalTask> FinalizeActOutcome(const ActClaims& claims, const std::string& task_id,
                                                     bool may_have_gone_out,
                                                     const std::function<base::Expected<QueueTerminalTask>()>& file) {
  QueueTerminalTask ended;
  Err err = claims.Locked([&]() -> Err {
    auto state = claims.Standing(task_id);
    if (!state) return state.error();
    switch (state->standing) {
      case LeaseStanding::kLeased: {
        // An act files only under its own claim; an act without one only where no act's claim is.
        const bool mine = claims.Token().empty() ? !state->claim.claimed : claims.Holds(state->claim);
        if (!mine) return NotHeld();
        break;
      }
      case LeaseStanding::kSwept:
        if (may_have_gone_out) break;
        [[fallthrough]];
      case LeaseStanding::kGone:
        return base::NewTaggedError("task is not in processing state", kNotProcessingTag);
    }
    auto done = file();
    if (!done) return done.error();
    ended = *done;
    return nullptr;
  });
  if (err) return err;
  claims.Forget(task_id);
  return ended;
}

}  // namespace vantelo::browser::platform::linkedin
