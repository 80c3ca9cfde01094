#pragma once
// An act's claim on its lease, as both LinkedIn acts keep it: the claim is taken before anything
// is typed, so an act that finds it taken by an earlier act (one that died or was cut off while it
// may have typed) settles from the page instead of typing blindly again. The claim records the
// act's typing before each typing or submit run starts (act_typing.h), and it is given back when
// the act ends before anything was typed.
//
// The protocol is one for both queues; where the claim lives is each queue's own: the comment
// queue's in state/act_claims.json (comments/comment_act_claims.h), the message queue's in the
// lease itself (messages/message_act_claims.h).
// A claim without a typing record (one left by an act of an older version) is read as one that
// recorded nothing of its typing.
//
// A claim belongs to the act that took it: each act takes a token of its own (ActToken), the
// claim carries it, and the act hands it to every step that writes for the claim. A typing record,
// a release or an outcome of an act whose token the claim does not carry is refused (tagged
// kClaimNotHeldTag), with or without the browser session's lock. A claim that carries no token
// (taken by an act of an older version) is never this act's: it is an earlier attempt.
//
// Either way a typing record is written only while the claim holds the lease, and it renews
// the lease's time, so no sweep ends a lease while a typing or submit recorded in it may run: no
// record promises more than kActRecordWindowLimit, and no tool run may last longer.
//
// A typing is recorded twice: in the claim, then in the browser session's typing mark (the
// store's `on_act_typing` hook), for whichever command comes next. An act types nothing when the
// record before its typing cannot be written.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "browser/platform/linkedin/act/act_typing.h"
#include "browser/platform/linkedin/queue/queue_terminal_task.h"

namespace vantelo::browser::platform::linkedin {

/// Tag of the error a typing record, a release or an outcome gives when the lease's claim is not
/// (or no longer) held by the act that asks.
inline constexpr const char* kClaimNotHeldTag = "claim_not_held";
/// Tag of the error an outcome gives when the task is not leased (any more) and no sweep's place
/// may be taken.
inline constexpr const char* kNotProcessingTag = "not_processing";

/// The identity of one act: its process id and 64 random bits, "<pid>:<16 lower-case hex
/// digits>". Empty: no act (a command settling an earlier typing, a skip that takes no claim).
struct ActToken {
  std::string value;
  bool empty() const { return value.empty(); }
};

/// A fresh token for an act of this process.
ActToken NewActToken();

/// A lease's claim as the queue files hold it.
struct ActClaimState {
  /// An act's claim holds the current lease (this act's or another's, of any version).
  bool claimed = false;
  /// Who holds it: the token the claim carries; for a claim of an older version, which carries
  /// none, what that version wrote of its owner ("" or the owner's process id), which no token
  /// ever equals.
  std::string holder;
  /// What the claim records of its typing (all empty: nothing).
  ActTyping typing;
  /// The lease time the claim holds (a time text; empty where unknown): taking the claim and each
  /// record renew it, so it says when the latest record was written, by the clock of the act that
  /// wrote it.
  std::string renewed;
};

/// Whether a sweep leaves a stale lease standing: an act's claim holds it (`claimed`) and either
/// records a typing or submit that may still run at `now` (`typing`; nothing where the claim cannot
/// be read), or `held_elsewhere` says another command holds the browser session, as an act does
/// until it has filed. Its act may still reply and file, and a sweep's row beside its own would
/// tell two stories.
bool SweepSparesClaimedLease(bool claimed, const ActTyping* typing, QueueTime now,
                             const std::function<bool()>& held_elsewhere);


/// Where a task's lease stands when an act files its outcome.
enum class LeaseStanding {
  /// Still leased.
  kLeased,
  /// Ended by the sweep ("stale_processing_lock").
  kSwept,
  /// Not leased, and not by a sweep's doing.
  kGone,
};

struct LeaseStandingState {
  LeaseStanding standing = LeaseStanding::kGone;
  /// The claim of a lease that stands.
  ActClaimState claim;
};

/// Where one queue keeps its acts' claims. The protocol's steps below work on either form. Each
/// instance speaks for one act, whose token it carries (none: it speaks for no act, and can only
/// read and settle).
class ActClaims {
 public:
  explicit ActClaims(ActToken token) : token_(std::move(token)) {}
  virtual ~ActClaims() = default;
  const ActToken& Token() const { return token_; }
  /// Whether `claim` is this act's.
  bool Holds(const ActClaimState& claim) const {
    return claim.claimed && !token_.empty() && claim.holder == token_.value;
  }
  /// Names the act in the lines it prints and in the typing mark: "comment task <id>".
  virtual std::string What(const std::string& task_id) const = 0;
  /// The claim of the task's current lease; not claimed when no lease stands.
  virtual base::Expected<ActClaimState> Claim(const std::string& task_id) const = 0;
  /// What the lease's claim records of its typing; all empty when it records nothing or no act
  /// holds the claim.
  base::Expected<ActTyping> Typing(const std::string& task_id) const;
  /// Gives this act's claim back (an act that ends before anything was typed). Refused (tagged
  /// kClaimNotHeldTag), writing nothing, when the claim is not this act's. Callers may drop the
  /// error: a claim that stays only makes the next act read the page first.
  virtual base::Err Release(const std::string& task_id) const = 0;
  virtual QueueTime Now() const = 0;
  virtual void Sleep(std::chrono::milliseconds d) const = 0;

