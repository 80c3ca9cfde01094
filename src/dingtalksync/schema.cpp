/*
 * Defines the canonical tables and columns as data and reconciles a live base against them.
 * EnsureAITable loads the settings, takes or creates a base, lists its tables, creates the absent
 * ones, then compares columns table by table and adds what is lacking. Table ids gathered under
 * schema keys in the earlier passes feed the link columns of the last one, so the passes must keep
 * their order. Matching is by exact name, so a call that finds everything in place only reads.
 */
#include "dingtalksync/schema.h"

#include <map>
#include <set>

#include "dingtalksync/settings.h"

namespace vantelo::dingtalksync {

using base::Err;
using base::Expected;
using base::Json;
using dingtalk::FieldCreateRequest;

namespace {

// These lists become select options in the order given. They are sent only when a column is
// created; an existing column is compared by type alone, so a value added here does not reach it.
const std::vector<std::string> kPlatforms = {"LinkedIn", "Facebook", "YouTube", "Reddit"};
const std::vector<std::string> kAccountStates = {"活跃", "停用", "未验证"};
const std::vector<std::string> kLeadStates = {"新接触", "已沟通", "有意向", "已转化"};
const std::vector<std::string> kCommentReplyStates = {"待处理", "已回复", "已跳过", "失败"};
const std::vector<std::string> kMessageReplyStates = {"待处理", "已回复", "已忽略", "失败"};
const std::vector<std::string> kSyncActions = {"scan", "act"};

// The builders fill fieldSpec by position: name, type, config, link_table_key. A null config makes
// toFieldCreateRequest send none.
fieldSpec Text(const char* name) { return {name, "text", nullptr, ""}; }
fieldSpec Number(const char* name) { return {name, "number", nullptr, ""}; }
fieldSpec Attachment(const char* name) { return {name, "attachment", nullptr, ""}; }
fieldSpec Select(const char* name, const std::vector<std::string>& values) {
  return {name, "singleSelect", singleSelectOptions(values), ""};
}
fieldSpec Date(const char* name) { return {name, "date", Json{{"formatter", "YYYY-MM-DD HH:mm"}}, ""}; }
// Holds the schema key of the target, such as "accounts", because the real table id is known only
// once the base has been read.
fieldSpec Link(const char* name, const char* table_key) { return {name, "unidirectionalLink", nullptr, table_key}; }

}  // namespace

// Built on the first call and returned by reference for the life of the process, so other static
// initialisers may use it too.
const std::vector<std::string>& ContentStatuses() {
  static const std::vector<std::string> v = {"待生成", "待审核", "待发布", "已驳回",
                                             "已发布", "发布失败", "生成失败", "未发布"};
  return v;
}

// {"scan", "act"} gives {"options": [{"name": "scan"}, {"name": "act"}]}; an empty list still
// gives an empty array, not null.
Json singleSelectOptions(const std::vector<std::string>& values) {
  Json options = Json::array();
  for (const auto& v : values) options.push_back(Json{{"name", v}});
  return Json{{"options", options}};
}

// Column names act as identities: after a rename here, reconciliation adds a new column beside the
// old one. Link columns belong in the last list, because the creation request is built before
// their target ids are looked up.
std::vector<tableSpec> canonicalSchema() {
  std::vector<tableSpec> s;
  s.push_back({"accounts",
               kTableAccounts,
               {Text("账号名称"), Select("平台", kPlatforms), Text("账号ID"), Select("状态", kAccountStates)},
               {}});
  s.push_back({"content_matrix",
               kTableContentMatrix,
               {Text("ID"), Select("发布平台", kPlatforms), Text("内容类型"), Text("目标受众"), Date("发布计划日期"),
                Select("状态", ContentStatuses()), Text("正文"), Text("帖子链接"), Attachment("图片链接"),
                Text("写作思路"), Text("标题"), Text("发布地区"), Text("发布语言"), Text("备注"), Text("热点"),
                Text("关键词")},
               {}});
  s.push_back({"leads",
               kTableLeads,
               {Text("账号ID"), Text("联系方式"), Select("平台", kPlatforms), Select("跟进状态", kLeadStates),
                Date("创建日期")},
               {Link("所属社媒账号", "accounts")}});
  // Both links name tables pushed above, which keeps the order that the header promises.
  s.push_back({"comment_replies",
               kTableCommentReplies,
               {Text("本地任务ID"), Select("平台来源", kPlatforms), Select("回复状态", kCommentReplyStates),
                Text("评论内容"), Text("被评论内容"), Text("评论账号"), Text("来源链接"), Date("评论时间"),
                Text("回复内容"), Text("失败原因"), Date("同步时间"), Select("同步来源动作", kSyncActions)},
               {Link("回复账号", "accounts"), Link("发帖ID", "content_matrix")}});
  s.push_back({"message_replies",
               kTableMessageReplies,
               {Text("本地任务ID"), Select("平台来源", kPlatforms), Select("回复状态", kMessageReplyStates),
                Text("私信内容"), Text("发送人"), Text("会话链接"), Number("未读条数"), Date("创建时间"),
                Text("回复内容"), Text("失败原因"), Date("同步时间"), Select("同步来源动作", kSyncActions)},
               {Link("回复账号", "accounts")}});
  return s;
}

// An empty string means the name is not in the schema; callers rely on no key being empty.
std::string findTableKeyByName(const std::vector<tableSpec>& schema, const std::string& name) {
  for (const auto& t : schema) {
    if (t.name == name) return t.key;
  }
  return {};
}

// A non-empty link_table_key decides the case: the config is then built here around the runtime
// id, and any config in the spec is ignored. Otherwise only an object config is copied.
FieldCreateRequest toFieldCreateRequest(const fieldSpec& field, const std::string& linked_table_id) {
  FieldCreateRequest r{field.name, field.type, nullptr};
  if (!field.link_table_key.empty()) {
    r.config = Json{{"linkedTableId", linked_table_id}, {"multiple", false}};
  } else if (field.config.is_object()) {
    r.config = field.config;
  }
  return r;
}

// The empty linked id is harmless only while initial_fields holds no link column.
std::vector<FieldCreateRequest> buildInitialFields(const tableSpec& table) {
  std::vector<FieldCreateRequest> out;
  for (const auto& f : table.initial_fields) out.push_back(toFieldCreateRequest(f, ""));
  return out;
}

namespace {

// Base ids created in this process whose saving failed: a later reconciliation in the same run
// reuses the base instead of creating one more.
std::map<std::string, std::string>& unsavedBaseIDs() {
  // Maps a resolved settings path to a base id. Access is not synchronised, so calls to
  // EnsureAITable must not overlap.
  static std::map<std::string, std::string> m;
  return m;
}

}  // namespace

// An error returns at once and leaves in place whatever was already created; a later call finds it
// by name and carries on. The counts in the result cover this call only.
Expected<EnsureResult> EnsureAITable(AITableService* service, const std::string& settings_path,
                                     const std::string& base_name) {
  if (!service) return base::NewError("aitable service is required");
  auto settings = LoadSettings(settings_path);
  if (!settings.ok()) return settings.error();
  const auto schema = canonicalSchema();
  std::map<std::string, std::string> table_ids;  // key -> id
  std::set<std::string> created_keys;
  EnsureResult result;

  if (settings->dingtalk.base_id.empty()) {
    // The resolved path is the map key, so an empty path and the default path spelled out share
    // one entry.
    auto resolved = resolveSettingsPath(settings_path);
    if (!resolved.ok()) return resolved.error();
    std::string id;
    if (auto it = unsavedBaseIDs().find(*resolved); it != unsavedBaseIDs().end()) {
      // created_base stays false here, since an earlier call made this base.
      id = it->second;
    } else {
      // Rewrite the file unchanged first: when it cannot be written, no base is made that the
      // settings could never name.
      if (auto e = SaveBaseID(settings_path, "")) return e;
      auto created = service->CreateBase(base_name.empty() ? kDefaultBaseName : base_name);
      if (!created.ok()) return base::Wrap("create base", created.error());
      id = *created;
      result.created_base = true;
    }
    // On failure the id is remembered before returning, so the next call retries the save instead
    // of creating a second base.
    if (auto e = SaveBaseID(settings_path, id)) {
      unsavedBaseIDs()[*resolved] = id;
      return e;
    }
    // The settings now name the base, so the remembered id must not be offered again.
    unsavedBaseIDs().erase(*resolved);
    result.base_id = id;
  } else {
    result.base_id = settings->dingtalk.base_id;
  }
  const std::string& base_id = result.base_id;

  auto b = service->GetBase(base_id);
  if (!b.ok()) return base::Wrap("get base", b.error());
  if (!b->has_value()) return base::NewError("base " + base_id + " not found");
  std::map<std::string, dingtalk::TableInfo> base_tables;  // by exact name; later duplicates win
  for (const auto& t : (*b)->data.tables) {
    base_tables[t.table_name] = t;
    auto key = findTableKeyByName(schema, t.table_name);
    // Overwritten in step with base_tables, so both maps point to the same one of several tables
    // sharing a name.
    if (!key.empty()) table_ids[key] = t.table_id;
  }

  bool any_empty_id = false;
  for (const auto& spec : schema) {
    if (base_tables.count(spec.name)) continue;
    auto id = service->CreateTable(base_id, spec.name, buildInitialFields(spec));
    if (!id.ok()) return base::Wrap("create table " + spec.name, id.error());
    table_ids[spec.key] = *id;
    created_keys.insert(spec.key);
    ++result.created_tables;
    // A creation may succeed without reporting an id; the listing is then read once more to learn
    // it.
    if (id->empty()) any_empty_id = true;
  }

  if (any_empty_id) {
    auto again = service->GetBase(base_id);
    if (!again.ok()) return base::Wrap("refresh base after table creation", again.error());
    if (!again->has_value()) return base::NewError("base " + base_id + " not found after table creation");
    for (const auto& t : (*again)->data.tables) {
      auto key = findTableKeyByName(schema, t.table_name);
      // Fills gaps only: ids already known are kept, and tables outside the schema are skipped.
      if (key.empty() || !table_ids[key].empty()) continue;
      table_ids[key] = t.table_id;
      base_tables[t.table_name] = t;
    }
  }

  // Runs after every table has been found or created, so link columns can name their targets.
  for (const auto& spec : schema) {
    std::string table_id = table_ids[spec.key];
    if (table_id.empty()) {
      if (auto it = base_tables.find(spec.name); it != base_tables.end()) table_id = it->second.table_id;
    }
    if (table_id.empty()) return base::NewError("missing table id for " + spec.name);

    std::map<std::string, std::string> existing;  // column name -> type
    auto table = service->GetTable(base_id, table_id);
    if (!table.ok()) return base::Wrap("get table " + spec.name, table.error());
    if (table->has_value()) {
      for (const auto& f : (*table)->fields) existing[f.field_name] = f.type;
    } else if (created_keys.count(spec.key)) {
      // A table created moments ago may not be readable yet. Its initial columns are taken as
      // present, so only the links are added; without this they would be requested twice.
      for (const auto& f : spec.initial_fields) existing[f.name] = f.type;
    } else {
      return base::NewError("table " + spec.name + " not found");
    }

    std::vector<FieldCreateRequest> missing;
    // A column of the right name but another type is counted and left alone, never added again.
    auto inspect = [&](const fieldSpec& f) {
      auto it = existing.find(f.name);
      if (it != existing.end()) {
        if (it->second != f.type) ++result.schema_mismatches;
        return;
      }
      missing.push_back(toFieldCreateRequest(f, f.link_table_key.empty() ? "" : table_ids[f.link_table_key]));
    };
    for (const auto& f : spec.initial_fields) inspect(f);
    for (const auto& f : spec.deferred_fields) inspect(f);
    // One request per table, counted only after it succeeds. Starting from an empty base, five
    // tables are created and, if their initial columns are all there, four links are added: one
    // for leads, two for comment_replies, one for message_replies.
    if (!missing.empty()) {
      if (auto e = service->AddFields(base_id, table_id, missing)) return base::Wrap("add fields to " + spec.name, e);
      result.added_fields += static_cast<int>(missing.size());
    }
  }
  return result;
}

}  // namespace vantelo::dingtalksync
