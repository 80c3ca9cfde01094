/*
 * Runs the DingTalk service and its executor against a scripted process runner, so the tests see
 * the exact arguments the tool would get and choose what it answers. A test queues replies, calls
 * a service built on the runner's processes, then checks the result, the error text or the
 * recorded requests. Together the tests fix the order of the flags, the way a reply is judged, the
 * checks made before any run, and the results when a reply lacks an id or a record. One test uses
 * a path that does not exist instead, to see a tool that cannot be started.
 */
#include "dingtalk/service.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/error.h"

namespace vantelo::dingtalk {
namespace {

// Records every run and answers from a queue of scripted results.
class ScriptedRunner {
 public:
  // The callback holds a pointer to this object, so the runner must outlive each service that uses
  // it and must not be copied or moved once built.
  ScriptedRunner() {
    processes_ = std::make_shared<base::FuncProcessRunner>([this](const base::ProcessRequest& r) {
      requests.push_back(r);
      base::ProcessResult res;
      res.started = true;
      res.exit_code = 0;
      // Replies are used up in the order they were queued, one for each run. With none left the
      // tool answers success with empty data, so a test that only looks at arguments need not
      // queue anything.
      if (!replies.empty()) {
        res = replies.front();
        replies.pop_front();
      } else {
        res.out = R"({"status":"success","data":{}})";
      }
      return res;
    });
  }
  /// What a Service is handed to run the tool through this script.
  Processes processes() const { return processes_; }

  // A scripted run always counts as started, so a failure made here is one of exit code or reply
  // text, not of a tool that could not be launched.
  void Reply(std::string out, int exit_code = 0, std::string err = "") {
    base::ProcessResult r;
    r.started = true;
    r.exit_code = exit_code;
    r.out = std::move(out);
    r.err = std::move(err);
    replies.push_back(r);
  }
  // A run that did not happen makes at() throw, which fails the test instead of reading past the
  // end.
  std::vector<std::string> Args(size_t i = 0) const { return requests.at(i).args; }

  std::vector<base::ProcessRequest> requests;
  std::deque<base::ProcessResult> replies;

