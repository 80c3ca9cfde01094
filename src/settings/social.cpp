/*
 * Reads the social members of the settings file into one record and derives from its platform
 * where replies are stored. Control runs down a chain: the backend choice asks for the platform,
 * which resolves the default path and loads the file there. A missing file counts as empty
 * settings along that chain and so ends in SQLite, while other failures come back as errors. No
 * result is kept here between calls.
 */
#include "settings/social.h"

#include <algorithm>
#include <cctype>

#include "base/fileio.h"
#include "base/strings.h"
#include "paths/paths.h"
#include "settings/document.h"
#include "settings/json_fields.h"

namespace vantelo::settings {

namespace {

std::string TrimLower(std::string_view s) {
  std::string out = base::TrimAsciiSpaceCopy(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

base::Err DecodeSocialSettingsRecord(const base::Ordered& value, SocialSettings* into) {
  using namespace fields;
  if (auto e = RequireObjectOrNull(value, "settings")) return e;
  if (value.is_null()) return nullptr;
  if (auto e = ReadString(value, "platform", &into->platform, "")) return e;
  if (auto it = value.find("dingtalk"); it != value.end()) {
    if (auto e = RequireObjectOrNull(*it, "dingtalk")) return e;
    if (auto e = ReadString(*it, "client_id", &into->dingtalk.client_id, "dingtalk")) return e;
    if (auto e = ReadString(*it, "client_secret", &into->dingtalk.client_secret, "dingtalk")) return e;
    if (auto e = ReadString(*it, "base_id", &into->dingtalk.base_id, "dingtalk")) return e;
  }
  if (auto it = value.find("oauth"); it != value.end()) {
    if (auto e = RequireObjectOrNull(*it, "oauth")) return e;
    if (auto e = ReadString(*it, "client_id", &into->oauth.client_id, "oauth")) return e;
    if (auto e = ReadString(*it, "pat_token", &into->oauth.pat_token, "oauth")) return e;
  }
  return nullptr;
}

base::Expected<std::string> DefaultSocialMediaSettingsPath() {
  auto path = paths::SettingsFilePath();
  if (!path) return base::Wrap("failed to resolve home directory", path.error());
  return *path;
}

base::Expected<SocialSettings> LoadSocialSettings(const std::string& path) {
  auto content = base::ReadInputFile(path, paths::kSettingsFileMaxBytes);
  if (!content) {
    // Only absence is forgiven. An empty file was read successfully, so it goes on to the parser
    // and fails there.
    if (base::HasTag(content.error(), "not_exist")) return SocialSettings{};
    return base::Wrap("读取配置文件失败", content.error());
  }
  auto doc = Document::ParseValue(*content, path);
  if (!doc) return doc.error();
  base::Ordered table = base::Ordered::object();
  // Just these three members are copied into a fresh object, so the record decoder sees nothing
  // else of the file.
  if (auto e = doc->DecodeMembers({"platform", "dingtalk", "oauth"}, &table)) return e;
  SocialSettings s;
  if (auto e = DecodeSocialSettingsRecord(table, &s)) return SettingsParseError(path, e);
  return s;
}

base::Expected<std::string> LoadPlatformFromSettings() {
  auto path = DefaultSocialMediaSettingsPath();
  if (!path) return path.error();
  auto s = LoadSocialSettings(*path);
  if (!s) return base::Wrap("failed to load " + *path, s.error());
  // Normalized here because the backend choice compares exactly: " DingTalk " becomes "dingtalk"
  // and matches.
  return TrimLower(s->platform);
}

base::Expected<std::string> ResolveReplyStorageBackend() {
  auto platform = LoadPlatformFromSettings();
  if (!platform) return platform.error();
  // A platform such as "reddit", or none, gives "sqlite". A load error has already returned above,
  // so it is not mistaken for that choice.
  return std::string(*platform == kReplyBackendDingTalk ? kReplyBackendDingTalk : kReplyBackendSQLite);
}

}  // namespace vantelo::settings
