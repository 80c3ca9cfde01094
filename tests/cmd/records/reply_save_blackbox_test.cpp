// Black-box runs of `comment save` and `message save`: the local SQLite file (a real one) when
// the settings do not choose DingTalk, else the dws stand-in, with bases and tables given by name.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <sstream>

#include "base/json.h"
#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

using base::Json;
using testing::BlackBox;
using testing::FakesDir;
using testing::RunResult;

// The path is relative to the box: the tests join it with box_.Path, both to read the rows and to
// check that the file was never made.
constexpr const char* kDefaultDB = ".razereve/workspace/output/social-media/data/social_media.sqlite";

// Every row of a table, each as column name -> text, in row id order.
std::vector<Json> Rows(const std::string& db_path, const std::string& table) {
  std::vector<Json> rows;
  sqlite3* db = nullptr;
  // Read-only mode does not create a missing file, so a save that wrote somewhere else fails here
  // instead of yielding an empty database. SQLite can hand back a handle even when the open fails,
  // hence the close on that path too.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << db_path;
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  // A table name cannot be a bound parameter, so it is joined into the text; the callers pass
  // fixed names.
  const std::string sql = "SELECT rowid, * FROM " + table + " ORDER BY rowid";
  // ASSERT_EQ would not compile in a function that returns a value. After a failed prepare st
  // stays null, the loop is skipped, and finalizing null does nothing.
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    Json row = Json::object();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      // SQLite converts numbers to text here, and a NULL column gives a null pointer. NULL and
      // empty text therefore both end as "", and a test on these rows cannot tell them apart.
      const unsigned char* text = sqlite3_column_text(st, i);
      row[sqlite3_column_name(st, i)] = text ? reinterpret_cast<const char*>(text) : "";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// The values hold quotes, an SQL statement and a shell substitution, so they come back unchanged
// only if they are bound in SQL and never pass through a shell. The empty ones check that a flag
// given with "" counts as given.
const std::vector<std::string> kCommentFlags = {
    "--comment-content", "It's \"great\"'); DROP TABLE comment_reply_records;--", "--target-content", "新品发布",
    "--platform-source", "LinkedIn", "--post-id", "", "--reply-account", "", "--comment-account", "Jane $(id)",
    "--source-link", "https://www.linkedin.com/feed/update/urn:li:activity:1"};

const std::vector<std::string> kMessageFlags = {"--message-content", "想了解报价", "--platform-source", "Facebook",
                                               "--sender", "John; rm -rf ~", "--reply-account", "",
                                               "--reply-content", "Yes, we do."};

// The head is taken by value, so appending leaves the shared flag lists as they were. Calls can be
// nested to put a case's own flags between the command and the common ones.
std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& flags) {
  head.insert(head.end(), flags.begin(), flags.end());
  return head;
}

class ReplySaveSQLite : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.PrependPath(FakesDir());
    box_.Setenv("FAKE_DWS_LOG", box_.Path("dws-log.jsonl"));
    box_.Setenv("TZ", "Asia/Shanghai");
  }
  BlackBox box_;
};

