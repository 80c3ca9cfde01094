#pragma once
// The settings file as the DingTalk commands and the LinkedIn mirror read it, and the one value
// they write back: the AI-table base id.

#include <string>

#include "base/error.h"

namespace vantelo::dingtalksync {

struct DingTalkSettings {
  std::string client_id;      // "client_id"
  std::string client_secret;  // "client_secret"
  std::string base_id;        // "base_id"
};

/// The members read here; other keys are ignored.
struct Settings {
  std::string platform;       // "platform"
  DingTalkSettings dingtalk;  // "dingtalk"
};

/// ~/.zorvik-agent/social-media/settings.json; "get user home: %w" without a home folder.
base::Expected<std::string> DefaultSettingsPath();

/// Reads and validates the settings (`path` empty: the default file). Errors: "read settings: %w"
/// (the file read as settings::Document::Load reads it), "decode settings: %w" (a parse failure
/// naming the file: "解析配置文件失败: <path>: <cause>"), then, by emptiness only and in this order, "settings.platform is
/// required", "settings.dingtalk.client_id is required", "settings.dingtalk.client_secret is
/// required". `base_id` may be empty.
base::Expected<Settings> LoadSettings(const std::string& path);

/// Stores `dingtalk.base_id` (`path` empty: the default file) through the settings document, so
/// every other member survives; a `dingtalk` that is not an object becomes one holding only
/// `base_id`; an empty id never replaces a stored one. The file is replaced atomically, mode 0600.
/// Errors: "load settings document: %w", "update settings document: %w", "write settings: %w".
base::Err SaveBaseID(const std::string& path, const std::string& base_id);

/// The path itself, or the default path when it is empty.
base::Expected<std::string> resolveSettingsPath(const std::string& path);

}  // namespace vantelo::dingtalksync
