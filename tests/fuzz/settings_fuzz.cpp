// The settings document and its readers: load, every reader, a merge and the rewrite; what the
// writer produces reads back.
#include <cstdlib>

#include "cmd/config/settings.h"
#include "fuzz/fuzz_support.h"
#include "patstore/patstore.h"
#include "settings/document.h"
#include "settings/settings.h"
#include "settings/social.h"

using namespace vantelo;
namespace cfg = settings;

// Text that does not parse ends the run early. After that, a refusal of the fixed patch, or an
// encoding that fails to parse or encodes differently the second time, aborts so that the fuzzer
// keeps the input. The scratch file gets the raw text, not the patched document, for the loaders
// that take a path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto doc = cfg::Document::Parse(text);
  if (!doc.ok()) return 0;
  (void)cfg::LoadBrowserSettings(*doc);
  (void)cmd::LoadAppSettingsFromDocument(*doc);
  base::Ordered whole;
  (void)doc->DecodeSocialSettings(&whole);
  base::Ordered patch = base::Ordered::object();
  patch["browser"]["adspower"]["user_id"] = "u1";
  patch["oauth"]["pat_token"] = "rzv_x";
  // A returned error aborts; the second merge works on a document that already holds the patch.
  if (doc->UpdateSocialSettings(patch)) std::abort();
  if (doc->UpdateSettingsPatch(patch)) std::abort();
  const std::string encoded = doc->Encode();
  auto again = cfg::Document::Parse(encoded);
  if (!again.ok()) std::abort();
  if (again->Encode() != encoded) std::abort();

  const std::string path = fuzz::ScratchDir() + "/settings.json";
  if (base::WriteFileInPlace(path, text)) return 0;
  (void)cfg::LoadSocialSettings(path);
  (void)patstore::LoadOAuth(path);
  return 0;
}
