/*
 * Builds browser settings by laying the document's `browser` member over built-in defaults. The
 * defaults are filled in first, and the decoder then writes through a pointer into that same
 * record, so members that are absent or null keep their default. The first value of a wrong kind
 * stops decoding, and the loader returns the error in place of the half-filled record. Choosing
 * the provider is a separate step over the finished settings.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "settings/json_fields.h"

namespace vantelo::settings {

Settings DefaultBrowserSettings() {
  Settings s;
  s.provider = kProviderLocalChrome;
  s.playwright_cli.binary = "playwright-cli";
  s.playwright_cli.output_dir = "~/.zorvik-agent/browser/output/.playwright-cli/log";
  s.playwright_cli.timeout_sec = 90;
  s.local_chrome.remote_debugging_port = 19422;
  return s;
}

base::Err DecodeBrowserSettings(const base::Ordered& value, Settings* into, const std::string& where) {
  using namespace fields;
  if (auto e = RequireObjectOrNull(value, where)) return e;
  if (value.is_null()) return nullptr;
  if (auto e = ReadString(value, "provider", &into->provider, where)) return e;

  // Runs `read` only on a block that is present and not null. The key is added to `where`, so an
  // error inside the block names for example "browser.adspower".
  auto sub = [&](const char* key, auto&& read) -> base::Err {
    auto it = value.find(key);
    if (it == value.end()) return nullptr;
    const std::string w = where + "." + key;
    if (auto e = RequireObjectOrNull(*it, w)) return e;
    if (it->is_null()) return nullptr;
    return read(*it, w);
  };
  if (auto e = sub("playwright_cli", [&](const base::Ordered& v, const std::string& w) -> base::Err {
        if (auto e = ReadString(v, "binary", &into->playwright_cli.binary, w)) return e;
        if (auto e = ReadString(v, "output_dir", &into->playwright_cli.output_dir, w)) return e;
        return ReadInt(v, "timeout_sec", &into->playwright_cli.timeout_sec, w);
      }))
    return e;
  if (auto e = sub("local_chrome", [&](const base::Ordered& v, const std::string& w) -> base::Err {
        auto& lc = into->local_chrome;
        if (auto e = ReadBool(v, "enabled", &lc.enabled, w)) return e;
        if (auto e = ReadString(v, "app_path", &lc.app_path, w)) return e;
        if (auto e = ReadString(v, "user_data_dir", &lc.user_data_dir, w)) return e;
        if (auto e = ReadString(v, "profile_directory", &lc.profile_directory, w)) return e;
        return ReadInt(v, "remote_debugging_port", &lc.remote_debugging_port, w);
      }))
    return e;
  return sub("adspower", [&](const base::Ordered& v, const std::string& w) -> base::Err {
    auto& ap = into->adspower;
    if (auto e = ReadBool(v, "enabled", &ap.enabled, w)) return e;
    if (auto e = ReadString(v, "api_base", &ap.api_base, w)) return e;
    return ReadString(v, "user_id", &ap.user_id, w);
  });
}

base::Expected<Settings> LoadBrowserSettings(const Document& doc) {
  Settings s = DefaultBrowserSettings();
  if (!doc.loaded()) return s;
  auto raw = doc.Raw("browser");
  if (!raw) return s;
  const std::string t = base::TrimAsciiSpaceCopy(*raw);
  // Blank text is not JSON, so it has to be caught before parsing.
  if (t.empty() || t == "null") return s;
  auto parsed = base::ParseOrdered(t);
  if (!parsed) return base::Wrap("解析浏览器配置失败", parsed.error());
  if (auto e = DecodeBrowserSettings(*parsed, &s)) return base::Wrap("解析浏览器配置失败", e);
  return s;
}

std::string ResolveProvider(const Settings& settings) {
  std::string p = base::TrimAsciiSpaceCopy(settings.provider);
  // std::tolower is undefined for negative values other than EOF, which non-ASCII bytes can be as
  // plain char; hence the unsigned char parameter.
  std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
  // The flag outweighs the text: provider "local-chrome" with adspower.enabled true still gives
  // "adspower". An unknown provider falls through to local Chrome without an error.
  if (p == kProviderAdsPower || settings.adspower.enabled) return kProviderAdsPower;
  return kProviderLocalChrome;
}

}  // namespace vantelo::settings
