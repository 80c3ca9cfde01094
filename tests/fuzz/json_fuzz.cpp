// The shared JSON reader and encoder: parsing never throws, the syntax checker agrees with the
// parser on what is well formed, and whatever parses encodes and converts without trouble.
#include <cstdlib>

#include "base/json.h"
#include "base/strings.h"
#include "fuzz/fuzz_support.h"

using namespace vantelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  auto ordered = base::ParseOrdered(text);
  auto sorted = base::ParseJson(text);
  if (ordered.ok() != sorted.ok()) std::abort();
  const auto checked = base::CheckJsonSyntax(base::SkipByteOrderMark(text));
  // The checker takes numbers of any size; the parser refuses those beyond the double range.
  if (ordered.ok() && checked && base::IsValidUtf8(text)) std::abort();
  if (ordered.ok()) {
    const std::string compact = base::EncodeJson(*ordered, base::JsonForm::kCompact);
    auto again = base::ParseOrdered(compact);
    if (!again.ok()) std::abort();
    if (base::EncodeJson(*again, base::JsonForm::kCompact) != compact) std::abort();
    base::EncodeJson(base::ToOrdered(base::ToSorted(*ordered)), base::JsonForm::kSettings);
    base::EncodeJson(*sorted, base::JsonForm::kStdout);
  }
  return 0;
}
