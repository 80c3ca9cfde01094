/*
 * Runs the DingTalk storage against a fake dws program and checks the cell parsers it reads rows
 * with. The fixture gives each test its own temporary directory holding state.json, the bases that
 * the fake serves and changes, and log.jsonl, the calls it received. A test writes the bases
 * first, then creates a store and calls it, and afterwards looks at the returned values, the
 * stored records or the logged arguments. The cell tests need no fake: they feed JSON text
 * straight to StringifyCell and ParseCellTime under a fixed TZ.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "storage/dingtalk/cells.h"
#include "storage/dingtalk/store.h"
#include "support/blackbox.h"
#include "support/scoped_env.h"

namespace vantelo::storage::dingtalk {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::ScopedEnv;

const std::string kFakeDws = std::string(VANTELO_SOURCE_DIR) + "/tests/fakes/dws";

// The type defaults to text; the matrix table overrides it for its image column, which makes the
// store write that cell as a list.
Json F(const std::string& id, const std::string& name, const std::string& type = "text") {
  return {{"fieldId", id}, {"fieldName", name}, {"type", type}};
}

// The table id is fixed at tblM because Records() finds the table by it, and the expectations name
// cells by the ids m1 to m11. Renumbering a column here means changing those expectations too.
Json MatrixTable(const std::string& name, std::vector<Json> records = {}) {
  return {{"tableId", "tblM"},
          {"tableName", name},
          {"fields",
           {F("m1", "ID"), F("m2", "发布平台"), F("m3", "内容类型"), F("m4", "发布计划日期"), F("m5", "状态"),
            F("m6", "正文"), F("m7", "帖子链接"), F("m8", "图片链接", "attachment"), F("m9", "标题"),
            F("m10", "备注"), F("m11", "关键词")}},
          {"views", Json::array()},
          {"records", records}};
}

class DingTalkMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::MakeTempDir("vantelo-dwsm-");
    // Both variables must be set before a store runs the fake. They are held by pointer so that
    // they live until TearDown rather than ending with this function.
    env.push_back(std::make_unique<ScopedEnv>("FAKE_DWS_STATE", (dir + "/state.json").c_str()));
    env.push_back(std::make_unique<ScopedEnv>("FAKE_DWS_LOG", (dir + "/log.jsonl").c_str()));
  }
  void TearDown() override {
    // Ends the overrides before the directory they point into is deleted.
    env.clear();
    fs::remove_all(dir);
  }
  // Replaces the whole state, so bases from an earlier call in the same test are gone, while the
  // call log is left as it is. Created records are numbered from next_id: the first one is rec100.
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // store reads it.
  void WriteBases(Json bases) {
    std::ofstream(dir + "/state.json") << Json({{"next_id", 100}, {"bases", bases}}).dump();
  }
  // Reads the file again on each call, so a test sees what the last command stored and not a
  // cached copy. WriteBases must have run before, as the parse result is dereferenced unchecked.
  // Without a tblM table the result is a null Json.
  Json Records() {
    std::ifstream in(dir + "/state.json");
    std::stringstream ss;
    ss << in.rdbuf();
    Json s = *base::ParseJson(ss.str());
    for (const auto& b : s["bases"]) {
      for (const auto& t : b["tables"]) {
        if (t["tableId"] == "tblM") return t["records"];
      }
    }
    return nullptr;
  }
  // Returns matching calls in log order, so back() is the latest one. The log grows over the whole
  // test and includes calls made by earlier steps. The noun and verb are read at argv[1] and
  // argv[2], which is why shorter calls are skipped first.
  std::vector<std::vector<std::string>> Runs(const std::string& noun, const std::string& verb) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir + "/log.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto argv = (*base::ParseJson(line))["argv"].get<std::vector<std::string>>();
      if (argv.size() > 2 && argv[1] == noun && argv[2] == verb) out.push_back(argv);
    }
    return out;
  }
  // The store is returned without Init, so a test can check the error of Init itself or call a
  // method that is used without it.
  std::unique_ptr<DingTalkStorageImpl> Store(const std::string& base_id) {
    DingTalkConfig cfg{"", "", base_id, "", kFakeDws};
    return NewDingTalkStorage(cfg);
  }
  std::string dir;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  base::Context ctx = base::Context::Background();
};

TEST_F(DingTalkMatrixTest, InitFindsTheTableAndMapsItsColumns) {
  // The first base has no tables, so discovery has to go on to the second one to succeed.
  WriteBases({{{"baseId", "b0"}, {"baseName", "x"}, {"tables", Json::array()}},
              {{"baseId", "b1"}, {"baseName", "y"}, {"tables", {MatrixTable("内容矩阵")}}}});
  auto auto_store = Store("");
  ASSERT_FALSE(auto_store->Init(ctx));
  // Init writes the ids it discovered back into the configuration, where later calls can use them.
  EXPECT_EQ(auto_store->config().base_id, "b1");
  EXPECT_EQ(auto_store->config().table_id, "tblM");
  EXPECT_EQ(auto_store->field_map().size(), 10u);  // 备注 is no column of the model
  EXPECT_EQ(auto_store->GetFieldID("imageLink").value(), "m8");
  EXPECT_EQ(auto_store->GetFieldMapping("imageLink")->field_type, "attachment");
  // The table has no column for errorMessage. Init still succeeds, and the gap shows only when
  // that field is looked up.
  EXPECT_EQ(auto_store->GetFieldID("errorMessage").error()->message(), "字段 errorMessage 未找到映射");

  // The only table now has the wanted name plus a suffix, so a match by prefix or substring would
  // wrongly find it.
  WriteBases({{{"baseId", "b1"}, {"baseName", "y"}, {"tables", {MatrixTable("内容矩阵-旧")}}}});
  auto named = Store("b1");
  // The two error prefixes tell the ways of searching apart: one inside a given base, the other
  // across bases.
  EXPECT_EQ(named->Init(ctx)->message(), "在指定 base 中发现内容矩阵表失败: 在 base b1 中未找到名为 \"内容矩阵\" 的数据表");
  EXPECT_EQ(Store("")->Init(ctx)->message(), "自动发现内容矩阵表失败: 未找到名为 \"内容矩阵\" 的数据表");
}

TEST_F(DingTalkMatrixTest, SaveQueryAndUpdate) {
  // The zone differs from the +08:00 of the first publish date, so the expected cell shows that a
  // date is written with its own offset and not the local one.
  ScopedEnv tz("TZ", "UTC");
  WriteBases({{{"baseId", "b1"}, {"baseName", "y"}, {"tables", {MatrixTable("内容矩阵")}}}});
  auto store = Store("b1");
  ASSERT_FALSE(store->Init(ctx));

  ContentMatrix m;
  m.id = "P-1";
  m.publish_platform = "LinkedIn";
  m.status = "待审核";
  m.content = "body";
  m.image_link = "https://img";  // an address does not go into an attachment column
  m.error_message = "dropped: no column";
  m.publish_date = Time::FromCivil(2025, 3, 7, 9, 0, 0, 0, Zone::Fixed(8 * 3600));
  auto id = store->SaveContentMatrix(ctx, &m);
  ASSERT_TRUE(id.ok()) << id.error()->message();
  // The whole cell object is compared, so this also proves what is left out: the unset fields, the
  // image address and the error message.
  EXPECT_EQ(Records()[0]["cells"], Json({{"m1", "P-1"}, {"m2", "LinkedIn"}, {"m5", "待审核"}, {"m6", "body"},
                                         {"m4", "2025-03-07T09:00:00+08:00"}}));
  // This value is no address, so it is stored, wrapped in a list of one. Saving the same id P-1
  // again adds a second record, rec101, instead of changing the first.
  m.image_link = "ft_abc";
  m.publish_date = Time::FromCivil(2025, 3, 9, 0, 0, 0, 0, Zone::UTC());
  ASSERT_TRUE(store->SaveContentMatrix(ctx, &m).ok());
  EXPECT_EQ(Records()[1]["cells"]["m8"], Json::array({"ft_abc"}));

  // Filters by example, one row a page without a limit.
  ContentMatrix filter;
  filter.publish_platform = "LinkedIn";
  filter.status = "待审核";
  filter.title = "not a filter";
  // Both records match the filter, yet one comes back, with cursor "1" pointing past it. A caller
  // that wants more rows at once must pass a limit.
  auto page = store->QueryContentMatrixWithCursor(ctx, filter, {});
  ASSERT_TRUE(page.ok()) << page.error()->message();
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->next_cursor, "1");
  EXPECT_EQ(page->items[0].record_id, "rec100");
  EXPECT_EQ(FormatRFC3339(*page->items[0].publish_date), "2025-03-07T09:00:00+08:00");
  // The title set in the filter must not appear among the operands; only platform and status are
  // sent, as m2 and m5. Each flag is followed by its value, hence filters + 1 after the check that
  // the flag exists.
  auto q = Runs("record", "query").back();
  auto filters = std::find(q.begin(), q.end(), "--filters");
  ASSERT_NE(filters, q.end());
  EXPECT_EQ(*base::ParseJson(*(filters + 1)),
            *base::ParseJson(R"({"operator":"and","operands":[{"operator":"eq","operands":["m2","LinkedIn"]},)"
                             R"({"operator":"eq","operands":["m5","待审核"]}]})"));
  EXPECT_NE(std::find(q.begin(), q.end(), "--limit"), q.end());

  // A date range asks for 100 a page and drops rows outside it on this side.
  auto ranged = store->QueryContentMatrixWithCursor(
      ctx, {}, {WithDateRange(Time::FromCivil(2025, 3, 8, 0, 0, 0, 0, Zone::UTC()),
                              Time::FromCivil(2025, 3, 9, 0, 0, 0, 0, Zone::UTC()))});
  // rec100 is dated 2025-03-07T01:00Z, before the start, and is dropped. rec101 lies exactly on
  // the end and stays.
  ASSERT_TRUE(ranged.ok());
  ASSERT_EQ(ranged->items.size(), 1u);  // the end is inclusive
  EXPECT_EQ(ranged->items[0].record_id, "rec101");
  EXPECT_EQ(ranged->items[0].image_link, "[ft_abc]");  // a list of texts reads in its default text form

  // Publishing sets the status and the post link in one call, and both are read back from the
  // stored state rather than from the store.
  ASSERT_FALSE(store->MarkAsPublished(ctx, "rec100", "https://post"));
  EXPECT_EQ(Records()[0]["cells"]["m5"], "已发布");
  EXPECT_EQ(Records()[0]["cells"]["m7"], "https://post");
  auto content = store->GetPostContent(ctx, "rec100");
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(content->content, "body");
  EXPECT_EQ(store->GetPostContent(ctx, "nope").error()->message(), "记录不存在: nope");
  ContentMatrix no_record;
  EXPECT_EQ(store->UpdateContentMatrix(ctx, &no_record)->message(), "model.RecordID 不能为空");
}

// 250 models must be split into calls of at most 100 records: 100, 100 and 50. Numbering starts at
// 100, so the last id is 100 + 249 = 349.
TEST_F(DingTalkMatrixTest, BatchesOfAHundred) {
  WriteBases({{{"baseId", "b1"}, {"baseName", "y"}, {"tables", {MatrixTable("内容矩阵")}}}});
  auto store = Store("b1");
  ASSERT_FALSE(store->Init(ctx));
  std::vector<ContentMatrix> models(250);
  for (size_t i = 0; i < models.size(); ++i) models[i].title = "t" + std::to_string(i);
  auto [ids, errs] = store->SaveContentMatrixBatch(ctx, models, 0);
  auto creates = Runs("record", "create");
  ASSERT_EQ(creates.size(), 3u);
  std::vector<size_t> sizes;
  for (const auto& run : creates) {
    auto records = std::find(run.begin(), run.end(), "--records");
    sizes.push_back(base::ParseJson(*(records + 1))->size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(ids.size(), 250u);
  EXPECT_EQ(ids[249], "rec349");
  for (const auto& e : errs) EXPECT_FALSE(e);
}

TEST(DingTalkCellsTest, TextAndTimeOfCells) {
  // The zone tells two rules apart below: numbers are shown in the local zone (+08:00), while text
  // without an offset is read as UTC (Z).
  ScopedEnv tz("TZ", "Asia/Shanghai");
  struct TextCase {
    const char* json;
    const char* want;
  };
  // Texts are trimmed, and blank list items vanish instead of leaving a stray comma. In an object,
  // value wins over label; an object with no known key falls back to a map form with sorted keys.
  const TextCase texts[] = {
      {"null", ""},
      {R"("  x ")", "x"},
      {R"([" a ", "", "b"])", "a, b"},
      {R"([{"name":"n1"}, {"text":" t "}, 3])", "n1, t, 3"},
      {R"({"label":"L","value":"V"})", "V"},
      {R"({"name":"  "})", ""},
      {R"({"other":1,"b":true})", "map[b:true other:1]"},
      {"1500000", "1.5e+06"},
      {"2.5", "2.5"},
      {"100000", "100000"},
      {"true", "true"},
  };
  for (const auto& c : texts) EXPECT_EQ(StringifyCell(*base::ParseJson(c.json)), c.want) << c.json;

  struct TimeCase {
    const char* json;
    const char* want;  // RFC 3339 of the time, empty: none
  };
  // Size decides the unit: 1700000000 is read as seconds and 1700000000000 as milliseconds, both
  // the same instant. Zero means no time, but the text " -5 " is trimmed and read as five seconds
  // before 1970. If value cannot be read, as with "soon", the timestamp key is tried next.
  const TimeCase times[] = {
      {"1700000000", "2023-11-15T06:13:20+08:00"},
      {"1700000000000", "2023-11-15T06:13:20+08:00"},
      {"1700000000999.7", "2023-11-15T06:13:20+08:00"},
      {"0", ""},
      {R"({"value":"2025-03-07 08:00"})", "2025-03-07T08:00:00Z"},
      {R"({"value":"soon","timestamp":1700000000})", "2023-11-15T06:13:20+08:00"},
      {R"("2025-03-07T08:00:00+02:00")", "2025-03-07T08:00:00+02:00"},
      {R"("2025-03-07T08:00:30.5")", "2025-03-07T08:00:30Z"},
      {R"("2025-03-07")", "2025-03-07T00:00:00Z"},
      {R"(" -5 ")", "1970-01-01T07:59:55+08:00"},
      {R"("2025-13-07")", ""},
      {R"("yesterday")", ""},
      {"[1]", ""},
  };
  for (const auto& c : times) {
    auto t = ParseCellTime(*base::ParseJson(c.json));
    EXPECT_EQ(t ? FormatRFC3339(*t) : "", c.want) << c.json;
  }
}

TEST(DingTalkCellsTest, NumbersNoTimeCanHoldAreNoTime) {
  ScopedEnv tz("TZ", "UTC");
  struct Case {
    const char* json;
    const char* want;  // RFC 3339 of the time, empty: none
  };
  // Limits are the years 1 and 9999: 253402300799 seconds is the last second allowed, and one
  // millisecond after 253402300799999 gives no time. 20000000000000 ms is 2e10 seconds, valid
  // although its nanoseconds overflow 64 bits, so the range must not be checked through a
  // nanosecond count. Numbers beyond the integer range, such as 1e300, must be refused before any
  // conversion to an integer, which would be undefined in C++.
  const Case cases[] = {
      {"20000000000000", "2603-10-11T11:33:20Z"},  // milliseconds past 2^63 nanoseconds
      {"2e13", "2603-10-11T11:33:20Z"},
      {R"("20000000000000")", "2603-10-11T11:33:20Z"},
      {"253402300799", "9999-12-31T23:59:59Z"},
      {"253402300799999", "9999-12-31T23:59:59Z"},
      {"253402300800000", ""},
      {"-62135596800", "0001-01-01T00:00:00Z"},
      {"-62135596801", ""},
      {"9223372036854775807", ""},
      {"-9223372036854775808", ""},
      {"18446744073709551615", ""},
      {"1e300", ""},
      {"-1e300", ""},
      {"9.3e18", ""},
      {R"({"timestamp":1e300,"time":1700000000})", "2023-11-14T22:13:20Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseCellTime(*base::ParseJson(c.json));
    EXPECT_EQ(t ? FormatRFC3339(*t) : "", c.want) << c.json;
  }
}

// 29 February of a common year is no day: a cell that names it is no time (it was read as 1 March).
TEST(DingTalkCellsTest, ALeapDayOfACommonYearIsNoTime) {
  ScopedEnv tz("TZ", "UTC");
  struct Case {
    const char* json;
    const char* want;  // RFC 3339 of the time, empty: none
  };
  // Century years are the trap: 1900 is a common year, 2000 a leap year. A refused value does not
  // end the search in an object, so the time key still supplies 1 March.
  const Case cases[] = {
      {R"("2025-02-29")", ""},
      {R"("2025-02-29 08:00")", ""},
      {R"("2025-02-29T08:00:00")", ""},
      {R"({"value":"2025-02-29","time":"2025-03-01"})", "2025-03-01T00:00:00Z"},
      {R"("1900-02-29")", ""},
      {R"("2024-02-29")", "2024-02-29T00:00:00Z"},
      {R"("2000-02-29 23:59:59")", "2000-02-29T23:59:59Z"},
      {R"("2025-04-31")", ""},
  };
  for (const auto& c : cases) {
    auto t = ParseCellTime(*base::ParseJson(c.json));
    EXPECT_EQ(t ? FormatRFC3339(*t) : "", c.want) << c.json;
  }
}

// Takes the number limits through a full query: a date that cannot be held leaves publish_date
// unset, and the row is still returned with the others.
TEST_F(DingTalkMatrixTest, APublishDateNoTimeCanHoldIsUnset) {
  ScopedEnv tz("TZ", "UTC");
  auto record = [](const std::string& id, const Json& date) { return Json{{"recordId", id}, {"cells", {{"m4", date}}}}; };
  WriteBases({{{"baseId", "b1"},
               {"baseName", "y"},
               {"tables",
                {MatrixTable("内容矩阵", {record("r1", 1741309200000), record("r2", 20000000000000),
                                          record("r3", 1e300), record("r4", Json(18446744073709551615ull)),
                                          record("r5", 1741309200000.9)})}}}});
  auto store = Store("b1");
  ASSERT_FALSE(store->Init(ctx));
  // The limit is needed to get all five rows in one page, since a query without options asks for
  // one.
  auto page = store->QueryContentMatrixWithCursor(ctx, {}, {WithLimit(10)});
  ASSERT_TRUE(page.ok()) << page.error()->message();
  std::map<std::string, std::string> got;
  for (const auto& m : page->items) got[m.record_id] = m.publish_date ? FormatRFC3339(*m.publish_date) : "";
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"r1", "2025-03-07T01:00:00Z"},
                                                     {"r2", "2603-10-11T11:33:20Z"},
                                                     {"r3", ""},
                                                     {"r4", ""},
                                                     {"r5", "2025-03-07T01:00:00Z"}}));
}

// Rows are counted for the local day that contains the given time, here 7 March in Shanghai.
// Platform names are normalised (领英 counts as linkedin) and post links are trimmed. The failed row
// has no ID cell, and its record id is reported as the account.
TEST_F(DingTalkMatrixTest, DailyStatsCountReplies) {
  ScopedEnv tz("TZ", "Asia/Shanghai");
  auto rec = [](const std::string& id, Json cells) { return Json{{"recordId", id}, {"cells", cells}}; };
  Json matrix = MatrixTable("内容矩阵", {rec("r1", {{"m5", "已发布"}, {"m2", "领英"}, {"m4", "2025-03-07T10:00:00+08:00"},
                                                     {"m7", " https://l/1 "}}),
                                          rec("r2", {{"m5", "发布失败"}, {"m2", "Facebook"}, {"m4", "2025-03-07T11:00:00+08:00"}})});
  // Rows a and b count. Row b has its status as an object and no comment time, so its sync time is
  // used; c has no time at all and d is not yet replied.
  Json comments = {{"tableId", "tblC"},
                   {"tableName", "评论回复"},
                   {"fields", {F("c1", "回复状态"), F("c2", "评论时间"), F("c3", "同步时间")}},
                   {"views", Json::array()},
                   {"records",
                    {rec("a", {{"c1", "已回复"}, {"c2", "2025-03-07T09:00:00+08:00"}}),
                     rec("b", {{"c1", {{"name", "已回复"}}}, {"c3", 1741312800}}),  // 2025-03-07 10:00 +08
                     rec("c", {{"c1", "已回复"}}),                                     // no time
                     rec("d", {{"c1", "待回复"}, {"c2", "2025-03-07T09:00:00+08:00"}})}}};
  Json messages = {{"tableId", "tblP"},
                   {"tableName", "私信回复"},
                   {"fields", {F("p1", "回复状态"), F("p2", "创建时间"), F("p3", "发送人")}},
                   {"views", Json::array()},
                   {"records",
                    {rec("x", {{"p1", "replied"}, {"p2", "2025-03-07T09:00:00+08:00"}, {"p3", "alice"}}),
                     rec("y", {{"p1", "replied"}, {"p2", "2025-03-07T10:00:00+08:00"}, {"p3", "alice"}}),
                     rec("z1", {{"p1", "replied"}, {"p2", "2025-03-07T10:00:00+08:00"}}),
                     rec("z2", {{"p1", "replied"}, {"p2", "2025-03-07T10:00:00+08:00"}})}}};
  WriteBases({{{"baseId", "b1"}, {"baseName", "y"}, {"tables", {matrix, comments, messages}}}});
  // GetDailyStats is called on a fresh store, without Init before it.
  auto stats = Store("b1")->GetDailyStats(ctx, Time::FromCivil(2025, 3, 7, 12, 0, 0, 0, Zone::Local()));
  ASSERT_TRUE(stats.ok()) << stats.error()->message();
  EXPECT_EQ(stats->posts.success_count, 1);
  EXPECT_EQ(stats->posts.platform_distribution["linkedin"], 1);
  EXPECT_EQ(stats->posts.published_post_links, std::vector<std::string>{"https://l/1"});
  ASSERT_EQ(stats->risks_and_events.publish_failures.size(), 1u);
  EXPECT_EQ(stats->risks_and_events.publish_failures[0].account_id, "r2");
  EXPECT_EQ(stats->risks_and_events.publish_failures[0].occurred_at, "2025-03-07 11:00");
  EXPECT_EQ(stats->engagement.ai_comment_reply_count, 2);
  // Rounds count replied rows, so alice adds two; starts count distinct senders, so she adds one.
  EXPECT_EQ(stats->engagement.ai_direct_message_round_count, 4);
  EXPECT_EQ(stats->engagement.ai_direct_message_start_count, 3);  // alice, and two keyed by record id
}

}  // namespace
}  // namespace vantelo::storage::dingtalk
