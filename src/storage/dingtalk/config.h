#pragma once
// Where the DingTalk store's credentials, base and tool path come from (the settings file, then
// the environment), and how the base and table of reply records are chosen.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vantelo::storage::dingtalk {

struct DingTalkConfig {
  std::string client_id;
  std::string client_secret;
  /// Base of leads, accounts and the content matrix; also the fallback base of reply records.
  std::string base_id;
  /// Content-matrix table (set by table discovery; the loaders leave it empty).
  std::string table_id;
  /// Path of the dws executable; empty means the default.
  std::string dws_path;

  /// Both credentials non-empty (untrimmed: blanks count as present).
  bool IsValid() const { return !client_id.empty() && !client_secret.empty(); }
  /// A ConfigError for the first missing credential, else null.
  base::Err Validate() const;
};

/// A configuration problem: `field` names the variable, the error text is `message` alone.
struct ConfigError {
  std::string field;
  std::string message;
};
/// The ConfigError of Validate (field "DWS_CLIENT_ID" or "DWS_CLIENT_SECRET"); none when valid.
std::optional<ConfigError> ValidateConfig(const DingTalkConfig& cfg);

/// The built-in fallback base of reply records (a build setting).
const std::string& DefaultReplyBaseID();

/// ~/.zorvik-agent/social-media/settings.json; empty when the home folder is unknown.
std::string SettingsFilePath();
/// The dingtalk credentials and base of the settings file, as stored. A missing file gives an
/// empty configuration and no error; an unreadable or malformed one gives the error (a file that
/// is not regular, or is past paths::kSettingsFileMaxBytes, is unreadable: nothing is waited for).
base::Expected<DingTalkConfig> LoadDingTalkConfigFromFile(const std::string& path);
/// The file's values (errors ignored), each empty field then filled from DWS_CLIENT_ID,
/// DWS_CLIENT_SECRET, DINGTALK_BASE_ID and DWS_PATH, untrimmed. Never fails.
DingTalkConfig LoadDingTalkConfigWithPath(const std::string& path);
DingTalkConfig LoadDingTalkConfig();

/// The variable's value trimmed (empty when unset).
std::string GetEnv(const char* name);
std::string GetEnvOrDefault(const char* name, const std::string& fallback);
/// The first text that is non-empty after trimming, trimmed.
std::string FirstNonEmptyTrim(const std::vector<std::string>& values);
/// Current base, then the variable, then the configured base, then the fallback.
std::string ResolveReplyBaseID(const std::string& current, const char* env_name, const std::string& configured,
                               const std::string& fallback);
/// Current table, then the variable.
std::string ResolveReplyTableID(const std::string& current, const char* env_name);

}  // namespace vantelo::storage::dingtalk
