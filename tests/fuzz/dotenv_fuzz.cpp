// The environment file: every line of any content is applied or refused with a message.
#include "cmd/dotenv.h"
#include "fuzz/fuzz_support.h"

using namespace vantelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::ScratchDir() + "/.env";
  if (base::WriteFileInPlace(path, fuzz::AsText(data, size))) return 0;
  (void)cmd::LoadDotEnvFile(path);
  const std::string_view text = fuzz::AsText(data, size);
  (void)cmd::ParseVanteloDotEnvLine(text);
  (void)cmd::StripDotEnvQuotes(text);
  return 0;
}
