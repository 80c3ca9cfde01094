/*
 * Encodes a JSON value in the standard-output form and writes it to a stream; both overloads share
 * one emitter that reports stream failure.
 */
#include "cmd/write_json.h"

#include <ostream>

namespace vantelo::cmd {

namespace {
base::Err Emit(std::ostream& out, const std::string& text) {
  out << text;
  // Flushed before the check, since a failure to write buffered text may show in the stream state
  // only then.
  out.flush();
  if (!out) return base::NewError("write standard output failed");
  return nullptr;
}
}  // namespace

base::Err WriteJSON(std::ostream& out, const base::Ordered& value) {
  return Emit(out, base::EncodeJson(value, base::JsonForm::kStdout));
}

base::Err WriteJSON(std::ostream& out, const base::Json& value) {
  return Emit(out, base::EncodeJson(value, base::JsonForm::kStdout));
}

}  // namespace vantelo::cmd
