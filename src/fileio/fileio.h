#pragma once
// Writing a result or page file: folders made as needed, the file written in place.

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantelo::fileio {

/// Creates the missing parent folders of `path` (mode 0755), then writes `bytes` to it, creating
/// the file with mode 0644 or truncating an existing one in place. Errors are the system's own
/// ("mkdir out: not a directory", "open out/x.json: permission denied").
base::Err WriteJSON(const std::string& path, std::string_view bytes);

}  // namespace vantelo::fileio
