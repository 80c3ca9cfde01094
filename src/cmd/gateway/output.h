#pragma once
// Small pieces the gateway commands share: the generic JSON of a gateway reply as the envelope
// prints it, and the failure envelope.

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "cli/cli.h"

namespace vantelo::cmd {

/// Decodes a reply as any JSON value; object members come out in name order.
base::Expected<base::Ordered> DecodeGatewayReply(const std::string& body);

/// A generic value (members in name order) in the envelope's value type.
base::Ordered ToOrderedJson(const base::Json& value);

/// Prints the failure envelope on the command's standard output and ends the process (code 1).
[[noreturn]] void FailWithEnvelope(cli::Command& cmd, const base::Err& err);

}  // namespace vantelo::cmd
