#pragma once
// Content types of uploads and the image files that `image-gen` saves.

#include <string>

#include "base/error.h"

namespace vantelo::cmd {

/// The type for a lower-case extension with its dot ("" for none): the program's own table first
/// (.html, .htm, .md, .json, .csv with charset utf-8; .svg; .webp), then the common built-in types
/// and those the system registers (/etc/mime.types), else "application/octet-stream".
std::string DetectContentType(const std::string& ext);

/// The lower-cased extension of a path's last element, from its last dot ("" when it has none).
std::string LowerExtension(const std::string& path);

/// "png", "jpg" or "webp" for the image types the gateway returns (trimmed, any case); anything
/// else fails with "不支持的图片 MIME 类型: <type as received>".
base::Expected<std::string> ImageExtensionFromMIMEType(const std::string& mime_type);

/// Saves a Base64 image as "image.<ext>" in the output folder (a leading "~/" is the home folder;
/// made absolute and cleaned; created 0755) and gives its path. Errors:
/// "gateway response missing image_base64", "解码图片 base64 失败: <cause>", the MIME error,
/// "创建输出目录失败: <cause>", "保存图片失败: <cause>".
base::Expected<std::string> WriteGatewayImage(const std::string& output_dir, const std::string& image_base64,
                                              const std::string& mime_type);

}  // namespace vantelo::cmd
