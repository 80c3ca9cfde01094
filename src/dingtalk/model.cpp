/*
 * Builds web addresses for bases, tables and views on the DingTalk documents site and converts the
 * model structs to JSON. Each address extends a shorter one: view from table, table from base,
 * base from the shared host. A table converts its fields and views with the same ToJson overloads
 * that callers use for single ones.
 */
#include "dingtalk/model.h"

namespace vantelo::dingtalk {

namespace {
// Null, {} and any value that is not an object add nothing, so the key is missing rather than
// null.
void PutConfig(base::Ordered& o, const Json& config) {
  if (config.is_object() && !config.empty()) o["config"] = base::ToOrdered(config);
}
}  // namespace

// Hands out a reference to the one stored host, so assigning through it changes every address
// built afterwards.
std::string& documentsHost() {
  static std::string host = "alidocs.dingtalk.com";
  return host;
}

std::string GetBaseURL(const std::string& base_id) { return "https://" + documentsHost() + "/i/nodes/" + base_id; }

std::string GetTableURL(const std::string& base_id, const std::string& table_id) {
  return GetBaseURL(base_id) + "?iframeQuery=sheetId%3D" + table_id;
}

// The encoded = and & keep viewId from becoming a query parameter of its own: t1 and v1 give
// ?iframeQuery=sheetId%3Dt1%26viewId%3Dv1.
std::string GetViewURL(const std::string& base_id, const std::string& table_id, const std::string& view_id) {
  return GetTableURL(base_id, table_id) + "%26viewId%3D" + view_id;
}

base::Ordered ToJson(const Field& f) {
  base::Ordered o = base::Ordered::object();
  o["fieldId"] = f.field_id;
  o["fieldName"] = f.field_name;
  o["type"] = f.type;
  PutConfig(o, f.config);
  return o;
}

base::Ordered ToJson(const FieldCreateRequest& f) {
  base::Ordered o = base::Ordered::object();
  o["fieldName"] = f.field_name;
  o["type"] = f.type;
  PutConfig(o, f.config);
  return o;
}

base::Ordered ToJson(const Record& r) {
  base::Ordered o = base::Ordered::object();
  // A record still to be created has no id yet, as in Service::CreateRecord.
  if (!r.record_id.empty()) o["recordId"] = r.record_id;
  // Cells keep the sorted member order of a generic map.
  o["cells"] = r.cells.is_object() ? base::ToOrdered(r.cells) : base::Ordered(nullptr);
  return o;
}

base::Ordered ToJson(const View& v) {
  base::Ordered o = base::Ordered::object();
  o["viewId"] = v.view_id;
  o["viewName"] = v.view_name;
  o["type"] = v.type;
  return o;
}

base::Ordered ToJson(const Table& t) {
  base::Ordered o = base::Ordered::object();
  o["tableId"] = t.table_id;
  o["tableName"] = t.table_name;
  // Set before the loop so that a table without fields yields [].
  o["fields"] = base::Ordered::array();
  for (const auto& f : t.fields) o["fields"].push_back(ToJson(f));
  o["views"] = base::Ordered::array();
  for (const auto& v : t.views) o["views"].push_back(ToJson(v));
  return o;
}

base::Ordered ToJson(const TableInfo& t) {
  base::Ordered o = base::Ordered::object();
  o["fieldCount"] = t.field_count;
  o["tableId"] = t.table_id;
  o["tableName"] = t.table_name;
  return o;
}

base::Ordered ToJson(const Base& b) {
  base::Ordered o = base::Ordered::object();
  o["baseId"] = b.base_id;
  o["baseName"] = b.base_name;
  return o;
}

}  // namespace vantelo::dingtalk
