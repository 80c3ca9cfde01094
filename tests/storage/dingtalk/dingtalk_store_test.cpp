#include "storage/dingtalk/store.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "storage/dingtalk/config.h"
#include "storage/factory/factory.h"
#include "support/blackbox.h"
#include "support/scoped_env.h"

namespace vantelo::storage::dingtalk {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::ScopedEnv;

const std::string kFakeDws = std::string(VANTELO_SOURCE_DIR) + "/tests/fakes/dws";

// Tests look up columns by name but expect cells under the field ID, so the two are kept visibly
// different.
Json Field(const std::string& id, const std::string& name, const std::string& type = "text") {
  return {{"fieldId", id}, {"fieldName", name}, {"type", type}};
}

Json Table(const std::string& id, const std::string& name, std::vector<Json> fields, std::vector<Json> records = {}) {
  return {{"tableId", id}, {"tableName", name}, {"fields", fields}, {"views", Json::array()}, {"records", records}};
}

// An empty name or account ID leaves its cell out entirely. That differs from a cell holding only
// a space, which a test has to pass explicitly.
Json Account(const std::string& rec, const std::string& name, const std::string& account_id) {
  Json cells = Json::object();
  if (!name.empty()) cells["fAccName"] = name;
  if (!account_id.empty()) cells["fAccID"] = account_id;
  return {{"recordId", rec}, {"cells", cells}};
}

// Saving a media account writes all four columns, while resolving an account needs only the name
// and the account ID.
Json AccountsTable(std::vector<Json> records) {
  return Table("tblAcc", "社媒账号",
               {Field("fAccName", "账号名称"), Field("fAccPlat", "平台"), Field("fAccID", "账号ID"),
                Field("fAccStatus", "状态")},
               std::move(records));
}

// The table ID stays tblCmt whatever name is given, so a test that needs two such tables has to
// change one ID. The spaces around 平台来源 make the column lookup trim names before comparing.
Json CommentTable(const std::string& name = "评论回复") {
  return Table("tblCmt", name,
               {Field("fTask", "本地任务ID"), Field("fCC", "评论内容"), Field("fTC", "被评论内容"),
                Field("fCA", "评论账号"), Field("fSL", "来源链接"), Field("fCT", "评论时间"),
                Field("fRS", "回复状态", "singleSelect"), Field("fSync", "同步时间"), Field("fPS", " 平台来源 "),
                Field("fRA", "回复账号", "unidirectionalLink"), Field("fPost", "发帖ID", "unidirectionalLink")});
}

// The task, status and sync columns stand in the table but get no cell from the save, so extra
// columns must not disturb it.
Json MessageTable() {
  return Table("tblPm", "私信回复",
               {Field("gTask", "本地任务ID"), Field("gMC", "私信内容"), Field("gS", "发送人"), Field("gLink", "会话链接"),
                Field("gRS", "回复状态", "singleSelect"), Field("gRC", "回复内容"), Field("gCT", "创建时间"),
                Field("gSync", "同步时间"), Field("gPS", "平台来源"), Field("gRA", "回复账号", "unidirectionalLink")});
}


/// The accounts table held in memory, for the many small lookups of one table of cases (each
/// run of the dws stand-in costs a process start). The stand-in itself covers the argument lists.
class MemoryAccounts : public RecordService {
 public:
  /// How every page of a query answers: the whole table and no next cursor; the whole table
  /// again and again under one cursor; or under a new cursor each time.
  enum class Paging { kOnePage, kSameCursor, kNewCursors };
  explicit MemoryAccounts(Json table, Paging paging = Paging::kOnePage) : table_(std::move(table)), paging_(paging) {}
  int queries() const { return queries_; }
  // Resolving an account only reads, so each writing method answers with an error that would show
  // up in the test.
  base::Expected<dt::Record> CreateRecord(const std::string&, const std::string&, const Json&) const override {
    return base::NewError("not here");
  }
  base::Expected<std::vector<dt::Record>> CreateRecords(const std::string&, const std::string&,
                                                        const std::vector<dt::Record>&) const override {
    return base::NewError("not here");
  }
  // The base and table IDs are ignored, as there is only one table to return.
  base::Expected<dt::Table> GetTable(const std::string&, const std::string&) const override {
    dt::Table t{Text(table_, "tableId"), Text(table_, "tableName"), {}, {}};
    for (const auto& f : table_["fields"]) {
      t.fields.push_back(dt::Field{Text(f, "fieldId"), Text(f, "fieldName"), Text(f, "type"), nullptr});
    }
    return t;
  }
  base::Expected<std::vector<dt::Base>> ListBases() const override { return std::vector<dt::Base>{}; }
  // The single entry lets the store find the accounts table by name just as it would through dws.
  base::Expected<std::vector<dt::TableInfo>> ListTables(const std::string&) const override {
    return std::vector<dt::TableInfo>{{0, Text(table_, "tableId"), Text(table_, "tableName")}};
  }
  // The options, and with them the cursor, are ignored, so each call returns the whole table. This
  // is what makes later pages repeat earlier records.
  base::Expected<dt::RecordPage> QueryRecords(const std::string&, const std::string&,
                                              const std::vector<dt::QueryRecordsOption>&) const override {
    dt::RecordPage page;
    for (const auto& r : table_["records"]) page.records.push_back(dt::Record{Text(r, "recordId"), r["cells"]});
    // Turns a lookup that would page for ever into a failure. The count runs over the life of the
    // object, so a test making several lookups on one service shares the limit of 50.
    if (++queries_ > 50) return base::NewError("paging does not end");
    if (paging_ == Paging::kSameCursor) page.next_cursor = "c1";
    if (paging_ == Paging::kNewCursors) page.next_cursor = "c" + std::to_string(queries_);
    return page;
  }
  base::Expected<std::optional<dt::Record>> UpdateRecord(const std::string&, const std::string&, const std::string&,
                                                         const Json&) const override {
    return base::NewError("not here");
  }