 private:
  Processes processes_;
};

using Args = std::vector<std::string>;

TEST(ExecutorTest, CredentialsLeadOnlyWhenBothAreSet) {
  struct Case {
    std::string id, secret;
    Args want;
  };
  const Args query = {"aitable", "record", "query", "--base-id", "b", "--table-id", "t", "--limit", "100",
                      "--format", "json"};
  Args with = {"--client-id", "cid", "--client-secret", "sec"};
  with.insert(with.end(), query.begin(), query.end());
  // An id without a secret, or a secret without an id, gives the plain query with neither flag.
  // With both set, the four credential arguments come before the command words.
  for (const auto& c : std::vector<Case>{{"cid", "sec", with}, {"cid", "", query}, {"", "sec", query}, {"", "", query}}) {
    ScriptedRunner runner;
    auto svc = NewServiceWithAuth("", c.id, c.secret, runner.processes());
    ASSERT_TRUE(svc.QueryRecords("b", "t", {WithLimit(100)}).ok());
    EXPECT_EQ(runner.Args(), c.want) << c.id << "/" << c.secret;
    // The empty path given to the service falls back to the program name "dws".
    EXPECT_EQ(runner.requests[0].program, "dws");
    EXPECT_FALSE(runner.requests[0].stdin_data.has_value());
  }
}

TEST(ExecutorTest, ReplyJudging) {
  struct Case {
    std::string out;
    int exit_code;
    std::string err;
    std::string want_error;  // empty: success
  };
  // A missing status passes, even beside an error object, while a present one must be exactly
  // "success": "Success" is refused. On a failed status a filled error object is quoted with
  // sorted keys and <, > and & escaped, and an empty one falls back to the status text. A non-zero
  // exit code outweighs a reply that says success; stderr is added as it came, newline included,
  // and without stderr the message ends at the code.
  const std::vector<Case> cases = {
      {"  \n\t ", 0, "", "empty response from dws command"},
      {"{}", 0, "", ""},
      {R"({"status":"error"})", 0, "", "dws command failed with status: error"},
      {R"({"status":"failed","error":{}})", 0, "", "dws command failed with status: failed"},
      {R"({"status":"failed","error":{"message":"a<b & c>","code":"E1"}})", 0, "",
       R"(dws error: {"code":"E1","message":"a\u003cb \u0026 c\u003e"})"},
      {R"({"error":{"code":"E1"}})", 0, "", ""},
      {R"({"status":"Success"})", 0, "", "dws command failed with status: Success"},
      {R"({"status":"success"})", 2, "boom\n", "dws command failed: exit status 2: boom\n"},
      {R"({"status":"success"})", 4, "", "dws command failed: exit status 4"},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner;
    runner.Reply(c.out, c.exit_code, c.err);
    auto svc = NewService("", runner.processes());
    auto r = svc.GetBase("b");
    if (c.want_error.empty()) {
      EXPECT_TRUE(r.ok()) << c.out << ": " << r.error()->message();
    } else {
      ASSERT_FALSE(r.ok()) << c.out;
      EXPECT_EQ(r.error()->message(), c.want_error) << c.out;
    }
  }
}

TEST(ExecutorTest, FailedRunKeepsTheToolsExitCodeThroughWrapping) {
  ScriptedRunner runner;
  runner.Reply("", 3, "denied");
  auto r = NewService("", runner.processes()).GetBase("b");
  ASSERT_FALSE(r.ok());
  // The code 3 must survive the added context, since the program's own exit code is worked out
  // from the wrapped error.
  EXPECT_EQ(base::ExitCodeForError(base::Wrap("get base", r.error())), 3);
}

TEST(ExecutorTest, UnparsableAndIllTypedReplies) {
  // Each reply comes with exit code 0, so the refusal can only come from reading it: text that is
  // not JSON, text after the document, a field of the wrong kind, or a root that is no object. The
  // message repeats the raw reply.
  for (const std::string out : {"not json", R"({"status":"success"} trailing)", R"({"error":"text"})",
                                R"({"data":{"tables":"x"}})", R"({"status":1})", "[1,2]"}) {
    ScriptedRunner runner;
    runner.Reply(out);
    auto r = NewService("", runner.processes()).GetBase("b");
    ASSERT_FALSE(r.ok()) << out;
    EXPECT_EQ(r.error()->message().rfind("failed to unmarshal dws response: ", 0), 0u) << r.error()->message();
    EXPECT_NE(r.error()->message().find(", response: " + out), std::string::npos) << r.error()->message();
  }
}

TEST(ExecutorTest, MissingToolIsARunError) {
  auto r = NewService("/nonexistent/dws-tool").ListBases();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->message().rfind("dws command failed: ", 0), 0u);
  // There is no exit code to pass on when the tool never started, so the error maps to 1.
  EXPECT_EQ(base::ExitCodeForError(r.error()), 1);
}

TEST(ServiceTest, QueryRecordsFlagOrderAndOptions) {
  {
    ScriptedRunner runner;
    // A limit of 0 means no limit flag at all, rather than "--limit 0".
    ASSERT_TRUE(NewService("", runner.processes()).QueryRecords("b", "t", {WithLimit(0)}).ok());
    EXPECT_EQ(runner.Args(), (Args{"aitable", "record", "query", "--base-id", "b", "--table-id", "t", "--format", "json"}));
  }
  {
    ScriptedRunner runner;
    // The options are given in the reverse of the order expected below, which shows that the flags
    // have a fixed order of their own. The second limit replaces the first, so 7 is sent and not
    // 5, and an empty filter object is still sent as {}.
    ASSERT_TRUE(NewService("", runner.processes())
                    .QueryRecords("b", "t",
                                  {WithSort(Json::array({Json{{"fieldId", "f1"}}})), WithFilters(Json::object()),
                                   WithCursor("c2"), WithLimit(5), WithLimit(7), WithKeyword("k w"),
                                   WithFieldIDs({"f1", "f2"}), WithRecordIDs({"r1", "r2"})})
                    .ok());
    EXPECT_EQ(runner.Args(), (Args{"aitable", "record", "query", "--base-id", "b", "--table-id", "t", "--record-ids",
                                   "r1,r2", "--field-ids", "f1,f2", "--keyword", "k w", "--limit", "7", "--cursor",
                                   "c2", "--filters", "{}", "--sort", R"([{"fieldId":"f1"}])", "--format", "json"}));
  }
  {
    // Empty ids come back as errors before the tool is run, as the empty request list confirms.
    ScriptedRunner runner;
    auto r = NewService("", runner.processes()).QueryRecords("", "t");
    EXPECT_EQ(r.error()->message(), "baseID is required");
    r = NewService("", runner.processes()).QueryRecords("b", "");
    EXPECT_EQ(r.error()->message(), "tableID is required");
    EXPECT_TRUE(runner.requests.empty());
  }
}

TEST(ServiceTest, QueryRecordsCursorComesFromMetaTextOnly) {
  struct Case {
    std::string reply, want;
  };
  // A cursor inside data is ignored: the first reply gives "next" and not "no". A cursor in meta
  // that is not text, such as 5, reads as no further page and does not fail the query.
  for (const auto& c : std::vector<Case>{
           {R"({"data":{"records":[{"recordId":"r1","cells":{"f":1}}],"cursor":"no"},"meta":{"cursor":"next"}})", "next"},
           {R"({"data":{"records":[{"recordId":"r1"}]}})", ""},
           {R"({"data":{"records":[]},"meta":{"cursor":5}})", ""}}) {
    ScriptedRunner runner;
    runner.Reply(c.reply);
    auto r = NewService("", runner.processes()).QueryRecords("b", "t");
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(r->next_cursor, c.want) << c.reply;
  }
}

TEST(ServiceTest, FilterAndJSONValuesReachTheToolAsOneArgument) {
  ScriptedRunner runner;
  Json filter = BuildFilter("and", {BuildFilter("eq", {"f1", "a \"quoted\" value"}), BuildFilter("eq", {"f2", 3})});
  ASSERT_TRUE(NewService("", runner.processes()).QueryRecords("b", "t", {WithFilters(filter)}).ok());
  auto args = runner.Args();
  // Seven arguments come before the filters: three command words and two flags with their values.
  // The filter is then one argument at index 8, quotes and spaces included, and the format pair
  // brings the total to 11.
  ASSERT_EQ(args[7], "--filters");
  EXPECT_EQ(Json::parse(args[8]), filter);
  EXPECT_EQ(args.size(), 11u);
  EXPECT_EQ(args[8], base::EncodeJson(filter, base::JsonForm::kCompact));
}

TEST(ServiceTest, CreateRecordsAnswers) {
  {
    ScriptedRunner runner;
    // The records list is empty, so the results are built from newRecordIds, in their order. A
    // record with null cells is sent as "cells":null and not left out.
    runner.Reply(R"({"data":{"records":[],"newRecordIds":["r1","r2"]}})");
    auto r = NewService("", runner.processes()).CreateRecords("b", "t", {Record{"", Json{{"f", "x"}}}, Record{"", nullptr}});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[1].record_id, "r2");
    EXPECT_EQ(runner.Args()[8], R"([{"cells":{"f":"x"}},{"cells":null}])");
  }
  {
    ScriptedRunner runner;
    // The same empty answer is read in two ways: the batch call accepts it as an empty list, while
    // the single call has no record to return and reports an error.
    runner.Reply(R"({"data":{}})");
    runner.Reply(R"({"data":{}})");
    auto many = NewService("", runner.processes()).CreateRecords("b", "t", {Record{"", Json{{"f", 1}}}});
    ASSERT_TRUE(many.ok());
    EXPECT_TRUE(many->empty());
    auto one = NewService("", runner.processes()).CreateRecord("b", "t", Json{{"f", 1}});
    EXPECT_EQ(one.error()->message(), "no record returned");
  }
}

