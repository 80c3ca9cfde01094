/*
 * Reads the settings file into a small struct and writes one value back to it. LoadSettings
 * resolves the path, reads the file under a size limit, decodes the few members it needs and
 * checks that the required ones are filled. SaveBaseID takes another route: it loads the whole
 * document, changes one member and writes the document out, so it does not depend on what Settings
 * covers. Nothing is cached between calls.
 */
#include "dingtalksync/settings.h"

#include "base/fileio.h"
#include "base/json.h"
#include "paths/paths.h"
#include "settings/document.h"
#include "settings/json_fields.h"

namespace vantelo::dingtalksync {

using base::Err;
using base::Expected;
namespace fields = settings::fields;

Expected<std::string> DefaultSettingsPath() {
  auto path = paths::SettingsFilePath();
  if (!path.ok()) return base::Wrap("get user home", path.error());
  return *path;
}

// Does not check that the file exists; that shows up when it is read.
Expected<std::string> resolveSettingsPath(const std::string& path) {
  if (!path.empty()) return path;
  return DefaultSettingsPath();
}

namespace {

// A null document, or a null "dingtalk", is accepted and leaves the fields of a fresh Settings
// empty. LoadSettings then reports them as missing, so absence and emptiness end in the same
// message.
Err DecodeSettings(const std::string& path, const std::string& content, Settings* out) {
  auto doc = settings::Document::ParseValue(content, path);
  if (!doc.ok()) return doc.error();
  base::Ordered v = base::Ordered::object();
  if (auto e = doc->DecodeMembers({"platform", "dingtalk"}, &v)) return e;
  if (auto e = fields::RequireObjectOrNull(v, "settings")) return e;
  if (v.is_null()) return nullptr;
  if (auto e = fields::ReadString(v, "platform", &out->platform, "settings")) return e;
  auto it = v.find("dingtalk");
  if (it != v.end()) {
    if (auto e = fields::RequireObjectOrNull(*it, "settings.dingtalk")) return e;
    if (it->is_object()) {
      const auto& d = *it;
      if (auto e = fields::ReadString(d, "client_id", &out->dingtalk.client_id, "settings.dingtalk")) return e;
      if (auto e = fields::ReadString(d, "client_secret", &out->dingtalk.client_secret, "settings.dingtalk")) return e;
      if (auto e = fields::ReadString(d, "base_id", &out->dingtalk.base_id, "settings.dingtalk")) return e;
    }
  }
  return nullptr;
}

}  // namespace

Expected<Settings> LoadSettings(const std::string& path) {
  auto resolved = resolveSettingsPath(path);
  if (!resolved.ok()) return resolved.error();
  auto content = base::ReadInputFile(*resolved, paths::kSettingsFileMaxBytes);
  if (!content.ok()) return base::Wrap("read settings", content.error());
  Settings s;
  if (auto e = DecodeSettings(*resolved, *content, &s)) return base::Wrap("decode settings", e);
  // The first empty member decides the error. base_id is not checked, because an empty one is what
  // tells EnsureAITable to create a base.
  if (s.platform.empty()) return base::NewError("settings.platform is required");
  if (s.dingtalk.client_id.empty()) return base::NewError("settings.dingtalk.client_id is required");
  if (s.dingtalk.client_secret.empty()) return base::NewError("settings.dingtalk.client_secret is required");
  return s;
}

Err SaveBaseID(const std::string& path, const std::string& base_id) {
  auto resolved = resolveSettingsPath(path);
  if (!resolved.ok()) return resolved.error();
  auto doc = settings::Document::Load(*resolved);
  if (!doc.ok()) return base::Wrap("load settings document", doc.error());
  base::Ordered whole;
  if (auto e = doc->DecodeMembers({"dingtalk"}, &whole)) return e;
  // Anything but an object cannot take members, so it is replaced before the lines below index
  // into it.
  if (!whole.is_object()) whole = base::Ordered::object();
  if (!whole.contains("dingtalk") || !whole["dingtalk"].is_object()) whole["dingtalk"] = base::Ordered::object();
  // Only this key is set, so client_id and client_secret already in the object stay beside it.
  whole["dingtalk"]["base_id"] = base_id;
  // The change is made in the loaded document first; the file is touched only once that has
  // succeeded.
  if (auto e = doc->UpdateSocialSettings(whole)) return base::Wrap("update settings document", e);
  if (auto e = doc->Write(*resolved)) return base::Wrap("write settings", e);
  return nullptr;
}

}  // namespace vantelo::dingtalksync
