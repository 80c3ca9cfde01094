/*
 * Drives the comment and message syncs against a FakeSyncService and checks the rows they leave
 * behind, along with the time, blank-text and payload helpers they rely on. MirrorTest first
 * builds a complete base through EnsureAITable, then hands the syncs a stub ensure function that
 * only returns that base's id, so the recorded calls are those of the sync under test. Comments
 * and Messages wrap the two entry points with a fixed clock, while T and Row read the outcome back
 * by table and column name. The fake keeps its rows within a test, so a later call meets what an
 * earlier one stored.
 */
#include "dingtalksync/mirror.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileio.h"
#include "support/blackbox.h"
#include "support/fake_sync_service.h"

namespace vantelo::dingtalksync {
namespace {

using base::Json;
using testing::FakeSyncService;

// Dereferences the parse result unchecked, so the text has to be a valid time.
std::chrono::system_clock::time_point At(const std::string& rfc3339) { return *parseSyncTime(rfc3339); }

TEST(SyncTimeTest, Formatting) {
  struct Case {
    std::vector<std::string> values;
    std::string want;
  };
  // The first value that parses wins and is shown in UTC with the seconds cut off, not rounded:
  // 23:59:59.999 at -01:30 is 01:29:59.999 the next day, hence 01:29. Spaces around a value are
  // trimmed, but a space in place of the T, February 30, hour 24 or a missing zone makes a value
  // unusable, and a list with no usable value gives an empty string.
  const std::vector<Case> cases = {
      {{"2026-01-02T03:04:05Z"}, "2026-01-02 03:04"},
      {{"2026-01-02T08:30:59+08:00"}, "2026-01-02 00:30"},
      {{"2026-01-02T23:59:59.999-01:30"}, "2026-01-03 01:29"},
      {{"", "2026-03-04T05:06:07Z"}, "2026-03-04 05:06"},
      {{"2026-01-02 03:04:05Z", "  ", "2026-05-06T07:08:09Z"}, "2026-05-06 07:08"},
      {{"2026-02-30T00:00:00Z", "2026-01-02T24:00:00Z", "2026-01-02T03:04:05"}, ""},
      {{" 2026-01-02T03:04:05Z "}, "2026-01-02 03:04"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatPseudoTime(c.values), c.want) << c.values[0];
  EXPECT_EQ(parseSyncTime("  ").error()->message(), "empty time value");
  // Blank entries are dropped, but those that stay keep their own spaces, as " b " shows.
  EXPECT_EQ(filterEmpty({"", " ", "a", " b "}), (std::vector<std::string>{"a", " b "}));
}

TEST(PayloadTest, DecodeRules) {
  // Member names match in any letter case, an unknown member is skipped, and a null inside the
  // list becomes an empty string, so the list keeps its length.
  auto p = DecodeLinkedInMessageSyncPayload(
      R"({"ACCOUNT":{"Profile_ID":"p"},"task":{"task_id":"t","unread_badge":3,"unread_texts":["a",null],"extra":1,"preview":null}})");
  ASSERT_TRUE(p.ok()) << p.error()->message();
  EXPECT_EQ(p->account.profile_id, "p");
  EXPECT_EQ(p->task.unread_badge, 3);
  EXPECT_EQ(p->task.unread_texts, (std::vector<std::string>{"a", ""}));
  // Each of these must be refused: a number for a string, a fraction for an integer, a string for
  // a list, text after the document, and a string for an object.
  for (const std::string bad : {R"({"task":{"task_id":1}})", R"({"task":{"unread_badge":1.5}})",
                                R"({"task":{"unread_texts":"a"}})", R"({"task":{}} x)", R"({"account":"p"})"}) {
    EXPECT_FALSE(DecodeLinkedInMessageSyncPayload(bad).ok()) << bad;
  }
  // Empty members are left out when encoding, except the two ids: the comment payload below sets
  // neither, yet both are written as empty strings. The member order is fixed by ToJson, so status
  // precedes reply_text although it is assigned second.
  LinkedInMessageSyncPayload m;
  m.account.profile_id = "p";
  m.task.task_id = "t";
  m.task.unread_streak_count = 2;
  EXPECT_EQ(base::EncodeJson(ToJson(m), base::JsonForm::kCompact),
            R"({"account":{"profile_id":"p"},"task":{"task_id":"t","unread_streak_count":2}})");
  LinkedInCommentSyncPayload c;
  c.task.reply_text = "r";
  c.task.status = "s";
  EXPECT_EQ(base::EncodeJson(ToJson(c), base::JsonForm::kCompact),
            R"({"account":{"profile_id":""},"task":{"task_id":"","status":"s","reply_text":"r"}})");
}

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-dt-mirror-");
    path_ = dir_ + "/settings.json";
    ASSERT_FALSE(base::WriteFileInPlace(
        path_, R"({"platform":"dingtalk","dingtalk":{"client_id":"a","client_secret":"b"}})", 0600));
    // The settings hold no base id, so this creates the base with its tables and columns that the
    // tests then use or damage.
    auto r = EnsureAITable(&svc_, path_, "");
    ASSERT_TRUE(r.ok());
    base_ = r->base_id;
    // Drops the calls made while building the base; InputErrorsRunNothing depends on an empty list
    // here.
    svc_.calls.clear();
    // The stub keeps the requested base name for checking and repairs nothing, so a column a test
    // removes stays removed. It reads base_ through this at call time.
    ensure_ = [this](SyncService*, const std::string&, const std::string& name) -> base::Expected<EnsureResult> {
      ensure_name_ = name;
      EnsureResult r;
      r.base_id = base_;
      return r;
    };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The clock is injected, which makes the sync time column predictable: the default gives
  // 2026-07-01 10:20.
  base::Err Comments(const std::string& event, const std::string& raw, const std::string& now = "2026-07-01T10:20:30Z") {
    return syncLinkedInCommentsWithDeps(&svc_, path_, event, raw, ensure_, [now] { return At(now); });
  }
  base::Err Messages(const std::string& event, const std::string& raw, const std::string& now = "2026-07-01T10:20:30Z") {
    return syncLinkedInMessagesWithDeps(&svc_, path_, event, raw, ensure_, [now] { return At(now); });
  }
  // Points into the fake itself, so a test can alter the columns and the next sync will see the
  // change.
  FakeSyncService::FakeTable* T(const std::string& name) { return svc_.TableByName(base_, name); }
  // The cells of a table's only row, by column name.
  Json Row(const std::string& table, size_t index = 0) {
    auto* t = T(table);
    // An ASSERT cannot be used in a function that returns a value, so a missing row is reported
    // here and an empty object is returned below instead of indexing past the end.
    EXPECT_GT(t->records.size(), index);
    Json out = Json::object();
    if (t->records.size() <= index) return out;
    // Cells are stored under field ids and are renamed here to column names. A column without a
    // cell is left out of the result, which lets tests tell "not set" from "empty".
    for (const auto& f : t->fields) {
      if (t->records[index].cells.contains(f.field_id)) out[f.field_name] = t->records[index].cells[f.field_id];
    }
    return out;
  }

  FakeSyncService svc_;
  std::string dir_, path_, base_, ensure_name_;
  ensureSyncFunc ensure_;
};

TEST_F(MirrorTest, CommentScanThenActKeepsOneRowAndTheStoredValues) {
  // The comment text is a single space, so the preview has to take its place. The creation time
  // 08:30:59 at +08:00 becomes 00:30 in UTC.
  ASSERT_FALSE(Comments("scan", R"({"account":{"profile_id":"p1","profile_name":"Alice"},
      "task":{"task_id":"t1","comment_text":" ","comment_preview":"preview","detail_url":"https://l/1",
      "created_at":"2026-01-02T08:30:59+08:00","commenter_name":"Bob","post_text":"Post","reason":"ignored"}})"));
  EXPECT_EQ(ensure_name_, "AI社媒运营");
  Json row = Row("评论回复");
  EXPECT_EQ(row["回复状态"], "待处理");
  EXPECT_EQ(row["评论内容"], "preview");
  EXPECT_EQ(row["评论时间"], "2026-01-02 00:30");
  EXPECT_EQ(row["同步时间"], "2026-07-01 10:20");
  EXPECT_EQ(row["同步来源动作"], "scan");
  EXPECT_EQ(row["评论账号"], "Bob");
  // A link cell holds a list of record ids, here the one account row that the same sync created.
  EXPECT_EQ(row["回复账号"], Json::array({T("社媒账号")->records[0].record_id}));
  EXPECT_FALSE(row.contains("回复内容"));
  EXPECT_EQ(Row("社媒账号"), Json({{"账号名称", "Alice"}, {"平台", "LinkedIn"}, {"账号ID", "p1"}, {"状态", "活跃"}}));

  // The act carries no profile name, no creation time and no texts.
  ASSERT_FALSE(Comments("act", R"({"account":{"profile_id":"p1","profile_name":"  "},
      "task":{"task_id":"t1","status":"skipped_permanent","handled_at":"2026-02-02T02:02:02Z"}})",
                        "2026-07-02T00:00:00Z"));
  // Both calls carry task t1 and profile p1, so the act must update the two existing rows instead
  // of adding new ones.
  ASSERT_EQ(T("评论回复")->records.size(), 1u);
  ASSERT_EQ(T("社媒账号")->records.size(), 1u);
  row = Row("评论回复");
  EXPECT_EQ(row["回复状态"], "已跳过");
  // handled_at is present in the act, but a time already stored in the row is not replaced by it.
  EXPECT_EQ(row["评论时间"], "2026-01-02 00:30");
  EXPECT_EQ(row["评论内容"], "preview");
  EXPECT_EQ(row["同步来源动作"], "act");
  // The profile name in the act is only spaces, and that must neither blank the stored name nor
  // replace it with the id.
  EXPECT_EQ(Row("社媒账号")["账号名称"], "Alice");
  // The act's update sent only its own non-empty cells.
  const Json& sent = svc_.updated_cells.back();
  // An empty cell in the update would wipe what the scan stored, so these columns must be absent
  // from it altogether. The time column is absent because the row already has one.
  EXPECT_FALSE(sent.contains(svc_.FieldID(T("评论回复"), "回复内容")));
  EXPECT_FALSE(sent.contains(svc_.FieldID(T("评论回复"), "失败原因")));
  EXPECT_FALSE(sent.contains(svc_.FieldID(T("评论回复"), "评论时间")));
}

