#pragma once
// How a tool run cut off by its deadline is told apart: the runner's Result has TimedOut set, and
// its error ("命令执行超时") carries this tag, so that code holding only the error decides by the
// kind and never by the text.

namespace vantelo::browser::core {

/// Tag of the error of a tool run cut off by its deadline.
inline constexpr const char* kTimedOutTag = "tool_timed_out";

}  // namespace vantelo::browser::core
