// `browser linkedin messages` as a user runs it: the queue end to end with the real tool and
// chromium on the fixture inbox, where the fixture site says what arrived. (The older mode's
// usage errors and help, which never start a browser, are in messages_blackbox_test.cpp.)

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <sstream>

#include "base/json.h"
#include "base/process.h"
#include "support/blackbox.h"
#include "support/chromium.h"
#include "support/fixture_site.h"
#include "support/local_chrome_processes.h"
#include "support/linkedin_live_inbox.h"
#include "support/linkedin_messaging_site.h"
#include "support/linkedin_page_events.h"

namespace vantelo::cmd {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::BlackBox;

using testing::ChromiumPids;
using testing::FreePortBlock;

class LinkedInMessagesEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::BrowserToolsAvailable()) GTEST_SKIP() << "chromium or playwright-cli not installed";
    port_ = FreePortBlock();
    profile_ = box_.Path("chrome-profile");
    testing::UseProgramChromium(box_, site_, profile_, port_);
    // No LINKEDIN_PROFILE_NAME, as users run it: the account's name is what the feed shows.
    box_.Unsetenv("LINKEDIN_PROFILE_NAME");
    box_.Setenv("FAKE_DWS_LOG", box_.Path("dws-log.jsonl"));
    box_.LogToolRuns();
  }
  void TearDown() override {
    if (port_ == 0) return;
    testing::EndChromiumOf(profile_);
  }

  testing::RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"browser", "linkedin", "messages"});
    args.push_back("--state-root");
    args.push_back(box_.Path("queue"));
    return box_.Run(args, {std::nullopt, "", std::chrono::seconds(240)});
  }
  Json Parse(const std::string& text) {
    auto j = base::ParseJson(text);
    EXPECT_TRUE(j.ok()) << text;
    return j ? *j : Json();
  }
  // Rows of a mirrored table, cells by column name.
  std::vector<Json> MirroredRows(const std::string& table) {
    std::vector<Json> rows;
    auto state = base::ParseJson(box_.ReadFile("dws-state.json"));
    if (!state) return rows;
    for (const auto& t : (*state)["bases"][0]["tables"]) {
      if (t["tableName"] != table) continue;
      for (const auto& rec : t["records"]) {
        Json row = Json::object();
        for (const auto& f : t["fields"]) {
          const std::string id = f["fieldId"].get<std::string>();
          if (rec["cells"].contains(id)) row[f["fieldName"].get<std::string>()] = rec["cells"][id];
        }
        rows.push_back(row);
      }
    }
    return rows;
  }

  testing::FixtureSite site_;
  testing::LinkedInMessagingRecorder recorder_{site_};
  BlackBox box_;
  int port_ = 0;
  std::string profile_;
};

