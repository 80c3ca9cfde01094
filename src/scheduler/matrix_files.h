#pragma once
// Where content-matrix files are found, and which one is the newest.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vantelo::scheduler {

/// The most a content-matrix file may hold when it is imported. A real one (a month or a year of
/// planned posts) is tens or hundreds of kilobytes; a bigger file is refused before it is read, so
/// its JSON is never held and parsed whole.
inline constexpr uint64_t kMatrixFileMaxBytes = 16 * 1024 * 1024;

/// The newest "*.json" (with an enterprise: "<enterprise>_*.json") file directly inside `dir`
/// (empty: ~/.zorvik-agent/social-media/content-matrix when that folder exists, else
/// ~/.razereve/workspace/output/social-media/content-matrix). Names are matched inside that one
/// folder only, so an enterprise name can never lead the search elsewhere. On equal modification
/// times the first name in byte order wins. "no matrix files found" when no name matches; an empty
/// path when none of the matches could be looked at.
base::Expected<std::string> FindLatestMatrixFile(const std::string& dir, const std::string& enterprise);

/// Whether `pattern` is a well-formed name pattern ("*", "?", "[...]" classes, "\" escapes).
bool ValidNamePattern(const std::string& pattern);

}  // namespace vantelo::scheduler
