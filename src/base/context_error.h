#pragma once
// The errors that stand for an ended context, with tags callers test by identity.

#include "base/context.h"
#include "base/error.h"

namespace vantelo::base {

inline constexpr const char* kContextCanceledTag = "context_canceled";
inline constexpr const char* kContextDeadlineTag = "context_deadline_exceeded";

/// "context canceled" (tag kContextCanceledTag) or "context deadline exceeded" (tag
/// kContextDeadlineTag) for an ended context; null while it is active.
inline Err ContextError(const Context& ctx) {
  switch (ctx.state()) {
    case Context::State::kCancelled:
      return NewTaggedError("context canceled", kContextCanceledTag);
    case Context::State::kDeadlineExceeded:
      return NewTaggedError("context deadline exceeded", kContextDeadlineTag);
    default:
      return nullptr;
  }
}

inline bool IsCanceled(const Err& err) { return HasTag(err, kContextCanceledTag); }
inline bool IsDeadlineExceeded(const Err& err) { return HasTag(err, kContextDeadlineTag); }

}  // namespace vantelo::base
