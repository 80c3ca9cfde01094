#pragma once
// The command layer's JSON writer for results that are not envelopes (browser, platform and
// DingTalk commands): output::PrintJSON without a failure report.

#include <iosfwd>

#include "base/error.h"
#include "base/json.h"
#include "output/output.h"

namespace vantelo::cmd {

/// Writes the value in the standard-output form (two spaces, "<>&" as themselves, final newline)
/// and gives the stream's failure ("write standard output failed"). Members of a base::Json table
/// come out in byte order of their names, those of a base::Ordered record in insertion order.
inline base::Err WriteJSON(std::ostream& out, const base::Ordered& value) { return output::PrintJSON(out, value); }
inline base::Err WriteJSON(std::ostream& out, const base::Json& value) { return output::PrintJSON(out, value); }

}  // namespace vantelo::cmd