TEST_F(MirrorTest, ARowFirstMadeByAnActTakesTheHandlingTimeAndTheProfileIdAsName) {
  // With no earlier scan there is no creation time to keep, so failed_at fills the time column.
  // The account has no name either, and its id p9 is used.
  ASSERT_FALSE(Comments("act", R"({"account":{"profile_id":"p9"},
      "task":{"task_id":"t9","status":"failed","reason":"reply_not_submitted","failed_at":"2026-03-03T03:03:03Z","detail_url":"u"}})"));
  Json row = Row("评论回复");
  EXPECT_EQ(row["回复状态"], "失败");
  EXPECT_EQ(row["失败原因"], "reply_not_submitted");
  EXPECT_EQ(row["评论时间"], "2026-03-03 03:03");
  EXPECT_EQ(Row("社媒账号")["账号名称"], "p9");
}

TEST_F(MirrorTest, ReplyStateLabels) {
  struct Case {
    std::string event, status, result, reason, comment, message;
  };
  // A scan gives the pending label even when the status says failed. For an act, a replied or
  // already_replied result wins over the status, and a reason alone is enough to count as a
  // failure. Both skip spellings are accepted, but the two tables label a skip differently: 已跳过
  // for comments and 已忽略 for messages.
  const std::vector<Case> cases = {
      {"scan", "failed", "", "x", "待处理", "待处理"},
      {"act", "handled", "replied", "", "已回复", "已回复"},
      {"act", "", "", "r", "失败", "失败"},
      {"act", "failed", "", "", "失败", "失败"},
      {"act", "", "skipped_permanent", "", "已跳过", "已忽略"},
      {"act", "", "skip_permanent", "", "已跳过", "已忽略"},
      {"act", "Failed", "already_replied", "", "已回复", "已回复"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs a task id of its own, or it would update the previous row. The first case
    // uses t0 and leaves n at 1, so its row is at index n - 1 = 0.
    std::string id = "t" + std::to_string(n++);
    std::string task = R"("task_id":")" + id + R"(","status":")" + c.status + R"(","result":")" + c.result +
                       R"(","reason":")" + c.reason + "\"";
    ASSERT_FALSE(Comments(c.event, R"({"account":{"profile_id":"p"},"task":{)" + task + "}}"));
    ASSERT_FALSE(Messages(c.event, R"({"account":{"profile_id":"p"},"task":{)" + task + "}}"));
    EXPECT_EQ(Row("评论回复", n - 1)["回复状态"], c.comment) << c.event << c.status << c.result << c.reason;
    EXPECT_EQ(Row("私信回复", n - 1)["回复状态"], c.message) << c.event << c.status << c.result << c.reason;
  }
}