 private:
  static std::string Text(const Json& j, const char* key) { return j.at(key).get<std::string>(); }
  Json table_;
  Paging paging_;
  // Mutable because QueryRecords is const in the interface but still has to count its calls.
  mutable int queries_ = 0;
};

class DingTalkStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::MakeTempDir("vantelo-dws-");
    state_env = std::make_unique<ScopedEnv>("FAKE_DWS_STATE", (dir + "/state.json").c_str());
    log_env = std::make_unique<ScopedEnv>("FAKE_DWS_LOG", (dir + "/log.jsonl").c_str());
    // Any of these set on the machine could redirect the store to another table, base or program.
    for (const char* v : {"DINGTALK_COMMENT_REPLY_BASE_ID", "DINGTALK_COMMENT_REPLY_TABLE_ID",
                          "DINGTALK_PRIVATE_MESSAGE_REPLY_BASE_ID", "DINGTALK_PRIVATE_MESSAGE_REPLY_TABLE_ID",
                          "DWS_PATH", "DWS_CLIENT_ID", "DWS_CLIENT_SECRET", "DINGTALK_BASE_ID"}) {
      cleared.push_back(std::make_unique<ScopedEnv>(v, nullptr));
    }
    saved_now = Now;
  }
  void TearDown() override {
    // Tests may replace the clock, which outlives the fixture, so it is put back after each one.
    Now = saved_now;
    cleared.clear();
    fs::remove_all(dir);
  }

  // Replaces the entire state, including rows saved earlier in the same test. IDs for new records
  // start at next_id, which is why the first saved row is rec100.
  void WriteState(std::vector<Json> tables, const std::string& base_id = "base1") {
    Json state = {{"next_id", 100}, {"bases", {{{"baseId", base_id}, {"baseName", "B"}, {"tables", tables}}}}};
    std::ofstream(dir + "/state.json") << state.dump();
  }
  Json State() {
    std::ifstream in(dir + "/state.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return *base::ParseJson(ss.str());
  }
  /// The records of a table in the fake's state.
  Json Records(const std::string& table_id) {
    // Looks only into the first base, which is enough because WriteState writes just one.
    const Json state = State();
    for (const auto& t : state["bases"][0]["tables"]) {
      if (t["tableId"] == table_id) return t["records"];
    }
    // Becomes a JSON null, so an unknown table can be told from one that has no records.
    return nullptr;
  }
  /// Each run's argument list, oldest first.
  std::vector<std::vector<std::string>> Runs() {
    // A log that does not exist yet simply gives an empty list.
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir + "/log.jsonl");
    std::string line;
    while (std::getline(in, line)) out.push_back((*base::ParseJson(line))["argv"].get<std::vector<std::string>>());
    return out;
  }
  // Each call gives a new store with nothing remembered, while saved rows persist in the state
  // file. The credentials are fixed because they appear in the logged arguments.
  std::unique_ptr<DingTalkStorageImpl> Store(const std::string& base_id = "base1") {
    DingTalkConfig cfg;
    cfg.client_id = "cid";
    cfg.client_secret = "secret";
    cfg.base_id = base_id;
    cfg.dws_path = kFakeDws;
    return NewDingTalkStorage(cfg);
  }

  std::string dir;
  std::unique_ptr<ScopedEnv> state_env, log_env;
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  std::function<Time()> saved_now;
  base::Context ctx = base::Context::Background();
};