 protected:
  friend base::Err RecordActTyping(const ActClaims& claims, const std::string& task_id, const ActTyping& typing);
  friend base::Err SettleEarlierActTyping(const ActClaims& claims, const std::string& task_id,
                                          const std::function<bool()>& stop_tool, std::ostream* err);
  friend base::Expected<QueueTerminalTask> FinalizeActOutcome(
      const ActClaims& claims, const std::string& task_id, bool may_have_gone_out,
      const std::function<base::Expected<QueueTerminalTask>()>& file);
  /// Writes the typing into the lease's claim and renews the lease's time, while the claim holds
  /// the lease and is held by `holder`. Fails with an error tagged kClaimNotHeldTag, writing
  /// nothing, when the lease is gone or its claim is not `holder`'s.
  virtual base::Err WriteTyping(const std::string& task_id, const ActTyping& typing,
                                const std::string& holder) const = 0;
  /// Tells the store's `on_act_typing` hook, when set, what is typed and until when.
  virtual base::Err TellTyping(const std::string& what, std::optional<base::SystemTime> until) const = 0;
  /// Runs `fn` holding the queue's lock (re-entrant within the process).
  virtual base::Err Locked(const std::function<base::Err()>& fn) const = 0;
  /// Where the task's lease stands, read from the files.
  virtual base::Expected<LeaseStandingState> Standing(const std::string& task_id) const = 0;
  /// Drops what the claims keep of a lease that has ended. Best effort.
  virtual void Forget(const std::string& task_id) const = 0;

