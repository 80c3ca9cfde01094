#pragma once
// Puts a copy of each file about to be uploaded through the browser into one staging folder and
// gives the staged path to hand to the tool's "upload" action.
//
// The staging folder is LINKEDIN_UPLOADS_DIR when set (a leading "~" means the home folder;
// relative values are taken from the process's current folder), else
// "<working folder>/.playwright-cli/uploads". A staged file keeps its source's base name; a
// later file of that name replaces it. The copy is written to a temporary file and renamed into
// place, so it never writes through a link at the target and never truncates its own source.

#include <string>

#include "base/error.h"

namespace vantelo::browser::uploads {

inline constexpr const char* kUploadsDirEnv = "LINKEDIN_UPLOADS_DIR";

/// Stages `source` and gives the staged file's path. Errors: "文件不存在: <source>" (nothing
/// created), "解析用户目录失败: ...", "创建上传暂存目录失败: ...", "打开源文件失败: ...",
/// "读取源文件信息失败: ...", "创建暂存文件失败: ...", "复制暂存文件失败: ...".
base::Expected<std::string> StageLinkedInUpload(const std::string& source, const std::string& working_dir);

/// The staging folder for this working folder (absolute).
base::Expected<std::string> ResolveLinkedInUploadsDir(const std::string& working_dir);

}  // namespace vantelo::browser::uploads
