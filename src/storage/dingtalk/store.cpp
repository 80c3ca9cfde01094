/*
 * Saves leads, media accounts and reply records as rows of DingTalk tables, and holds the service
 * adapter, paged reading and lookups by name that the rest of the store shares. A save finds its
 * table, reads the table's current columns, turns the model into cells keyed by field id and
 * creates one record. Account names are first resolved to record ids where a column links to the
 * accounts table. All checks and lookups come before the create call, so a save that fails in them
 * writes nothing.
 */
#include "storage/dingtalk/store.h"

#include <algorithm>

#include "base/strings.h"
#include "storage/pager.h"

namespace vantelo::storage::dingtalk {

namespace {

using base::Json;
using base::TrimSpaceCopy;

// Puts the concrete service behind RecordService, so the store can run on any implementation
// passed to NewDingTalkStorageWithService. It holds the service by value and forwards calls and
// errors unchanged.
class ServiceAdapter : public RecordService {
 public:
  explicit ServiceAdapter(dt::Service svc) : svc_(std::move(svc)) {}
  base::Expected<dt::Record> CreateRecord(const std::string& b, const std::string& t, const Json& cells) const override {
    return svc_.CreateRecord(b, t, cells);
  }
  base::Expected<std::vector<dt::Record>> CreateRecords(const std::string& b, const std::string& t,
                                                        const std::vector<dt::Record>& records) const override {
    return svc_.CreateRecords(b, t, records);
  }
  base::Expected<dt::Table> GetTable(const std::string& b, const std::string& t) const override {
    return svc_.GetTable(b, t);
  }
  base::Expected<std::vector<dt::Base>> ListBases() const override { return svc_.ListBases(); }
  base::Expected<std::vector<dt::TableInfo>> ListTables(const std::string& b) const override {
    return svc_.ListTables(b);
  }
  base::Expected<dt::RecordPage> QueryRecords(const std::string& b, const std::string& t,
                                              const std::vector<dt::QueryRecordsOption>& options) const override {
    return svc_.QueryRecords(b, t, options);
  }
  base::Expected<std::optional<dt::Record>> UpdateRecord(const std::string& b, const std::string& t,
                                                         const std::string& id, const Json& cells) const override {
    return svc_.UpdateRecord(b, t, id, cells);
  }