TEST_F(LinkedInMessagesEndToEndTest, ScanConsumeActSendsTheReplyOnce) {
  auto scan = Run({"scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  Json scanned = Parse(scan.out);
  EXPECT_EQ(scanned["summary"]["enqueued_count"], 2) << scan.out;
  EXPECT_EQ(scanned["sync_tasks"][0]["account"]["profile_id"], "fixture-member");
  EXPECT_EQ(scanned["sync_tasks"][0]["account"]["profile_name"], "Sam Carter");
  EXPECT_EQ(scan.err.find("dingtalk sync warning"), std::string::npos) << scan.err;
  // Each command's tool runs: the session start and login check, its own pages, the close.
  EXPECT_EQ(testing::ToolRunFindings(scan.tool_runs, testing::kBrowserCommandPrefix, 9), "");

  auto consume = Run({"consume"});
  ASSERT_EQ(consume.exit_code, 0) << consume.out << consume.err;
  Json consumed = Parse(consume.out);
  ASSERT_EQ(consumed["tasks"].size(), 1u) << consume.out;
  const std::string task_id = consumed["tasks"][0]["task_id"];
  EXPECT_EQ(consumed["tasks"][0]["conversation_name"], "Ada Lovelace");
  EXPECT_EQ(consumed["tasks"][0]["context_payload"]["unread_streak_count"], 2);
  EXPECT_EQ(consumed["tasks"][0]["context_payload"]["conversation"]["thread_url"],
            "https://www.linkedin.com/messaging/thread/2-ada/");
  EXPECT_EQ(testing::ToolRunFindings(consume.tool_runs, testing::kBrowserCommandPrefix, 12), "");

  // An earlier run left a draft in Ada's box; LinkedIn shows it again when the thread opens.
  recorder_.SetDraft("2-ada", "Sorry, one more thing");
  const std::string reply = "Thanks Ada, next week works.\nSlides are attached.";
  auto act = Run({"act", "--task-id", task_id, "--action", "reply", "--text", reply});
  ASSERT_EQ(act.exit_code, 0) << act.out << act.err;
  Json acted = Parse(act.out);
  EXPECT_EQ(acted["task"]["status"], "replied") << act.out;
  EXPECT_EQ(acted["task"]["result"], "reply_submitted");
  EXPECT_EQ(testing::ToolRunFindings(act.tool_runs, testing::kBrowserCommandPrefix, 15), "");

  // The site received the reply once, as one message, in Ada's conversation, without the draft.
  auto sent = recorder_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].thread, "2-ada");
  EXPECT_EQ(sent[0].text, reply);

  // The queue files hold the outcome.
  Json index = Parse(box_.ReadFile("queue/state/index.json"));
  EXPECT_EQ(index["processed_ids"][task_id], "replied") << index.dump();
  EXPECT_FALSE(index["processing_ids"].contains(task_id));

  // The mirror recorded both scanned tasks and the act's outcome.
  auto rows = MirroredRows("私信回复");
  ASSERT_EQ(rows.size(), 2u) << box_.ReadFile("dws-state.json");
  bool replied_row = false;
  for (const auto& row : rows) {
    if (row["本地任务ID"] == task_id) replied_row = row.contains("回复内容");
  }
  EXPECT_TRUE(replied_row) << box_.ReadFile("dws-state.json");

  // A second act on the same task sends nothing more.
  auto again = Run({"act", "--task-id", task_id, "--action", "reply", "--text", reply});
  EXPECT_EQ(again.exit_code, 1) << again.out << again.err;
  EXPECT_NE(again.out.find("task_not_processing"), std::string::npos) << again.out;
  EXPECT_EQ(recorder_.sent().size(), 1u);
  EXPECT_EQ(testing::ToolRunFindings(again.tool_runs, "", 5), "");
}

// Lines of standard error that warn of the missing own name.
int OwnNameWarnings(const std::string& err) {
  int n = 0;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.find("LINKEDIN_PROFILE_NAME") == std::string::npos) continue;
    EXPECT_EQ(line.rfind("warning: ", 0), 0u) << line;
    ++n;
  }
  return n;
}

