#pragma once
// Display forms of the platform names the schedule commands accept and store.

#include <map>
#include <string>

namespace vantelo::cmd {

/// Lower-case platform word -> display form ("linkedin" -> "LinkedIn"); nine entries, fixed.
const std::map<std::string, std::string>& CanonicalPlatforms();

}  // namespace vantelo::cmd