 private:
  dt::Service svc_;
};

// SaveMediaAccount looks this table up through FindTableByName, which also accepts a longer name
// containing it; ResolveSocialAccountRecordID wants the whole name, ignoring case.
const char* kAccountsTable = "社媒账号";

// The accepted column names for one model key, in order of preference.
struct Candidates {
  const char* key;
  std::vector<std::string> names;
};

// Several spellings are listed because FindFieldByNames compares case-sensitively: "账号id" does not
// match "账号ID". The keys must equal those used in BuildLeadCells and SaveLead, or the value is
// silently left out.
const std::vector<Candidates>& LeadFieldCandidates() {
  static const std::vector<Candidates> kTable = {
      {"accountID", {"账号id", "账号ID", "账号 Id", "账号Id"}},
      {"contact", {"联系方式", "手机号/邮箱", "联系电话或邮箱"}},
      {"platform", {"平台", "社媒平台"}},
      {"progressStatus", {"跟进状态", "线索状态"}},
      {"socialAccount", {"所属社媒账号", "社媒账号", "所属账号"}},
      {"createTime", {"创建时间", "创建日期", "提交时间"}},
  };
  return kTable;
}

const std::vector<Candidates>& MediaAccountFieldCandidates() {
  static const std::vector<Candidates> kTable = {
      {"accountName", {"账号名称", "账号名"}},
      {"platform", {"平台", "社媒平台"}},
      {"accountID", {"账号id", "账号ID", "账号 Id", "账号Id"}},
      {"status", {"状态", "账号状态"}},
  };
  return kTable;
}

// An unknown key gives an empty list, so FindFieldByNames finds no column and the value is
// skipped. The list is static because a reference to it is returned.
const std::vector<std::string>& CandidatesFor(const std::vector<Candidates>& table, const std::string& key) {
  for (const auto& c : table) {
    if (c.key == key) return c.names;
  }
  static const std::vector<std::string> kNone;
  return kNone;
}

/// The listed columns of a reply table, keyed by model key.
std::map<std::string, std::string> Pick(const std::map<std::string, std::string>& names,
                                        const std::vector<std::string>& keys) {
  std::map<std::string, std::string> out;
  // at() throws for a key that names lacks, so the requested keys must exist in the record's
  // field-name map.
  for (const auto& k : keys) out[k] = names.at(k);
  return out;
}

// Reads text cells only: a number, list or object gives empty text. An account id stored as a
// number therefore cannot be matched in ResolveSocialAccountRecordID.
std::string CellText(const Json& cells, const std::string& field_id) {
  if (!cells.is_object()) return "";
  auto it = cells.find(field_id);
  if (it == cells.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

std::unique_ptr<RecordService> NewRecordService(dt::Service service) {
  return std::make_unique<ServiceAdapter>(std::move(service));
}

// Reads a whole table in pages of 100, handing CollectPages one function that fetches a page and
// one that gives a record's identity. Callers rely on getting all rows: the report counts them,
// and account lookup must see duplicates on later pages.
base::Expected<std::vector<dt::Record>> QueryAllRecords(const RecordService& svc, const std::string& base_id,
                                                        const std::string& table_id) {
  // One record id is one record, however often the pages repeat it.
  return CollectPages<dt::Record>(
      [&](const std::string& cursor, size_t) -> base::Expected<PageOf<dt::Record>> {
        std::vector<dt::QueryRecordsOption> opts = {dt::WithLimit(100)};
        // The first request has no cursor, so the option is left out rather than sent empty.
        if (!cursor.empty()) opts.push_back(dt::WithCursor(cursor));
        auto page = svc.QueryRecords(base_id, table_id, opts);
        if (!page) return page.error();
        return PageOf<dt::Record>{std::move(page->records), page->next_cursor, std::nullopt};
      },
      [](const dt::Record& r) {
        // Records without an id are told apart by their cells, so two of them with equal cells
        // count as one. The prefixes keep an id from ever equaling a cell text.
        return r.record_id.empty() ? "cells:" + base::EncodeJson(r.cells, base::JsonForm::kCompact)
                                   : "id:" + r.record_id;
      });
}

// Settles where replies go once, at construction. With an empty current value, the environment
// variable comes first, then the configured base, then the built-in one. The saves pass the stored
// result back as the current value, so a later change of the variable has no effect while a base
// is stored.
DingTalkStorageImpl::DingTalkStorageImpl(DingTalkConfig config, std::unique_ptr<RecordService> service)
    : config_(std::move(config)), service_(std::move(service)) {
  base_id_ = ResolveReplyBaseID("", "DINGTALK_COMMENT_REPLY_BASE_ID", config_.base_id, DefaultReplyBaseID());
  // May stay empty; ReplyTableID then tries the variable again and finally searches by table name.
  table_id_ = ResolveReplyTableID("", "DINGTALK_COMMENT_REPLY_TABLE_ID");
  private_message_base_id_ =
      ResolveReplyBaseID("", "DINGTALK_PRIVATE_MESSAGE_REPLY_BASE_ID", config_.base_id, DefaultReplyBaseID());
  private_message_table_id_ = ResolveReplyTableID("", "DINGTALK_PRIVATE_MESSAGE_REPLY_TABLE_ID");
}

std::unique_ptr<DingTalkStorageImpl> NewDingTalkStorageWithService(DingTalkConfig config,
                                                                   std::unique_ptr<RecordService> service) {
  return std::make_unique<DingTalkStorageImpl>(std::move(config), std::move(service));
}

// The tool path comes from the configuration, then DWS_PATH, then plain "dws", which leaves
// finding the executable to the system. A path of blanks counts as not set.
std::unique_ptr<DingTalkStorageImpl> NewDingTalkStorage(DingTalkConfig config) {
  std::string path = TrimSpaceCopy(config.dws_path);
  if (path.empty()) path = GetEnvOrDefault("DWS_PATH", "dws");
  // The service must be built before config is moved on the next line, since it reads the
  // credentials from it.
  auto svc = NewRecordService(dt::NewServiceWithAuth(path, config.client_id, config.client_secret));
  return NewDingTalkStorageWithService(std::move(config), std::move(svc));
}

// Tries all names for an exact match before accepting a column that merely contains one. With
// columns "平台账号" and "社媒平台" and names "平台", "社媒平台", the exact pass picks "社媒平台"; a containment
// test on the first name alone would have taken "平台账号". Within a pass, name order outranks column
// order.
std::optional<dt::Field> FindFieldByNames(const std::vector<dt::Field>& fields, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    for (const auto& f : fields) {
      if (f.field_name == name) return f;
    }
  }
  for (const auto& name : names) {
    for (const auto& f : fields) {
      if (f.field_name.find(name) != std::string::npos) return f;
    }
  }
  return std::nullopt;
}

// Converts to local time first, because a date-only value depends on the zone: 20:00 UTC is
// already the next day at UTC+8. The column type, compared without regard to case, then picks the
// format; any type not listed gets the FormatDateTime text.
std::string FormatFieldValue(const dt::Field& field, const Time& t) {
  const Time local = t.In(Zone::Local());
  const std::string type = base::ToLowerAscii(field.type);
  if (type == "date") return FormatDate(local);
  if (type == "datetime" || type == "createdtime" || type == "modifiedtime") return FormatRFC3339(local);
  return FormatDateTime(local);
}

// The value of a link column: the id "rec1" becomes {"linkedRecordIds":["rec1"]}. It takes a
// record id, not the linked row's visible name.
Json LinkCell(const std::string& record_id) { return Json{{"linkedRecordIds", Json::array({record_id})}}; }

// Matches the lead to whatever columns the table has. Blank values and absent columns are skipped
// without an error, so the result may be empty, as it is for a null lead; SaveLead refuses to
// write that.
Json BuildLeadCells(const dt::Table& table, const Lead* lead) {
  Json cells = Json::object();
  if (!lead) return cells;
  const std::pair<const char*, const std::string*> texts[] = {
      {"accountID", &lead->account_id},
      {"contact", &lead->contact},
      {"platform", &lead->platform},
      {"progressStatus", &lead->progress_status},
      {"socialAccount", &lead->social_account},
  };
  for (const auto& [key, value] : texts) {
    // Trimming serves this test alone; the value is written as given. If two keys resolve to the
    // same column, the later one in the list wins.
    if (TrimSpaceCopy(*value).empty()) continue;
    auto f = FindFieldByNames(table.fields, CandidatesFor(LeadFieldCandidates(), key));
    if (f) cells[f->field_id] = *value;
  }
  // A zero time means not set and is left out, so no meaningless date reaches the table.
  if (!lead->create_time.IsZero()) {
    auto f = FindFieldByNames(table.fields, CandidatesFor(LeadFieldCandidates(), "createTime"));
    if (f) cells[f->field_id] = FormatFieldValue(*f, lead->create_time);
  }
  return cells;
}

// Follows the same rules as BuildLeadCells. The account's id goes into an ordinary column and is
// not the record id of the row.
Json BuildMediaAccountCells(const dt::Table& table, const MediaAccount* account) {
  Json cells = Json::object();
  if (!account) return cells;
  const std::pair<const char*, const std::string*> texts[] = {
      {"accountName", &account->account_name},
      {"platform", &account->platform},
      {"accountID", &account->id},
      {"status", &account->status},
  };
  for (const auto& [key, value] : texts) {
    if (TrimSpaceCopy(*value).empty()) continue;
    auto f = FindFieldByNames(table.fields, CandidatesFor(MediaAccountFieldCandidates(), key));
    if (f) cells[f->field_id] = *value;
  }
  return cells;
}

// Prefers an exact name, then takes the first table whose name contains the wanted one, so "评论回复"
// also finds "评论回复表". An absent table is an empty optional, not an error, which lets the daily
// report go on without it.
base::Expected<std::optional<dt::Table>> DingTalkStorageImpl::FindTableByName(const std::string& base_id,
                                                                             const std::string& name) const {
  auto tables = service_->ListTables(base_id);
  if (!tables) return base::Wrap("获取多维表格失败", tables.error());
  const dt::TableInfo* found = nullptr;
  for (const auto& t : *tables) {
    if (t.table_name == name) {
      found = &t;
      break;
    }
  }
  if (!found) {
    for (const auto& t : *tables) {
      if (t.table_name.find(name) != std::string::npos) {
        found = &t;
        break;
      }
    }
  }
  if (!found) return std::optional<dt::Table>();
  // The listing gives the name and id used here, so the columns need a second request.
  auto table = service_->GetTable(base_id, found->table_id);
  if (!table) return base::Wrap("获取" + name + "失败", table.error());
  return std::optional<dt::Table>(std::move(*table));
}

// For callers that cannot go on without the table: absence becomes an error.
base::Expected<dt::Table> DingTalkStorageImpl::GetTableByName(const std::string& base_id,
                                                              const std::string& name) const {
  auto found = FindTableByName(base_id, name);
  if (!found) return found.error();
  if (!*found) return base::NewError("未找到" + name);
  return std::move(**found);
}

// On success the result has an entry for each expected key, so callers can use at() without a
// check. Names are trimmed on both sides, and of two columns with the same trimmed name the later
// one is used.
base::Expected<std::map<std::string, dt::Field>> DingTalkStorageImpl::LoadRequiredFields(
    const std::string& base_id, const std::string& table_id, const std::map<std::string, std::string>& expected) const {
  auto table = service_->GetTable(base_id, table_id);
  if (!table) {
    return base::Wrap("failed to load table schema for base " + base_id + " table " + table_id, table.error());
  }
  std::map<std::string, dt::Field> by_name;
  for (const auto& f : table->fields) by_name[TrimSpaceCopy(f.field_name)] = f;
  std::map<std::string, dt::Field> out;
  std::vector<std::string> missing;
  for (const auto& [key, column] : expected) {
    auto it = by_name.find(TrimSpaceCopy(column));
    if (it == by_name.end()) {
      // Missing names are gathered rather than reported at the first one. If an accounts table t1
      // lacks both columns, the error ends in "t1 is missing required fields: 账号ID,账号名称".
      missing.push_back(TrimSpaceCopy(column));
    } else {
      out[key] = it->second;
    }
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    return base::NewError("table " + table_id + " is missing required fields: " + base::Join(missing, ","));
  }
  return out;
}

// Turns what the caller knows of an account (its record id, name or account id) into the record id
// a link cell needs. The accounts table is sought in base_id, the base being written to. No guess
// is made: anything but one clear match is an error that lists what was found.
base::Expected<std::string> DingTalkStorageImpl::ResolveSocialAccountRecordID(const std::string& base_id,
                                                                              const std::string& account) const {
  const std::string wanted = TrimSpaceCopy(account);
  if (wanted.empty()) return base::NewError("reply account is required");
  auto tables = service_->ListTables(base_id);
  if (!tables) return base::Wrap("failed to list tables for base " + base_id, tables.error());
  const dt::TableInfo* accounts = nullptr;
  for (const auto& t : *tables) {
    if (base::EqualFold(t.table_name, kAccountsTable)) {
      accounts = &t;
      break;
    }
  }
  if (!accounts) return base::NewError(std::string("failed to resolve reply account: 未找到 ") + kAccountsTable + " 表");
  auto fields = LoadRequiredFields(base_id, accounts->table_id, {{"accountName", "账号名称"}, {"accountID", "账号ID"}});
  if (!fields) return base::Wrap("failed to resolve reply account", fields.error());
  // Every page of the accounts table takes part, not only the first.
  auto records = QueryAllRecords(*service_, base_id, accounts->table_id);
  if (!records) return base::Wrap("failed to resolve reply account", records.error());

  const std::string name_id = fields->at("accountName").field_id;
  const std::string account_id = fields->at("accountID").field_id;
  std::vector<std::string> id_matches, field_matches, candidates;
  for (const auto& r : *records) {
    // Record ids are compared exactly, names and account ids without regard to case. The continue
    // keeps this row out of the field matches, so it is not counted twice.
    if (r.record_id == wanted) {
      id_matches.push_back(r.record_id);
      continue;
    }
    const std::string name = CellText(r.cells, name_id);
    const std::string acc = CellText(r.cells, account_id);
    // The label is the name, or the account id when the name is blank. A row with neither is not
    // offered as a candidate, since a reader could not recognize it.
    std::string label = TrimSpaceCopy(name);
    if (label.empty()) label = TrimSpaceCopy(acc);
    if (!label.empty()) candidates.push_back(label + "(" + r.record_id + ")");
    if (base::EqualFold(base::TrimSpace(name), wanted) || base::EqualFold(base::TrimSpace(acc), wanted)) {
      field_matches.push_back(r.record_id);
    }
  }
  // A record id outranks names: if one row has the wanted text as its id and another as its name,
  // the first wins. QueryAllRecords keeps one record per id, so there is at most one such match.
  if (id_matches.size() == 1) return id_matches.front();
  if (field_matches.size() == 1) return field_matches.front();
  const std::string prefix = "failed to resolve reply account " + base::QuoteGo(wanted) + " in " + kAccountsTable + ": ";
  // Two accounts may share a name, for instance on different platforms. Linking either could
  // credit the wrong one, so the record ids are listed, and the caller can pass one of them
  // instead.
  if (field_matches.size() > 1) {
    std::sort(field_matches.begin(), field_matches.end());
    return base::NewError(prefix + "匹配到多个账号记录（recordIDs=" + base::Join(field_matches, ",") + "）");
  }
  if (!candidates.empty()) {
    std::sort(candidates.begin(), candidates.end());
    return base::NewError(prefix + "未找到匹配记录；可用候选=" + base::Join(candidates, ","));
  }
  return base::NewError(prefix + "表中无可用账号记录");
}

// A known id, stored or from the environment, saves the search by name and is not checked here; a
// wrong one shows up when LoadRequiredFields loads the table.
base::Expected<std::string> DingTalkStorageImpl::ReplyTableID(const std::string& base_id, const std::string& stored,
                                                              const char* env_name, const std::string& name) const {
  std::string table_id = ResolveReplyTableID(stored, env_name);
  if (!table_id.empty()) return table_id;
  auto table = GetTableByName(base_id, name);
  if (!table) return table.error();
  return table->table_id;
}

base::Expected<std::string> DingTalkStorageImpl::CreateWithID(const std::string& base_id, const std::string& table_id,
                                                              const Json& cells, const char* context) const {
  auto created = service_->CreateRecord(base_id, table_id, cells);
  if (!created) return base::Wrap(context, created.error());
  // A created record without an id is treated as a failure, so callers never get an empty string
  // as success. The row may exist by then, so a retry could add a second one.
  if (created->record_id.empty()) return base::NewError("dingtalk create record returned empty record ID");
  return created->record_id;
}

// Steps depend on each other: the base leads to the table, the table to the field ids, and these
// to the cells.
base::Expected<std::string> DingTalkStorageImpl::SaveCommentReplyRecord(const base::Context&,
                                                                        const CommentReplyRecord* record) {
  if (!record) return base::NewError("comment reply record is nil");
  const std::string base_id =
      ResolveReplyBaseID(base_id_, "DINGTALK_COMMENT_REPLY_BASE_ID", config_.base_id, DefaultReplyBaseID());
  auto table_id = ReplyTableID(base_id, table_id_, "DINGTALK_COMMENT_REPLY_TABLE_ID", "评论回复");
  if (!table_id) return table_id.error();
  // All eight columns must exist, even if this record has no post id or reply account to put in
  // them.
  auto fields = LoadRequiredFields(base_id, *table_id,
                                   Pick(CommentReplyRecordFieldNames(),
                                        {"commentContent", "targetContent", "commentTime", "platformSource", "postID",
                                         "replyAccount", "commentAccount", "sourceLink"}));
  if (!fields) return fields.error();
  const auto& f = *fields;
  Json cells = Json::object();
  // These texts are written even when empty, unlike in BuildLeadCells.
  cells[f.at("commentContent").field_id] = record->comment_content;
  cells[f.at("targetContent").field_id] = record->target_content;
  cells[f.at("commentTime").field_id] = record->comment_time;
  cells[f.at("platformSource").field_id] = record->platform_source;
  cells[f.at("commentAccount").field_id] = record->comment_account;
  cells[f.at("sourceLink").field_id] = record->source_link;
  // post_id must already be the record id of the linked post: it is not looked up, whereas
  // reply_account is resolved below.
  if (!record->post_id.empty()) cells[f.at("postID").field_id] = LinkCell(record->post_id);
  // An empty account is optional and skipped, but one made of blanks passes this test and fails in
  // the lookup as "reply account is required".
  if (!record->reply_account.empty()) {
    auto account = ResolveSocialAccountRecordID(base_id, record->reply_account);
    if (!account) return account.error();
    cells[f.at("replyAccount").field_id] = LinkCell(*account);
  }
  return CreateWithID(base_id, *table_id, cells, "failed to save comment reply record to dingtalk");
}

// Works like SaveCommentReplyRecord, with its own base, table and variables, but requires all
// columns in its field-name map.
base::Expected<std::string> DingTalkStorageImpl::SavePrivateMessageReplyRecord(
    const base::Context&, const PrivateMessageReplyRecord* record) {
  if (!record) return base::NewError("private message reply record is nil");
  const std::string base_id = ResolveReplyBaseID(private_message_base_id_, "DINGTALK_PRIVATE_MESSAGE_REPLY_BASE_ID",
                                                 config_.base_id, DefaultReplyBaseID());
  auto table_id =
      ReplyTableID(base_id, private_message_table_id_, "DINGTALK_PRIVATE_MESSAGE_REPLY_TABLE_ID", "私信回复");
  if (!table_id) return table_id.error();
  auto fields = LoadRequiredFields(base_id, *table_id, PrivateMessageReplyRecordFieldNames());
  if (!fields) return fields.error();
  const auto& f = *fields;
  Json cells = Json::object();
  cells[f.at("messageContent").field_id] = record->message_content;
  cells[f.at("platformSource").field_id] = record->platform_source;
  cells[f.at("sender").field_id] = record->sender;
  cells[f.at("replyContent").field_id] = record->reply_content;
  // Without a given time the row gets the current local time in RFC 3339 form; a given time is
  // written unchanged.
  cells[f.at("createdTime").field_id] =
      record->created_time.empty() ? FormatRFC3339(Now().In(Zone::Local())) : record->created_time;
  if (!record->reply_account.empty()) {
    auto account = ResolveSocialAccountRecordID(base_id, record->reply_account);
    if (!account) return account.error();
    cells[f.at("replyAccount").field_id] = LinkCell(*account);
  }
  return CreateWithID(base_id, *table_id, cells, "failed to save private message reply record to dingtalk");
}

// The row is fitted to the columns that exist, so a table lacking some of them still takes the
// lead. A configured base is required, as there is no search over all bases here.
base::Err DingTalkStorageImpl::SaveLead(const base::Context&, const Lead* lead) {
  if (!lead) return base::NewError("lead 不能为空");
  if (TrimSpaceCopy(config_.base_id).empty()) return base::NewError("未初始化数据表");
  const std::string& base_id = config_.base_id;
  auto table = GetTableByName(base_id, "潜在客户表");
  if (!table) return table.error();
  Json cells = BuildLeadCells(*table, lead);
  if (!TrimSpaceCopy(lead->social_account).empty()) {
    auto f = FindFieldByNames(table->fields, CandidatesFor(LeadFieldCandidates(), "socialAccount"));
    // BuildLeadCells has put the account in as plain text. If the column type contains "link", in
    // any case, that text is replaced with a link to the account's row, and an account that cannot
    // be resolved stops the save.
    if (f && base::ToLowerAscii(f->type).find("link") != std::string::npos) {
      auto account = ResolveSocialAccountRecordID(base_id, lead->social_account);
      if (!account) return base::Wrap("保存线索失败", account.error());
      cells[f->field_id] = LinkCell(*account);
    }
  }
  // Reached when no value found a column, either because the table has none of the names or
  // because the lead itself is blank; without this an empty row would be added.
  if (cells.empty()) return base::NewError("潜在客户表缺少可写入字段");
  auto created = service_->CreateRecord(base_id, table->table_id, cells);
  if (!created) return base::Wrap("保存线索失败", created.error());
  return nullptr;
}

// Unlike SaveLead, returns the new record id, which later lookups accept as the reply account. An
// existing row for the same account is not searched for, so saving twice creates two rows, and
// resolving that account by name then fails as ambiguous.
base::Expected<std::string> DingTalkStorageImpl::SaveMediaAccount(const base::Context&, const MediaAccount* account) {
  if (!account) return base::NewError("account 不能为空");
  if (TrimSpaceCopy(config_.base_id).empty()) return base::NewError("未初始化数据表");
  auto table = GetTableByName(config_.base_id, kAccountsTable);
  if (!table) return table.error();
  Json cells = BuildMediaAccountCells(*table, account);
  if (cells.empty()) return base::NewError("社媒账号表缺少可写入字段");
  return CreateWithID(config_.base_id, table->table_id, cells, "保存社媒账号失败");
}

base::Expected<TextMap> DingTalkStorageImpl::QueryMediaAccount(const base::Context&, const std::string&,
                                                               const std::string&, const std::string&,
                                                               const std::string&, int64_t) {
  return base::NewError("QueryMediaAccount 未实现");
}
base::Err DingTalkStorageImpl::UpdateMediaAccountStatus(const base::Context&, const std::string&, const std::string&) {
  return base::NewError("UpdateMediaAccountStatus 未实现");
}
base::Expected<TextMap> DingTalkStorageImpl::QueryReply(const base::Context&, const std::string&, const std::string&,
                                                        const std::string&, const std::string&, const Time&,
                                                        const Time&, const std::string&, const std::string&, int64_t) {
  return base::NewError("QueryReply 未实现");
}
base::Expected<std::string> DingTalkStorageImpl::SaveReply(const base::Context&, const Reply&) {
  return base::NewError("SaveReply 未实现");
}
base::Expected<TextMap> DingTalkStorageImpl::QueryDirectMsg(const base::Context&, const std::string&,
                                                            const std::string&, const std::string&,
                                                            const std::string&, const Time&, int64_t) {
  return base::NewError("QueryDirectMsg 未实现");
}
base::Expected<std::string> DingTalkStorageImpl::SaveDirectMsg(const base::Context&, const DirectMsg&) {
  return base::NewError("SaveDirectMsg 未实现");
}

}  // namespace vantelo::storage::dingtalk
