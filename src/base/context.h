#pragma once
// A small stand-in for a Go context: an optional deadline and a cancellation flag, passed by
// value down a call chain. Children keep their parent's deadline and cancellation and may add a
// nearer deadline or a cancellation of their own.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vantelo::base {

class Context {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  enum class State { kActive, kCancelled, kDeadlineExceeded };

  /// The root context: no deadline, never cancelled.
  static Context Background() { return Context(); }

  /// A child whose deadline is the nearer of this one's and now + `timeout`.
  Context WithTimeout(std::chrono::nanoseconds timeout) const;
  /// A child with a deadline at `deadline` (or this one's, when nearer).
  Context WithDeadline(TimePoint deadline) const;
  /// A child with its own cancellation flag; Cancel() on the child does not reach the parent,
  /// cancelling the parent reaches the child.
  Context WithCancel() const;

  /// Cancels this context (and every child made from it afterwards or before).
  /// Does nothing on a context without its own flag (Background()).
  void Cancel() const;

  std::optional<TimePoint> Deadline() const { return deadline_; }
  /// Cancellation wins over an expired deadline.
  State state() const;
  bool Done() const { return state() != State::kActive; }
  bool Cancelled() const { return state() == State::kCancelled; }
  bool DeadlineExceeded() const { return state() == State::kDeadlineExceeded; }
  /// Time left until the deadline (zero when passed); unset when there is no deadline.
  std::optional<std::chrono::nanoseconds> Remaining() const;

 private:
  std::optional<TimePoint> deadline_;
  // Own flag last; the parents' flags before it.
  std::vector<std::shared_ptr<std::atomic<bool>>> flags_;
};

inline Context Context::WithTimeout(std::chrono::nanoseconds timeout) const {
  return WithDeadline(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
}

inline Context Context::WithDeadline(TimePoint deadline) const {
  Context child = *this;
  if (!child.deadline_ || deadline < *child.deadline_) child.deadline_ = deadline;
  return child;
}

inline Context Context::WithCancel() const {
  Context child = *this;
  child.flags_.push_back(std::make_shared<std::atomic<bool>>(false));
  return child;
}

inline void Context::Cancel() const {
  if (!flags_.empty()) flags_.back()->store(true);
}

inline Context::State Context::state() const {
  for (const auto& f : flags_) {
    if (f->load()) return State::kCancelled;
  }
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) return State::kDeadlineExceeded;
  return State::kActive;
}

inline std::optional<std::chrono::nanoseconds> Context::Remaining() const {
  if (!deadline_) return std::nullopt;
  auto left = *deadline_ - std::chrono::steady_clock::now();
  if (left < left.zero()) left = left.zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(left);
}

}  // namespace vantelo::base
