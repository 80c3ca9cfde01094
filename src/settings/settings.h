#pragma once
// Browser settings: the `browser` member of the settings file over built-in defaults.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "settings/document.h"

namespace vantelo::settings {

inline constexpr const char* kProviderLocalChrome = "local-chrome";
inline constexpr const char* kProviderAdsPower = "adspower";

/// `browser.playwright_cli`.
struct PlaywrightCLISettings {
  std::string binary;      // "binary"
  std::string output_dir;  // "output_dir" (a path; expand with ResolvePath)
  int64_t timeout_sec = 0; // "timeout_sec"
};

/// `browser.local_chrome`.
struct LocalChromeSettings {
  bool enabled = false;               // "enabled"
  std::string app_path;               // "app_path"
  std::string user_data_dir;          // "user_data_dir"
  std::string profile_directory;      // "profile_directory"
  int64_t remote_debugging_port = 0;  // "remote_debugging_port"
};

/// `browser.adspower`.
struct AdspowerSettings {
  bool enabled = false;  // "enabled"
  std::string api_base;  // "api_base" (empty: the AdsPower client's default address)
  std::string user_id;   // "user_id"
};

/// The `browser` member of the settings file.
struct Settings {
  std::string provider;                 // "provider"
  PlaywrightCLISettings playwright_cli; // "playwright_cli"
  LocalChromeSettings local_chrome;     // "local_chrome"
  AdspowerSettings adspower;            // "adspower"
};

/// The built-in values: provider "local-chrome", binary "playwright-cli", output folder
/// "~/.zorvik-agent/browser/output/.playwright-cli/log", time-out 90, port 19422, the rest empty.
Settings DefaultBrowserSettings();

/// The defaults overlaid with the document's `browser` member. A document never loaded, no
/// `browser`, an empty one or exactly null keep the defaults; each member present replaces its
/// default (even "", 0 or false); unknown members are ignored. A value of the wrong kind is
/// "解析浏览器配置失败: <cause>".
base::Expected<Settings> LoadBrowserSettings(const Document& doc);

/// Decodes a JSON value into `into`, member by member: absent or null members leave the field as
/// it is, unknown members are ignored, a value of the wrong kind fails (nothing is promised about
/// `into` then). `where` names the value in error texts ("browser").
base::Err DecodeBrowserSettings(const base::Ordered& value, Settings* into, const std::string& where = "browser");

/// The provider the settings select: "adspower" when `provider`, trimmed, equals "adspower" in any
/// letter case, or when `adspower.enabled` is true; otherwise "local-chrome".
std::string ResolveProvider(const Settings& settings);

}  // namespace vantelo::settings