// Saves twice through two spellings of the comment command and once through the message command.
// The ids 1 and 2 show that both spellings fill one table; the message gets 1 again because its
// table counts separately.
TEST_F(ReplySaveSQLite, SavesIntoTheDefaultFileWithValuesBoundAsTheyAre) {
  // No settings file: the SQLite backend; the name flags are ignored, so no dws run happens.
  auto r = box_.Run(Args({"comment", "save", "--dingtalk-table-name", "评论回复"}, kCommentFlags));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "保存成功\n后端: sqlite\n记录ID: 1\n");
  auto again = box_.Run(Args({"comment-reply", "save"}, kCommentFlags));
  EXPECT_EQ(again.out, "保存成功\n后端: sqlite\n记录ID: 2\n");
  auto msg = box_.Run(Args({"private-message-reply", "save"}, kMessageFlags));
  ASSERT_EQ(msg.exit_code, 0) << msg.err;
  EXPECT_EQ(msg.out, "保存成功\n后端: sqlite\n记录ID: 1\n");
  // The test takes the missing log as its evidence that dws did not run.
  EXPECT_FALSE(box_.Exists("dws-log.jsonl"));

  auto comments = Rows(box_.Path(kDefaultDB), "comment_reply_records");
  ASSERT_EQ(comments.size(), 2u);
  const Json& c = comments[0];
  EXPECT_EQ(c["评论内容"], "It's \"great\"'); DROP TABLE comment_reply_records;--");
  EXPECT_EQ(c["被评论内容"], "新品发布");
  EXPECT_EQ(c["平台来源"], "LinkedIn");
  EXPECT_EQ(c["发帖ID"], "");
  EXPECT_EQ(c["评论账号"], "Jane $(id)");
  EXPECT_EQ(c["来源链接"], "https://www.linkedin.com/feed/update/urn:li:activity:1");
  // The comment time is the time of the save, the same text as the created time, local offset.
  const std::string t = c["评论时间"];
  EXPECT_EQ(c["创建时间"], t);
  // 25 is 19 characters of date and time, as in 2026-04-01T09:30:00, plus 6 of offset. The ASSERT
  // also keeps substr(19) from throwing on a shorter text.
  ASSERT_EQ(t.size(), 25u) << t;
  EXPECT_EQ(t.substr(19), "+08:00");

  auto messages = Rows(box_.Path(kDefaultDB), "private_message_reply_records");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["发送人"], "John; rm -rf ~");
  EXPECT_EQ(messages[0]["回复内容"], "Yes, we do.");
  EXPECT_EQ(messages[0]["创建时间"].get<std::string>().substr(19), "+08:00");
}

TEST_F(ReplySaveSQLite, PlatformOtherThanDingTalkAndPathVariables) {
  // A platform value that is not DingTalk selects SQLite; it is not an error.
  box_.WriteFile(BlackBox::kSettingsRel, R"({"platform":"sqlite-please"})");
  box_.Setenv("SOCIAL_MEDIA_DB_PATH", box_.Path("media.db"));
  auto r = box_.Run(Args({"message", "save"}, kMessageFlags));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Rows(box_.Path("media.db"), "private_message_reply_records").size(), 1u);

  // SOCIAL_MEDIA_DB_PATH is still set at this point, so finding the comment in replies.db shows
  // that the variable for comment replies goes first.
  box_.Setenv("SOCIAL_COMMENT_REPLY_SQLITE_PATH", box_.Path("replies.db"));
  r = box_.Run(Args({"comment", "save"}, kCommentFlags));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Rows(box_.Path("replies.db"), "comment_reply_records").size(), 1u);
  // Both runs had a path from a variable, so nothing may have touched the default place.
  EXPECT_FALSE(box_.Exists(kDefaultDB));
}

