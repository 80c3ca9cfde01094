#pragma once
// The single entry point to DingTalk AI tables: every operation is one (or a few) runs of `dws`
// through the Service's Executor.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "dingtalk/executor.h"
#include "dingtalk/model.h"

namespace vantelo::dingtalk {

/// The record-query options; every query starts from an empty one.
struct queryRecordsOptions {
  std::vector<std::string> field_ids;   // --field-ids, joined by ","
  std::string keyword;                  // --keyword
  std::optional<Json> filters;          // --filters, compact JSON (also {} when set)
  std::optional<Json> sort;             // --sort, compact JSON list
  int64_t limit = 0;                    // --limit, only when > 0
  std::string cursor;                   // --cursor
  std::vector<std::string> record_ids;  // --record-ids, joined by ","
};
using QueryRecordsOption = std::function<void(queryRecordsOptions&)>;

QueryRecordsOption WithLimit(int64_t limit);
QueryRecordsOption WithCursor(std::string cursor);
QueryRecordsOption WithFilters(Json filters);
QueryRecordsOption WithRecordIDs(std::vector<std::string> record_ids);
QueryRecordsOption WithFieldIDs(std::vector<std::string> field_ids);
QueryRecordsOption WithKeyword(std::string keyword);
QueryRecordsOption WithSort(Json sort);

/// {"operator": op, "operands": [...]}; "eq" takes a field id and a value, "and" equality tests.
Json BuildFilter(const std::string& op, std::vector<Json> operands);

struct BasePage {
  std::vector<Base> bases;
  std::string next_cursor;
};

struct RecordPage {
  std::vector<Record> records;
  std::string next_cursor;
};

class Service {
 public:
  explicit Service(Executor executor) : executor_(std::move(executor)) {}
  const Executor& executor() const { return executor_; }

  // Bases.
  /// First page only.
  base::Expected<std::vector<Base>> ListBases() const;
  base::Expected<BasePage> ListBasesWithPagination(int64_t limit, const std::string& cursor) const;
  /// First page only.
  base::Expected<std::vector<Base>> SearchBases(const std::string& query) const;
  base::Expected<BaseGetResponse> GetBase(const std::string& base_id) const;
  /// The new base id (empty when the reply has none).
  base::Expected<std::string> CreateBase(const std::string& name) const;
  base::Expected<std::string> CreateBaseFromTemplate(const std::string& name, const std::string& template_id) const;
  base::Err UpdateBase(const std::string& base_id, const std::string& name) const;
  base::Err DeleteBase(const std::string& base_id) const;

  // Tables.
  base::Expected<std::vector<TableInfo>> ListTables(const std::string& base_id) const;
  /// The first table of the reply ("no tables found" when it lists none).
  base::Expected<Table> GetTable(const std::string& base_id, const std::string& table_id) const;
  /// The new table id; looked up by name in the base when the reply carries none.
  base::Expected<std::string> CreateTable(const std::string& base_id, const std::string& name,
                                          const std::vector<FieldCreateRequest>& fields) const;
  base::Expected<std::string> CreateSimpleTable(const std::string& base_id, const std::string& name,
                                                const std::vector<std::string>& field_names) const;
  base::Err UpdateTable(const std::string& base_id, const std::string& table_id, const std::string& name) const;
  base::Err DeleteTable(const std::string& base_id, const std::string& table_id) const;

  // Fields.
  base::Expected<std::vector<Field>> GetFields(const std::string& base_id, const std::string& table_id) const;
  base::Err AddFields(const std::string& base_id, const std::string& table_id,
                      const std::vector<FieldCreateRequest>& fields) const;
  base::Err AddTextField(const std::string& base_id, const std::string& table_id, const std::string& field_name) const;
  base::Err AddSelectField(const std::string& base_id, const std::string& table_id, const std::string& field_name,
                           const std::vector<std::string>& options) const;
  /// Renames a field.
  base::Err UpdateField(const std::string& base_id, const std::string& table_id, const std::string& field_id,
                        const std::string& name) const;
  base::Err DeleteField(const std::string& base_id, const std::string& table_id, const std::string& field_id) const;

  // Records.
  base::Expected<RecordPage> QueryRecords(const std::string& base_id, const std::string& table_id,
                                          const std::vector<QueryRecordsOption>& options = {}) const;
  base::Expected<std::vector<Record>> ListRecords(const std::string& base_id, const std::string& table_id,
                                                  int64_t limit) const;
  base::Expected<Record> GetRecord(const std::string& base_id, const std::string& table_id,
                                   const std::string& record_id) const;
  base::Expected<std::vector<Record>> CreateRecords(const std::string& base_id, const std::string& table_id,
                                                    const std::vector<Record>& records) const;
  base::Expected<Record> CreateRecord(const std::string& base_id, const std::string& table_id, const Json& cells) const;
  /// The first record of the reply, or none (no error) when it lists none.
  base::Expected<std::optional<Record>> UpdateRecord(const std::string& base_id, const std::string& table_id,
                                                     const std::string& record_id, const Json& cells) const;
  base::Err DeleteRecord(const std::string& base_id, const std::string& table_id, const std::string& record_id) const;
  base::Err DeleteRecords(const std::string& base_id, const std::string& table_id,
                          const std::vector<std::string>& record_ids) const;

  // Views and addresses.
  base::Expected<std::vector<View>> ListViews(const std::string& base_id, const std::string& table_id) const;
  std::string GetBaseURL(const std::string& base_id) const { return dingtalk::GetBaseURL(base_id); }
  std::string GetTableURL(const std::string& base_id, const std::string& table_id) const {
    return dingtalk::GetTableURL(base_id, table_id);
  }
  std::string GetViewURL(const std::string& base_id, const std::string& table_id, const std::string& view_id) const {
    return dingtalk::GetViewURL(base_id, table_id, view_id);
  }

 private:
  Executor executor_;
};

/// A Service over NewExecutor (no credentials).
Service NewService(std::string dws_path, Processes processes = nullptr);
/// A Service over NewExecutorWithAuth.
Service NewServiceWithAuth(std::string dws_path, std::string client_id, std::string client_secret,
                           Processes processes = nullptr);

}  // namespace vantelo::dingtalk
