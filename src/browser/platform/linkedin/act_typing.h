#pragma once
// What an act's claim records of its typing, so that a later act of the same lease knows whether
// that typing may still be running and whether its submit may have been pressed.
//
// The tool's session server finishes a typing run even when the tool process that asked for it
// is killed, so an act killed while it types leaves keys arriving after its death: until the
// run's last possible key (`typing_ends_by`), no other act may touch the page. Ending the tool's
// session stops the run at once (an attached browser keeps running); when that cannot be done,
// the next act waits until that time.
//
// Phases: "typing" (keys may arrive, nothing was submitted yet) and "submit" (a submit may have
// been pressed: the reply may have gone out). A typing run that ends with its own Enter counts as
// "submit" from the earliest moment that Enter can come (`submit_not_before`), unless the run was
// stopped before then.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "browser/platform/linkedin/queue_files.h"

namespace vantelo::browser::platform::linkedin {

inline constexpr const char* kActPhaseTyping = "typing";
inline constexpr const char* kActPhaseSubmit = "submit";

/// The typing part of an act's claim. Every field is empty in a claim of an older act (nothing
/// recorded: such a claim is read as before).
struct ActTyping {
  /// kActPhaseTyping or kActPhaseSubmit; empty: not recorded.
  std::string phase;
  /// Time text: no key of the typing arrives after it.
  std::string typing_ends_by;
  /// Time text: the typing's own Enter cannot come before it; empty when the typing presses none
  /// (or it was stopped before).
  std::string submit_not_before;
};

/// The phase a later act must assume, at `now`, of what the record says.
enum class ActPhase {
  kUnrecorded,
  kTyping,
  kSubmit,
};

/// The record of a typing of `text` that starts now: its latest end (each key at the slowest
/// pause the typing draws, plus the tool's own overhead per key and per run, once per line), and,
/// when the typing ends with Enter, that Enter's earliest time (each key at the quickest pause);
/// when the slowest pauses would not fit one scripted run, the Enter may come at once.
ActTyping PlanActTyping(QueueTime now, std::string_view text, bool ends_with_enter);

/// The record of an act about to press (or that may have pressed) its submit at `now`: its typing
/// is over; the tool's run of that one press may still land for a few seconds.
ActTyping SubmitPressed(QueueTime now);

/// When the recorded typing may still be running at `now`: the time it ends by. Nothing when it
/// is over or nothing is recorded.
std::optional<QueueTime> ActTypingRunsUntil(const ActTyping& typing, QueueTime now);

/// The phase to assume at `now`.
ActPhase ActTypingPhase(const ActTyping& typing, QueueTime now);

/// Tells the store's `on_act_typing` hook (when set) of a recorded typing: until when a typing
/// run may still go on, nothing once it is over or pressed its submit.
template <typename Store>
void TellActTyping(const Store& store, const std::string& what, const ActTyping& typing) {
  if (!store.on_act_typing) return;
  std::optional<QueueTime> until;
  if (typing.phase == kActPhaseTyping) until = ActTypingRunsUntil(typing, store.Now());
  if (until) {
    store.on_act_typing(what, std::chrono::time_point_cast<std::chrono::system_clock::duration>(*until));
  } else {
    store.on_act_typing(what, std::nullopt);
  }
}

/// Hooks of SettleActTyping.
struct ActTypingSettle {
  /// Ends the tool's session, which stops what it still runs; true when the end is confirmed.
  /// Empty: the tool cannot be stopped, the typing is waited for.
  std::function<bool()> stop_tool;
  std::function<QueueTime()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  /// Where the one line saying what is done goes.
  std::ostream* err = nullptr;
  /// Names the act for that line ("comment task <id>").
  std::string what;
};

/// The line that says a typing of `what` ("comment task <id>") was stopped by ending the tool's
/// session, and the one that says it is waited for, `seconds` more.
void SayTypingStopped(std::ostream& err, const std::string& what);
void SayTypingWaitedFor(std::ostream& err, long long seconds, const std::string& what);

/// Makes sure the recorded typing no longer runs: nothing when it is over; else the tool is
/// stopped (then the typing ended when the stop was confirmed, and an Enter it had not reached
/// will never come) or, when that cannot be done, the typing is waited for until its latest end.
/// Gives the record as it stands afterwards (its typing over).
ActTyping SettleActTyping(const ActTyping& typing, const ActTypingSettle& hooks);

/// SettleActTyping with the store's clock and sleep.
template <typename Store>
ActTyping SettleStoreTyping(const Store& store, const std::string& what, const ActTyping& typing,
                            const std::function<bool()>& stop_tool, std::ostream* err) {
  ActTypingSettle hooks;
  hooks.stop_tool = stop_tool;
  hooks.now = [&] { return store.Now(); };
  hooks.sleep = [&](std::chrono::milliseconds d) { store.Sleep(d); };
  hooks.err = err;
  hooks.what = what;
  return SettleActTyping(typing, hooks);
}

}  // namespace vantelo::browser::platform::linkedin