TEST_F(DingTalkStoreTest, CommentReplySaveWritesTextAndLinkCells) {
  // The reply account is given as "ACME " and has to find Acme, whose record ID then goes into the
  // link cell.
  WriteState({AccountsTable({Account("recA", "Acme", "acme-1"), Account("recB", "Other", "")}), CommentTable()});
  auto store = Store();
  CommentReplyRecord r{" nice ", "post text", "2026-04-01T08:00:00+08:00", "linkedin", "recPost9",
                       "ACME ",  "ignored",   "bob",                       ""};
  auto id = store->SaveCommentReplyRecord(ctx, &r);
  ASSERT_TRUE(id.ok()) << id.error()->message();
  EXPECT_EQ(*id, "rec100");
  Json rec = Records("tblCmt")[0];
  // Text is written unchanged, so " nice " keeps its spaces and the empty source link still gets a
  // cell. The post ID becomes a link directly, whereas the account needs a lookup first. The value
  // "ignored" ends up in no cell.
  EXPECT_EQ(rec["cells"], Json({{"fCC", " nice "},
                                {"fTC", "post text"},
                                {"fCT", "2026-04-01T08:00:00+08:00"},
                                {"fPS", "linkedin"},
                                {"fCA", "bob"},
                                {"fSL", ""},
                                {"fPost", {{"linkedRecordIds", {"recPost9"}}}},
                                {"fRA", {{"linkedRecordIds", {"recA"}}}}}));
  auto runs = Runs();
  // The create call comes last, after the calls that find the table, its columns and the account.
  ASSERT_FALSE(runs.empty());
  const auto& create = runs.back();
  // Checked before the fixed positions below are read: 11 leading arguments, then the records flag
  // with its JSON, then the format flag with its value.
  ASSERT_EQ(create.size(), 15u);
  EXPECT_EQ(std::vector<std::string>(create.begin(), create.begin() + 11),
            (std::vector<std::string>{"--client-id", "cid", "--client-secret", "secret", "aitable", "record", "create",
                                      "--base-id", "base1", "--table-id", "tblCmt"}));
  EXPECT_EQ(create[11], "--records");
  EXPECT_EQ((*base::ParseJson(create[12]))[0]["cells"], rec["cells"]);
  EXPECT_EQ(create[13], "--format");
  EXPECT_EQ(create[14], "json");
}

TEST_F(DingTalkStoreTest, CommentReplyWithoutPostOrAccountSkipsTheLookup) {
  WriteState({CommentTable()});  // no accounts table at all
  auto store = Store();
  CommentReplyRecord r;
  r.comment_content = "c";
  ASSERT_TRUE(store->SaveCommentReplyRecord(ctx, &r).ok());
  // The six text cells are written even when empty; only the two link cells are left out.
  EXPECT_EQ(Records("tblCmt")[0]["cells"].size(), 6u);
  for (const auto& run : Runs()) EXPECT_NE(run[6] + run[7], "recordquery");
}