 private:
  ActToken token_;
};

/// Records this act's typing in its claim, then in the typing mark: until when a typing run may
/// still go on, nothing once it is over or pressed its submit. Fails when either cannot be written
/// (tagged kClaimNotHeldTag when the claim is not this act's, or no longer holds the lease); before
/// a typing or submit run starts, nothing may then be run.
base::Err RecordActTyping(const ActClaims& claims, const std::string& task_id, const ActTyping& typing);

/// Before an act touches the page: when the claim's typing may still be running, stops it through
/// `stop_tool` or waits for it (SettleActTyping, one line on `err`), and records what is known
/// afterwards in that claim, whoever holds it, as long as it is still the claim that was read.
/// Nothing when no typing may run, or the claim is gone or changed meanwhile. Errors: the queue
/// files'.
base::Err SettleEarlierActTyping(const ActClaims& claims, const std::string& task_id,
                                 const std::function<bool()>& stop_tool, std::ostream* err);

/// For an act that took over the claim of an earlier act that never finished: makes sure nothing
/// of that act still types (waiting when the command did not stop it), then waits until a reply it
/// may have submitted has had the time to show (one line on `err`). Gives what the claim records
/// of that act's typing, as settled.
base::Expected<ActTyping> AwaitEarlierAttempt(const ActClaims& claims, const std::string& task_id, std::ostream* err);

/// Waits, silently, until a submit this act may have pressed (its own record `pressed`) has had the
/// settle window to show (WaitOutSubmitWindow); nothing when that has passed.
void WaitOutOwnSubmit(const ActClaims& claims, const std::string& task_id, const ActTyping& pressed);

/// Whether the earlier act the record tells of may have sent its reply by `now`: it recorded a
/// submit press, or a typing whose own Enter may have come.
bool EarlierAttemptMayHaveSent(const ActTyping& typing, QueueTime now);

/// The error of an act whose browser stopped answering (`lost`), nothing filed: "the browser stopped
/// answering, the task keeps its lease: <cause>"; where the lease has ended meanwhile (`leased`
/// false: a sweep that could not see the act's session, after the machine slept past the lease),
/// "the browser stopped answering, task is not in processing state: <cause>", as an act on the task
/// would be told.
base::Err ActBrowserLost(bool leased, const base::Err& lost);

/// Files the act's outcome with `file` (the queue's finalize, writing its row from the act's own
/// copy of the lease), under the queue lock, only where the act may: while the lease stands and
/// its claim is this act's (for an act without a token: while no act's claim holds it), or, when
/// the reply `may_have_gone_out`, over a sweep that ended the lease meanwhile (the outcome the act
/// knows takes the sweep's place). Otherwise nothing is filed: "task is not in processing state",
/// tagged kClaimNotHeldTag when another act's claim holds the lease, else kNotProcessingTag. Once
/// filed, what the claims kept of the lease is dropped.
base::Expected<QueueTerminalTask> FinalizeActOutcome(const ActClaims& claims, const std::string& task_id,
                                                     bool may_have_gone_out,
                                                     const std::function<base::Expected<QueueTerminalTask>()>& file);

/// The claims of one queue, kept where that queue keeps them: the comment queue's in
/// state/act_claims.json (comments/comment_act_claims.h), the message queue's in the lease's own
/// members (messages/message_act_claims.h). The store gives the clock, the sleep and the
/// typing-mark hook; what differs by queue is defined with each queue's store.
template <class Store>
class QueueActClaims final : public ActClaims {
 public:
  /// Speaks for the act `token`; without one, for no act.
  explicit QueueActClaims(const Store& store, ActToken token = {}) : ActClaims(std::move(token)), store_(store) {}
  /// The claims keep the store by reference: it must outlive them.
  QueueActClaims(Store&&, ActToken = {}) = delete;
  QueueTime Now() const override { return store_.Now(); }
  void Sleep(std::chrono::milliseconds d) const override { store_.Sleep(d); }
  std::string What(const std::string& task_id) const override;
  base::Expected<ActClaimState> Claim(const std::string& task_id) const override;
  base::Err Release(const std::string& task_id) const override;

 protected:
  base::Err WriteTyping(const std::string& task_id, const ActTyping& typing, const std::string& holder) const override;
  base::Err TellTyping(const std::string& what, std::optional<base::SystemTime> until) const override {
    return store_.on_act_typing ? store_.on_act_typing(what, until) : nullptr;
  }
  base::Err Locked(const std::function<base::Err()>& fn) const override;
  base::Expected<LeaseStandingState> Standing(const std::string& task_id) const override;
  void Forget(const std::string& task_id) const override;

 private:
  const Store& store_;
};

}  // namespace vantelo::browser::platform::linkedin