TEST_F(MirrorTest, MessageCells) {
  ASSERT_FALSE(Messages("scan", R"({"account":{"profile_id":"p"},"task":{"task_id":"m1","preview":"pv",
      "unread_texts":[""," ","one","two"],"unread_badge":3,"conversation_name":"Carol","thread_url":"https://l/t"}})"));
  Json row = Row("私信回复");
  // Blank entries are dropped and the rest joined with line breaks; the preview is not used
  // because two texts remain.
  EXPECT_EQ(row["私信内容"], "one\ntwo");
  // The count comes from the badge, not from the number of texts, of which there are four here and
  // two after filtering.
  EXPECT_EQ(row["未读条数"], 3);
  EXPECT_EQ(row["发送人"], "Carol");
  // The task brings no time at all, so the cell is not written; the sync time does not stand in
  // for it.
  EXPECT_FALSE(row.contains("创建时间"));
  ASSERT_FALSE(Messages("scan", R"({"account":{"profile_id":"p"},"task":{"task_id":"m2","preview":"pv","unread_texts":[" "]}})"));
  row = Row("私信回复", 1);
  // The only unread text is blank, so the preview is used, and without a streak or badge the count
  // is written as 0.
  EXPECT_EQ(row["私信内容"], "pv");
  EXPECT_EQ(row["未读条数"], 0);
  ASSERT_FALSE(Messages("scan", R"({"account":{"profile_id":"p"},"task":{"task_id":"m3","unread_streak_count":2,"unread_badge":5}})"));
  // When both counts are given, the streak (2) is preferred to the badge (5).
  EXPECT_EQ(Row("私信回复", 2)["未读条数"], 2);
}