TEST_F(DingTalkStoreTest, TableLookupAndRequiredColumns) {
  struct Case {
    std::vector<Json> tables;
    std::string err;  // empty: saved into table tblCmt
  };
  // Has the six text columns but neither link column. Both are reported at once, even though the
  // record to be saved has no post or account, so the columns are checked regardless of the
  // values. The task, status and sync columns are absent too and not complained about.
  Json lacking = Table("tblCmt", "评论回复", {Field("fCC", "评论内容"), Field("fTC", "被评论内容"), Field("fCT", "评论时间"),
                                               Field("fPS", "平台来源"), Field("fCA", "评论账号"), Field("fSL", "来源链接")});
  // A name that merely contains the wanted one is accepted when no exact match exists.
  Json old = CommentTable("评论回复(旧)");
  Json exact = CommentTable();
  // A separate ID shows which of the two tables received the row.
  exact["tableId"] = "tblExact";
  const std::vector<Case> cases = {
      {{Table("t1", "私信回复", {})}, "未找到评论回复"},
      {{lacking}, "table tblCmt is missing required fields: 发帖ID,回复账号"},
      {{old}, ""},
  };
  for (const auto& c : cases) {
    WriteState(c.tables);
    auto store = Store();
    CommentReplyRecord r;
    auto id = store->SaveCommentReplyRecord(ctx, &r);
    if (c.err.empty()) {
      EXPECT_TRUE(id.ok()) << id.error()->message();
    } else {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error()->message(), c.err);
    }
  }
  // With both present the exact name wins, whatever the order.
  WriteState({old, exact});
  CommentReplyRecord r;
  ASSERT_TRUE(Store()->SaveCommentReplyRecord(ctx, &r).ok());
  EXPECT_EQ(Records("tblExact").size(), 1u);
  EXPECT_EQ(Records("tblCmt").size(), 0u);

  // A table named in the environment is used without a lookup by name.
  ScopedEnv table("DINGTALK_COMMENT_REPLY_TABLE_ID", " tblCmt ");
  ASSERT_TRUE(Store()->SaveCommentReplyRecord(ctx, &r).ok());
  EXPECT_EQ(Records("tblCmt").size(), 1u);
  EXPECT_EQ(Store()->SaveCommentReplyRecord(ctx, nullptr).error()->message(), "comment reply record is nil");
}

