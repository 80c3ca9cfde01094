/*
 * Plays the remote table service from memory, so that its callers can be tested without a network.
 * An operation first notes its name in calls, then asks Failure whether to return an injected
 * error, and after that answers from or changes the nested vectors under bases. Looking up a
 * missing base or table gives an empty optional, whereas a record or field operation on a missing
 * table gives an error. Tests fill and inspect the public members directly; there is no locking.
 */
#pragma once
// An in-memory SyncService for unit tests of the reconciliation and the mirror: bases, tables,
// fields and records, ids assigned in order, every call recorded, and failures injectable by
// operation name.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "dingtalksync/service_adapter.h"

namespace vantelo::testing {

class FakeSyncService : public dingtalksync::SyncService {
 public:
  struct FakeTable {
    std::string id;
    std::string name;
    std::vector<dingtalk::Field> fields;
    std::vector<dingtalk::Record> records;
  };
  struct FakeBase {
    std::string id;
    std::string name;
    std::vector<FakeTable> tables;
  };

  // Owns the whole state. Growing this vector or a tables vector invalidates pointers given out by
  // Base, Table and TableByName.
  std::vector<FakeBase> bases;
  /// Operation names in call order ("CreateBase", "GetTable", ...).
  std::vector<std::string> calls;
  /// Operation name -> error returned by the next calls of it (and `fail_on_name` narrows
  /// CreateTable/GetTable to one table name).
  std::map<std::string, base::Err> failures;
  // Empty means no narrowing. Operations that pass no name to Failure ignore it.
  std::string fail_on_name;
  bool omit_table_ids = false;  // CreateTable answers with an empty id
  // GetBase still lists these tables, so a table can be in its base's listing and yet not be
  // found.
  std::vector<std::string> hidden_tables;  // GetTable answers "none" for these ids
  // Cells of the calls that got past injected errors and the table lookup; updated_cells also gets
  // an entry when the record id is then not found.
  std::vector<dingtalk::Json> created_cells, updated_cells;
  std::vector<std::vector<dingtalk::FieldCreateRequest>> added_fields;
  // One counter serves every prefix, so numbers do not restart per kind: a base, then a table with
  // two fields, get base1, tbl2, fld3 and fld4.
  int next = 1;

  std::string NewID(const std::string& prefix) { return prefix + std::to_string(next++); }

  FakeBase* Base(const std::string& id) {
    for (auto& b : bases) if (b.id == id) return &b;
    return nullptr;
  }
  FakeTable* Table(const std::string& base_id, const std::string& table_id) {
    auto* b = Base(base_id);
    if (!b) return nullptr;
    for (auto& t : b->tables) if (t.id == table_id) return &t;
    return nullptr;
  }
  FakeTable* TableByName(const std::string& base_id, const std::string& name) {
    auto* b = Base(base_id);
    if (!b) return nullptr;
    for (auto& t : b->tables) if (t.name == name) return &t;
    return nullptr;
  }
  // The table must not be null. An unknown name gives an empty string; with duplicate names the
  // first field wins.
  std::string FieldID(FakeTable* t, const std::string& name) {
    for (auto& f : t->fields) if (f.field_name == name) return f.field_id;
    return "";
  }

  // An entry is not used up, so the operation keeps failing until a test erases it. With
  // failures["CreateTable"] set and fail_on_name "Orders", creating "Orders" fails and creating
  // "Items" goes through.
  base::Err Failure(const std::string& op, const std::string& name = "") {
    auto it = failures.find(op);
    if (it == failures.end()) return nullptr;
    if (!fail_on_name.empty() && !name.empty() && name != fail_on_name) return nullptr;
    return it->second;
  }

