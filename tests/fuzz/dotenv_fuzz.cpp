// The environment file: every line of any content is applied or refused with a message.
#include <set>
#include <string>

#include "cmd/dotenv.h"
#include "fuzz/fuzz_support.h"

extern char** environ;

using namespace vantelo;

namespace {

// Puts the environment back as it was before the first input: a real run loads the file once,
// while the fuzzer would otherwise pile up every variable name it ever made (each getenv slower,
// memory growing).
void RestoreEnvironment() {
  static const std::set<std::string> original = [] {
    std::set<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.insert(*e);
    return entries;
  }();
  std::set<std::string> added;
  for (char** e = environ; *e != nullptr; ++e) {
    if (original.count(*e) > 0) continue;
    const std::string entry = *e;
    added.insert(entry.substr(0, entry.find('=')));
  }
  for (const auto& name : added) ::unsetenv(name.c_str());
  for (const auto& entry : original) {
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (added.count(name) > 0) ::setenv(name.c_str(), entry.substr(eq + 1).c_str(), 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RestoreEnvironment();
  const std::string path = fuzz::ScratchDir() + "/.env";
  if (base::WriteFileInPlace(path, fuzz::AsText(data, size))) return 0;
  (void)cmd::LoadDotEnvFile(path);
  RestoreEnvironment();
  const std::string_view text = fuzz::AsText(data, size);
  (void)cmd::ParseVanteloDotEnvLine(text);
  (void)cmd::StripDotEnvQuotes(text);
  return 0;
}
