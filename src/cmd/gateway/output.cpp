/*
 * Turns a gateway reply's text into the ordered JSON the output writer takes; a parse error goes
 * back to the caller unchanged.
 */
#include "cmd/gateway/output.h"

#include "output/output.h"

namespace vantelo::cmd {

base::Ordered ToOrderedJson(const base::Json& value) { return base::ToOrdered(value); }

base::Expected<base::Ordered> DecodeGatewayReply(const std::string& body) {
  auto value = base::ParseJson(body);
  if (!value) return value.error();
  return ToOrderedJson(*value);
}

void FailWithEnvelope(cli::Command& cmd, const base::Err& err) { output::WriteError(cmd.Out(), err); }

}  // namespace vantelo::cmd
