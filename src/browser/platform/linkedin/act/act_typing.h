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
// "submit" from the earliest moment that Enter can come (`submit_not_before`, counted from the
// start of the typing run itself), unless the run was stopped before then.
//
// Once nothing of an earlier act can run any more, a reply it may have submitted is given
// kSubmitSettleWindow after the latest moment that submit can have been pressed to show on the
// page; after that the page says what happened.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "browser/platform/linkedin/queue/queue_files.h"
#include "browser/session/typing_mark.h"

namespace vantelo::browser::platform::linkedin {

inline constexpr const char* kActPhaseTyping = "typing";
inline constexpr const char* kActPhaseSubmit = "submit";
/// The phase of a claim whose record was lost: its lease says an act held it, and nothing of what
/// that act did is known. It reads as a submit whose time is past, and only a reply of ours that
/// the page shows tells what became of it.
inline constexpr const char* kActPhaseRecordLost = "record_lost";

/// The typing part of an act's claim. Every field is empty in a claim of an older act (nothing
/// recorded: such a claim is read as before).
struct ActTyping {
  /// kActPhaseTyping, kActPhaseSubmit or kActPhaseRecordLost; empty: not recorded.
  std::string phase;
  /// Time text: no key of the typing arrives after it.
  std::string typing_ends_by;
  /// Time text: the typing's own Enter cannot come before it; empty when the typing presses none
  /// (or it was stopped before).
  std::string submit_not_before;
  /// The start of the reply being typed (ActReplyStart), by which a later act recognises it on the
  /// page whatever words that act brings (other words, or none: a skip). Recorded with the plan; a
  /// record that leaves it empty keeps the one the claim holds. Empty in a claim of an older act.
  std::string reply_start;
  /// The whole reply, trimmed, recorded with its start, for the mirror of an act that finds that
  /// reply sent: what went out, never the later act's own words. Kept as reply_start is; empty in a
  /// claim of an older act.
  std::string reply_text;
};

/// The longest window one typing or submit record may promise, and the longest one tool run may
/// take: a run that starts right after its record (which renews the lease) must be over well
/// inside the lease's 900 s, with room for the whole seconds the times are written in and for the
/// record that follows the run.
inline constexpr std::chrono::seconds kActRecordWindowLimit{840};
// A command that cannot read the typing mark waits this long for what it may mark.
static_assert(kActRecordWindowLimit <= session::kLongestMarkedTyping);

/// How many characters of the reply a claim keeps: the page readers match a reply by its first 24
/// bytes (or a preview's first dozen), which this start always holds.
inline constexpr size_t kActReplyStartChars = 200;

/// The reply's start as a claim keeps it: trimmed, its first kActReplyStartChars code points.
std::string ActReplyStart(std::string_view reply);

/// `plan` with the reply it types: its start (ActReplyStart) and its whole text, trimmed.
ActTyping WithReply(ActTyping plan, std::string_view reply);

/// How long after the latest moment a submit may have been pressed a reply it sent has shown on a
/// page loaded afresh.
inline constexpr std::chrono::seconds kSubmitSettleWindow{10};

/// How the typing run that starts types, as far as its Enter is concerned.
enum class TypingRun {
  /// Not started yet: the run is assumed scripted when its slowest pauses fit one scripted run.
  kEstimated,
  /// A scripted run at the drawn pauses: its Enter comes after every key at the quickest pause.
  kScripted,
  /// The tool's own typing: its Enter may come at once.
  kToolTyping,
};

/// The phase a later act must assume, at `now`, of what the record says.
enum class ActPhase {
  kUnrecorded,
  kTyping,
  kSubmit,
};

/// The record of a typing of `text` that starts now: its latest end (each key at the slowest
/// pause the typing draws, plus the tool's own overhead per key and per run, once per line), and,
/// when the typing ends with Enter, that Enter's earliest time (each key at the quickest pause,
/// from now; `run` says whether the run is scripted).
ActTyping PlanActTyping(QueueTime now, std::string_view text, bool ends_with_enter,
                        TypingRun run = TypingRun::kEstimated);

/// The record of a typing of `lines` (a message's, joined by line breaks) that starts now, typed
/// one run per line with no Enter of its own: PlanActTyping of their text, each key at the slowest
/// pause any of the lines draws (a line of kLongTextChars keys or fewer is typed at the short
/// text's pace, however long the whole text is).
ActTyping PlanActTypingLines(QueueTime now, const std::vector<std::string>& lines);

/// How far past `now` a record promises its typing may run: its typing_ends_by less `now`.
std::chrono::milliseconds ActRecordWindow(const ActTyping& typing, QueueTime now);

/// Where a text typed one run per line (a message's lines) is cut, so that each piece's plan
/// (PlanActTypingLines) fits kActRecordWindowLimit: the first line of each piece, the first being
/// 0; one piece for any text whose plan fits whole. Nothing when a single line cannot fit alone.
std::vector<size_t> ActTypingPieces(const std::vector<std::string>& lines);

/// The error of a reply whose one typing run may take `needed`, more than a record may promise.
base::Err ActTypingTooLong(std::chrono::milliseconds needed);
/// The error of a tool-run deadline (browser.playwright_cli.timeout_sec) longer than a record may
/// promise; nothing when `deadline` fits (or is zero: none known).
base::Err ActRunDeadlineTooLong(std::chrono::milliseconds deadline);

/// The record of an act about to press (or that may have pressed) its submit at `now`: its typing
/// is over; the tool's run of that one press may still land for a few seconds.
ActTyping SubmitPressed(QueueTime now);

/// The record of an act whose submit run (the press, or a typing's own Enter) returned at `now`:
/// nothing of it runs any more; the submit was pressed by then.
ActTyping SubmitPressReturned(QueueTime now);

/// The record once the tool's submit run came back at `now`: returned when the tool reported it
/// `done`; else pressed, since a run that failed (or was cut off by our deadline, and goes on in
/// the tool) may still press for a while.
ActTyping SubmitRunCameBack(QueueTime now, bool done);

/// When the recorded typing may still be running at `now`: the time it ends by. Nothing when it
/// is over or nothing is recorded.
std::optional<QueueTime> ActTypingRunsUntil(const ActTyping& typing, QueueTime now);

/// The phase to assume at `now`.
ActPhase ActTypingPhase(const ActTyping& typing, QueueTime now);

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
  /// When the record was written, by the clock of the act that wrote it (none: unknown). A `now`
  /// earlier than that says the clock was set back since.
  std::optional<QueueTime> recorded_at;
};

