// Black-box runs of the `dingtalk` commands against the dws stand-in in tests/fakes.

#include <gtest/gtest.h>

#include <sstream>

#include "base/json.h"
#include "support/blackbox.h"

namespace vantelo::testing {
namespace {

using base::Json;

// A fixed, recognisable value, so that Run can search the output of each command for it.
constexpr const char* kSecret = "TOPSECRET-42";

// Each test gets its own box with a fake dws that keeps its data in one JSON file and logs its
// calls in another. A test seeds settings and state, drives the program through Run, then reads
// both files back to see what the tool was asked to do and what it stored.
class DingTalkBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fakes folder must come first in the search path, or an installed dws could be run
    // instead.
    box_.PrependPath(FakesDir());
    box_.Setenv("FAKE_DWS_STATE", box_.Path("dws-state.json"));
    box_.Setenv("FAKE_DWS_LOG", box_.Path("dws-log.jsonl"));
  }
  // Both extras are spliced into JSON text as they stand, so a non-empty one has to begin with a
  // comma. The first lands inside the dingtalk object, the second after it at the top level.
  void Settings(const std::string& extra_dingtalk = "", const std::string& extra_top = "") {
    box_.WriteFile(BlackBox::kSettingsRel,
                   std::string(R"({"platform":"dingtalk","dingtalk":{"client_id":"cid","client_secret":")") + kSecret +
                       "\"" + extra_dingtalk + "}" + extra_top + "}",
                   0600);
  }
  Json State() { return Json::parse(box_.ReadFile("dws-state.json")); }
  void PutState(const Json& s) { box_.WriteFile("dws-state.json", s.dump()); }
  // Appends to the failures already queued and keeps the rest of the state. With no state file yet
  // it starts from an empty object, where push_back turns the missing member into an array.
  void AddFailure(const Json& f) {
    Json s = box_.Exists("dws-state.json") ? State() : Json::object();
    s["failures"].push_back(f);
    PutState(s);
  }
  // One entry per run of the tool. A log file that does not exist means the tool was never
  // started, which gives an empty list rather than an error.
  std::vector<Json> Log() {
    std::vector<Json> out;
    if (!box_.Exists("dws-log.jsonl")) return out;
    std::istringstream in(box_.ReadFile("dws-log.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // Looks only in the first base and returns a copy, so changing the result does not change the
  // stored state. An unknown name gives JSON null.
  Json Table(const std::string& name) {
    const Json state = State();
    for (const auto& t : state["bases"][0]["tables"]) {
      if (t["tableName"] == name) return t;
    }
    return nullptr;
  }
  // A row's cells by column name.
  Json Row(const std::string& table, size_t i) {
    // Records store their cells under field ids, so the field list is walked to translate them to
    // names. A field without a cell is left out of the result.
    Json t = Table(table);
    Json out = Json::object();
    for (const auto& f : t["fields"]) {
      const auto& cells = t["records"][i]["cells"];
      if (cells.contains(f["fieldId"].get<std::string>())) out[f["fieldName"].get<std::string>()] = cells[f["fieldId"].get<std::string>()];
    }
    return out;
  }
  // Also checks that the client secret shows up on neither output stream, so a test that goes
  // through here gets that check for free. Leaving out the input differs from passing an empty
  // string.
  RunResult Run(const std::vector<std::string>& args, std::optional<std::string> in = std::nullopt) {
    BlackBox::Options o;
    o.stdin_data = std::move(in);
    auto r = box_.Run(args, o);
    EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    return r;
  }
  BlackBox box_;
};

TEST_F(DingTalkBlackBox, EnsureOnAnEmptyAccountBuildsTheBaseAndSavesItsId) {
  // The unknown key and the custom member are there to prove that saving the base id keeps
  // settings the program does not know.
  Settings("", R"(,"browser":{"provider":"adspower","unknown_key":[1,{"x":true}]},"custom":"kept")");
  auto r = Run({"dingtalk", "ensure", "aitable"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"added_fields\": 4,\n  \"base_id\": \"base1\",\n  \"command\": \"ensure\",\n  \"created_base\": true,\n"
            "  \"created_tables\": 5,\n  \"schema_mismatches\": 0,\n  \"target\": \"aitable\"\n}\n");
  EXPECT_EQ(r.err, "");
  Json s = State();
  ASSERT_EQ(s["bases"].size(), 1u);
  EXPECT_EQ(s["bases"][0]["baseName"], "AI社媒运营");
  ASSERT_EQ(s["bases"][0]["tables"].size(), 5u);
  // The links point to the right tables.
  Json accounts = Table("社媒账号"), matrix = Table("内容矩阵");
  const Json replies = Table("评论回复");  // the loop must not walk a temporary's member
  for (const auto& f : replies["fields"]) {
    if (f["fieldName"] == "发帖ID") EXPECT_EQ(f["config"]["linkedTableId"], matrix["tableId"]);
    if (f["fieldName"] == "回复账号") EXPECT_EQ(f["config"]["linkedTableId"], accounts["tableId"]);
  }
  Json settings = Json::parse(box_.ReadFile(BlackBox::kSettingsRel));
  // The saved id is what lets the second run below find this base instead of building another.
  EXPECT_EQ(settings["dingtalk"]["base_id"], "base1");
  EXPECT_EQ(settings["dingtalk"]["client_id"], "cid");
  EXPECT_EQ(settings["browser"]["unknown_key"], Json::parse(R"([1,{"x":true}])"));
  EXPECT_EQ(settings["custom"], "kept");
  EXPECT_EQ(box_.Mode(BlackBox::kSettingsRel), 0600u);
  // No credentials on the command line of the ensure runs: they rely on the tool's own login.
  for (const auto& entry : Log()) {
    for (const auto& a : entry["argv"]) EXPECT_NE(a, "--client-secret");
    EXPECT_EQ(entry["argv"].back(), "json");
  }
  EXPECT_EQ(Log().size(), 15u);

  // Second run: nothing to create; a wrongly typed column is reported.
  Json st = State();
  // The loops take references, so the edit changes st itself; st is still only a copy of the file,
  // and PutState has to write it back.
  for (auto& t : st["bases"][0]["tables"]) {
    if (t["tableName"] != "私信回复") continue;
    for (auto& f : t["fields"]) if (f["fieldName"] == "未读条数") f["type"] = "text";
  }
  PutState(st);
  auto before = box_.ReadFile(BlackBox::kSettingsRel);
  // The new name has no effect, because the base is found by its saved id.
  r = Run({"dingtalk", "ensure", "aitable", "--name", "Other"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json out = Json::parse(r.out);
  EXPECT_EQ(out["created_base"], false);
  EXPECT_EQ(out["created_tables"], 0);
  EXPECT_EQ(out["added_fields"], 0);
  // A mismatch is counted, but the command still succeeds.
  EXPECT_EQ(out["schema_mismatches"], 1);
  EXPECT_EQ(State()["bases"].size(), 1u);
  // Byte for byte the same: a run that creates nothing leaves the settings file as it was.
  EXPECT_EQ(box_.ReadFile(BlackBox::kSettingsRel), before);
  // The log goes on from the first run, so the second one took 21 - 15 = 6 tool runs.
  EXPECT_EQ(Log().size(), 21u);
}

TEST_F(DingTalkBlackBox, EnsureWithAnEmptyNameUsesTheDefault) {
  Settings();
  auto r = Run({"dingtalk", "ensure", "aitable", "--name", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(State()["bases"][0]["baseName"], "AI社媒运营");
}

TEST_F(DingTalkBlackBox, AFailingToolRunGivesItsExitCode) {
  // The saved base_id makes the command look the base up, which is the call the queued failure is
  // tied to.
  Settings(R"(,"base_id":"base7")");
  AddFailure({{"verb", "base get"}, {"exit_code", 3}, {"stderr", "token expired"}});
  auto r = Run({"dingtalk", "ensure", "aitable"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: get base: dws command failed: exit status 3: token expired"), std::string::npos) << r.err;

  // The tool missing from the search path: exit code 1.
  BlackBox bare;
  // The same settings are copied over, so the error must come from the absent tool and not from
  // the configuration.
  bare.WriteFile(BlackBox::kSettingsRel, box_.ReadFile(BlackBox::kSettingsRel));
  auto missing = bare.Run({"dingtalk", "ensure", "aitable"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("get base: dws command failed: "), std::string::npos) << missing.err;
}

TEST_F(DingTalkBlackBox, ReplyHandlingMessages) {
  struct Case {
    std::string stdout_text, want;
  };
  const std::vector<Case> cases = {
      {"  \n", "Error: get base: empty response from dws command"},
      {R"({"status":"error"})", "Error: get base: dws command failed with status: error"},
      {R"({"status":"failed","error":{"message":"no <access>","code":"403"}})",
       R"(Error: get base: dws error: {"code":"403","message":"no \u003caccess\u003e"})"},
      {"<html>oops</html>", "Error: get base: failed to unmarshal dws response: "},
  };
  for (const auto& c : cases) {
    Settings(R"(,"base_id":"base7")");
    // Clears the failure of the previous case, since AddFailure only appends.
    PutState(Json::object());
    AddFailure({{"verb", "base get"}, {"exit_code", 0}, {"stdout", c.stdout_text}});
    auto r = Run({"dingtalk", "ensure", "aitable"});
    EXPECT_EQ(r.exit_code, 1) << c.stdout_text;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }
}

TEST_F(DingTalkBlackBox, SyncCommentAndMessageTasksKeepOneRowPerTask) {
  // No base_id is set, so the first sync also has to build the base and its tables.
  Settings();
  const std::string scan =
      R"({"account":{"profile_id":"p1","profile_name":"Alice"},"task":{"task_id":"c1","comment_text":"Great post",)"
      R"("detail_url":"https://example.test/c1","created_at":"2026-01-02T03:04:05Z","commenter_name":"Bob"}})";
  // Leaves out the profile name and the comment text on purpose: the row checks below prove that
  // an act does not wipe what the scan stored.
  const std::string act =
      R"({"account":{"profile_id":"p1"},"task":{"task_id":"c1","status":"handled","result":"replied",)"
      R"("reply_text":"Thanks!","handled_at":"2026-01-05T00:00:00Z"}})";
  // The second round sends the same task again and must update its row, not add one. The extra
  // argument is accepted and ignored.
  for (int i = 0; i < 2; ++i) {
    auto r = Run({"dingtalk", "sync", "linkedin-comments", "--event", "scan", "extra-arg"}, scan);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"command\": \"sync\",\n  \"event\": \"scan\",\n  \"status\": \"ok\",\n  \"target\": \"linkedin-comments\"\n}\n");
    EXPECT_EQ(r.err, "");
  }
  auto r = Run({"dingtalk", "sync", "linkedin-comments", "--event", "act"}, act);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(Table("评论回复")["records"].size(), 1u);
  ASSERT_EQ(Table("社媒账号")["records"].size(), 1u);
  Json row = Row("评论回复", 0);
  EXPECT_EQ(row["回复状态"], "已回复");
  EXPECT_EQ(row["回复内容"], "Thanks!");
  EXPECT_EQ(row["评论内容"], "Great post");
  // Times are stored in UTC to the minute: 03:04:05Z becomes 03:04.
  EXPECT_EQ(row["评论时间"], "2026-01-02 03:04");
  EXPECT_EQ(row["同步来源动作"], "act");
  // A link cell holds a list of record ids, here the one account row.
  EXPECT_EQ(row["回复账号"], Json::array({Table("社媒账号")["records"][0]["recordId"]}));
  EXPECT_EQ(Row("社媒账号", 0)["账号名称"], "Alice");

  const std::string mscan =
      R"({"account":{"profile_id":"p1","profile_name":"Alice"},"task":{"task_id":"m1","conversation_name":"Carol",)"
      R"("thread_url":"https://example.test/t","unread_texts":["hi","there"],"unread_badge":2,"created_at":"2026-01-02T08:30:59+08:00"}})";
  const std::string mact =
      R"({"account":{"profile_id":"p1","profile_name":"Alice"},"task":{"task_id":"m1","result":"skipped_permanent"}})";
  ASSERT_EQ(Run({"dingtalk", "sync", "linkedin-messages", "--event", "scan"}, mscan).exit_code, 0);
  ASSERT_EQ(Run({"dingtalk", "sync", "linkedin-messages", "--event", "scan"}, mscan).exit_code, 0);
  r = Run({"dingtalk", "sync", "linkedin-messages", "--event", "act"}, mact);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(Table("私信回复")["records"].size(), 1u);
  row = Row("私信回复", 0);
  EXPECT_EQ(row["回复状态"], "已忽略");
  // The unread texts are joined with a newline into one cell.
  EXPECT_EQ(row["私信内容"], "hi\nthere");
  EXPECT_EQ(row["未读条数"], 0);  // the act's count: nothing is left unread once it is handled
  // 08:30:59 at +08:00 is 00:30:59 in UTC, and the seconds are cut off, not rounded up.
  EXPECT_EQ(row["创建时间"], "2026-01-02 00:30");
  // Comments and messages share the account row, because both name profile p1.
  EXPECT_EQ(Table("社媒账号")["records"].size(), 1u);
  EXPECT_EQ(State()["bases"].size(), 1u);
}

TEST_F(DingTalkBlackBox, SyncInputErrors) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> in;
    std::string want;
  };
  const std::string payload = R"({"account":{"profile_id":"p"},"task":{"task_id":"t"}})";
  // No settings file exists at this point. The input errors therefore show that arguments and
  // payload are checked before settings are read; only the last case, with valid input, gets as
  // far as opening the file.
  const std::vector<Case> cases = {
      {{"dingtalk", "sync", "linkedin-comments", "--event", "scan"}, std::nullopt, "Error: sync payload is required via stdin"},
      {{"dingtalk", "sync", "linkedin-comments", "--event", "scan"}, " \n\t", "Error: sync payload is required via stdin"},
      {{"dingtalk", "sync", "linkedin-messages", "--event", "done"}, payload, "Error: unsupported message sync event: done"},
      {{"dingtalk", "sync", "linkedin-comments", "--event", "scan"}, "{", "Error: decode comment sync payload: "},
      {{"dingtalk", "sync", "linkedin-comments", "--event", "scan"}, R"({"task":{"task_id":"t"}})",
       "Error: comment sync account.profile_id is required"},
      {{"dingtalk", "sync", "linkedin-comments"}, payload, "event"},
      {{"dingtalk", "sync", "linkedin-comments", "--event", "act"}, payload, "Error: ensure aitable: read settings: open "},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args, c.in);
    EXPECT_EQ(r.exit_code, 1) << c.want;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }
  // None of the cases above may have started the tool.
  EXPECT_TRUE(Log().empty());
  Settings();
  // Replaces the settings just written with ones that have no platform, so the file can be read
  // but its content is refused.
  box_.WriteFile(BlackBox::kSettingsRel, R"({"oauth":{"client_id":"x","pat_token":"y"}})");
  auto r = Run({"dingtalk", "sync", "linkedin-comments", "--event", "act"}, payload);
  EXPECT_NE(r.err.find("Error: ensure aitable: settings.platform is required"), std::string::npos) << r.err;
}

TEST_F(DingTalkBlackBox, AuthPassesArgumentsAndCredentialsThrough) {
  Settings();
  // A value inherited from the parent environment must lose to the client_id in the settings,
  // which the log check below confirms.
  box_.Setenv("DWS_CLIENT_ID", "from-parent");
  box_.Setenv("DEBUG", "1");
  // The flags after the subcommand belong to the tool: --help must reach it and not print this
  // program's own help.
  auto r = Run({"dingtalk", "auth", "status", "--help", "--verbose", "x y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "auth status ok client=set args=[\"--help\", \"--verbose\", \"x y\"]\n");
  auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["argv"], Json::parse(R"(["auth","status","--help","--verbose","x y"])"));
  EXPECT_EQ(log[0]["env"]["DWS_CLIENT_ID"], "cid");
  // The secret travels in the environment; the exact argv compared above shows that it is not on
  // the command line.
  EXPECT_EQ(log[0]["env"]["DWS_CLIENT_SECRET"], kSecret);

  AddFailure({{"verb", "auth status"}, {"exit_code", 2}, {"stderr", "not logged in\n"}});
  r = Run({"dingtalk", "auth", "status"});
  // The tool's own exit code is passed on, and its error text appears beside the program's
  // message.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("not logged in"), std::string::npos);
  EXPECT_NE(r.err.find("Error: exit status 2"), std::string::npos) << r.err;

  // The queued failure is tied to auth status, so login is not affected by it.
  r = Run({"dingtalk", "auth", "login", "--help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "auth login ok client=set args=[\"--help\"]\n");
}

TEST_F(DingTalkBlackBox, AuthNeedsCompleteSettings) {
  box_.WriteFile(BlackBox::kSettingsRel, R"({"platform":"dingtalk","dingtalk":{"client_id":"cid"}})");
  // The secret is missing, so the command has to stop before it starts the tool.
  auto r = Run({"dingtalk", "auth", "status"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: settings.dingtalk.client_secret is required"), std::string::npos) << r.err;
  EXPECT_TRUE(Log().empty());
}

TEST_F(DingTalkBlackBox, GroupsPrintHelpAndRunNothing) {
  // These runs have no settings file, so printing the help must not depend on one.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"dingtalk"}, {"dingtalk", "auth"}, {"dingtalk", "ensure"}, {"dingtalk", "sync"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace vantelo::testing