TEST_F(MirrorTest, InputErrorsRunNothing) {
  struct Case {
    std::string event, raw, want;
  };
  // The order of the checks matters: the event name comes before decoding, as the first case has
  // both wrong, then the profile id, then the task id. Event names are case-sensitive, so "Scan"
  // is refused.
  const std::vector<Case> cases = {
      {"Scan", "not json", "unsupported comment sync event: Scan"},
      {"scan", "not json", "decode comment sync payload: "},
      {"scan", R"({"task":{"task_id":"t"}})", "comment sync account.profile_id is required"},
      {"act", R"({"account":{"profile_id":"p"},"task":{}})", "comment sync task.task_id is required"},
  };
  for (const auto& c : cases) {
    auto e = Comments(c.event, c.raw);
    ASSERT_TRUE(e);
    // Only the beginning is compared, because the decode error goes on with the parser's own text.
    EXPECT_EQ(e->message().substr(0, c.want.size()), c.want);
  }
  EXPECT_EQ(Messages("done", "{}")->message(), "unsupported message sync event: done");
  // None of the refusals above may have reached the service, not even to read.
  EXPECT_TRUE(svc_.calls.empty());
  EXPECT_EQ(syncLinkedInCommentsWithDeps(nullptr, "", "scan", "{}", ensure_, nullptr)->message(),
            "sync service is required");
  EXPECT_EQ(syncLinkedInCommentsWithDeps(&svc_, "", "scan", "{}", nullptr, nullptr)->message(),
            "ensure function is required");
}

// A task id must be present but may consist of spaces: it is stored unchanged, unlike the texts
// and names, where spaces count as blank.
TEST_F(MirrorTest, BlankTaskIdIsAKey) {
  ASSERT_FALSE(Comments("scan", R"({"account":{"profile_id":"p"},"task":{"task_id":"  "}})"));
  EXPECT_EQ(Row("评论回复")["本地任务ID"], "  ");
}