TEST(ServiceTest, UpdateRecords) {
  ScriptedRunner runner;
  // The number in the message counts from zero, so "record 1" is the second one. One record
  // without an id refuses the whole batch, including the valid first record.
  auto e = NewService("", runner.processes()).executor().UpdateRecords("b", "t", {Record{"r1", Json{{"f", 1}}}, Record{"", Json{{"f", 2}}}});
  EXPECT_EQ(e.error()->message(), "record 1 is missing recordId");
  EXPECT_TRUE(runner.requests.empty());
  runner.Reply(R"({"data":{"records":[]}})");
  auto r = NewService("", runner.processes()).UpdateRecord("b", "t", "r1", Json{{"f", 1}});
  ASSERT_TRUE(r.ok());
  // A reply without records is still a success, so a caller must check that the result holds a
  // record before using it.
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(runner.Args(), (Args{"aitable", "record", "update", "--base-id", "b", "--table-id", "t", "--records",
                                 R"([{"recordId":"r1","cells":{"f":1}}])", "--format", "json"}));
}

TEST(ServiceTest, CreateTableWithoutIdLooksTheTableUpByExactName) {
  ScriptedRunner runner;
  // The creation reply has no tableId, which leads to a second run that reads the base and
  // searches its tables by name. "T " with its trailing space is passed over, and of the two
  // tables named "T" the first, t1, is taken.
  runner.Reply(R"({"data":{"tableName":"T"}})");
  runner.Reply(R"({"data":{"tables":[{"tableId":"x","tableName":"T "},{"tableId":"t1","tableName":"T"},{"tableId":"t2","tableName":"T"}]}})");
  auto r = NewService("", runner.processes()).CreateTable("b", "T", {FieldCreateRequest{"名称", "text", nullptr},
                                                 FieldCreateRequest{"s", "singleSelect", Json{{"options", Json::array()}}}});
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(*r, "t1");
  ASSERT_EQ(runner.requests.size(), 2u);
  // A null config is left out of the field's JSON, while a config with an empty options list is
  // sent.
  EXPECT_EQ(runner.Args(0)[8], R"([{"fieldName":"名称","type":"text"},{"fieldName":"s","type":"singleSelect","config":{"options":[]}}])");
  EXPECT_EQ(runner.Args(1), (Args{"aitable", "base", "get", "--base-id", "b", "--format", "json"}));

  // When the lookup finds nothing, the error says that the table was created all the same, so a
  // caller should not take it as proof that nothing changed.
  runner.Reply(R"({"data":{}})");
  runner.Reply(R"({"data":{"tables":[]}})");
  r = NewService("", runner.processes()).CreateTable("b", "T", {FieldCreateRequest{"a", "text", nullptr}});
  EXPECT_EQ(r.error()->message(), "table created but failed to get tableId: table 'T' not found in base");
}

