/*
 * Puts a dingtalk::Service behind the interfaces that the reconciliation and the mirror work with.
 * Most calls are forwarded as they stand; the ones whose inner result is a plain value wrap it in
 * an optional to fit the interface. FindRecord alone does more, turning a set of cell values into
 * a filtered query. The adapter keeps no state besides the service.
 */
#include "dingtalksync/service_adapter.h"

#include <memory>

namespace vantelo::dingtalksync {

using base::Expected;
using dingtalk::Json;

Expected<std::string> ServiceAdapter::CreateBase(const std::string& name) { return inner_.CreateBase(name); }

// A successful result always holds a value here. The interface also allows an empty one, so
// callers still have to check for it.
Expected<std::optional<dingtalk::BaseGetResponse>> ServiceAdapter::GetBase(const std::string& base_id) {
  auto b = inner_.GetBase(base_id);
  if (!b.ok()) return b.error();
  return std::optional<dingtalk::BaseGetResponse>(std::move(*b));
}

Expected<std::string> ServiceAdapter::CreateTable(const std::string& base_id, const std::string& name,
                                                  const std::vector<dingtalk::FieldCreateRequest>& fields) {
  return inner_.CreateTable(base_id, name, fields);
}

// Wraps like GetBase: failure stays an error, and success is never an empty optional.
Expected<std::optional<dingtalk::Table>> ServiceAdapter::GetTable(const std::string& base_id,
                                                                  const std::string& table_id) {
  auto t = inner_.GetTable(base_id, table_id);
  if (!t.ok()) return t.error();
  return std::optional<dingtalk::Table>(std::move(*t));
}

base::Err ServiceAdapter::AddFields(const std::string& base_id, const std::string& table_id,
                                    const std::vector<dingtalk::FieldCreateRequest>& fields) {
  return inner_.AddFields(base_id, table_id, fields);
}

// Builds one equality test per entry: {"f1": "x", "f2": 2} becomes and(eq(f1, "x"), eq(f2, 2)).
// With no entries, or with values that are not an object, no filter is sent and the first record
// of the table comes back, so a lookup needs at least one value.
Expected<std::optional<dingtalk::Record>> ServiceAdapter::FindRecord(const std::string& base_id,
                                                                     const std::string& table_id,
                                                                     const Json& values) {
  std::vector<Json> tests;
  if (values.is_object()) {
    for (auto it = values.begin(); it != values.end(); ++it) {
      // The operands go in a fixed order, field id first and expected value second.
      tests.push_back(dingtalk::BuildFilter("eq", {Json(it.key()), it.value()}));
    }
  }
  std::vector<dingtalk::QueryRecordsOption> options = {dingtalk::WithLimit(1)};
  // A single test is sent bare; "and" is used only to join two or more.
  if (tests.size() == 1) {
    options.push_back(dingtalk::WithFilters(tests.front()));
  } else if (tests.size() > 1) {
    options.push_back(dingtalk::WithFilters(dingtalk::BuildFilter("and", tests)));
  }
  auto page = inner_.QueryRecords(base_id, table_id, options);
  if (!page.ok()) return page.error();
  // No match is a success with an empty optional, which lets callers tell "absent" from a failed
  // query.
  if (page->records.empty()) return std::optional<dingtalk::Record>{};
  return std::optional<dingtalk::Record>(page->records.front());
}

// A successful creation always yields a filled optional, built by moving the returned record.
Expected<std::optional<dingtalk::Record>> ServiceAdapter::CreateRecord(const std::string& base_id,
                                                                       const std::string& table_id,
                                                                       const Json& cells) {
  auto r = inner_.CreateRecord(base_id, table_id, cells);
  if (!r.ok()) return r.error();
  return std::optional<dingtalk::Record>(std::move(*r));
}

Expected<std::optional<dingtalk::Record>> ServiceAdapter::UpdateRecord(const std::string& base_id,
                                                                       const std::string& table_id,
                                                                       const std::string& record_id,
                                                                       const Json& cells) {
  return inner_.UpdateRecord(base_id, table_id, record_id, cells);
}

// The adapter owns its service by value, so the caller has only the returned pointer to keep
// alive.
std::unique_ptr<ServiceAdapter> NewSyncService(const std::string& dws_path) {
  return std::make_unique<ServiceAdapter>(dingtalk::NewService(dws_path));
}

}  // namespace vantelo::dingtalksync
