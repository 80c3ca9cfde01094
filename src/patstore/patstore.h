#pragma once
// The token store: the `oauth` block of the settings file, read on its own and rewritten with the
// whole file kept. A rewrite is atomic and owner-only: the new bytes go to a temporary 0600 file in
// the same folder, which is then renamed over the target, so a failed write leaves the old file.

#include <string>

#include "base/error.h"

namespace vantelo::patstore {

struct OAuth {
  std::string client_id;  // "client_id"
  std::string pat_token;  // "pat_token"; empty means logged out
};

/// Reads the `oauth` block. A missing file, and an `oauth` that is missing, empty or null, give
/// both fields empty. Errors: the settings document's own ("读取配置文件失败: ...",
/// "解析配置文件失败: ..."), "解析 OAuth 配置失败: <cause>" for a block that is not an object of
/// texts.
base::Expected<OAuth> LoadOAuth(const std::string& path);

/// Replaces the whole `oauth` block with exactly client_id and pat_token (both always written),
/// keeps every other top-level member as it was, and writes the file tab-indented with a final
/// line break, atomically, mode 0600 (missing folders made 0755). A file that cannot be read or
/// is not a JSON object is left untouched and its error returned.
base::Err SaveOAuth(const std::string& path, const OAuth& oauth);

}  // namespace vantelo::patstore