TEST_F(LinkedInMessagesEndToEndTest, ANamelessSendIsConfirmedByItsNewTurn) {
  // No variable, a feed with only the "Me" link, and a thread page that does not redraw its
  // conversation list after a send: only the thread's new turn, labelled "Sam Carter", shows it.
  recorder_.SetOptions({false, false});
  auto scan = Run({"scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  EXPECT_EQ(OwnNameWarnings(scan.err), 1) << scan.err;
  Json scanned = Parse(scan.out);
  EXPECT_EQ(scanned["summary"]["enqueued_count"], 2) << scan.out;
  EXPECT_FALSE(scanned["sync_tasks"][0]["account"].contains("profile_name")) << scan.out;

  auto consume = Run({"consume"});
  ASSERT_EQ(consume.exit_code, 0) << consume.out << consume.err;
  EXPECT_EQ(OwnNameWarnings(consume.err), 1) << consume.err;
  Json consumed = Parse(consume.out);
  ASSERT_EQ(consumed["tasks"].size(), 1u) << consume.out;
  const std::string task_id = consumed["tasks"][0]["task_id"];

  const std::string reply = "Thanks Ada, next week works.\nSlides are attached.";
  auto act = Run({"act", "--task-id", task_id, "--action", "reply", "--text", reply});
  ASSERT_EQ(act.exit_code, 0) << act.out << act.err;
  Json acted = Parse(act.out);
  EXPECT_EQ(acted["task"]["status"], "replied") << act.out;
  EXPECT_EQ(acted["task"]["result"], "reply_submitted");
  EXPECT_EQ(OwnNameWarnings(act.err), 0) << act.err;
  auto sent = recorder_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, reply);

  // The label of the new turn is kept as the account's name in the queue's identity.
  Json meta = Parse(box_.ReadFile("queue/state/meta.json"));
  EXPECT_EQ(meta["identity"]["profile_name"], "Sam Carter") << meta.dump();
  EXPECT_EQ(meta["identity"]["profile_id"], "fixture-member") << meta.dump();

  // The older mode uses the same check.
  auto legacy = box_.Run({"browser", "linkedin", "messages", "--reply", "--conversation-id", "Alan Turing", "--text",
                          "Thanks Alan, glad it helped."},
                         {std::nullopt, "", std::chrono::seconds(240)});
  EXPECT_EQ(legacy.exit_code, 0) << legacy.out << legacy.err;
  ASSERT_EQ(recorder_.sent().size(), 2u);
  EXPECT_EQ(recorder_.sent()[1].thread, "2-alan");
}

TEST_F(LinkedInMessagesEndToEndTest, AnEmptiedBoxWithNothingNewIsAnUnknownOutcome) {
  testing::LinkedInLiveInbox inbox(site_);
  auto scan = Run({"scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  auto consume = Run({"consume"});
  ASSERT_EQ(consume.exit_code, 0) << consume.out << consume.err;
  const std::string task_id = Parse(consume.out)["tasks"][0]["task_id"];

  // The site keeps the message but holds its answer until the act has looked: the box is empty,
  // the thread and the row show nothing new, and the message did arrive.
  inbox.HoldSendAnswers();
  const std::string reply = "Thanks Ada, next week works.";
  auto act = Run({"act", "--task-id", task_id, "--action", "reply", "--text", reply});
  inbox.ReleaseSendAnswers();
  EXPECT_EQ(act.exit_code, 1) << act.out << act.err;
  Json acted = Parse(act.out);
  EXPECT_EQ(acted["error"]["reason"], "reply_outcome_unknown") << act.out;
  EXPECT_FALSE(acted.contains("task")) << act.out;
  ASSERT_EQ(inbox.SentMessages().size(), 1u);

  // Never filed as not sent: the task keeps its lease and the act's claim on it.
  Json index = Parse(box_.ReadFile("queue/state/index.json"));
  ASSERT_TRUE(index["processing_ids"].contains(task_id)) << index.dump();
  const std::string owner = index["processing_ids"][task_id]["lock_owner"];
  EXPECT_EQ(owner.substr(owner.size() - 4), ":act") << owner;
  EXPECT_TRUE(index["failed_ids"].empty()) << index.dump();
  EXPECT_TRUE(index["processed_ids"].empty()) << index.dump();

  // The next act reads the conversation afresh: the message is there, nothing is sent again.
  auto again = Run({"act", "--task-id", task_id, "--action", "reply", "--text", reply});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(Parse(again.out)["task"]["result"], "reply_submitted") << again.out;
  EXPECT_EQ(inbox.SentMessages().size(), 1u);
}

constexpr const char* kSends = "/messaging/fixture-send";

// A message act killed on its way, and retried as an agent retries: once nothing of the killed
// act can arrive any more, the conversation decides, and Ada gets exactly one answer.
class LinkedInMessagesKilledActEndToEndTest : public LinkedInMessagesEndToEndTest {
 protected:
  // Scans and leases Ada's conversation; gives its task id.
  std::string LeaseAda() {
    auto scan = Run({"scan"});
    EXPECT_EQ(scan.exit_code, 0) << scan.out << scan.err;
    auto consume = Run({"consume"});
    EXPECT_EQ(consume.exit_code, 0) << consume.out << consume.err;
    Json tasks = Parse(consume.out)["tasks"];
    EXPECT_EQ(tasks.size(), 1u) << consume.out;
    EXPECT_EQ(tasks[0]["conversation_name"], "Ada Lovelace") << consume.out;
    return tasks.empty() ? "" : tasks[0]["task_id"].get<std::string>();
  }
  std::vector<std::string> Act(const std::string& task_id, const std::string& text) {
    return {"act", "--task-id", task_id, "--action", "reply", "--text", text};
  }
  // Runs the act and kills it, with its process group as a caller's time-out does, once `when`
  // holds (polled while it runs).
  testing::RunResult KilledWhen(std::vector<std::string> args, std::function<bool()> when) {
    args.insert(args.begin(), {"browser", "linkedin", "messages"});
    args.push_back("--state-root");
    args.push_back(box_.Path("queue"));
    return box_.Run(args, {std::nullopt, "", std::chrono::seconds(240), std::move(when)});
  }
  // Ada got exactly one message, exactly the reply, and the task ended replied.
  void ExpectAdaAnsweredOnce(const std::string& task_id) {
    std::vector<std::string> to_ada;
    for (const auto& m : inbox_.SentMessages()) {
      if (m.thread == "2-ada") to_ada.push_back(m.text);
    }
    EXPECT_EQ(to_ada, std::vector<std::string>{reply_});
    Json index = Parse(box_.ReadFile("queue/state/index.json"));
    EXPECT_EQ(index["processed_ids"][task_id], "replied") << index.dump();
    EXPECT_TRUE(index["processing_ids"].empty()) << index.dump();
    EXPECT_TRUE(index["failed_ids"].empty()) << index.dump();
  }
  // Leases Ada's conversation, kills an act answering it as its Send click reaches the site, and
  // retries at once, as an agent does; the retry must end the task reply_submitted. Gives the
  // retry.
  testing::RunResult RetryAfterAKillAtTheSend(std::string& task_id) {
    task_id = LeaseAda();
    auto killed = KilledWhen(Act(task_id, reply_), [&] { return !site_.RequestsTo("POST", kSends).empty(); });
    EXPECT_TRUE(killed.killed) << killed.exit_code << killed.out << killed.err;
    auto retry = Run(Act(task_id, reply_));
    EXPECT_EQ(retry.exit_code, 0) << retry.out << retry.err;
    if (retry.exit_code == 0) EXPECT_EQ(Parse(retry.out)["task"]["result"], "reply_submitted") << retry.out;
    return retry;
  }

  testing::LinkedInLiveInbox inbox_{site_};
  const std::string reply_ = "Hi Ada, thanks for reaching out. Next week works for a call, and the slides follow.";
};

// The retry read the page only once the killed act's submit had had its 10 s to show: counted
// here from the submit's arrival at the site, which may come a little after its press.
void ExpectPageReadOnceASubmitHadItsTime(const testing::FixtureSite& site, const testing::RunResult& retry) {
  const auto ms = testing::MsFromSubmitToRun(site, kSends, retry.tool_runs, "/messaging/thread/2-ada/");
  ASSERT_TRUE(ms) << testing::ToolRunActions(retry.tool_runs);
  EXPECT_GE(*ms, 9000) << testing::ToolRunActions(retry.tool_runs);
}

TEST_F(LinkedInMessagesKilledActEndToEndTest, AnActKilledAfterItsLastKeyIsRetriedLaterAndSendsOnce) {
  const std::string task_id = LeaseAda();
  auto killed = KilledWhen(Act(task_id, reply_), [&] { return testing::MostTypedInto(site_, "2-ada") >= reply_.size(); });
  ASSERT_TRUE(killed.killed) << killed.exit_code << killed.out << killed.err;
  EXPECT_TRUE(site_.RequestsTo("POST", kSends).empty()) << "killed after its Send click";

  std::this_thread::sleep_for(std::chrono::seconds(5));
  auto retry = Run(Act(task_id, reply_));
  ASSERT_EQ(retry.exit_code, 0) << retry.out << retry.err;
  EXPECT_EQ(Parse(retry.out)["task"]["result"], "reply_submitted") << retry.out;
  ExpectAdaAnsweredOnce(task_id);
}

// Killed right after its Send click reached the site, which keeps the message (and shows it) only
// 9 s later: the retry, made at once, gives that send its time before it reads the conversation,
// finds the message and sends nothing more.
TEST_F(LinkedInMessagesKilledActEndToEndTest, ASendWhoseMessageShowsLateIsFoundByTheRetry) {
  inbox_.DelaySends(9000);
  std::string task_id;
  auto retry = RetryAfterAKillAtTheSend(task_id);
  ExpectPageReadOnceASubmitHadItsTime(site_, retry);
  for (const auto& run : retry.tool_runs) {
    for (const char* touch : {"fill", "type", "press", "run-code"}) EXPECT_NE(run.action, touch);
  }
  EXPECT_EQ(site_.RequestsTo("POST", kSends).size(), 1u);
  ExpectAdaAnsweredOnce(task_id);
}

// Killed right after its Send click reached the site, which lost the message: once a sent message
// would have shown, the retry finds none and sends exactly once more.
TEST_F(LinkedInMessagesKilledActEndToEndTest, ASendThatNeverArrivedGetsOneNewAttempt) {
  inbox_.LoseSends(1);
  std::string task_id;
  auto retry = RetryAfterAKillAtTheSend(task_id);
  ExpectPageReadOnceASubmitHadItsTime(site_, retry);
  EXPECT_EQ(site_.RequestsTo("POST", kSends).size(), 2u) << "the lost one and one new attempt";
  ExpectAdaAnsweredOnce(task_id);
}

TEST_F(LinkedInMessagesEndToEndTest, OurEarlierReplyIsNeverHandedOutAsTheContacts) {
  // A live inbox: what is sent stays in its conversation, and Ada can write again.
  testing::LinkedInLiveInbox inbox(site_);
  inbox.SetOptions({false, false});
  auto scan = Run({"scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  auto consume = Run({"consume"});
  ASSERT_EQ(consume.exit_code, 0) << consume.out << consume.err;
  Json consumed = Parse(consume.out);
  ASSERT_EQ(consumed["tasks"][0]["conversation_name"], "Ada Lovelace") << consume.out;
  const std::string reply = "Hi Ada, thanks for reaching out. Next week works for a call.";
  auto act = Run({"act", "--task-id", consumed["tasks"][0]["task_id"], "--action", "reply", "--text", reply});
  ASSERT_EQ(act.exit_code, 0) << act.out << act.err;

  inbox.Arrive("Ada Lovelace", "Great, talk then.");
  auto rescan = Run({"scan"});
  ASSERT_EQ(rescan.exit_code, 0) << rescan.out << rescan.err;
  EXPECT_EQ(OwnNameWarnings(rescan.err), 0) << "the name was learnt from the send: " << rescan.err;
  auto next = Run({"consume", "--limit", "2"});
  ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_EQ(OwnNameWarnings(next.err), 0) << next.err;
  Json tasks = Parse(next.out)["tasks"];
  bool saw_ada = false;
  for (const auto& task : tasks) {
    for (const auto& turn : task["context_payload"]["unread_streak"]) {
      EXPECT_NE(turn["sender"], "Sam Carter") << next.out;
      EXPECT_NE(turn["text"], reply) << next.out;
    }
    if (task["conversation_name"] != "Ada Lovelace") continue;
    saw_ada = true;
    ASSERT_EQ(task["context_payload"]["unread_streak"].size(), 1u) << next.out;
    EXPECT_EQ(task["context_payload"]["unread_streak"][0]["text"], "Great, talk then.");
  }
  EXPECT_TRUE(saw_ada) << next.out;
}

TEST_F(LinkedInMessagesEndToEndTest, OlderModeFetchesAndReplies) {
  // The older mode: fetch lists the unread conversations, reply sends once.
  auto fetch = box_.Run({"browser", "linkedin", "messages", "--fetch"}, {std::nullopt, "", std::chrono::seconds(240)});
  ASSERT_EQ(fetch.exit_code, 0) << fetch.out << fetch.err;
  Json fetched = Parse(fetch.out);
  EXPECT_EQ(fetched["total"], 2) << fetch.out;
  EXPECT_EQ(fetched["messages"][1]["conversation_id"], "Alan Turing");

  recorder_.SetDraft("2-alan", "Half-typed earlier");
  auto legacy = box_.Run({"browser", "linkedin", "messages", "--reply", "--conversation-id", "alan turing", "--text",
                          "Thanks Alan, glad it helped."},
                         {std::nullopt, "", std::chrono::seconds(240)});
  EXPECT_EQ(legacy.exit_code, 0) << legacy.out << legacy.err;
  auto sent = recorder_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].thread, "2-alan");
  EXPECT_EQ(sent[0].text, "Thanks Alan, glad it helped.");
}

}  // namespace
}  // namespace vantelo::cmd
