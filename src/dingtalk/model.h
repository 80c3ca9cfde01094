#pragma once
// The AI-table data model and the reply records of each `dws` command.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::dingtalk {

using base::Json;

struct Base {
  std::string base_id;    // baseId
  std::string base_name;  // baseName
};

struct TableInfo {
  int64_t field_count = 0;  // fieldCount
  std::string table_id;     // tableId
  std::string table_name;   // tableName
};

struct Field {
  std::string field_id;    // fieldId
  std::string field_name;  // fieldName
  std::string type;
  Json config;  // object with any members; null or empty: left out
};

struct View {
  std::string view_id;    // viewId
  std::string view_name;  // viewName
  std::string type;
};

struct Table {
  std::string table_id;
  std::string table_name;
  std::vector<Field> fields;
  std::vector<View> views;
};

struct Dashboard {
  int64_t chart_count = 0;
  std::string dashboard_id;
  std::string dashboard_name;
};

/// A document of a base.
struct Document {
  std::string document_id;
  std::string document_name;
};

struct Record {
  std::string record_id;  // recordId; left out when empty
  Json cells;             // field id -> value; null when there are none
};

struct FieldCreateRequest {
  std::string field_name;
  std::string type;
  Json config;  // left out when null or empty
};

/// The members every reply carries beside `data`.
struct Envelope {
  std::string status;
  std::string summary;
  Json error;  // object or null
  Json meta;   // object or null
};

struct BaseGetData {
  std::string base_id;
  std::string base_name;
  std::vector<Dashboard> dashboards;
  std::vector<Document> documents;
  std::vector<TableInfo> tables;
};

struct BaseGetResponse {
  Envelope envelope;
  BaseGetData data;
};

/// Host of the DingTalk documents site in the web addresses below.
std::string& documentsHost();
/// https://<host>/i/nodes/<baseID>
std::string GetBaseURL(const std::string& base_id);
/// The base address with ?iframeQuery=sheetId%3D<tableID>
std::string GetTableURL(const std::string& base_id, const std::string& table_id);
/// The table address with %26viewId%3D<viewID> inside the iframeQuery value.
std::string GetViewURL(const std::string& base_id, const std::string& table_id, const std::string& view_id);

// JSON forms (the `dws` member names, in lower camel case).
base::Ordered ToJson(const Field& f);
base::Ordered ToJson(const FieldCreateRequest& f);
base::Ordered ToJson(const Record& r);
base::Ordered ToJson(const View& v);
base::Ordered ToJson(const Table& t);
base::Ordered ToJson(const TableInfo& t);
base::Ordered ToJson(const Base& b);

}  // namespace vantelo::dingtalk