/// The lines of a settle (the session's typing mark says the same of a typing it settles).
using session::SayTypingStopped;
using session::SayTypingWaitedFor;

/// The latest moment a submit of the recorded act can have been pressed, for a record whose typing
/// is over at `now`: the recorded end (to the end of its whole second) of a submit phase, or of a
/// typing that ran out after its own Enter could come. Nothing when no submit can have been
/// pressed (a typing stopped before its Enter, or one that presses none) or nothing is recorded.
std::optional<QueueTime> LatestSubmitOf(const ActTyping& typing, QueueTime now);

/// Whether the act the record tells of may still be at work at `now`: its typing may still run,
/// or a submit it may have pressed is still within kSubmitSettleWindow.
bool ActRecordMayStillRun(const ActTyping& typing, QueueTime now);

/// The line that says the act waits `seconds` before it reads the page, so that a reply `what`
/// ("comment task <id>") may have submitted has had the time to show.
void SaySubmitWaitedFor(std::ostream& err, long long seconds, const std::string& what);

/// Waits out what is left of kSubmitSettleWindow after LatestSubmitOf, saying so in one line on
/// `hooks.err`; nothing when the window has passed or no submit can have been pressed. The record
/// must be settled (its typing over).
void WaitOutSubmitWindow(const ActTyping& typing, const ActTypingSettle& hooks);

/// Makes sure the recorded typing no longer runs: nothing when it is over; else the tool is
/// stopped (then the typing ended when the stop was confirmed, and an Enter it had not reached
/// will never come) or, when that cannot be done, the typing is waited for until its latest end.
/// A clock that reads, at the stop, earlier than `hooks.recorded_at` was set back since the record
/// was written: it cannot tell how long the typing ran, so an Enter the typing ends with counts as
/// come. (A clock set back by less, into the seconds between the record and its earliest Enter,
/// reads like one that was not: no reading of it can tell.) Gives the record as it stands
/// afterwards (its typing over).
ActTyping SettleActTyping(const ActTyping& typing, const ActTypingSettle& hooks);

}  // namespace vantelo::browser::platform::linkedin
