#include "settings/resolve_path.h"

#include "base/strings.h"
#include "paths/expand.h"
#include "paths/paths.h"

namespace vantelo::settings {

base::Expected<std::string> ResolvePath(const std::string& path) {
  const std::string trimmed = base::TrimAsciiSpaceCopy(path);
  if (trimmed.empty()) return std::string();
  const std::string expanded = paths::ExpandEnvVars(trimmed);
  // A bare tilde is the home folder exactly as the lookup gives it.
  auto p = expanded == "~" ? paths::UserHomeDir() : paths::ExpandTilde(expanded, paths::TildeName::kStays);
  if (!p) return base::Wrap("解析用户目录失败", p.error());
  if (expanded == "~") return *p;
  auto abs = paths::AbsolutePath(*p);
  if (!abs) return base::Wrap("解析绝对路径失败", abs.error());
  return *abs;
}

}  // namespace vantelo::settings
