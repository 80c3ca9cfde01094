// Replies of the maker's gateway: every decoder answers with a value or an error.
#include "cmd/gateway/client.h"
#include "cmd/gateway/output.h"
#include "fuzz/fuzz_support.h"

using namespace vantelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(fuzz::AsText(data, size));
  if (auto reply = cmd::DecodeGatewayReply(body)) (void)base::EncodeJson(*reply, base::JsonForm::kStdout);
  (void)cmd::DecodeGatewayUploadedFile(body);
  return 0;
}