  base::Expected<std::string> CreateBase(const std::string& name) override {
    calls.push_back("CreateBase");
    if (auto e = Failure("CreateBase")) return e;
    bases.push_back({NewID("base"), name, {}});
    return bases.back().id;
  }
  base::Expected<std::optional<dingtalk::BaseGetResponse>> GetBase(const std::string& base_id) override {
    calls.push_back("GetBase");
    if (auto e = Failure("GetBase")) return e;
    auto* b = Base(base_id);
    if (!b) return std::optional<dingtalk::BaseGetResponse>{};
    dingtalk::BaseGetResponse r;
    r.data.base_id = b->id;
    r.data.base_name = b->name;
    for (auto& t : b->tables) r.data.tables.push_back({static_cast<int64_t>(t.fields.size()), t.id, t.name});
    return std::optional<dingtalk::BaseGetResponse>(r);
  }
  base::Expected<std::string> CreateTable(const std::string& base_id, const std::string& name,
                                          const std::vector<dingtalk::FieldCreateRequest>& fields) override {
    calls.push_back("CreateTable");
    if (auto e = Failure("CreateTable", name)) return e;
    auto* b = Base(base_id);
    if (!b) return base::NewError("no such base");
    FakeTable t{NewID("tbl"), name, {}, {}};
    for (const auto& f : fields) t.fields.push_back({NewID("fld"), f.field_name, f.type, f.config});
    b->tables.push_back(t);
    // The table is stored with its id either way; only the answer is blanked, and TableByName
    // still finds it.
    return omit_table_ids ? std::string() : b->tables.back().id;
  }
  base::Expected<std::optional<dingtalk::Table>> GetTable(const std::string& base_id,
                                                          const std::string& table_id) override {
    calls.push_back("GetTable");
    auto* t = Table(base_id, table_id);
    // The id is turned into a name so that fail_on_name can apply. For an unknown id the name is
    // empty, and Failure then returns the injected error whatever fail_on_name says.
    if (auto e = Failure("GetTable", t ? t->name : "")) return e;
    for (const auto& h : hidden_tables) if (h == table_id) return std::optional<dingtalk::Table>{};
    if (!t) return std::optional<dingtalk::Table>{};
    return std::optional<dingtalk::Table>(dingtalk::Table{t->id, t->name, t->fields, {}});
  }
  base::Err AddFields(const std::string& base_id, const std::string& table_id,
                      const std::vector<dingtalk::FieldCreateRequest>& fields) override {
    calls.push_back("AddFields");
    if (auto e = Failure("AddFields")) return e;
    auto* t = Table(base_id, table_id);
    if (!t) return base::NewError("no such table");
    added_fields.push_back(fields);
    // Duplicates are not checked for: a field name that exists already is added again under a new
    // id.
    for (const auto& f : fields) t->fields.push_back({NewID("fld"), f.field_name, f.type, f.config});
    return nullptr;
  }
  base::Expected<std::optional<dingtalk::Record>> FindRecord(const std::string& base_id, const std::string& table_id,
                                                             const dingtalk::Json& values) override {
    calls.push_back("FindRecord");
    if (auto e = Failure("FindRecord")) return e;
    auto* t = Table(base_id, table_id);
    if (!t) return base::NewError("no such table");
    // The first record holding every wanted key with an equal value wins; its further cells are
    // ignored. Empty values match the first record.
    for (const auto& r : t->records) {
      bool all = true;
      for (auto it = values.begin(); it != values.end(); ++it) {
        if (!r.cells.contains(it.key()) || r.cells[it.key()] != it.value()) all = false;
      }
      if (all) return std::optional<dingtalk::Record>(r);
    }
    return std::optional<dingtalk::Record>{};
  }
  base::Expected<std::optional<dingtalk::Record>> CreateRecord(const std::string& base_id,
                                                               const std::string& table_id,
                                                               const dingtalk::Json& cells) override {
    calls.push_back("CreateRecord");
    if (auto e = Failure("CreateRecord")) return e;
    auto* t = Table(base_id, table_id);
    if (!t) return base::NewError("no such table");
    created_cells.push_back(cells);
    t->records.push_back({NewID("rec"), cells});
    return std::optional<dingtalk::Record>(t->records.back());
  }
  base::Expected<std::optional<dingtalk::Record>> UpdateRecord(const std::string& base_id,
                                                               const std::string& table_id,
                                                               const std::string& record_id,
                                                               const dingtalk::Json& cells) override {
    calls.push_back("UpdateRecord");
    if (auto e = Failure("UpdateRecord")) return e;
    auto* t = Table(base_id, table_id);
    if (!t) return base::NewError("no such table");
    updated_cells.push_back(cells);
    for (auto& r : t->records) {
      if (r.record_id == record_id) {
        // Merges rather than replaces: {a: 1, b: 2} updated with {b: 3} becomes {a: 1, b: 3}.
        for (auto it = cells.begin(); it != cells.end(); ++it) r.cells[it.key()] = it.value();
        return std::optional<dingtalk::Record>(r);
      }
    }
    return std::optional<dingtalk::Record>{};
  }

  // Includes calls that failed, since each operation notes its name before checking for a failure.
  int Count(const std::string& op) const {
    int n = 0;
    for (const auto& c : calls) n += c == op;
    return n;
  }
};

}  // namespace vantelo::testing
