/*
 * Reads and updates the settings file behind the `config` commands. Updates take one path:
 * LoadForUpdate finds the file, loads it as a document and decodes its settings, the handler
 * builds a patch from flags or arguments, and ApplyAndWrite checks and saves it. `show` reads the
 * same file without writing, and `url` prints a resolved address without loading a document here.
 */
#include <cctype>

#include "base/strings.h"
#include "cmd/commands.h"
#include "cmd/config/settings.h"
#include "output/output.h"
#include "paths/paths.h"
#include "settings/document.h"

namespace vantelo::cmd {

namespace cfg = settings;

namespace {

/// --file when not blank (as typed), else the default settings file below the home folder.
base::Expected<std::string> GetConfigSavePath(cli::Command& cmd) {
  const std::string file = cmd.GetString("file");
  if (!base::TrimAsciiSpaceCopy(file).empty()) return file;
  auto path = paths::SettingsFilePath();
  if (!path) return base::Wrap("获取用户目录失败", path.error());
  return *path;
}

// Keeps a flag that was left out apart from one given with an empty value; `value` alone is empty
// in both cases.
struct FlagValue {
  bool given = false;
  std::string value;  // trimmed
};

/// The first of the named flags given on the command line (even with an empty value).
FlagValue GetConfigFlagValue(cli::Command& cmd, std::initializer_list<const char*> names) {
  // List order is precedence: for {"adspower-user-id", "user-id"} with both given, the first wins
  // and the second is not read.
  for (const char* name : names) {
    if (cmd.Changed(name)) return {true, base::TrimAsciiSpaceCopy(cmd.GetString(name))};
  }
  return {};
}

// What an update needs from load to save; `path` is kept so that the write goes back to the file
// that was read.
struct Loaded {
  std::string path;
  cfg::Document doc;
  AppSettings settings;
};

// Stops at the first failure, so a handler that gets a value has both the document and its decoded
// settings.
base::Expected<Loaded> LoadForUpdate(cli::Command& cmd) {
  auto path = GetConfigSavePath(cmd);
  if (!path) return path.error();
  auto doc = cfg::Document::Load(*path);
  if (!doc) return doc.error();
  auto settings = LoadAppSettingsFromDocument(*doc);
  if (!settings) return settings.error();
  return Loaded{*path, std::move(*doc), std::move(*settings)};
}

// The patch is first applied to the decoded settings and that result validated, so a bad
// combination returns before the document or the file changes. The document then receives just the
// patch, not the merged settings.
base::Err ApplyAndWrite(cli::Command& cmd, Loaded& loaded, const AppSettingsPatch& patch) {
  if (auto e = ValidateAppSettings(ApplyAppSettingsPatch(loaded.settings, patch))) return e;
  if (auto e = loaded.doc.UpdateSettingsPatch(ToJson(patch))) return e;
  if (auto e = loaded.doc.Write(loaded.path)) return e;
  return output::Write(cmd.Out(), cmd.Err(), std::nullopt);
}

base::Err RunConfig(cli::Command& cmd, const std::vector<std::string>&) {
  auto loaded = LoadForUpdate(cmd);
  if (!loaded) return loaded.error();
  const FlagValue token = GetConfigFlagValue(cmd, {"oauth-pat-token"});
  auto patch = BuildSocialSettingsPatch(token.given, token.value, loaded->settings);
  if (!patch) return patch.error();
  return ApplyAndWrite(cmd, *loaded, *patch);
}

// Does without LoadForUpdate because it needs no typed settings.
base::Err RunConfigShow(cli::Command& cmd, const std::vector<std::string>&) {
  auto path = GetConfigSavePath(cmd);
  if (!path) return path.error();
  auto doc = cfg::Document::Load(*path);
  if (!doc) return doc.error();
  base::Ordered raw = base::Ordered::object();
  if (auto e = doc->DecodeSocialSettings(&raw)) return e;
  // A generic table: members in byte order at every depth.
  const base::Json table = MaskSecrets(base::ToSorted(raw));
  return output::Write(cmd.Out(), cmd.Err(), base::ToOrdered(table));
}

base::Err RunConfigURL(cli::Command& cmd, const std::vector<std::string>&) {
  base::Ordered data = base::Ordered::object();
  data["url"] = ResolvePalloraURL();
  return output::Write(cmd.Out(), cmd.Err(), data);
}

base::Err RunConfigBrowser(cli::Command& cmd, const std::vector<std::string>& args) {
  auto loaded = LoadForUpdate(cmd);
  if (!loaded) return loaded.error();
  // The load comes first, so a settings file that fails to load is reported before a bad user id.
  const FlagValue flag = GetConfigFlagValue(cmd, {"adspower-user-id", "user-id"});
  auto user_id = ResolveBrowserUserID(flag.given, flag.value, args.empty() ? std::string() : args[0]);
  if (!user_id) return user_id.error();
  return ApplyAndWrite(cmd, *loaded, NewAdsPowerBrowserPatch(*user_id));
}

}  // namespace

void RegisterConfigCommands(cli::Command& parent) {
  auto& c = parent.AddCommand("config", "本地配置管理");
  c.long_help =
      "更新或查询本地配置文件。\n\n"
      "默认配置文件：~/.zorvik-agent/social-media/settings.json";
  c.example =
      "  vantelo config --oauth-pat-token <PAT>\n"
      "  vantelo config show\n"
      "  vantelo config url";
  c.args = cli::NoArgs();
  c.silence_usage = true;
  c.sort_flags = false;
  c.Flags().String("oauth-pat-token", "", "", "客户登录令牌（PAT）");
  // Persistent because `show` and `browser` read `file` through GetConfigSavePath without
  // declaring it themselves.
  c.PersistentFlags().String("file", "", "", "配置文件路径（默认 ~/.zorvik-agent/social-media/settings.json）");
  c.run = RunConfig;

  auto& show = c.AddCommand("show", "查看本地配置");
  show.aliases = {"get"};
  show.args = cli::NoArgs();
  show.run = RunConfigShow;

  auto& url = c.AddCommand("url", "获取Pallora地址");
  url.args = cli::NoArgs();
  url.run = RunConfigURL;

  auto& browser = c.AddCommand("browser [user_id]", "快速配置浏览器 AdsPower 参数");
  browser.long_help = "快速写入浏览器配置，并启用 AdsPower 提供方。";
  browser.example =
      "  vantelo config browser <user_id>\n"
      "  vantelo config browser --adspower-user-id <user_id>";
  browser.args = cli::MaximumNArgs(1);
  browser.silence_usage = true;
  browser.sort_flags = false;
  browser.Flags().String("adspower-user-id", "", "", "AdsPower user_id");
  browser.Flags().String("user-id", "", "", "已弃用，请改用 --adspower-user-id");
  // Hidden from help but still read by RunConfigBrowser, so command lines that use it take effect.
  browser.Flags().MarkHidden("user-id");
  browser.run = RunConfigBrowser;
}

}  // namespace vantelo::cmd
