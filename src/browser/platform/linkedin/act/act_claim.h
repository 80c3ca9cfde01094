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
// Either way a typing record is written only while the claim holds the lease, and it renews
// the lease's time, so no sweep ends a lease while a typing or submit recorded in it may run.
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

namespace vantelo::browser::platform::linkedin {

/// Tag of the error a typing record gives when the lease's claim is no longer held.
inline constexpr const char* kClaimNotHeldTag = "claim_not_held";

/// Where one queue keeps its acts' claims. The protocol's steps below work on either form.
class ActClaims {
 public:
  virtual ~ActClaims() = default;
  /// Names the act in the lines it prints and in the typing mark: "comment task <id>".
  virtual std::string What(const std::string& task_id) const = 0;
  /// What the lease's claim records of its typing; all empty when it records nothing or no act
  /// holds the claim.
  virtual base::Expected<ActTyping> Typing(const std::string& task_id) const = 0;
  /// Gives the claim back (an act that ends before anything was typed). Best effort.
  virtual void Release(const std::string& task_id) const = 0;
  virtual QueueTime Now() const = 0;
  virtual void Sleep(std::chrono::milliseconds d) const = 0;

 protected:
  friend base::Err RecordActTyping(const ActClaims& claims, const std::string& task_id, const ActTyping& typing);
  /// Writes the typing into the lease's claim and renews the lease's time. Fails with an error
  /// tagged kClaimNotHeldTag, writing nothing, when the lease is gone or not held by this claim.
  virtual base::Err WriteTyping(const std::string& task_id, const ActTyping& typing) const = 0;
  /// Tells the store's `on_act_typing` hook, when set, what is typed and until when.
  virtual base::Err TellTyping(const std::string& what, std::optional<base::SystemTime> until) const = 0;
};

/// Records the typing in the claim, then in the typing mark: until when a typing run may still go
/// on, nothing once it is over or pressed its submit. Fails when either cannot be written (tagged
/// kClaimNotHeldTag when the claim no longer holds the lease); before a typing or submit run
/// starts, nothing may then be run.
base::Err RecordActTyping(const ActClaims& claims, const std::string& task_id, const ActTyping& typing);

/// Before an act touches the page: when the claim's typing may still be running, stops it through
/// `stop_tool` or waits for it (SettleActTyping, one line on `err`), and records what is known
/// afterwards. Nothing when no typing may run, or the claim is gone meanwhile. Errors: the queue
/// files'.
base::Err SettleEarlierActTyping(const ActClaims& claims, const std::string& task_id,
                                 const std::function<bool()>& stop_tool, std::ostream* err);

/// For an act that took over the claim of an earlier act that never finished: makes sure nothing
/// of that act still types (waiting when the command did not stop it), then waits until a reply it
/// may have submitted has had the time to show (one line on `err`). Gives whether the earlier act
/// recorded its typing.
base::Expected<bool> AwaitEarlierAttempt(const ActClaims& claims, const std::string& task_id, std::ostream* err);

/// The claims of one queue, kept where that queue keeps them: the comment queue's in
/// state/act_claims.json (comments/comment_act_claims.h), the message queue's in the lease's own
/// members (messages/message_act_claims.h). The store gives the clock, the sleep and the
/// typing-mark hook; what differs by queue is defined with each queue's store.
template <class Store>
class QueueActClaims final : public ActClaims {
 public:
  explicit QueueActClaims(const Store& store) : store_(store) {}
  QueueTime Now() const override { return store_.Now(); }
  void Sleep(std::chrono::milliseconds d) const override { store_.Sleep(d); }
  std::string What(const std::string& task_id) const override;
  base::Expected<ActTyping> Typing(const std::string& task_id) const override;
  void Release(const std::string& task_id) const override;

 protected:
  base::Err WriteTyping(const std::string& task_id, const ActTyping& typing) const override;
  base::Err TellTyping(const std::string& what, std::optional<base::SystemTime> until) const override {
    return store_.on_act_typing ? store_.on_act_typing(what, until) : nullptr;
  }

 private:
  const Store& store_;
};

}  // namespace vantelo::browser::platform::linkedin
