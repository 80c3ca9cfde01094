#pragma once
// This folder: the shell's own small commands: `config` (the settings file), `date info` and
// `md2html`, each with the helpers only it uses.
//
// What the `config` commands read from and write to the settings file.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "settings/document.h"
#include "settings/settings.h"
#include "settings/social.h"

namespace vantelo::cmd {

/// The settings file as the config commands see it; absent members stay absent.
struct AppSettings {
  std::string platform;
  std::optional<settings::DingTalkSettings> dingtalk;
  std::optional<settings::OAuthSettings> oauth;
  std::optional<settings::Settings> browser;  // without defaults
};

/// Patch records: a member is either not given (left out of the JSON) or given (written even
/// when empty or false).
struct OAuthSettingsPatch {
  std::optional<std::string> client_id;
  std::optional<std::string> pat_token;
};
struct BrowserAdsPowerPatch {
  std::optional<bool> enabled;
  std::optional<std::string> api_base;
  std::optional<std::string> user_id;
};
struct BrowserSettingsPatch {
  std::optional<std::string> provider;
  std::optional<BrowserAdsPowerPatch> adspower;
};
struct AppSettingsPatch {
  std::optional<OAuthSettingsPatch> oauth;
  std::optional<BrowserSettingsPatch> browser;
};

base::Ordered ToJson(const AppSettingsPatch& patch);

/// The document decoded into AppSettings; DecodeSocialSettings' errors, and
/// "解析配置文件失败: <path>: <cause>" for a member of the wrong kind (the document's source named).
base::Expected<AppSettings> LoadAppSettingsFromDocument(const settings::Document& doc);

/// The PAT patch for `config --oauth-pat-token`: `token_given` false fails with
/// "至少提供一个配置项：--oauth-pat-token"; the trimmed token must pass ValidatePATToken;
/// client_id "razereve" is added only when the current settings have none.
base::Expected<AppSettingsPatch> BuildSocialSettingsPatch(bool token_given, const std::string& token,
                                                          const AppSettings& current);

/// The AdsPower patch of `config browser`.
AppSettingsPatch NewAdsPowerBrowserPatch(const std::string& user_id);

/// The settings as they will be after the patch.
AppSettings ApplyAppSettingsPatch(AppSettings current, const AppSettingsPatch& patch);

/// "缺少 AdsPower user_id" when the browser settings say AdsPower, enabled, and name no user id.
base::Err ValidateAppSettings(const AppSettings& settings);

/// The user id of `config browser`: `flag_given`/`flag_value` are the first given of
/// --adspower-user-id and --user-id (trimmed), `arg` the positional argument (trimmed; "" when
/// none). Errors: the conflict message and the missing-id message.
base::Expected<std::string> ResolveBrowserUserID(bool flag_given, const std::string& flag_value, const std::string& arg);

/// `oauth.pat_token` and `dingtalk.client_secret` masked in a copy of the whole settings table:
/// eight asterisks and the last four characters, or eight asterisks alone for eight characters or
/// fewer; empty texts stay empty.
base::Json MaskSecrets(base::Json table);

/// The content-center web address of the current runtime environment.
std::string ResolvePalloraURL();

}  // namespace vantelo::cmd
