#pragma once
// Expansion of folder settings into absolute paths.

#include <string>

#include "base/error.h"

namespace vantelo::browser::config {

/// Trims the path, expands $VAR, ${VAR} and the one-character $ names, then %VAR% (letters, digits
/// and underscores), then a leading "~", "~/" or "~\" to the home folder ("解析用户目录失败:
/// <cause>" when there is none), and makes the result absolute and clean against the current
/// folder ("解析绝对路径失败: <cause>"). An empty or blank path gives "" and no error.
base::Expected<std::string> ResolvePath(const std::string& path);

/// The user's home folder ($HOME); an error when it is not set.
base::Expected<std::string> HomeDir();

}  // namespace vantelo::browser::config
