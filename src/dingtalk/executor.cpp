/*
 * Turns AI-table operations into runs of the `dws` tool, and its JSON replies into typed values.
 * An operation checks its required arguments, builds an argument vector and passes it to
 * runOperation, which goes through executeJSON to execute and then judges the reply's status.
 * ReplyReader remembers the first decoding error, so the Read functions run straight through and
 * the error is checked once afterwards. Single fields and views have no command of their own here:
 * they are picked out of a fetched table.
 */
#include "dingtalk/executor.h"

#include <cctype>
#include <cstring>

#include "base/json_members.h"
#include "base/log.h"
#include "base/strings.h"

namespace vantelo::dingtalk {

using base::Err;
using base::Expected;

namespace {


std::string Compact(const Json& v) { return base::EncodeJson(v, base::JsonForm::kCompact); }

// The first failing pair decides the message, so the order of the list is the order in which
// missing arguments are reported.
Err Validate(std::initializer_list<std::pair<bool, const char*>> checks) {
  for (const auto& [bad, msg] : checks) {
    if (bad) return base::NewError(msg);
  }
  return nullptr;
}

}  // namespace

const base::JsonMemberRules& ReplyReader::Rules() {
  // The tool's replies: names matched exactly, else without regard to ASCII case.
  static const base::JsonMemberRules rules{
      .pattern = "cannot unmarshal {found} into {path} of type {want}",
      .wants = {.text = "string", .integer = "int", .text_list = "array", .text_list_item = "[]string",
                .object = "object"},
      .fold_case = true,
      .item_found = base::JsonItemFound::kList,
  };
  return rules;
}

// Keeps a pointer into `v` rather than a copy, so the value must outlive the reader. Null is
// accepted and leaves obj_ unset, which makes later reads give empty results without an error; any
// other non-object sets the error at once.
ReplyReader::ReplyReader(const Json& v, std::string path) : path_(std::move(path)) {
  if (v.is_object()) {
    obj_ = &v;
  } else if (!v.is_null()) {
    err_ = base::JsonKindError(Rules(), path_, "", v, "object");
  }
}

// Dereferences obj_, so it may be called only once obj_ is known to be set; the readers below make
// sure of that by calling Find first.
base::JsonMembers<Json> ReplyReader::Members() const { return {*obj_, Rules(), path_}; }

const Json* ReplyReader::Find(const char* key) {
  // After the first error each lookup finds nothing, so the remaining reads of an object do no
  // work and cannot hide the original cause.
  if (!obj_ || err_) return nullptr;
  return Members().Find(key);
}

// Also receives the null result of a successful read, which leaves err_ null.
void ReplyReader::Keep(Err e) {
  if (!err_) err_ = std::move(e);
}

// An absent member gives an empty text and no error, so callers cannot tell it from one that is
// present but empty. Int does the same with 0.
std::string ReplyReader::Text(const char* key) {
  std::string out;
  if (Find(key)) Keep(Members().Text(key, &out));
  return out;
}

int64_t ReplyReader::Int(const char* key) {
  int64_t out = 0;
  if (Find(key)) Keep(Members().Integer(key, &out));
  return out;
}

Json ReplyReader::Object(const char* key) {
  Json out;
  if (Find(key)) Keep(Members().Object(key, &out));
  return out;
}

std::vector<std::string> ReplyReader::TextList(const char* key) {
  std::vector<std::string> out;
  if (!Find(key)) return out;
  if (Err e = Members().TextList(key, &out)) {
    Keep(std::move(e));
    // Drops the items read before the bad one, so a failed list is empty rather than partly
    // filled.
    out.clear();
  }
  return out;
}

// Braced initialisers are evaluated left to right, so when both members are ill-typed the error
// names baseId. ReadView relies on the same order.
Base ReadBase(ReplyReader& r) { return Base{r.Text("baseId"), r.Text("baseName")}; }

TableInfo ReadTableInfo(ReplyReader& r) {
  TableInfo t;
  t.field_count = r.Int("fieldCount");
  t.table_id = r.Text("tableId");
  t.table_name = r.Text("tableName");
  return t;
}

Field ReadField(ReplyReader& r) {
  Field f;
  f.field_id = r.Text("fieldId");
  f.field_name = r.Text("fieldName");
  f.type = r.Text("type");
  // Kept as raw JSON and not interpreted; null when the reply has no config, a value that
  // UpdateField in turn treats as "leave unchanged".
  f.config = r.Object("config");
  return f;
}

View ReadView(ReplyReader& r) { return View{r.Text("viewId"), r.Text("viewName"), r.Text("type")}; }

// Each element of a nested list gets its own reader, whose error List passes up to `r`, and from
// there to the reader of the whole reply. Paths grow by member name without an index: a bad field
// inside a table is reported under "response.data.tables.fields". Once `fields` has failed,
// `views` is no longer read.
Table ReadTable(ReplyReader& r) {
  Table t;
  t.table_id = r.Text("tableId");
  t.table_name = r.Text("tableName");
  t.fields = r.List<Field>("fields", ReadField);
  t.views = r.List<View>("views", ReadView);
  return t;
}

Record ReadRecord(ReplyReader& r) {
  Record rec;
  rec.record_id = r.Text("recordId");
  rec.cells = r.Object("cells");
  return rec;
}

Err checkResponseError(const std::string& status, const Json& error) {
  // A successful status wins over the error member, which is then ignored.
  if (status.empty() || status == "success") return nullptr;
  // An empty error object says nothing useful, so {} falls through to the message that names the
  // status.
  if (error.is_object() && !error.empty()) return base::NewError("dws error: " + Compact(error));
  return base::NewError("dws command failed with status: " + status);
}

// `meta` is not read through ReplyReader, so a cursor of another type, such as a number, gives an
// empty text instead of failing the operation.
std::string NextCursor(const Envelope& envelope) {
  if (envelope.meta.is_object()) {
    auto it = envelope.meta.find("cursor");
    if (it != envelope.meta.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

Executor::Executor(std::string dws_path, std::string client_id, std::string client_secret, Processes processes)
    : dws_path_(dws_path.empty() ? "dws" : std::move(dws_path)),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      processes_(std::move(processes)) {}

// Empty credentials make execute leave out the credential prefix.
Executor NewExecutor(std::string dws_path, Processes processes) {
  return Executor(std::move(dws_path), "", "", std::move(processes));
}

Executor NewExecutorWithAuth(std::string dws_path, std::string client_id, std::string client_secret,
                             Processes processes) {
  return Executor(std::move(dws_path), std::move(client_id), std::move(client_secret), std::move(processes));
}

void LogDwsRun(const std::vector<std::string>& args, std::chrono::nanoseconds took, const base::ProcessResult& res) {
  // Returns before any text is built, so runs cost nothing extra here when debug logging is off.
  if (!base::log::Enabled(base::log::Level::kDebug)) return;
  std::string words;
  // For "aitable base list --limit 5" this records "aitable base list"; a flag in second place
  // would leave only the first word.
  for (size_t i = 0; i < args.size() && i < 3 && !args[i].starts_with("-"); ++i) {
    words += (words.empty() ? "" : " ") + args[i];
  }
  // Tested from the earliest way to fail to the latest: a run that never started is not judged by
  // its signal or exit code, and a signal takes precedence over the exit code. The choice of cause
  // in execute follows the same order.
  const char* outcome = !res.started ? "not_started" : res.signal != 0 ? "signal" : res.exit_code != 0 ? "failed" : "ok";
  base::log::Debug("dws run", {{"command", words},
                               {"duration", base::log::Millis(took)},
                               {"exit_code", std::to_string(res.exit_code)},
                               {"outcome", outcome}});
}

Expected<std::string> Executor::execute(const std::vector<std::string>& args) const {
  base::ProcessRequest req;
  req.program = dws_path_;
  // Credentials are passed only as a pair: with just one of them set, the tool runs without
  // either. They come ahead of the command words.
  if (!client_id_.empty() && !client_secret_.empty()) {
    req.args = {"--client-id", client_id_, "--client-secret", client_secret_};
  }
  req.args.insert(req.args.end(), args.begin(), args.end());
  // A monotonic clock, so a change of the system time during the run cannot distort the duration.
  const auto started = std::chrono::steady_clock::now();
  base::ProcessResult res = base::ProcessesOrSystem(processes_).Run(req);
  // Hands over `args`, not req.args, because the latter begins with the credentials and the log
  // must not contain them.
  LogDwsRun(args, std::chrono::steady_clock::now() - started, res);
  Err cause;
  // The runner's own start error is preferred as the more specific one; the general message below
  // covers a run that did not start and gave no reason.
  if (res.start_error) {
    cause = res.start_error;
  } else if (!res.started) {
    cause = base::NewError("dws could not be started");
  } else if (res.signal != 0) {
    cause = base::NewError(std::string("signal: ") + ::strsignal(res.signal));
  } else if (res.exit_code != 0) {
    // Keeps the tool's own exit status reachable through every wrapping.
    cause = base::NewExitCodeError("exit status " + std::to_string(res.exit_code), res.exit_code);
  }
  if (cause) {
    // The tool's error text is appended while `cause` stays attached for callers that inspect it.
    // Exit code 2 with the text "no such base" reads "dws command failed: exit status 2: no such
    // base". After a successful run the error text is not looked at.
    if (!res.err.empty()) {
      return base::WrapWithMessage("dws command failed: " + cause->message() + ": " + res.err, cause);
    }
    return base::Wrap("dws command failed", cause);
  }
  // The explicit move avoids a copy, since a member of a local variable is not moved implicitly on
  // return.
  return std::move(res.out);
}

Expected<Envelope> Executor::executeJSON(const std::vector<std::string>& args,
                                         const std::function<void(ReplyReader& data)>& decode) const {
  std::vector<std::string> full = args;
  full.push_back("--format");
  full.push_back("json");
  auto out = execute(full);
  if (!out.ok()) return out.error();
  std::string text = base::TrimSpaceCopy(*out);
  // Caught before parsing, so that a silent tool gets a plain message instead of a JSON syntax
  // error.
  if (text.empty()) return base::NewError("empty response from dws command");
  // Puts the whole trimmed reply into the message, so the text that could not be read can be seen
  // beside the reason.
  auto unmarshal = [&](const Err& e) {
    return base::WrapWithMessage("failed to unmarshal dws response: " + e->message() + ", response: " + text, e);
  };
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return unmarshal(parsed.error());
  // Points into `parsed`, which must therefore stay alive and unchanged while `top` is in use.
  ReplyReader top(*parsed, "response");
  Envelope env;
  env.status = top.Text("status");
  env.summary = top.Text("summary");
  env.error = top.Object("error");
  env.meta = top.Object("meta");
  // Held in a local variable because data_reader below only points to it. An absent `data` becomes
  // null, from which `decode` reads empty values.
  Json data = top.Object("data");
  // Errors in the envelope are returned before `decode` runs, so it is not called for a reply
  // whose outer members are ill-typed.
  if (top.error()) return unmarshal(top.error());
  ReplyReader data_reader(data, "response.data");
  // Null for operations that need nothing from `data`. This happens before the status is judged,
  // so `decode` may fill the caller's variables from a reply that is refused later; the operations
  // below return the error and drop those values.
  if (decode) decode(data_reader);
  if (data_reader.error()) return unmarshal(data_reader.error());
  return env;
}

// Takes the list by value, so adding the flag leaves the caller's arguments alone. The command
// ends in "--yes --format json".
Expected<Envelope> Executor::executeJSONWithYes(std::vector<std::string> args,
                                                const std::function<void(ReplyReader& data)>& decode) const {
  args.push_back("--yes");
  return executeJSON(args, decode);
}

Err runOperation(const Executor& ex, const std::vector<std::string>& args,
                 const std::function<void(ReplyReader&)>& decode, Envelope* envelope, bool yes) {
  auto env = yes ? ex.executeJSONWithYes(args, decode) : ex.executeJSON(args, decode);
  if (!env.ok()) return env.error();
  // A failed run or unreadable reply has already returned above, so the status is judged only for
  // a reply that was fully decoded. `envelope` is written only after this check passes and is left
  // untouched on any error.
  if (auto e = checkResponseError(env->status, env->error)) return e;
  if (envelope) *envelope = *env;
  return nullptr;
}

Expected<std::pair<std::vector<Base>, std::string>> Executor::ListBases(int64_t limit,
                                                                        const std::string& cursor) const {
  std::vector<std::string> args = {"aitable", "base", "list"};
  // Zero or a negative limit leaves the flag out, so the tool applies its own default.
  // ListBases(20, "abc") runs "aitable base list --limit 20 --cursor abc --format json".
  if (limit > 0) { args.push_back("--limit"); args.push_back(std::to_string(limit)); }
  if (!cursor.empty()) { args.push_back("--cursor"); args.push_back(cursor); }
  std::vector<Base> bases;
  Envelope env;
  // The envelope is requested here because the next cursor is in `meta`, outside the `data` that
  // the decoder sees. The caller passes that cursor back in to get the following page.
  if (auto e = runOperation(*this, args, [&](ReplyReader& d) { bases = d.List<Base>("bases", ReadBase); }, &env)) return e;
  return std::make_pair(std::move(bases), NextCursor(env));
}

Expected<std::pair<std::vector<Base>, std::string>> Executor::SearchBases(const std::string& query,
                                                                          const std::string& cursor) const {
  if (query.empty()) return base::NewError("query is required");
  std::vector<std::string> args = {"aitable", "base", "search", "--query", query};
  if (!cursor.empty()) { args.push_back("--cursor"); args.push_back(cursor); }
  std::vector<Base> bases;
  Envelope env;
  if (auto e = runOperation(*this, args, [&](ReplyReader& d) { bases = d.List<Base>("bases", ReadBase); }, &env)) return e;
  return std::make_pair(std::move(bases), NextCursor(env));
}

Expected<std::string> Executor::CreateBase(const std::string& name, const std::string& template_id) const {
  if (name.empty()) return base::NewError("name is required");
  std::vector<std::string> args = {"aitable", "base", "create", "--name", name};
  if (!template_id.empty()) { args.push_back("--template-id"); args.push_back(template_id); }
  std::string id;
  // baseName is read and thrown away: only its type matters, so a reply with an ill-typed name is
  // refused.
  if (auto e = runOperation(*this, args, [&](ReplyReader& d) { id = d.Text("baseId"); d.Text("baseName"); }, nullptr, false)) return e;
  return id;
}

// The name is required even when only the description changes. An empty description is left out of
// the command, so it cannot be used to clear an existing one.
Err Executor::UpdateBase(const std::string& base_id, const std::string& name, const std::string& desc) const {
  if (auto e = Validate({{base_id.empty(), "baseID is required"}, {name.empty(), "name is required"}})) return e;
  std::vector<std::string> args = {"aitable", "base", "update", "--base-id", base_id, "--name", name};
  if (!desc.empty()) { args.push_back("--desc"); args.push_back(desc); }
  return runOperation(*this, args, nullptr, nullptr, false);
}

Err Executor::DeleteBase(const std::string& base_id, const std::string& reason) const {
  if (base_id.empty()) return base::NewError("baseID is required");
  std::vector<std::string> args = {"aitable", "base", "delete", "--base-id", base_id};
  if (!reason.empty()) { args.push_back("--reason"); args.push_back(reason); }
  // The final true adds "--yes", as in DeleteTable; the other operations run without it.
  return runOperation(*this, args, nullptr, nullptr, true);
}

Expected<Table> Executor::GetTable(const std::string& base_id, const std::vector<std::string>& table_ids) const {
  if (base_id.empty()) return base::NewError("baseID is required");
  std::vector<std::string> args = {"aitable", "table", "get", "--base-id", base_id};
  // Several ids travel as one argument: {"t1", "t2"} becomes "--table-ids t1,t2". With no ids the
  // flag is omitted and the choice of tables is left to the tool.
  if (!table_ids.empty()) { args.push_back("--table-ids"); args.push_back(base::Join(table_ids, ",")); }
  std::vector<Table> tables;
  if (auto e = runOperation(*this, args, [&](ReplyReader& d) { tables = d.List<Table>("tables", ReadTable); }, nullptr, false)) return e;
  if (tables.empty()) return base::NewError("no tables found");
  // Only the first table of the reply is returned, even when several ids were given.
  return tables.front();
}

Err Executor::DeleteTable(const std::string& base_id, const std::string& table_id, const std::string& reason) const {
  if (auto e = Validate({{base_id.empty(), "baseID is required"}, {table_id.empty(), "tableID is required"}})) return e;
  std::vector<std::string> args = {"aitable", "table", "delete", "--base-id", base_id, "--table-id", table_id};
  if (!reason.empty()) { args.push_back("--reason"); args.push_back(reason); }
  return runOperation(*this, args, nullptr, nullptr, true);
}

// Has no check of its own for base_id; GetTable refuses an empty one.
Expected<std::vector<Field>> Executor::GetFields(const std::string& base_id, const std::string& table_id,
                                                 const std::vector<std::string>& field_ids) const {
  auto table = GetTable(base_id, {table_id});
  if (!table.ok()) return table.error();
  if (field_ids.empty()) return table->fields;
  std::vector<Field> out;
  // Walks the table's fields on the outside, so the result keeps the table's order, not that of
  // field_ids, and ids that match nothing are skipped silently. The break keeps a repeated id from
  // adding a field twice: for fields f1, f2, f3 and ids {f3, f1, f3} the result is f1, f3.
  for (const auto& f : table->fields) {
    for (const auto& id : field_ids) {
      if (f.field_id == id) { out.push_back(f); break; }
    }
  }
  return out;
}

Err Executor::UpdateField(const std::string& base_id, const std::string& table_id, const std::string& field_id,
                          const std::string& name, const Json& config) const {
  if (auto e = Validate({{base_id.empty(), "baseID is required"},
                         {table_id.empty(), "tableID is required"},
                         {field_id.empty(), "fieldID is required"}})) {
    return e;
  }
  std::vector<std::string> args = {"aitable", "field",      "update",   "--base-id", base_id,
                                   "--table-id", table_id, "--field-id", field_id};
  if (!name.empty()) { args.push_back("--name"); args.push_back(name); }
  // Null means "leave the configuration alone", while an empty object is still sent, as "{}".
  if (config.is_object()) { args.push_back("--config"); args.push_back(Compact(config)); }
  return runOperation(*this, args, nullptr, nullptr, false);
}

Expected<std::vector<Record>> Executor::UpdateRecords(const std::string& base_id, const std::string& table_id,
                                                      const std::vector<Record>& records) const {
  if (auto e = Validate({{base_id.empty(), "baseID is required"},
                         {table_id.empty(), "tableID is required"},
                         {records.empty(), "at least one record is required"}})) {
    return e;
  }
  base::Ordered list = base::Ordered::array();
  for (size_t i = 0; i < records.size(); ++i) {
    // The index counts from zero, so a second record without an id is "record 1". The tool runs
    // only after the whole loop has passed, so one bad record means that none are sent.
    if (records[i].record_id.empty()) return base::NewError("record " + std::to_string(i) + " is missing recordId");
    list.push_back(ToJson(records[i]));
  }
  std::vector<std::string> args = {"aitable",    "record", "update",    "--base-id",
                                   base_id,      "--table-id", table_id, "--records",
                                   base::EncodeJson(list, base::JsonForm::kCompact)};
  // Filled from the tool's reply, not from the input, so it holds the records as the tool reports
  // them after the update.
  std::vector<Record> out;
  if (auto e = runOperation(*this, args, [&](ReplyReader& d) { out = d.List<Record>("records", ReadRecord); }, nullptr, false)) return e;
  return out;
}

Expected<View> Executor::GetView(const std::string& base_id, const std::string& table_id,
                                 const std::string& view_id) const {
  if (auto e = Validate({{base_id.empty(), "baseID is required"},
                         {table_id.empty(), "tableID is required"},
                         {view_id.empty(), "viewID is required"}})) {
    return e;
  }
  auto table = GetTable(base_id, {table_id});
  if (!table.ok()) return table.error();
  // The view is searched for in the fetched table, so an unknown view gives "view not found",
  // whereas an empty table reply has already failed in GetTable with "no tables found".
  for (const auto& v : table->views) {
    if (v.view_id == view_id) return v;
  }
  return base::NewError("view not found: " + view_id);
}

Err Executor::CreateGridView(const std::string& base_id, const std::string& table_id,
                             const std::string& view_name) const {
  // Checked although no tool run follows, so that the address in the message below is built from
  // ids that are not empty.
  if (auto e = Validate({{base_id.empty(), "baseID is required"},
                         {table_id.empty(), "tableID is required"},
                         {view_name.empty(), "viewName is required"}})) {
    return e;
  }
  return base::NewError(
      "direct view creation via CLI is not currently supported. Please create views through the DingTalk web "
      "interface at " +
      GetTableURL(base_id, table_id));
}

}  // namespace vantelo::dingtalk