TEST_F(MirrorTest, MissingColumnsAndTables) {
  // Removes a column's definition from the fake table, leaving its rows in place.
  auto drop = [&](const std::string& table, const std::string& column) {
    auto& f = T(table)->fields;
    f.erase(std::remove_if(f.begin(), f.end(), [&](auto& x) { return x.field_name == column; }), f.end());
  };
  const std::string payload = R"({"account":{"profile_id":"p"},"task":{"task_id":"t"}})";
  // Neither payload has a value for 评论账号 or 来源链接, yet the first column may be missing while the
  // second stops the sync. The refused call uses a new task id, so the record count staying at 1
  // shows that nothing was written.
  drop("评论回复", "评论账号");
  ASSERT_FALSE(Comments("scan", payload));
  drop("评论回复", "来源链接");
  EXPECT_EQ(Comments("scan", R"({"account":{"profile_id":"p"},"task":{"task_id":"t2"}})")->message(),
            "field 来源链接 is missing in table 评论回复");
  EXPECT_EQ(T("评论回复")->records.size(), 1u);

  // The sync reads the base's other tables too, so a user's own table that is listed but cannot be
  // read makes it fail. 来源链接 is still missing at this point, so the message also shows that tables
  // are read before columns are checked.
  svc_.Base(base_)->tables.push_back({"tblX", "用户表", {}, {}});
  svc_.hidden_tables = {"tblX"};
  EXPECT_EQ(Comments("scan", payload)->message(), "table 用户表 not found");
  svc_.hidden_tables.clear();
  svc_.failures["GetTable"] = base::NewExitCodeError("dws command failed: exit status 5", 5);
  // Limits the prepared failure to this one table, so the reads of other tables succeed.
  svc_.fail_on_name = "用户表";
  auto e = Comments("scan", payload);
  EXPECT_EQ(e->message(), "get table 用户表: dws command failed: exit status 5");
  // Adding the table name to the message must not lose the exit code carried by the original
  // error.
  EXPECT_EQ(base::ExitCodeForError(e), 5);
  svc_.failures.clear();

  auto& tables = svc_.Base(base_)->tables;
  // A comment sync refuses a base without the message table as well, although it would write no
  // row there.
  tables.erase(std::remove_if(tables.begin(), tables.end(), [](auto& t) { return t.name == "私信回复"; }), tables.end());
  EXPECT_EQ(Comments("scan", payload)->message(), "required table 私信回复 is missing");
}

TEST_F(MirrorTest, EnsureFailuresAreWrapped) {
  ensure_ = [](SyncService*, const std::string&, const std::string&) -> base::Expected<EnsureResult> {
    return base::NewError("settings.platform is required");
  };
  EXPECT_EQ(Comments("scan", R"({"account":{"profile_id":"p"},"task":{"task_id":"t"}})")->message(),
            "ensure aitable: settings.platform is required");
  // Success with an empty base id must be treated as an error too, or the sync would go on with no
  // base to address.
  ensure_ = [](SyncService*, const std::string&, const std::string&) -> base::Expected<EnsureResult> {
    return EnsureResult{};
  };
  EXPECT_EQ(Comments("scan", R"({"account":{"profile_id":"p"},"task":{"task_id":"t"}})")->message(),
            "ensure aitable returned empty base id");
}

