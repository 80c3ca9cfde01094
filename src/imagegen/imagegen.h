#pragma once
// The result of `image-gen` and how its ratio is logged.

#include <string>

#include "base/json.h"

namespace vantelo::imagegen {

/// The `data` of `image-gen`: `image_url`, left out when empty.
struct Result {
  std::string image_url;
};

base::Ordered ToJson(const Result& r);

/// The ratio trimmed; "" when it is empty or exactly "default".
std::string ResolveRatio(const std::string& ratio);

}  // namespace vantelo::imagegen