// Each case gets a box of its own, so settings from one case cannot reach the next; the fixture's
// box_ is not used. The expected text covers just the start of the message, since the rest depends
// on paths and on the parser.
TEST_F(ReplySaveSQLite, Failures) {
  struct Case {
    const char* name;
    std::string settings;  // empty: none
    std::vector<std::string> args;
    std::string err_head;
  };
  const std::vector<Case> cases = {
      {"settings not JSON", "{oops", Args({"comment", "save"}, kCommentFlags), "Error: 读取回复存储 backend 失败: failed to load "},
      {"settings not JSON (message)", "{oops", Args({"message", "save"}, kMessageFlags),
       "Error: 读取私信存储 backend 失败: failed to load "},
      {"a required flag missing", "", {"message", "save", "--sender", "x"}, "Error: required flag(s) "},
  };
  for (const auto& c : cases) {
    BlackBox box;
    if (!c.settings.empty()) box.WriteFile(BlackBox::kSettingsRel, c.settings);
    auto r = box.Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // rfind with position 0 can match only at the very start, so a result of 0 means that err
    // begins with err_head.
    EXPECT_EQ(r.err.rfind(c.err_head, 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << c.name;
  }
  // A folder that cannot be made: the store's message inside the command's.
  BlackBox box;
  // A regular file in the middle of the path makes creating the folder fail whatever the user's
  // permissions are, so the case also holds when run as root.
  box.WriteFile("blocker", "a file, not a folder");
  box.Setenv("SOCIAL_MEDIA_DB_PATH", box.Path("blocker/sub/x.db"));
  auto r = box.Run(Args({"comment", "save"}, kCommentFlags));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: 保存评论回复记录失败: failed to create sqlite dir: ", 0), 0u) << r.err;
}

class ReplySaveDingTalk : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.PrependPath(FakesDir());
    box_.Setenv("FAKE_DWS_STATE", box_.Path("dws-state.json"));
    box_.Setenv("FAKE_DWS_LOG", box_.Path("dws-log.jsonl"));
    box_.Setenv("TZ", "UTC");
    // The canonical base, built by the program itself.
    box_.WriteFile(BlackBox::kSettingsRel, R"({"platform":" DingTalk ","dingtalk":{"client_id":"cid","client_secret":"sec"}})");
    // The platform above is written with spaces and mixed case on purpose: it must still select
    // DingTalk.
    auto r = box_.Run({"dingtalk", "ensure", "aitable"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Json settings = Json::parse(box_.ReadFile(BlackBox::kSettingsRel));
    // The ensure command wrote the base id back into the settings file, so the file has to be read
    // after that run.
    base_id_ = settings["dingtalk"]["base_id"];
    // Emptying the log drops the runs made by the setup. Without this, Log()[0] and Verbs()[0]
    // would describe the ensure command and not the save under test.
    box_.WriteFile("dws-log.jsonl", "");
  }
  Json State() { return Json::parse(box_.ReadFile("dws-state.json")); }
  // Replaces the whole file, so a test reads State(), changes the copy and puts all of it back.
  void PutState(const Json& s) { box_.WriteFile("dws-state.json", s.dump()); }
  std::vector<Json> Log() {
    std::vector<Json> out;
    std::istringstream in(box_.ReadFile("dws-log.jsonl"));
    // The log holds one JSON object per line; an emptied file gives an empty vector.
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // "noun verb" of each run, and the value after a flag of one run.
  std::vector<std::string> Verbs() {
    std::vector<std::string> out;
    for (const auto& e : Log()) {
      const auto& a = e["argv"];
      // The word "aitable" is searched for because its position is not assumed; the two arguments
      // after it are the noun and the verb, so "aitable", "base", "search" gives "base search".
      // The bound i + 2 keeps both reads inside the array. A run without "aitable" adds nothing,
      // and the indexes of Verbs() and Log() match only when there is no such run.
      for (size_t i = 0; i + 2 < a.size(); ++i) {
        if (a[i] == "aitable") {
          out.push_back(a[i + 1].get<std::string>() + " " + a[i + 2].get<std::string>());
          break;
        }
      }
    }
    return out;
  }
  // Returns the argument after the first occurrence of the flag. "<absent>" differs from an empty
  // value, and it is also the answer when the flag comes last or is written as --flag=value.
  static std::string FlagValue(const Json& entry, const std::string& flag) {
    const auto& a = entry["argv"];
    for (size_t i = 0; i + 1 < a.size(); ++i) {
      if (a[i] == flag) return a[i + 1];
    }
    return "<absent>";
  }
  // Looks for the exact name in the first base only and reads the state file anew, so a rename
  // shows only after PutState. No match gives "".
  std::string TableID(const std::string& name) {
    const Json state = State();
    for (const auto& t : state["bases"][0]["tables"]) {
      if (t["tableName"] == name) return t["tableId"];
    }
    return "";
  }
  BlackBox box_;
  std::string base_id_;
};

TEST_F(ReplySaveDingTalk, BaseAndTableByNameReachTheStore) {
  auto r = box_.Run(Args({"comment", "save", "--dingtalk-base-name", "AI社媒运营", "--dingtalk-table-name", "评论回复"},
                         kCommentFlags));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string comments = TableID("评论回复");
  auto state = State();
  std::string record_id;
  for (const auto& t : state["bases"][0]["tables"]) {
    if (t["tableName"] == "评论回复") {
      ASSERT_EQ(t["records"].size(), 1u);
      record_id = t["records"][0]["recordId"];
    }
  }
  EXPECT_EQ(r.out, "保存成功\n后端: dingtalk\n记录ID: " + record_id + "\n");
  auto log = Log();
  auto verbs = Verbs();
  // Guards the indexes below, which would read past the end of a shorter list.
  ASSERT_GE(verbs.size(), 3u);
  EXPECT_EQ(verbs[0], "base search");
  EXPECT_EQ(FlagValue(log[0], "--query"), "AI社媒运营");
  EXPECT_EQ(verbs[1], "base get");
  EXPECT_EQ(FlagValue(log[1], "--base-id"), base_id_);
  EXPECT_EQ(verbs.back(), "record create");
  EXPECT_EQ(FlagValue(log.back(), "--base-id"), base_id_);
  EXPECT_EQ(FlagValue(log.back(), "--table-id"), comments);
  // The lookup runs with the credentials of the settings file; the targets travel as variables.
  EXPECT_EQ(FlagValue(log[0], "--client-id"), "cid");
  EXPECT_EQ(log.back()["env"]["DINGTALK_COMMENT_REPLY_BASE_ID"], base_id_);
  EXPECT_EQ(log.back()["env"]["DINGTALK_COMMENT_REPLY_TABLE_ID"], comments);
}

TEST_F(ReplySaveDingTalk, MessageTableNameInsideTheBaseOfTheVariable) {
  // The spaces around the id must be trimmed: the last check compares the value handed to dws with
  // the bare id.
  box_.Setenv("DINGTALK_PRIVATE_MESSAGE_REPLY_BASE_ID", " " + base_id_ + " ");
  auto r = box_.Run(Args({"message", "save", "--dingtalk-table-name", "私信回复"}, kMessageFlags));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("保存成功\n后端: dingtalk\n记录ID: ", 0), 0u) << r.out;
  auto verbs = Verbs();
  EXPECT_EQ(verbs[0], "base get");  // no base search: the base came from the variable
  EXPECT_EQ(Log().back()["env"]["DINGTALK_PRIVATE_MESSAGE_REPLY_TABLE_ID"], TableID("私信回复"));
  EXPECT_EQ(Log().back()["env"]["DINGTALK_PRIVATE_MESSAGE_REPLY_BASE_ID"], base_id_);
}

TEST_F(ReplySaveDingTalk, IdsWinAndTheDwsPathRule) {
  // A base id and a base name: the name is never looked up.
  const std::string comments = TableID("评论回复");
  auto r = box_.Run(Args({"comment", "save", "--dingtalk-base-id", base_id_, "--dingtalk-base-name", "Nope",
                          "--dingtalk-table-id", comments, "--dws-path", "  "},
                         kCommentFlags));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // This check has to come before the runs below, which pass a base name alone and therefore do
  // search; the log is not emptied in between.
  for (const auto& v : Verbs()) EXPECT_NE(v, "base search");

  // --dws-path, then DINGTALK_DWS_PATH, then DWS_PATH: a missing tool named first fails.
  box_.Setenv("DWS_PATH", FakesDir() + "/dws");
  // DWS_PATH names a working tool, so the failure shows both that this variable is asked first and
  // that a missing tool does not lead on to the next choice.
  box_.Setenv("DINGTALK_DWS_PATH", box_.Path("no-such-dws"));
  r = box_.Run(Args({"comment", "save", "--dingtalk-base-name", "AI社媒运营"}, kCommentFlags));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: 根据文档名解析 base id 失败: dws command failed: ", 0), 0u) << r.err;
  r = box_.Run(Args({"comment", "save", "--dingtalk-base-name", "AI社媒运营", "--dws-path", FakesDir() + "/dws"},
                    kCommentFlags));
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(ReplySaveDingTalk, NameLookupFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    Json failure;  // null: none
    std::string err_head;
  };
  // Most of the expected texts end with a newline and so fix the whole first line. In the last
  // case "AI社媒" is just a part of the base name, yet the error concerns the table: the base was
  // found, and "回复" then fits both 评论回复 and 私信回复.
  const std::vector<Case> cases = {
      {"search finds nothing: no guess from the list", {"--dingtalk-base-name", "Marketing"}, nullptr,
       "Error: 根据文档名解析 base id 失败: 未找到匹配文档：Marketing\n"},
      {"search fails: a lone unrelated base is not taken", {"--dingtalk-base-name", "Marketing"},
       Json{{"verb", "base search"}, {"exit_code", 2}, {"stderr", "search unavailable"}},
       "Error: 根据文档名解析 base id 失败: 未找到匹配文档：Marketing\n"},
      {"table name without any base", {"--dingtalk-table-name", "评论回复"}, nullptr,
       "Error: 使用表名时，需同时提供 base id 或文档名\n"},
      {"ambiguous table name", {"--dingtalk-base-name", "AI社媒", "--dingtalk-table-name", "回复"}, nullptr,
       "Error: 根据表名解析 table id 失败: 表名匹配不唯一：回复（候选="},
  };
  for (const auto& c : cases) {
    Json s = State();
    // The list is reset for each case, so a failure planted for one does not act in the next.
    s["failures"] = Json::array();
    if (!c.failure.is_null()) s["failures"].push_back(c.failure);
    PutState(s);
    auto r = box_.Run(Args({"comment", "save"}, Args(c.extra, kCommentFlags)));
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err.rfind(c.err_head, 0), 0u) << c.name << ": " << r.err;
  }
  // The log has gathered the runs of all the cases, so one check at the end shows that none of
  // them wrote a record.
  for (const auto& v : Verbs()) EXPECT_NE(v, "record create");
}

TEST_F(ReplySaveDingTalk, ANameReachesDwsAsOneArgument) {
  const std::string name = "Ops\"; rm -rf ~; echo $(id) `x` 'y'";
  Json s = State();
  // The base in the state gets the same odd name, so that the search can find it and the save can
  // go through to the end.
  s["bases"][0]["baseName"] = name;
  PutState(s);
  auto r = box_.Run(Args({"comment", "save", "--dingtalk-base-name", name}, kCommentFlags));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(FlagValue(Log()[0], "--query"), name);
}

TEST_F(ReplySaveDingTalk, TableNamesMatchWithoutRegardToCaseWithNoLocaleAtAll) {
  // No locale can be loaded: the case rules must not come from one.
  const std::string no_locales = box_.Path("no-locales");
  std::filesystem::create_directories(no_locales);
  box_.Setenv("LC_ALL", "C");
  box_.Unsetenv("LANG");
  box_.Setenv("LOCPATH", no_locales);
  const std::string name = "Réponses ÀÉÎ ＡＢＣ 评论回复";
  Json s = State();
  for (auto& t : s["bases"][0]["tables"]) {
    if (t["tableName"] == "评论回复") t["tableName"] = name;
  }
  PutState(s);
  // The id is read after PutState because TableID looks at the file, not at s.
  const std::string table_id = TableID(name);
  ASSERT_FALSE(table_id.empty());
  ASSERT_GE(s["bases"][0]["tables"].size(), 2u);  // so only the name can pick the table
  struct Case {
    std::string typed;
    bool found;
  };
  const std::vector<Case> cases = {
      {"RÉPONSES àéî ａｂｃ 评论回复", true},
      {"réponses ÀÉÎ ＡＢＣ 评论回复", true},
      {"RéPoNsEs àÉî ａＢｃ 评论回复", true},
      {"Réponses ÀÉÎ ABC 评论回复", false},  // fullwidth letters are not ASCII ones
      {"Réponses AEI ＡＢＣ 评论回复", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Emptied for each case, so that Log().back() belongs to the run just made.
    box_.WriteFile("dws-log.jsonl", "");
    auto r = box_.Run(Args({"comment", "save", "--dingtalk-base-id", base_id_, "--dingtalk-table-name", c.typed},
                           kCommentFlags));
    if (!c.found) {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      // A name that fits no table gets the same message as one that fits several, and it repeats
      // the name as typed, with its letter case kept.
      EXPECT_NE(r.err.find("表名匹配不唯一：" + c.typed), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(FlagValue(Log().back(), "--table-id"), table_id);
  }
}

TEST_F(ReplySaveDingTalk, NoCredentialsAnywhere) {
  // Overwrites the settings made by SetUp, which removes the client id, the secret and the base id
  // together.
  box_.WriteFile(BlackBox::kSettingsRel, R"({"platform":"dingtalk"})");
  auto r = box_.Run(Args({"message", "save"}, kMessageFlags));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: 初始化钉钉存储失败: 存储配置无效，请设置环境变量 DWS_CLIENT_ID 和 DWS_CLIENT_SECRET\n", 0), 0u)
      << r.err;
}

}  // namespace
}  // namespace vantelo::cmd
