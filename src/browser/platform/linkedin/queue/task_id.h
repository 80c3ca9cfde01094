#pragma once
// Digest text of the queue task identifiers.

#include <string>
#include <string_view>

namespace vantelo::browser::platform::linkedin {

/// SHA-1 of the bytes as 40 lower-case hexadecimal digits.
std::string Sha1Hex(std::string_view data);

}  // namespace vantelo::browser::platform::linkedin