TEST(ServiceTest, ValidationHappensBeforeAnyRun) {
  ScriptedRunner runner;
  auto svc = NewService("", runner.processes());
  // Base and name are empty here too, yet the missing field names are reported, so that check
  // comes first. In CreateTable the name is checked before the fields.
  EXPECT_EQ(svc.CreateSimpleTable("", "", {}).error()->message(), "at least one field name is required");
  EXPECT_EQ(svc.CreateTable("b", "", {}).error()->message(), "name is required");
  EXPECT_EQ(svc.CreateTable("b", "n", {}).error()->message(), "at least one field is required");
  EXPECT_EQ(svc.SearchBases("").error()->message(), "query is required");
  EXPECT_EQ(svc.CreateBase("").error()->message(), "name is required");
  EXPECT_EQ(svc.DeleteRecords("b", "t", {})->message(), "at least one recordID is required");
  EXPECT_EQ(svc.AddFields("b", "", {})->message(), "tableID is required");
  // This call runs no tool: it always returns an error here, whose text carries the address of the
  // table, with the "=" inside iframeQuery written as %3D.
  auto grid = svc.executor().CreateGridView("b1", "t1", "v");
  ASSERT_TRUE(grid);
  EXPECT_NE(grid->message().find("/i/nodes/b1?iframeQuery=sheetId%3Dt1"), std::string::npos);
  EXPECT_TRUE(runner.requests.empty());
}

TEST(ServiceTest, GetTableAndFields) {
  ScriptedRunner runner;
  runner.Reply(R"({"data":{"tables":[]}})");
  // An empty table id is not refused: it reaches the tool as an empty --table-ids value, and the
  // error comes from the empty list in the reply.
  EXPECT_EQ(NewService("", runner.processes()).GetTable("b", "").error()->message(), "no tables found");
  EXPECT_EQ(runner.Args(), (Args{"aitable", "table", "get", "--base-id", "b", "--table-ids", "", "--format", "json"}));
  runner.Reply(R"({"data":{"tables":[{"tableId":"t","fields":[{"fieldId":"a","fieldName":"A","type":"text"},{"fieldId":"b","fieldName":"B","type":"number","config":{"x":1}}]}]}})");
  // The reply holds fields a and b, and the ids asked for are b and zz. Only b comes back; the
  // unknown id is dropped without an error.
  auto f = NewService("", runner.processes()).executor().GetFields("b", "t", {"b", "zz"});
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].field_name, "B");
  EXPECT_EQ((*f)[0].config, Json({{"x", 1}}));
}

TEST(ServiceTest, DeletesEndWithYes) {
  ScriptedRunner runner;
  // These calls return just an error, so a false value means success. The ids are joined with
  // commas into one argument, and --yes follows the command's own flags, before the format pair.
  ASSERT_FALSE(NewService("", runner.processes()).DeleteRecords("b", "t", {"r1", "r2", "r3"}));
  EXPECT_EQ(runner.Args(), (Args{"aitable", "record", "delete", "--base-id", "b", "--table-id", "t", "--record-ids",
                                 "r1,r2,r3", "--yes", "--format", "json"}));
  ASSERT_FALSE(NewService("", runner.processes()).executor().DeleteBase("b", "old"));
  EXPECT_EQ(runner.Args(1), (Args{"aitable", "base", "delete", "--base-id", "b", "--reason", "old", "--yes", "--format", "json"}));
}

TEST(ServiceTest, CreateBaseWithoutIdIsNotAnError) {
  ScriptedRunner runner;
  runner.Reply(R"({"data":{"baseName":"x"}})");
  auto r = NewService("", runner.processes()).CreateBase("x");
  ASSERT_TRUE(r.ok());
  // Unlike CreateTable, a missing id starts no error here: the result is a success with empty
  // text, which a caller has to check before using it as an id.
  EXPECT_EQ(*r, "");
}

TEST(ServiceTest, Addresses) {
  auto svc = NewService("");
  // The inner query sheetId=T&viewId=V is the value of iframeQuery, so its "=" and "&" must be
  // escaped as %3D and %26; left plain, viewId would become a parameter of the outer address.
  EXPECT_EQ(svc.GetViewURL("B", "T", "V"), "https://" + documentsHost() + "/i/nodes/B?iframeQuery=sheetId%3DT%26viewId%3DV");
}

}  // namespace
}  // namespace vantelo::dingtalk
