#pragma once
// Expansion of folder settings into absolute paths.

#include <string>

#include "base/error.h"

namespace vantelo::settings {

/// Trims the path, expands its environment variables ($VAR, ${VAR}, the one-character $ names,
/// then %VAR%), then a leading "~", "~/" or "~\" to the home folder ("解析用户目录失败: <cause>"
/// when there is none; "~name" stays as written), and makes the result absolute and clean
/// against the current folder ("解析绝对路径失败: <cause>"). A bare "~" gives the home folder as
/// the lookup gives it. An empty or blank path gives "" and no error.
base::Expected<std::string> ResolvePath(const std::string& path);

}  // namespace vantelo::settings
