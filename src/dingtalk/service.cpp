/*
 * Carries out operations on DingTalk AI tables by turning each call into `dws` arguments and
 * decoding the reply. Some methods delegate to the Executor's own methods; others check their
 * arguments, build the argument list and hand it to runOperation, often with a decode callback
 * that fills local variables by reference. Those variables are used only once runOperation has
 * returned no error. Several reads rest on broader ones: table summaries come from GetBase, views
 * from GetTable and single records from QueryRecords. The executor is the only member of Service,
 * so paging cursors travel through the caller.
 */
#include "dingtalk/service.h"

#include "base/strings.h"

namespace vantelo::dingtalk {

using base::Err;
using base::Expected;

namespace {

// JSON reaches `dws` as a single command-line argument; field lists, records, filters and sort all
// pass through this pair of overloads.
std::string Compact(const Json& v) { return base::EncodeJson(v, base::JsonForm::kCompact); }
std::string Compact(const base::Ordered& v) { return base::EncodeJson(v, base::JsonForm::kCompact); }

// Builds the --fields value: a field named A of type text with a null config gives
// [{"fieldName":"A","type":"text"}].
base::Ordered FieldList(const std::vector<FieldCreateRequest>& fields) {
  base::Ordered list = base::Ordered::array();
  for (const auto& f : fields) list.push_back(ToJson(f));
  return list;
}

// Returns the message of the first true condition, or null when none holds, so the order of the
// pairs decides which error is reported: with base and table id both empty, the base message wins.
// All conditions are evaluated before the call, so none may depend on an earlier one having
// passed.
Err Required(std::initializer_list<std::pair<bool, const char*>> checks) {
  for (const auto& [bad, msg] : checks) {
    if (bad) return base::NewError(msg);
  }
  return nullptr;
}

}  // namespace

// As with the other options below, the closure owns its value and copies it into the query when
// applied, so one option can serve several queries. If two options set the same member, the later
// one in the list wins.
QueryRecordsOption WithLimit(int64_t limit) {
  return [limit](queryRecordsOptions& o) { o.limit = limit; };
}
// An empty cursor adds no flag, so a paging loop can use the same call for its first page.
QueryRecordsOption WithCursor(std::string cursor) {
  return [cursor = std::move(cursor)](queryRecordsOptions& o) { o.cursor = cursor; };
}
// Using this option marks the filter as set whatever it holds, so even {} is sent. Leave the
// option out to query without --filters.
QueryRecordsOption WithFilters(Json filters) {
  return [filters = std::move(filters)](queryRecordsOptions& o) { o.filters = filters; };
}
// An empty list adds no --record-ids, so it leaves the query unrestricted by id instead of
// matching nothing.
QueryRecordsOption WithRecordIDs(std::vector<std::string> ids) {
  return [ids = std::move(ids)](queryRecordsOptions& o) { o.record_ids = ids; };
}
QueryRecordsOption WithFieldIDs(std::vector<std::string> ids) {
  return [ids = std::move(ids)](queryRecordsOptions& o) { o.field_ids = ids; };
}
QueryRecordsOption WithKeyword(std::string keyword) {
  return [keyword = std::move(keyword)](queryRecordsOptions& o) { o.keyword = keyword; };
}
// A null or empty list is accepted here but dropped in QueryRecords, unlike an empty filter.
QueryRecordsOption WithSort(Json sort) {
  return [sort = std::move(sort)](queryRecordsOptions& o) { o.sort = sort; };
}

// An "eq" on f1 and x gives {"operator":"eq","operands":["f1","x"]}, and that object can in turn
// be an operand of an "and".
Json BuildFilter(const std::string& op, std::vector<Json> operands) {
  Json f = Json::object();
  f["operator"] = op;
  f["operands"] = Json(std::move(operands));
  // Keeps the member a list whatever the conversion above produced, so no operands means [].
  if (!f["operands"].is_array()) f["operands"] = Json::array();
  return f;
}

Service NewService(std::string dws_path, Processes processes) {
  return Service(NewExecutor(std::move(dws_path), std::move(processes)));
}

Service NewServiceWithAuth(std::string dws_path, std::string client_id, std::string client_secret,
                           Processes processes) {
  return Service(NewExecutorWithAuth(std::move(dws_path), std::move(client_id), std::move(client_secret),
                                     std::move(processes)));
}

// Bases.

Expected<std::vector<Base>> Service::ListBases() const {
  // The second half of the pair is the next cursor, which is dropped here; ListBasesWithPagination
  // is the variant that returns it.
  auto page = executor_.ListBases(0, "");
  if (!page.ok()) return page.error();
  return std::move(page->first);
}

// To read on, pass the next_cursor of one page as the cursor of the next call.
Expected<BasePage> Service::ListBasesWithPagination(int64_t limit, const std::string& cursor) const {
  auto page = executor_.ListBases(limit, cursor);
  if (!page.ok()) return page.error();
  return BasePage{std::move(page->first), std::move(page->second)};
}

Expected<std::vector<Base>> Service::SearchBases(const std::string& query) const {
  auto page = executor_.SearchBases(query, "");
  if (!page.ok()) return page.error();
  return std::move(page->first);
}

// Fetches the base with its dashboards, documents and table summaries in one run. ListTables and
// the id lookup in CreateTable depend on the table list filled here.
Expected<BaseGetResponse> Service::GetBase(const std::string& base_id) const {
  if (base_id.empty()) return base::NewError("baseID is required");
  BaseGetResponse resp;
  // Writes into resp by reference, while runOperation fills the envelope of the same object, so
  // resp has to be declared before both.
  auto decode = [&](ReplyReader& d) {
    resp.data.base_id = d.Text("baseId");
    resp.data.base_name = d.Text("baseName");
    resp.data.dashboards = d.List<Dashboard>("dashboards", [](ReplyReader& r) {
      Dashboard x;
      x.chart_count = r.Int("chartCount");
      x.dashboard_id = r.Text("dashboardId");
      x.dashboard_name = r.Text("dashboardName");
      return x;
    });
    resp.data.documents = d.List<Document>(
        "documents", [](ReplyReader& r) { return Document{r.Text("documentId"), r.Text("documentName")}; });
    resp.data.tables = d.List<TableInfo>("tables", ReadTableInfo);
  };
  if (auto e = runOperation(executor_, {"aitable", "base", "get", "--base-id", base_id}, decode, &resp.envelope)) {
    return e;
  }
  return resp;
}

// The empty second argument is the template id, meaning that no template is named.
Expected<std::string> Service::CreateBase(const std::string& name) const { return executor_.CreateBase(name, ""); }

Expected<std::string> Service::CreateBaseFromTemplate(const std::string& name, const std::string& template_id) const {
  return executor_.CreateBase(name, template_id);
}

Err Service::UpdateBase(const std::string& base_id, const std::string& name) const {
  return executor_.UpdateBase(base_id, name, "");
}

Err Service::DeleteBase(const std::string& base_id) const { return executor_.DeleteBase(base_id, ""); }

// Tables.

Expected<std::vector<TableInfo>> Service::ListTables(const std::string& base_id) const {
  // GetBase also rejects an empty id, so no check is repeated here.
  auto b = GetBase(base_id);
  if (!b.ok()) return b.error();
  return std::move(b->data.tables);
}

Expected<Table> Service::GetTable(const std::string& base_id, const std::string& table_id) const {
  return executor_.GetTable(base_id, {table_id});
}

// Works in two stages: create the table, then list the base to find the id, but only if the reply
// lacks one. An error that starts with "table created but" comes from the second stage, when the
// creation has already succeeded, so repeating the call could add another table.
Expected<std::string> Service::CreateTable(const std::string& base_id, const std::string& name,
                                           const std::vector<FieldCreateRequest>& fields) const {
  if (auto e = Required({{base_id.empty(), "baseID is required"},
                         {name.empty(), "name is required"},
                         {fields.empty(), "at least one field is required"}})) {
    return e;
  }
  std::string table_id;
  auto decode = [&](ReplyReader& d) {
    table_id = d.Text("tableId");
    // The name is read and discarded; only the id is returned.
    d.Text("tableName");
  };
  if (auto e = runOperation(executor_,
                            {"aitable", "table", "create", "--base-id", base_id, "--name", name, "--fields",
                             Compact(FieldList(fields))},
                            decode)) {
    return e;
  }
  if (!table_id.empty()) return table_id;
  // The reply carried no id: find the new table by its exact name; the first listed wins.
  auto b = GetBase(base_id);
  if (!b.ok()) return base::Wrap("table created but failed to get tableId", b.error());
  for (const auto& t : b->data.tables) {
    if (t.table_name == name) return t.table_id;
  }
  return base::Wrap("table created but failed to get tableId",
                    base::NewError("table '" + name + "' not found in base"));
}

// Tests the list before CreateTable does, so an empty one gets its own message even if the base id
// is empty too. Each name becomes a text field whose null config is left out of the JSON.
Expected<std::string> Service::CreateSimpleTable(const std::string& base_id, const std::string& name,
                                                 const std::vector<std::string>& field_names) const {
  if (field_names.empty()) return base::NewError("at least one field name is required");
  std::vector<FieldCreateRequest> fields;
  for (const auto& n : field_names) fields.push_back(FieldCreateRequest{n, "text", nullptr});
  return CreateTable(base_id, name, fields);
}

// No decode callback is passed, since nothing from the reply data is needed; success is simply a
// null error.
Err Service::UpdateTable(const std::string& base_id, const std::string& table_id, const std::string& name) const {
  if (auto e = Required({{base_id.empty(), "baseID is required"},
                         {table_id.empty(), "tableID is required"},
                         {name.empty(), "name is required"}})) {
    return e;
  }
  return runOperation(executor_,
                      {"aitable", "table", "update", "--base-id", base_id, "--table-id", table_id, "--name", name},
                      nullptr);
}

Err Service::DeleteTable(const std::string& base_id, const std::string& table_id) const {
  return executor_.DeleteTable(base_id, table_id, "");
}

// Fields.

Expected<std::vector<Field>> Service::GetFields(const std::string& base_id, const std::string& table_id) const {
  return executor_.GetFields(base_id, table_id, {});
}

// Sends all fields in one run. AddTextField and AddSelectField call it with a list of one and so
// share its checks on the ids.
Err Service::AddFields(const std::string& base_id, const std::string& table_id,
                       const std::vector<FieldCreateRequest>& fields) const {
  if (auto e = Required({{base_id.empty(), "baseID is required"},
                         {table_id.empty(), "tableID is required"},
                         {fields.empty(), "at least one field is required"}})) {
    return e;
  }
  return runOperation(executor_,
                      {"aitable", "field", "create", "--base-id", base_id, "--table-id", table_id, "--fields",
                       Compact(FieldList(fields))},
                      nullptr);
}

Err Service::AddTextField(const std::string& base_id, const std::string& table_id,
                          const std::string& field_name) const {
  return AddFields(base_id, table_id, {FieldCreateRequest{field_name, "text", nullptr}});
}

// Wraps the option names in the config shape: A and B become
// {"options":[{"name":"A"},{"name":"B"}]}. Without options the config is {"options":[]}, which is
// still a non-empty object and is therefore sent.
Err Service::AddSelectField(const std::string& base_id, const std::string& table_id, const std::string& field_name,
                            const std::vector<std::string>& options) const {
  Json opts = Json::array();
  for (const auto& o : options) opts.push_back(Json{{"name", o}});
  return AddFields(base_id, table_id, {FieldCreateRequest{field_name, "singleSelect", Json{{"options", opts}}}});
}

// Passes null as the final argument because only the name is to change.
Err Service::UpdateField(const std::string& base_id, const std::string& table_id, const std::string& field_id,
                         const std::string& name) const {
  return executor_.UpdateField(base_id, table_id, field_id, name, nullptr);
}

// All three ids are checked first, so a missing one is reported without starting `dws`.
Err Service::DeleteField(const std::string& base_id, const std::string& table_id, const std::string& field_id) const {
  if (auto e = Required({{base_id.empty(), "baseID is required"},
                         {table_id.empty(), "tableID is required"},
                         {field_id.empty(), "fieldID is required"}})) {
    return e;
  }
  return runOperation(executor_,
                      {"aitable", "field", "delete", "--base-id", base_id, "--table-id", table_id, "--field-id",
                       field_id},
                      nullptr, nullptr, true);
}

// Records.

Expected<RecordPage> Service::QueryRecords(const std::string& base_id, const std::string& table_id,
                                           const std::vector<QueryRecordsOption>& options) const {
  // The ids are checked before any option is applied.
  if (auto e = Required({{base_id.empty(), "baseID is required"}, {table_id.empty(), "tableID is required"}})) return e;
  queryRecordsOptions o;
  for (const auto& opt : options) {
    // Calling an empty std::function throws, so such an entry is skipped.
    if (opt) opt(o);
  }
  std::vector<std::string> args = {"aitable", "record", "query", "--base-id", base_id, "--table-id", table_id};
  // Flag and value become two separate arguments. A limit of 50 adds "--limit" and "50".
  auto add = [&](const char* flag, std::string value) {
    args.push_back(flag);
    args.push_back(std::move(value));
  };
  if (!o.record_ids.empty()) add("--record-ids", base::Join(o.record_ids, ","));
  if (!o.field_ids.empty()) add("--field-ids", base::Join(o.field_ids, ","));
  if (!o.keyword.empty()) add("--keyword", o.keyword);
  if (o.limit > 0) add("--limit", std::to_string(o.limit));
  if (!o.cursor.empty()) add("--cursor", o.cursor);
  // Tests whether a filter was set, not what it contains.
  if (o.filters) add("--filters", Compact(*o.filters));
  // Unset, null and [] all mean no sorting and add no flag.
  if (o.sort && !(o.sort->is_array() && o.sort->empty()) && !o.sort->is_null()) add("--sort", Compact(*o.sort));
  RecordPage page;
  Envelope env;
  // The total and cursor in the data are read and discarded. The next cursor is taken from the
  // envelope instead, which is why env is passed along and NextCursor runs only after success.
  auto decode = [&](ReplyReader& d) {
    page.records = d.List<Record>("records", ReadRecord);
    d.Int("total");
    d.Text("cursor");
  };
  if (auto e = runOperation(executor_, args, decode, &env)) return e;
  page.next_cursor = NextCursor(env);
  return page;
}

// Returns a single page and drops its next cursor; callers that need the rest use QueryRecords. A
// limit of 0 or less sends no --limit.
Expected<std::vector<Record>> Service::ListRecords(const std::string& base_id, const std::string& table_id,
                                                   int64_t limit) const {
  auto page = QueryRecords(base_id, table_id, {WithLimit(limit)});
  if (!page.ok()) return page.error();
  return std::move(page->records);
}

// Queries with a list of one id and returns the first record of the reply. A successful reply
// without records becomes an error here, so callers need not handle an empty result.
Expected<Record> Service::GetRecord(const std::string& base_id, const std::string& table_id,
                                    const std::string& record_id) const {
  auto page = QueryRecords(base_id, table_id, {WithRecordIDs({record_id})});
  if (!page.ok()) return page.error();
  if (page->records.empty()) return base::NewError("record not found: " + record_id);
  return page->records.front();
}

// Sends all records in one run and accepts two kinds of reply: full records, or just the list of
// new ids. If neither is filled, the result is an empty list and no error, which CreateRecord has
// to handle.
Expected<std::vector<Record>> Service::CreateRecords(const std::string& base_id, const std::string& table_id,
                                                     const std::vector<Record>& records) const {
  if (auto e = Required({{base_id.empty(), "baseID is required"},
                         {table_id.empty(), "tableID is required"},
                         {records.empty(), "at least one record is required"}})) {
    return e;
  }
  base::Ordered list = base::Ordered::array();
  for (const auto& r : records) list.push_back(ToJson(r));
  std::vector<Record> created;
  std::vector<std::string> new_ids;
  auto decode = [&](ReplyReader& d) {
    created = d.List<Record>("records", ReadRecord);
    new_ids = d.TextList("newRecordIds");
  };
  if (auto e = runOperation(executor_,
                            {"aitable", "record", "create", "--base-id", base_id, "--table-id", table_id, "--records",
                             Compact(list)},
                            decode)) {
    return e;
  }
  // Full records take precedence because they carry cells. Otherwise ids r1 and r2 give two
  // records with null cells, so callers must not rely on the cells being present.
  if (!created.empty()) return created;
  std::vector<Record> out;
  for (const auto& id : new_ids) out.push_back(Record{id, nullptr});
  return out;
}

// The empty id makes ToJson omit recordId. Cells that are not an object are sent as null.
Expected<Record> Service::CreateRecord(const std::string& base_id, const std::string& table_id,
                                       const Json& cells) const {
  auto created = CreateRecords(base_id, table_id, {Record{"", cells}});
  if (!created.ok()) return created.error();
  // Guards front(), which is undefined on an empty vector.
  if (created->empty()) return base::NewError("no record returned");
  return created->front();
}

// An empty optional means the update succeeded but the reply listed no record, so callers should
// test both the error and the optional.
Expected<std::optional<Record>> Service::UpdateRecord(const std::string& base_id, const std::string& table_id,
                                                      const std::string& record_id, const Json& cells) const {
  auto updated = executor_.UpdateRecords(base_id, table_id, {Record{record_id, cells}});
  if (!updated.ok()) return updated.error();
  if (updated->empty()) return std::optional<Record>{};
  return std::optional<Record>{updated->front()};
}

Err Service::DeleteRecord(const std::string& base_id, const std::string& table_id,
                          const std::string& record_id) const {
  std::vector<std::string> ids;
  // An empty id is left out so that DeleteRecords sees an empty list and reports it; a list
  // holding one empty string would pass that check.
  if (!record_id.empty()) ids.push_back(record_id);
  return DeleteRecords(base_id, table_id, ids);
}

// Removes all the records in one run, with the ids joined by commas: r1 and r2 become "r1,r2".
Err Service::DeleteRecords(const std::string& base_id, const std::string& table_id,
                           const std::vector<std::string>& record_ids) const {
  if (auto e = Required({{base_id.empty(), "baseID is required"},
                         {table_id.empty(), "tableID is required"},
                         {record_ids.empty(), "at least one recordID is required"}})) {
    return e;
  }
  return runOperation(executor_,
                      {"aitable", "record", "delete", "--base-id", base_id, "--table-id", table_id, "--record-ids",
                       base::Join(record_ids, ",")},
                      nullptr, nullptr, true);
}

Expected<std::vector<View>> Service::ListViews(const std::string& base_id, const std::string& table_id) const {
  // Checked here because GetTable itself passes the ids on without testing them.
  if (auto e = Required({{base_id.empty(), "baseID is required"}, {table_id.empty(), "tableID is required"}})) return e;
  // Reads the whole table and keeps just its views; the fields are discarded.
  auto table = GetTable(base_id, table_id);
  if (!table.ok()) return table.error();
  return std::move(table->views);
}

}  // namespace vantelo::dingtalk