TEST(SyncTimeTest, YearsFarFromTodayKeepTheirDate) {
  struct Case {
    std::string value;
    std::string want;
  };
  // The 1677 and 2262 values lie just outside what a signed 64-bit count of nanoseconds since 1970
  // can hold, so a conversion through such a count would wrap to another date. The 2300 case adds
  // an offset: 23:59 at +01:00 is 22:59 in UTC.
  const Case cases[] = {
      {"1600-01-02T03:04:05Z", "1600-01-02 03:04"},
      {"1677-09-21T00:12:43Z", "1677-09-21 00:12"},
      {"2262-04-11T23:47:17Z", "2262-04-11 23:47"},
      {"2300-12-31T23:59:59+01:00", "2300-12-31 22:59"},
      {"0001-01-01T00:00:00Z", "0001-01-01 00:00"},
      {"9999-12-31T22:59:59Z", "9999-12-31 22:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatPseudoTime(std::vector<std::string>{c.value}), c.want) << c.value;
}

// The ideographic space U+3000 and the no-break space U+00A0 take several bytes in UTF-8, so a
// test of single ASCII characters would not see them as blank. They are trimmed around a time,
// while filterEmpty keeps the leading U+2003 of an entry that has other text.
TEST(SyncTimeTest, UnicodeSpacesAreBlank) {
  EXPECT_EQ(parseSyncTime("\u3000\u00A0").error()->message(), "empty time value");
  EXPECT_EQ(formatPseudoTime(std::vector<std::string>{"\u3000", "\u00A02026-01-02T03:04:05Z\u3000"}), "2026-01-02 03:04");
  EXPECT_EQ(filterEmpty({"\u3000", "a", "\u00A0 ", "\u2003b"}), (std::vector<std::string>{"a", "\u2003b"}));
}

TEST_F(MirrorTest, TextsOfUnicodeSpacesCountAsBlank) {
  ASSERT_FALSE(Comments("scan", R"({"account":{"profile_id":"p1","profile_name":"\u3000"},
      "task":{"task_id":"t1","comment_text":"\u3000\u00a0","comment_preview":"preview","created_at":"2026-01-02T03:04:05Z"}})"));
  EXPECT_EQ(Row("评论回复")["评论内容"], "preview");
  EXPECT_EQ(Row("社媒账号")["账号名称"], "p1");
  ASSERT_FALSE(Messages("scan", R"({"account":{"profile_id":"p1"},
      "task":{"task_id":"m1","unread_texts":["\u3000"],"preview":"from preview","created_at":"2026-01-02T03:04:05Z"}})"));
  EXPECT_EQ(Row("私信回复")["私信内容"], "from preview");
}

TEST_F(MirrorTest, ARowMadeWithoutATimeTakesTheHandlingTimeLaterButKeepsAStoredOne) {
  struct Step {
    std::string event;
    std::string task;
    std::string want;  // the time column after the step; empty: not set
  };
  // The steps run in order on one row. An unreadable creation time leaves the column unset,
  // failed_at then fills it with 2026-03-03 03:03, and the later handled_at finds a stored time
  // and leaves it alone.
  const Step steps[] = {
      {"scan", R"("created_at":"not a time")", ""},
      {"act", R"("status":"failed","reason":"x","failed_at":"2026-03-03T03:03:03Z")", "2026-03-03 03:03"},
      {"act", R"("handled_at":"2026-04-04T04:04:04Z")", "2026-03-03 03:03"},
  };
  for (const auto& table : {std::string("评论回复"), std::string("私信回复")}) {
    // The same rule holds for both tables, but the time column has a different name in each.
    const char* column = table == "评论回复" ? "评论时间" : "创建时间";
    for (const auto& s : steps) {
      const std::string raw = R"({"account":{"profile_id":"p1"},"task":{"task_id":"t1","detail_url":"u",)" + s.task + "}}";
      ASSERT_FALSE(table == "评论回复" ? Comments(s.event, raw) : Messages(s.event, raw)) << s.task;
      // Every step uses task t1; a second record would mean that the step had not met the earlier
      // state.
      ASSERT_EQ(T(table)->records.size(), 1u);
      Json row = Row(table);
      if (s.want.empty()) {
        EXPECT_FALSE(row.contains(column)) << s.task;
      } else {
        EXPECT_EQ(row[column], s.want) << s.task;
      }
    }
    // A time the task brings itself is written every time.
    ASSERT_FALSE(table == "评论回复"
                     ? Comments("act", R"({"account":{"profile_id":"p1"},"task":{"task_id":"t1","created_at":"2026-05-05T05:05:05Z"}})")
                     : Messages("act", R"({"account":{"profile_id":"p1"},"task":{"task_id":"t1","created_at":"2026-05-05T05:05:05Z"}})"));
    // Unlike a handling time, created_at replaces the stored value, even when it comes with an
    // act.
    EXPECT_EQ(Row(table)[column], "2026-05-05 05:05");
  }
}

}  // namespace
}  // namespace vantelo::dingtalksync
