// The LinkedIn sync payloads read from standard input.
#include "dingtalksync/payload.h"
#include "fuzz/fuzz_support.h"

using namespace vantelo;

// Both decoders get the same input independently; a payload that decodes is turned back into JSON
// and encoded, and a refused one is dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  if (auto c = dingtalksync::DecodeLinkedInCommentSyncPayload(text)) {
    (void)base::EncodeJson(dingtalksync::ToJson(*c), base::JsonForm::kCompact);
  }
  if (auto m = dingtalksync::DecodeLinkedInMessageSyncPayload(text)) {
    (void)base::EncodeJson(dingtalksync::ToJson(*m), base::JsonForm::kCompact);
  }
  return 0;
}
