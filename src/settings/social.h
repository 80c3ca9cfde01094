#pragma once
// The command layer's view of the settings file: the social settings record, the default settings
// path and the choice of where reply records go.

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::settings {

/// `dingtalk`.
struct DingTalkSettings {
  std::string client_id;      // "client_id"
  std::string client_secret;  // "client_secret"
  std::string base_id;        // "base_id"
};

/// `oauth`.
struct OAuthSettings {
  std::string client_id;  // "client_id"
  std::string pat_token;  // "pat_token"
};

/// The members the commands read; others are ignored.
struct SocialSettings {
  std::string platform;       // "platform"
  DingTalkSettings dingtalk;  // "dingtalk"
  OAuthSettings oauth;        // "oauth"
};

/// Decodes a JSON object into the record (absent or null members leave fields as they are;
/// a member of the wrong kind fails).
base::Err DecodeSocialSettingsRecord(const base::Ordered& value, SocialSettings* into);

/// ~/.zorvik-agent/social-media/settings.json; "failed to resolve home directory: <cause>".
base::Expected<std::string> DefaultSocialMediaSettingsPath();

/// Reads the file into the record: a missing file gives empty settings; another read failure (as
/// Document::Load reads) is "读取配置文件失败: <cause>"; content that does not decode (an empty
/// file included) is "解析配置文件失败: <path>: <cause>".
base::Expected<SocialSettings> LoadSocialSettings(const std::string& path);

/// `platform` of the default settings file, trimmed and lower-cased. Errors: the home-folder error
/// unchanged, or "failed to load <path>: <cause>".
base::Expected<std::string> LoadPlatformFromSettings();

inline constexpr const char* kReplyBackendDingTalk = "dingtalk";
inline constexpr const char* kReplyBackendSQLite = "sqlite";

/// "dingtalk" when the default settings file's platform is "dingtalk", else "sqlite" (a missing
/// file included); the error of LoadPlatformFromSettings unchanged.
base::Expected<std::string> ResolveReplyStorageBackend();

}  // namespace vantelo::settings
