/*
 * Gives an image result its JSON form and normalizes a ratio: both a blank one and " default "
 * become empty.
 */
#include "imagegen/imagegen.h"

#include "base/strings.h"

namespace vantelo::imagegen {

base::Ordered ToJson(const Result& r) {
  base::Ordered o = base::Ordered::object();
  if (!r.image_url.empty()) o["image_url"] = r.image_url;
  return o;
}

std::string ResolveRatio(const std::string& ratio) {
  std::string r = base::TrimSpaceCopy(ratio);
  return r == "default" ? std::string() : r;
}

}  // namespace vantelo::imagegen
