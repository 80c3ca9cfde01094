#pragma once
// The command layer's JSON writer for results that are not envelopes (browser, platform and
// DingTalk commands).

#include <iosfwd>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::cmd {

/// Writes the value in the standard-output form (two spaces, "<>&" as themselves, final newline)
/// and gives the stream's failure. Members of a base::Json table come out in byte order of their
/// names, those of a base::Ordered record in insertion order.
base::Err WriteJSON(std::ostream& out, const base::Ordered& value);
base::Err WriteJSON(std::ostream& out, const base::Json& value);

}  // namespace vantelo::cmd
