/*
 * Gathers DingTalk credentials and ids from the settings file and fills the gaps from environment
 * variables. File values win there, since a variable is read only for a field still empty. Loading
 * does not check that the credentials are present; validation is a separate call on the result.
 * Reply base and table ids follow another order, in which the variable comes before the configured
 * value.
 */
#include "storage/dingtalk/config.h"

#include <cstdlib>

#include "base/fileio.h"
#include "base/json.h"
#include "base/json_members.h"
#include "base/strings.h"
#include "paths/paths.h"

#ifndef VANTELO_DEFAULT_REPLY_BASE_ID
#error "VANTELO_DEFAULT_REPLY_BASE_ID is a build setting (see CMakeLists.txt)"
#endif

namespace vantelo::storage::dingtalk {

std::optional<ConfigError> ValidateConfig(const DingTalkConfig& cfg) {
  if (cfg.client_id.empty()) return ConfigError{"DWS_CLIENT_ID", "Client ID 未设置"};
  if (cfg.client_secret.empty()) return ConfigError{"DWS_CLIENT_SECRET", "Client Secret 未设置"};
  return std::nullopt;
}

base::Err DingTalkConfig::Validate() const {
  auto e = ValidateConfig(*this);
  if (!e) return nullptr;
  // The tag carries the variable name, as in "config:DWS_CLIENT_ID", so code can tell which value
  // is missing without reading the message. Only the first gap is reported, the client id before
  // the secret.
  return base::NewTaggedError(e->message, "config:" + e->field);
}

const std::string& DefaultReplyBaseID() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::string kBase = VANTELO_DEFAULT_REPLY_BASE_ID;
  return kBase;
}

std::string SettingsFilePath() {
  auto path = paths::SettingsFilePath();
  return path ? *path : std::string();
}

base::Expected<DingTalkConfig> LoadDingTalkConfigFromFile(const std::string& path) {
  DingTalkConfig cfg;
  auto text = base::ReadInputFile(path, paths::kSettingsFileMaxBytes);
  if (!text) {
    if (base::HasTag(text.error(), "not_exist")) return cfg;
    return text.error();
  }
  auto parsed = base::ParseJson(*text);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return base::NewError("json: cannot unmarshal " + std::string(parsed->type_name()) + " into settings");
  auto dt = parsed->find("dingtalk");
  if (dt == parsed->end() || dt->is_null()) return cfg;
  if (!dt->is_object()) return base::NewError("json: cannot unmarshal " + std::string(dt->type_name()) + " into dingtalk settings");
  static const base::JsonMemberRules kDingTalkMembers{
      .pattern = "json: cannot unmarshal {found} into {path}",
      .wants = {.text = "string"},
      .found_names = base::JsonFoundNames::kLibrary,
  };
  const base::JsonMembers<base::Json> members(*dt, kDingTalkMembers, "dingtalk");
  // Filled apart from `cfg`, and returned only once all three members have decoded. dws_path is
  // not among them, so the file cannot set it.
  DingTalkConfig read;
  for (auto [key, out] : {std::pair{"client_id", &read.client_id}, std::pair{"client_secret", &read.client_secret},
                          std::pair{"base_id", &read.base_id}}) {
    if (auto e = members.Text(key, out)) return e;
  }
  return read;
}

namespace {

std::string RawEnv(const char* name) {
  const char* v = std::getenv(name);
  // std::getenv gives null for an unset variable, from which a std::string must not be built.
  // Unset and empty look the same to callers.
  return v ? v : "";
}

}  // namespace

DingTalkConfig LoadDingTalkConfigWithPath(const std::string& path) {
  auto loaded = LoadDingTalkConfigFromFile(path);
  // A load error is dropped here and leaves a default config, so the environment can still supply
  // the values. Callers who need the cause use LoadDingTalkConfigFromFile.
  DingTalkConfig cfg = loaded ? *loaded : DingTalkConfig{};
  if (cfg.client_id.empty()) cfg.client_id = RawEnv("DWS_CLIENT_ID");
  if (cfg.client_secret.empty()) cfg.client_secret = RawEnv("DWS_CLIENT_SECRET");
  if (cfg.base_id.empty()) cfg.base_id = RawEnv("DINGTALK_BASE_ID");
  if (cfg.dws_path.empty()) cfg.dws_path = RawEnv("DWS_PATH");
  return cfg;
}

DingTalkConfig LoadDingTalkConfig() { return LoadDingTalkConfigWithPath(SettingsFilePath()); }

std::string GetEnv(const char* name) { return base::TrimSpaceCopy(RawEnv(name)); }

std::string GetEnvOrDefault(const char* name, const std::string& fallback) {
  std::string v = GetEnv(name);
  return v.empty() ? fallback : v;
}

std::string FirstNonEmptyTrim(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    std::string t = base::TrimSpaceCopy(v);
    if (!t.empty()) return t;
  }
  return "";
}

std::string ResolveReplyBaseID(const std::string& current, const char* env_name, const std::string& configured,
                               const std::string& fallback) {
  // With `current` blank, the variable "b1" and `configured` "b2", the result is "b1". The
  // fallback is used only when the other three are blank.
  return FirstNonEmptyTrim({current, GetEnv(env_name), configured, fallback});
}

// With no configured value or fallback to turn to, this can return an empty id.
std::string ResolveReplyTableID(const std::string& current, const char* env_name) {
  return FirstNonEmptyTrim({current, GetEnv(env_name)});
}

}  // namespace vantelo::storage::dingtalk
