#pragma once
// The canonical AI-table schema of the base "AI社媒运营" and the reconciliation that brings a base
// up to it: create the base when the settings name none, create missing tables, add missing
// columns. Nothing is ever deleted, renamed or retyped.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "dingtalk/model.h"
#include "dingtalksync/service_adapter.h"

namespace vantelo::dingtalksync {

inline constexpr const char* kDefaultBaseName = "AI社媒运营";

inline constexpr const char* kTableAccounts = "社媒账号";
inline constexpr const char* kTableContentMatrix = "内容矩阵";
inline constexpr const char* kTableLeads = "潜在客户表";
inline constexpr const char* kTableCommentReplies = "评论回复";
inline constexpr const char* kTableMessageReplies = "私信回复";

/// Content statuses, in display order.
const std::vector<std::string>& ContentStatuses();

/// One column of the schema.
struct fieldSpec {
  std::string name;  // matched exactly
  std::string type;  // "text", "singleSelect", "date", "number", "attachment", "unidirectionalLink"
  base::Json config;           // sent at creation; null for plain types and links
  std::string link_table_key;  // for a link column: the key of the linked table
};

/// One table of the schema.
struct tableSpec {
  std::string key;   // "accounts", "content_matrix", "leads", "comment_replies", "message_replies"
  std::string name;  // matched exactly
  std::vector<fieldSpec> initial_fields;   // sent with the table's creation
  std::vector<fieldSpec> deferred_fields;  // added once every table exists (the links)
};

/// The five tables, in an order where every link points to an earlier table. Fresh on every call.
std::vector<tableSpec> canonicalSchema();

/// {"options": [{"name": ...}, ...]}
base::Json singleSelectOptions(const std::vector<std::string>& values);

struct EnsureResult {
  std::string base_id;
  bool created_base = false;
  int created_tables = 0;
  int added_fields = 0;
  int schema_mismatches = 0;  // schema columns that exist with another type
};

/// Brings the base named by the settings (or a new one named `base_name`, "AI社媒运营" when empty)
/// up to the canonical schema. `settings_path` empty: the default settings file.
base::Expected<EnsureResult> EnsureAITable(AITableService* service, const std::string& settings_path,
                                           const std::string& base_name);

// Parts of the reconciliation, open for tests.
std::string findTableKeyByName(const std::vector<tableSpec>& schema, const std::string& name);
dingtalk::FieldCreateRequest toFieldCreateRequest(const fieldSpec& field, const std::string& linked_table_id);
std::vector<dingtalk::FieldCreateRequest> buildInitialFields(const tableSpec& table);

}  // namespace vantelo::dingtalksync