TEST_F(DingTalkStoreTest, ResolvesTheReplyAccount) {
  struct Case {
    std::vector<Json> accounts;
    std::string identifier;
    std::string want;  // record id, or the error
    bool ok;
  };
  // A record ID wins over names, so recA is not ambiguous although another account is called that.
  // Otherwise name or account ID must be equal after trimming and folding letter case. Folding
  // joins the final and the ordinary sigma, but neither drops the stroke of Ł nor turns ß into ss.
  // On a miss the candidates follow table order, shown by name or else by account ID, and rows
  // with neither are left out. Two rows matching is an error, never a pick of the first.
  const std::vector<Case> cases = {
      {{Account("recA", "Acme", "a1"), Account("recB", "recA", "")}, "recA", "recA", true},
      {{Account("recA", "Acme", "a1"), Account("recB", "Bolt", "b1")}, " b1 ", "recB", true},
      {{Account("recA", "ÉCOLE", "")}, "école", "recA", true},
      // Letter case by Unicode, whatever the script.
      {{Account("recA", "Łukasz", ""), Account("recB", "Lukasz", "")}, "łukasz", "recA", true},
      {{Account("recA", "ŐRS", "")}, "őrs", "recA", true},
      {{Account("recA", "", "ＡＣＭＥ")}, "ａｃｍｅ", "recA", true},
      {{Account("recA", "Σίσυφος", "")}, "ΣΊΣΥΦΟΣ", "recA", true},
      {{Account("recA", "Straße", "")}, "STRASSE",
       "failed to resolve reply account \"STRASSE\" in 社媒账号: 未找到匹配记录；可用候选=Straße(recA)", false},
      {{Account("recA", "ACME", ""), Account("recB", "Acme", "")}, "acme ",
       "failed to resolve reply account \"acme\" in 社媒账号: 匹配到多个账号记录（recordIDs=recA,recB）", false},
      {{Account("recB", "Bolt", ""), Account("recA", "", "a1"), Account("recC", "", "")}, "nobody",
       "failed to resolve reply account \"nobody\" in 社媒账号: 未找到匹配记录；可用候选=Bolt(recB),a1(recA)", false},
      {{Account("recC", "", ""), Account("recD", " ", "")}, "x",
       "failed to resolve reply account \"x\" in 社媒账号: 表中无可用账号记录", false},
      {{Account("recA", "Acme", "")}, "  ", "reply account is required", false},
  };
  for (const auto& c : cases) {
    // The base ID is passed straight to the lookup, so an empty config is enough here.
    auto store = NewDingTalkStorageWithService({}, std::make_unique<MemoryAccounts>(AccountsTable(c.accounts)));
    auto got = store->ResolveSocialAccountRecordID("base1", c.identifier);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << got.error()->message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << c.identifier;
      // The errors quote the identifier after trimming, so "acme " appears as acme.
      EXPECT_EQ(got.error()->message(), c.want);
    }
  }
  // A name that shares only part of 社媒账号 is not taken for the accounts table.
  WriteState({Table("t", "账号表", {})});
  EXPECT_EQ(Store()->ResolveSocialAccountRecordID("base1", "x").error()->message(),
            "failed to resolve reply account: 未找到 社媒账号 表");
  Json no_id_column = AccountsTable({});
  // The platform and status columns are gone as well, but only the account ID is reported, since
  // the lookup does not need the others.
  no_id_column["fields"] = Json::array({Field("fAccName", "账号名称")});
  WriteState({no_id_column});
  EXPECT_EQ(Store()->ResolveSocialAccountRecordID("base1", "x").error()->message(),
            "failed to resolve reply account: table tblAcc is missing required fields: 账号ID");
}

