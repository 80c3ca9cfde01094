/*
 * Reads and rewrites the oauth block of the settings file through settings::Document. Both
 * directions load the whole document first, so a file that fails to load stops a save before
 * anything is written. A save replaces one member in the loaded document and writes the document
 * back.
 */
#include "patstore/patstore.h"

#include "base/json.h"
#include "base/json_members.h"
#include "settings/document.h"
#include "settings/raw_json.h"

namespace vantelo::patstore {

namespace {

// Reads one text member; `out` starts empty.
base::Expected<std::string> TextMember(const base::Ordered& obj, const char* key) {
  std::string out;
  if (auto e = base::JsonMembers<base::Ordered>(obj, base::kJsonFieldOfTypeMembers, "OAuth").Text(key, &out)) return e;
  return out;
}

}  // namespace

base::Expected<OAuth> LoadOAuth(const std::string& path) {
  auto doc = settings::Document::Load(path);
  if (!doc) return doc.error();
  auto raw = doc->Raw("oauth");
  OAuth out;
  // No block is the logged-out state, not an error, so both fields stay empty.
  if (!raw || settings::IsEmptyValue(*raw)) return out;
  auto value = base::ParseOrdered(*raw);
  if (!value) return base::Wrap("解析 OAuth 配置失败", value.error());
  if (!value->is_object()) {
    return base::Wrap("解析 OAuth 配置失败",
                      base::NewError(std::string("json: cannot unmarshal ") + std::string(value->type_name()) +
                                     " into an oauth object"));
  }
  auto client_id = TextMember(*value, "client_id");
  if (!client_id) return base::Wrap("解析 OAuth 配置失败", client_id.error());
  auto pat = TextMember(*value, "pat_token");
  if (!pat) return base::Wrap("解析 OAuth 配置失败", pat.error());
  // The fields are set only after both members were read, so a bad block never yields half a
  // result.
  out.client_id = *client_id;
  out.pat_token = *pat;
  return out;
}

base::Err SaveOAuth(const std::string& path, const OAuth& oauth) {
  auto doc = settings::Document::Load(path);
  if (!doc) return doc.error();
  // The block starts from an empty object, so other members an earlier block held are dropped.
  base::Ordered block = base::Ordered::object();
  block["client_id"] = oauth.client_id;
  block["pat_token"] = oauth.pat_token;
  if (auto e = doc->SetMember("oauth", block)) return base::Wrap("序列化 OAuth 配置失败", e);
  return doc->Write(path, {.final_newline = true, .step_messages = true});
}

}  // namespace vantelo::patstore
