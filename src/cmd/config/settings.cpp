/*
 * Decodes the settings document into AppSettings, builds partial updates for it, and prepares its
 * contents for display. A change starts as a patch from BuildSocialSettingsPatch, which looks at
 * the decoded settings, or from NewAdsPowerBrowserPatch, which does not. ApplyAppSettingsPatch
 * then gives the resulting settings in memory, a form ValidateAppSettings can judge, while ToJson
 * renders the same patch as JSON. Nothing here writes a file. MaskSecrets works on raw JSON
 * instead of AppSettings, so members that AppSettings does not model survive it.
 */
#include "cmd/config/settings.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "base/strings.h"
#include "base/unicode.h"
#include "cmd/runtime_env.h"
#include "oauthpat/pat_token.h"
#include "settings/json_fields.h"

#ifndef VANTELO_PALLORA_URL_PROD
// The guard lets a build define its own address; this one applies only when none was given.
#define VANTELO_PALLORA_URL_PROD "https://pallora.razereve.com"
#endif
#ifndef VANTELO_PALLORA_URL_DEV
#define VANTELO_PALLORA_URL_DEV "https://pallora-dev.razereve.com"
#endif

namespace vantelo::cmd {

namespace cfg = settings;

namespace {

constexpr const char* kDefaultOAuthClientID = "razereve";

// Built on the first call, so the table does not depend on the initialization order of other
// globals.
const std::map<std::string, std::string>& PalloraURLByRuntimeEnv() {
  static const std::map<std::string, std::string> table = {
      {"dev", VANTELO_PALLORA_URL_DEV},
      {"prod", VANTELO_PALLORA_URL_PROD},
  };
  return table;
}

// Counts UTF-8 code points; gives the byte offset where the last `n` of them start.
size_t OffsetOfLastRunes(const std::string& s, size_t n, size_t* count) {
  std::vector<size_t> starts;
  size_t at = 0;
  base::ForEachRune(s, [&](const base::Rune& r) {
    starts.push_back(at);
    at += r.size;
  });
  *count = starts.size();
  // With n or fewer characters the offset is 0, the whole text. For ten ASCII characters and n = 4
  // it is starts[6], which leaves the last four.
  return starts.size() <= n ? 0 : starts[starts.size() - n];
}

// Counts characters, not bytes, so a multi-byte character is never cut in half. "abcdefghi" has
// nine characters and offset 5, which gives "********fghi"; dropping the "i" leaves eight and
// shows asterisks alone, since four visible out of eight would give half the secret away.
std::string Mask(const std::string& secret) {
  size_t count = 0;
  const size_t off = OffsetOfLastRunes(secret, 4, &count);
  if (count <= 8) return "********";
  return "********" + secret.substr(off);
}

// Edits the table in place. A missing object, a missing key or a value that is not a string is
// left as it stands, so this never adds members.
void MaskMember(base::Json& table, const char* object, const char* key) {
  auto it = table.find(object);
  if (it == table.end() || !it->is_object()) return;
  auto m = it->find(key);
  if (m == it->end() || !m->is_string()) return;
  const std::string value = m->get<std::string>();
  // An empty secret stays empty, so the output still tells "not set" from "set but hidden".
  if (value.empty()) return;
  *m = Mask(value);
}

}  // namespace

// Presence decides what is written, not content: an engaged optional holding "" or false is still
// emitted. An engaged section with no members set becomes an empty object, while an absent section
// leaves no key.
base::Ordered ToJson(const AppSettingsPatch& patch) {
  base::Ordered o = base::Ordered::object();
  if (patch.oauth) {
    base::Ordered a = base::Ordered::object();
    if (patch.oauth->client_id) a["client_id"] = *patch.oauth->client_id;
    if (patch.oauth->pat_token) a["pat_token"] = *patch.oauth->pat_token;
    o["oauth"] = a;
  }
  if (patch.browser) {
    base::Ordered b = base::Ordered::object();
    if (patch.browser->provider) b["provider"] = *patch.browser->provider;
    if (patch.browser->adspower) {
      base::Ordered ap = base::Ordered::object();
      const auto& p = *patch.browser->adspower;
      if (p.enabled) ap["enabled"] = *p.enabled;
      if (p.api_base) ap["api_base"] = *p.api_base;
      if (p.user_id) ap["user_id"] = *p.user_id;
      b["adspower"] = ap;
    }
    o["browser"] = b;
  }
  return o;
}

base::Expected<AppSettings> LoadAppSettingsFromDocument(const cfg::Document& doc) {
  base::Ordered table = base::Ordered::object();
  // Only these four members are requested, and an error from this step is returned as it is,
  // without the wrapping applied to the decode errors below.
  if (auto e = doc.DecodeMembers({"platform", "dingtalk", "oauth", "browser"}, &table)) return e;
  AppSettings s;
  // Collects the checks in one lambda so that every failure inside it leaves through a single
  // place, where the document's source is added to the message once.
  auto decode = [&]() -> base::Err {
    using namespace cfg::fields;
    if (auto e = RequireObjectOrNull(table, "settings")) return e;
    // A null table passes the check above and counts as success: the settings keep their default,
    // empty state.
    if (!table.is_object()) return nullptr;
    if (auto e = ReadString(table, "platform", &s.platform, "")) return e;
    // An explicit null is treated like a missing member, so the optional stays empty. The oauth
    // and browser sections below follow the same rule.
    if (auto it = table.find("dingtalk"); it != table.end() && !it->is_null()) {
      if (auto e = RequireObjectOrNull(*it, "dingtalk")) return e;
      cfg::DingTalkSettings d;
      if (auto e = ReadString(*it, "client_id", &d.client_id, "dingtalk")) return e;
      if (auto e = ReadString(*it, "client_secret", &d.client_secret, "dingtalk")) return e;
      if (auto e = ReadString(*it, "base_id", &d.base_id, "dingtalk")) return e;
      s.dingtalk = d;
    }
    if (auto it = table.find("oauth"); it != table.end() && !it->is_null()) {
      if (auto e = RequireObjectOrNull(*it, "oauth")) return e;
      cfg::OAuthSettings o;
      if (auto e = ReadString(*it, "client_id", &o.client_id, "oauth")) return e;
      if (auto e = ReadString(*it, "pat_token", &o.pat_token, "oauth")) return e;
      s.oauth = o;
    }
    if (auto it = table.find("browser"); it != table.end() && !it->is_null()) {
      cfg::Settings b;
      if (auto e = cfg::DecodeBrowserSettings(*it, &b)) return e;
      s.browser = b;
    }
    return nullptr;
  };
  if (auto e = decode()) return cfg::SettingsParseError(doc.source(), e);
  return s;
}

// Validates the trimmed token and stores that same text, so surrounding blanks from the command
// line never reach the patch. The current settings are only consulted for client_id.
base::Expected<AppSettingsPatch> BuildSocialSettingsPatch(bool token_given, const std::string& token,
                                                          const AppSettings& current) {
  if (!token_given) return base::NewError("至少提供一个配置项：--oauth-pat-token");
  const std::string trimmed = base::TrimAsciiSpaceCopy(token);
  if (auto e = oauthpat::ValidatePATToken(trimmed)) return e;
  OAuthSettingsPatch oauth;
  oauth.pat_token = trimmed;
  // A client_id of blanks alone counts as none. When a real one exists the member stays out of the
  // patch, and applying the patch then leaves the existing value alone.
  if (!current.oauth || base::TrimAsciiSpaceCopy(current.oauth->client_id).empty()) oauth.client_id = kDefaultOAuthClientID;
  AppSettingsPatch patch;
  patch.oauth = oauth;
  return patch;
}

AppSettingsPatch NewAdsPowerBrowserPatch(const std::string& user_id) {
  BrowserAdsPowerPatch ap;
  ap.enabled = true;
  // Given as empty rather than left out, so applying the patch replaces an api_base set earlier
  // instead of keeping it.
  ap.api_base = "";
  ap.user_id = user_id;
  BrowserSettingsPatch b;
  b.provider = cfg::kProviderAdsPower;
  b.adspower = ap;
  AppSettingsPatch patch;
  patch.browser = b;
  return patch;
}

// Works on its own copy, so the caller's settings stay unchanged. Members the patch does not give
// keep their values: a patch with only pat_token leaves client_id as it was. A missing section is
// created only when the patch contains that section.
AppSettings ApplyAppSettingsPatch(AppSettings current, const AppSettingsPatch& patch) {
  if (patch.oauth) {
    if (!current.oauth) current.oauth = cfg::OAuthSettings{};
    if (patch.oauth->client_id) current.oauth->client_id = *patch.oauth->client_id;
    if (patch.oauth->pat_token) current.oauth->pat_token = *patch.oauth->pat_token;
  }
  if (patch.browser) {
    if (!current.browser) current.browser = cfg::Settings{};
    if (patch.browser->provider) current.browser->provider = *patch.browser->provider;
    if (patch.browser->adspower) {
      const auto& p = *patch.browser->adspower;
      if (p.enabled) current.browser->adspower.enabled = *p.enabled;
      if (p.api_base) current.browser->adspower.api_base = *p.api_base;
      if (p.user_id) current.browser->adspower.user_id = *p.user_id;
    }
  }
  return current;
}

base::Err ValidateAppSettings(const AppSettings& settings) {
  if (!settings.browser) return nullptr;
  const auto& b = *settings.browser;
  // The provider is trimmed and lower-cased before the comparison, and a user id of blanks alone
  // counts as missing. A disabled AdsPower section passes without a user id.
  if (base::ToLowerAscii(base::TrimAsciiSpaceCopy(b.provider)) == cfg::kProviderAdsPower && b.adspower.enabled &&
      base::TrimAsciiSpaceCopy(b.adspower.user_id).empty()) {
    return base::NewError("缺少 AdsPower user_id");
  }
  return nullptr;
}

base::Expected<std::string> ResolveBrowserUserID(bool flag_given, const std::string& flag_value, const std::string& arg) {
  const std::string flag = base::TrimAsciiSpaceCopy(flag_value);
  const std::string positional = base::TrimAsciiSpaceCopy(arg);
  // Both sides are compared after trimming, so " 42 " and "42" agree. A flag given with a blank
  // value still conflicts with a positional "42", because the flag was given and the texts differ.
  if (flag_given && !positional.empty() && flag != positional) {
    return base::NewError("user_id 冲突：位置参数与 --adspower-user-id 不一致");
  }
  if (flag_given && !flag.empty()) return flag;
  if (!positional.empty()) return positional;
  return base::NewError(
      "请提供 AdsPower user_id，可使用 vantelo config browser <user_id> 或 --adspower-user-id <user_id>");
}

// Takes the table by value, so masking cannot alter the caller's copy, which may still be needed
// with the real secrets. Anything but an object comes back unchanged.
base::Json MaskSecrets(base::Json table) {
  if (!table.is_object()) return table;
  MaskMember(table, "oauth", "pat_token");
  MaskMember(table, "dingtalk", "client_secret");
  return table;
}

std::string ResolvePalloraURL() {
  const auto& table = PalloraURLByRuntimeEnv();
  auto it = table.find(ResolveRuntimeEnv());
  // An environment without an entry, or one whose address was built as blank, falls back to the
  // prod entry, which the table always contains.
  if (it != table.end() && !base::TrimAsciiSpaceCopy(it->second).empty()) return it->second;
  return table.at("prod");
}

}  // namespace vantelo::cmd