TEST_F(DingTalkStoreTest, ARecordRepeatedAcrossPagesIsOneMatch) {
  struct Case {
    const char* name;
    MemoryAccounts::Paging paging;
    int queries;
  };
  // Paging has two separate stops. A cursor that comes back unchanged ends it, and so does a page
  // without any new record even when its cursor is new. Either way the second query is the last.
  const Case cases[] = {
      {"one page", MemoryAccounts::Paging::kOnePage, 1},
      {"every page the same under one cursor", MemoryAccounts::Paging::kSameCursor, 2},
      {"every page the same under new cursors", MemoryAccounts::Paging::kNewCursors, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = std::make_unique<MemoryAccounts>(AccountsTable({Account("recA", "Acme", "a1")}), c.paging);
    // The store takes ownership of the service, so this pointer is good only while the store
    // lives, which here is until the end of the loop body.
    const MemoryAccounts* service = memory.get();
    auto store = NewDingTalkStorageWithService({}, std::move(memory));
    // Tries the three ways to match: name, account ID and record ID. Seeing recA on two pages must
    // not turn it into several matches.
    for (const char* identifier : {"acme", "A1", "recA"}) {
      auto got = store->ResolveSocialAccountRecordID("base1", identifier);
      ASSERT_TRUE(got.ok()) << identifier << ": " << got.error()->message();
      EXPECT_EQ(*got, "recA");
    }
    // Nothing is kept between lookups, so three identifiers cost three full readings, for example
    // 3 * 2 = 6 queries when pages repeat.
    EXPECT_EQ(service->queries(), 3 * c.queries);
  }
}

TEST_F(DingTalkStoreTest, AccountLookupReadsEveryPage) {
  std::vector<Json> accounts;
  // 230 accounts take three queries, which fits pages of 100, 100 and 30. The wanted account,
  // number 215, lies on the last page, so stopping early would miss it.
  for (int i = 0; i < 230; ++i) accounts.push_back(Account("rec" + std::to_string(i), "acct" + std::to_string(i), ""));
  WriteState({AccountsTable(accounts)});
  auto got = Store()->ResolveSocialAccountRecordID("base1", "ACCT215");
  ASSERT_TRUE(got.ok()) << got.error()->message();
  EXPECT_EQ(*got, "rec215");
  int queries = 0;
  for (const auto& run : Runs()) {
    // The first four arguments are the credentials and the fifth is aitable, so the verb starts at
    // index 5.
    if (run.size() > 6 && run[5] == "record" && run[6] == "query") ++queries;
  }
  EXPECT_EQ(queries, 3);
}

TEST_F(DingTalkStoreTest, PrivateMessageSaveFillsTheCreatedTime) {
  ScopedEnv tz("TZ", "Asia/Shanghai");
  // 01:05 in UTC is 09:05 in Shanghai, so the expected cell shows that the time is written in the
  // local zone with its offset.
  Now = [] { return Time::FromCivil(2025, 3, 7, 1, 5, 0, 0, Zone::UTC()); };
  WriteState({AccountsTable({Account("recA", "Acme", "")}), MessageTable()});
  PrivateMessageReplyRecord m{"hi", "linkedin", "alice", "acme", "hello", ""};
  auto id = Store()->SavePrivateMessageReplyRecord(ctx, &m);
  ASSERT_TRUE(id.ok()) << id.error()->message();
  EXPECT_EQ(Records("tblPm")[0]["cells"], Json({{"gMC", "hi"},
                                               {"gPS", "linkedin"},
                                               {"gS", "alice"},
                                               {"gRC", "hello"},
                                               {"gCT", "2025-03-07T09:05:00+08:00"},
                                               {"gRA", {{"linkedRecordIds", {"recA"}}}}}));
  // A time supplied by the caller is stored as it stands, without being parsed.
  m.created_time = "given";
  // Without a reply account the link cell is left out instead of being written empty.
  m.reply_account = "";
  ASSERT_TRUE(Store()->SavePrivateMessageReplyRecord(ctx, &m).ok());
  EXPECT_EQ(Records("tblPm")[1]["cells"]["gCT"], "given");
  EXPECT_EQ(Records("tblPm")[1]["cells"].count("gRA"), 0u);
  EXPECT_EQ(Store()->SavePrivateMessageReplyRecord(ctx, nullptr).error()->message(),
            "private message reply record is nil");
}

TEST_F(DingTalkStoreTest, ReplyTargetsComeFromTheEnvironmentThenTheBaseThenTheDefault) {
  {
    auto store = Store("");
    // With neither a variable nor a configured base, comments and private messages both use the
    // default base.
    EXPECT_EQ(store->base_id(), DefaultReplyBaseID());
    EXPECT_EQ(store->private_message_base_id(), DefaultReplyBaseID());
    EXPECT_EQ(store->table_id(), "");
    EXPECT_EQ(DefaultReplyBaseID().size(), 32u);
  }
  {
    auto store = Store(" base9 ");
    // The resolved base is trimmed, while the stored config keeps the text the caller gave.
    EXPECT_EQ(store->base_id(), "base9");
    EXPECT_EQ(store->config().base_id, " base9 ");
  }
  ScopedEnv b("DINGTALK_COMMENT_REPLY_BASE_ID", " b1 ");
  ScopedEnv t("DINGTALK_PRIVATE_MESSAGE_REPLY_TABLE_ID", "t2");
  // The variables act one by one: the comment base comes from its variable, while the private
  // message base still comes from the config.
  auto store = Store("base9");
  EXPECT_EQ(store->base_id(), "b1");
  EXPECT_EQ(store->private_message_base_id(), "base9");
  EXPECT_EQ(store->private_message_table_id(), "t2");

  // Without a reply table anywhere the save says which table it looked for.
  WriteState({}, "b1");
  CommentReplyRecord r;
  EXPECT_EQ(store->SaveCommentReplyRecord(ctx, &r).error()->message(), "未找到评论回复");
}


dt::Table LeadColumns(std::vector<std::pair<std::string, std::string>> cols) {
  dt::Table t{"tblLead", "潜在客户表", {}, {}};
  // Deriving the ID from the name lets the expected cells show directly which column was picked
  // for each value.
  for (const auto& [name, type] : cols) t.fields.push_back(dt::Field{"id:" + name, name, type, nullptr});
  return t;
}

TEST(DingTalkLeadCellsTest, CandidateColumnsAndTimeForms) {
  ScopedEnv tz("TZ", "Asia/Shanghai");
  // The local time of this moment is 09:05 on the same date, which is what the text and date-time
  // forms must show.
  const Time created = Time::FromCivil(2025, 3, 7, 1, 5, 0, 0, Zone::UTC());
  struct Case {
    dt::Table table;
    Lead lead;
    Json cells;
  };
  // A value may go to one of several column names, for instance the contact to 联系方式 or to 手机号/邮箱.
  // The column type decides the form of the time: a date column gets 2025-03-07, a text column
  // adds the clock time, and a date-time column gets the full form with offset. Blank values and
  // values without a column give no cell, so the last case is empty. Link columns hold the plain
  // account name at this stage.
  const std::vector<Case> cases = {
      {LeadColumns({{"账号ID", "text"}, {"联系方式", "text"}, {"平台", "text"}, {"跟进状态", "text"},
                    {"创建日期", "date"}, {"所属社媒账号", "unidirectionalLink"}}),
       Lead{"acc-1", "a@b.c", "LinkedIn", "新线索", "Acme", created},
       {{"id:账号ID", "acc-1"}, {"id:联系方式", "a@b.c"}, {"id:平台", "LinkedIn"}, {"id:跟进状态", "新线索"},
        {"id:创建日期", "2025-03-07"}, {"id:所属社媒账号", "Acme"}}},
      {LeadColumns({{"手机号/邮箱", "text"}, {"社媒平台", "text"}}), Lead{"", "x@y", " fb ", "", "", {}},
       {{"id:手机号/邮箱", "x@y"}, {"id:社媒平台", " fb "}}},
      {LeadColumns({{"发布平台", "text"}, {"提交时间", "text"}, {"所属账号", "text"}}),
       Lead{"", "", "Reddit", "", "Acme", created},
       {{"id:发布平台", "Reddit"}, {"id:提交时间", "2025-03-07 09:05:00"}, {"id:所属账号", "Acme"}}},
      {LeadColumns({{"创建时间", "DateTime"}}), Lead{"", "", "", "", "", created},
       {{"id:创建时间", "2025-03-07T09:05:00+08:00"}}},
      {LeadColumns({{"账号ID", "text"}}), Lead{"", "", "", "跟进中", "  ", {}}, Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildLeadCells(c.table, &c.lead), c.cells);
  EXPECT_EQ(BuildLeadCells(cases[0].table, nullptr), Json::object());
}

TEST_F(DingTalkStoreTest, LeadSaveLinksTheSocialAccount) {
  ScopedEnv tz("TZ", "Asia/Shanghai");
  Json table = Table("tblLead", "潜在客户表",
                     {Field("l1", "账号ID"), Field("l2", "联系方式"), Field("l5", "创建日期", "date"),
                      Field("l6", "所属社媒账号", "unidirectionalLink")});
  WriteState({AccountsTable({Account("recA", "Acme", "")}), table});
  // The lower-case acme has to be resolved through the accounts table, and SaveLead then writes
  // the record link in place of the name.
  Lead lead{"acc-1", "a@b.c", "", "", "acme", Time::FromCivil(2025, 3, 7, 1, 5, 0, 0, Zone::UTC())};
  ASSERT_FALSE(Store()->SaveLead(ctx, &lead));
  EXPECT_EQ(Records("tblLead")[0]["cells"],
            Json({{"l1", "acc-1"}, {"l2", "a@b.c"}, {"l5", "2025-03-07"}, {"l6", {{"linkedRecordIds", {"recA"}}}}}));

  // An unknown account stops the save before anything is written, as the row count checked below
  // confirms.
  lead.social_account = "nobody";
  auto e = Store()->SaveLead(ctx, &lead);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(),
            "保存线索失败: failed to resolve reply account \"nobody\" in 社媒账号: 未找到匹配记录；可用候选=Acme(recA)");
  // The table has no status column, and the status is all this lead carries, so there would be no
  // cell to write.
  Lead unwritable{"", "", "", "跟进中", "", {}};
  EXPECT_EQ(Store()->SaveLead(ctx, &unwritable)->message(), "潜在客户表缺少可写入字段");
  EXPECT_EQ(Records("tblLead").size(), 1u);
  EXPECT_EQ(Store()->SaveLead(ctx, nullptr)->message(), "lead 不能为空");
  // Leads do not fall back to the default base that replies use, so a blank base is an error.
  EXPECT_EQ(Store(" ")->SaveLead(ctx, &lead)->message(), "未初始化数据表");
  // The lead still names an unknown account, but the missing table is reported because the table
  // is looked for first.
  WriteState({AccountsTable({})});
  EXPECT_EQ(Store()->SaveLead(ctx, &lead)->message(), "未找到潜在客户表");
}

TEST_F(DingTalkStoreTest, MediaAccountSave) {
  WriteState({AccountsTable({})});
  // The values are account ID, name, status and platform, an order unlike that of the table's
  // columns.
  MediaAccount a{"acme-1", "Acme", "正常", "LinkedIn"};
  auto id = Store()->SaveMediaAccount(ctx, &a);
  ASSERT_TRUE(id.ok()) << id.error()->message();
  EXPECT_EQ(*id, "rec100");
  EXPECT_EQ(Records("tblAcc")[0]["cells"],
            Json({{"fAccName", "Acme"}, {"fAccPlat", "LinkedIn"}, {"fAccID", "acme-1"}, {"fAccStatus", "正常"}}));
  ASSERT_TRUE(Store()->SaveMediaAccount(ctx, &a).ok());  // no check for an existing row
  EXPECT_EQ(Records("tblAcc").size(), 2u);
  // A name of only spaces counts as blank, so no cell is left to write and the save is refused.
  MediaAccount blank{" ", "", "", ""};
  EXPECT_EQ(Store()->SaveMediaAccount(ctx, &blank).error()->message(), "社媒账号表缺少可写入字段");
  EXPECT_EQ(Store()->SaveMediaAccount(ctx, nullptr).error()->message(), "account 不能为空");
  // As with leads, an empty base is refused instead of being replaced by the default for replies.
  EXPECT_EQ(Store("")->SaveMediaAccount(ctx, &a).error()->message(), "未初始化数据表");
}

TEST_F(DingTalkStoreTest, ADwsFailureIsWrapped) {
  WriteState({CommentTable()});
  Json state = State();
  // Only the create command is made to fail, so the lookups of the table and its columns still
  // succeed and the error comes from the write itself.
  state["failures"] = Json::array({{{"verb", "record create"}, {"exit_code", 3}, {"stderr", "quota"}}});
  std::ofstream(dir + "/state.json") << state.dump();
  CommentReplyRecord r;
  auto id = Store()->SaveCommentReplyRecord(ctx, &r);
  ASSERT_FALSE(id.ok());
  // Just the prefix is compared, because the rest is the detail of the failed command.
  EXPECT_EQ(id.error()->message().rfind("failed to save comment reply record to dingtalk: dws command failed: ", 0), 0u)
      << id.error()->message();
}

TEST_F(DingTalkStoreTest, UnsupportedOperations) {
  // These operations answer with an error naming the method, so a caller cannot mistake the
  // refusal for an empty result.
  auto store = Store();
  EXPECT_EQ(store->QueryMediaAccount(ctx, "", "", "", "", 0).error()->message(), "QueryMediaAccount 未实现");
  EXPECT_EQ(store->UpdateMediaAccountStatus(ctx, "", "")->message(), "UpdateMediaAccountStatus 未实现");
  EXPECT_EQ(store->QueryReply(ctx, "", "", "", "", {}, {}, "", "", 0).error()->message(), "QueryReply 未实现");
  EXPECT_EQ(store->SaveReply(ctx, {}).error()->message(), "SaveReply 未实现");
  EXPECT_EQ(store->QueryDirectMsg(ctx, "", "", "", "", {}, 0).error()->message(), "QueryDirectMsg 未实现");
  EXPECT_EQ(store->SaveDirectMsg(ctx, {}).error()->message(), "SaveDirectMsg 未实现");
}

}  // namespace
}  // namespace vantelo::storage::dingtalk
