// `browser linkedin comments scan|consume|act` run as a user runs them: the program starts
// chromium itself (through the test wrapper), works the fixture site's LinkedIn pages, and the
// fixture server says which reply arrived under which comment. The mirror goes to the `dws`
// stand-in.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "support/blackbox.h"
#include "support/chromium.h"
#include "support/fixture_site.h"
#include "support/linkedin_comment_pages.h"
#include "support/local_chrome_processes.h"
#include "support/linkedin_page_events.h"
#include "support/wait_until.h"

namespace vantelo::cmd {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ChromiumPids;
namespace li = browser::platform::linkedin;

// A closed browser may take a moment to go away after the command returns.
bool ChromiumGone(const std::string& profile) {
  return testing::WaitUntil([&] { return ChromiumPids(profile).empty(); });
}

// Standard error without the browser start's own warnings (a missing source profile to copy).
std::string WithoutWarnings(const std::string& err) {
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(pos, 9, "WARNING: ") != 0) out.append(err, pos, end - pos);
    pos = end;
  }
  return out;
}

class LinkedInCommentsBlackBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::BrowserToolsAvailable()) GTEST_SKIP() << "chromium or playwright-cli not installed";
    profile_ = bb_.Path("chrome-profile");
    testing::UseProgramChromium(bb_, site_, profile_, testing::FreePortBlock());
    bb_.LogToolRuns();
  }
  void TearDown() override {
    testing::EndChromiumOf(profile_);
  }

  testing::RunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"browser", "linkedin", "comments"};
    full.insert(full.end(), args.begin(), args.end());
    return bb_.Run(full, {std::nullopt, "", std::chrono::seconds(240)});
  }
  Json Out(const testing::RunResult& r) { return Json::parse(r.out); }

  testing::FixtureSite site_;
  testing::LinkedInCommentPages pages_{site_};
  testing::BlackBox bb_;
  std::string profile_;
};

TEST_F(LinkedInCommentsBlackBoxTest, ScanConsumeAndReplyUnderTheRightComment) {
  const std::string root = bb_.Path("queue");
  auto scan = Run({"--state-root", root, "scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  EXPECT_EQ(WithoutWarnings(scan.err).find("warning"), std::string::npos) << scan.err;
  Json s = Out(scan);
  EXPECT_EQ(s["command"], "scan");
  EXPECT_EQ(s["summary"]["enqueued_count"], 4);
  EXPECT_EQ(s["summary"]["stopped_by"], "exhausted");
  EXPECT_EQ(s["sync_tasks"].size(), 4u);
  EXPECT_EQ(s["sync_tasks"][0]["account"]["profile_id"], "fixture-member");
  // Each command's tool runs: the session start and login check, its own pages, the close.
  EXPECT_EQ(testing::ToolRunFindings(scan.tool_runs, testing::kBrowserCommandPrefix, 7), "");

  auto consume = Run({"consume", "--state-root", root});
  ASSERT_EQ(consume.exit_code, 0) << consume.out << consume.err;
  Json c = Out(consume);
  ASSERT_EQ(c["tasks"].size(), 1u);
  const std::string id = c["tasks"][0]["task_id"];
  EXPECT_EQ(c["tasks"][0]["context_payload"]["target_comment"]["author"], "Ana Lima");
  EXPECT_NE(c["tasks"][0]["context_payload"]["reply_entry"]["textbox_ref"], "");
  EXPECT_EQ(testing::ToolRunFindings(consume.tool_runs, testing::kBrowserCommandPrefix, 7), "");

  // An earlier run left a draft in Ana's reply box; LinkedIn shows it again.
  pages_.SetDraft(testing::CommentURN(testing::kNewerLayoutActivity, "7100000000000000101"), "Sorry, one more thing");
  const std::string text = "Thanks Ana!\nWe will share the slides.";
  auto act = Run({"act", "--state-root", root, "--task-id", id, "--action", "reply", "--text", text});
  ASSERT_EQ(act.exit_code, 0) << act.out << act.err;
  Json a = Out(act);
  EXPECT_EQ(a["task"]["status"], "replied") << act.out;
  EXPECT_EQ(a["task"]["result"], "replied") << act.out;
  EXPECT_EQ(a["sync_task"]["task"]["reply_text"], text);
  EXPECT_EQ(a["processed_total"], 1);
  EXPECT_EQ(testing::ToolRunFindings(act.tool_runs, testing::kBrowserCommandPrefix, 13), "");

  // The server, not the program, says what arrived: one reply, under Ana's comment, without the
  // draft.
  const auto replies = pages_.Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].parent, testing::CommentURN(testing::kNewerLayoutActivity, "7100000000000000101"));
  // The typing ends with the Enter that submits; the fixture's plain text area keeps it as a
  // final line break.
  std::string arrived = replies[0].text;
  while (!arrived.empty() && arrived.back() == '\n') arrived.pop_back();
  EXPECT_EQ(arrived, text);

  const Json index = Json::parse(bb_.ReadFile("queue/state/index.json"));
  EXPECT_EQ(index["processed_ids"][id], "replied");
  EXPECT_TRUE(index["processing_ids"].empty());
  std::string handled;
  for (const auto& e : fs::directory_iterator(root + "/state/handled")) {
    std::ifstream in(e.path());
    handled.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(handled.find("\"task_id\":\"" + id + "\""), std::string::npos) << handled;

  auto stats = Run({"stats", "--state-root", root});
  ASSERT_EQ(stats.exit_code, 0) << stats.err;
  EXPECT_EQ(Out(stats)["processed_total"], 1);
  EXPECT_EQ(Out(stats)["pending_total"], 3);

  auto again = Run({"scan", "--state-root", root});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  Json s2 = Out(again);
  EXPECT_EQ(s2["summary"]["stopped_by"], "sentinel");
  EXPECT_EQ(s2["summary"]["enqueued_count"], 0);
  EXPECT_FALSE(s2.contains("sync_tasks"));
  EXPECT_EQ(testing::ToolRunFindings(again.tool_runs, testing::kBrowserCommandPrefix, 7), "");

  // The mirror: one row per task, the acted one marked as answered.
  const Json dws = Json::parse(bb_.ReadFile("dws-state.json"));
  Json rows = Json::array();
  for (const auto& base : dws["bases"]) {
    for (const auto& table : base["tables"]) {
      if (table["tableName"] != "评论回复") continue;
      std::map<std::string, std::string> names;
      for (const auto& f : table["fields"]) names[f["fieldId"]] = f["fieldName"];
      for (const auto& rec : table["records"]) {
        Json row = Json::object();
        for (auto it = rec["cells"].begin(); it != rec["cells"].end(); ++it) row[names[it.key()]] = it.value();
        rows.push_back(row);
      }
    }
  }
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  int answered = 0;
  for (const auto& row : rows) {
    if (row["本地任务ID"] != id) continue;
    ++answered;
    EXPECT_EQ(row["回复状态"], "已回复") << row.dump();
    EXPECT_EQ(row["回复内容"], text);
  }
  EXPECT_EQ(answered, 1);
  EXPECT_TRUE(ChromiumGone(profile_)) << "the browser was left running";
}

// The mirror's comment rows, each as {column name: cell}.
Json MirrorCommentRows(const Json& dws) {
  Json rows = Json::array();
  for (const auto& base : dws["bases"]) {
    for (const auto& table : base["tables"]) {
      if (table["tableName"] != "评论回复") continue;
      std::map<std::string, std::string> names;
      for (const auto& f : table["fields"]) names[f["fieldId"]] = f["fieldName"];
      for (const auto& rec : table["records"]) {
        Json row = Json::object();
        for (auto it = rec["cells"].begin(); it != rec["cells"].end(); ++it) row[names[it.key()]] = it.value();
        rows.push_back(row);
      }
    }
  }
  return rows;
}

// Notification cards that link through LinkedIn's redirect to the comment's path on LinkedIn: the
// tasks keep the LinkedIn address of that path, and the reply reaches the comment.
TEST_F(LinkedInCommentsBlackBoxTest, ARedirectToALinkedInPathIsScannedConsumedAndRepliedTo) {
  pages_.ServeNotifications(testing::LinkedInCommentPages::CardLink::kRedirectToPath);
  const std::string root = bb_.Path("queue");
  auto scan = Run({"--state-root", root, "scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  Json s = Out(scan);
  EXPECT_EQ(s["summary"]["enqueued_count"], 4);
  std::map<std::string, std::string> want;  // task id -> the address of its comment on LinkedIn
  for (const auto& c : pages_.Comments()) {
    want[*li::BuildCommentTaskID("fixture-member", c.urn)] =
        "https://www.linkedin.com" + testing::CommentPostPath(c.activity) + "?commentUrn=" + c.urn;
  }
  ASSERT_EQ(s["sync_tasks"].size(), 4u) << scan.out;
  for (const auto& t : s["sync_tasks"]) {
    const std::string id = t["task"]["task_id"];
    EXPECT_EQ(t["task"]["detail_url"], want[id]) << scan.out;
  }
  std::ifstream pending(root + "/queue/pending.jsonl");
  int rows = 0;
  for (std::string line; std::getline(pending, line);) {
    if (line.empty()) continue;
    const Json row = Json::parse(line);
    EXPECT_EQ(row["detail_url"], want[row["task_id"].get<std::string>()]) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 4);

  auto consume = Run({"consume", "--state-root", root});
  ASSERT_EQ(consume.exit_code, 0) << consume.out << consume.err;
  Json c = Out(consume);
  ASSERT_EQ(c["tasks"].size(), 1u) << consume.out;
  const std::string id = c["tasks"][0]["task_id"];
  EXPECT_EQ(c["tasks"][0]["context_payload"]["target_comment"]["author"], "Ana Lima");
  const Json index = Json::parse(bb_.ReadFile("queue/state/index.json"));
  EXPECT_TRUE(index["failed_ids"].empty()) << index.dump();

  const std::string text = "Thanks Ana, the slides follow.";
  auto act = Run({"act", "--state-root", root, "--task-id", id, "--action", "reply", "--text", text});
  ASSERT_EQ(act.exit_code, 0) << act.out << act.err;
  EXPECT_EQ(Out(act)["task"]["result"], "replied") << act.out;
  const auto replies = pages_.Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].parent, testing::CommentURN(testing::kNewerLayoutActivity, "7100000000000000101"));

  // The mirror's rows carry the same addresses.
  const Json mirrored = MirrorCommentRows(Json::parse(bb_.ReadFile("dws-state.json")));
  ASSERT_EQ(mirrored.size(), 4u) << mirrored.dump();
  for (const auto& row : mirrored) EXPECT_EQ(row["来源链接"], want[row["本地任务ID"].get<std::string>()]) << row.dump();
  EXPECT_TRUE(ChromiumGone(profile_)) << "the browser was left running";
}

// The post's author already answered Ana, shown only by the link to their profile and the reply's
// own buttons: the act types nothing and closes the comment as answered.
TEST_F(LinkedInCommentsBlackBoxTest, TheAuthorsReplyKnownByItsLinkClosesTheComment) {
  const std::string root = bb_.Path("queue");
  const std::string ana = testing::CommentURN(testing::kNewerLayoutActivity, "7100000000000000101");
  pages_.AddReply(ana, {"Fixture Member", "", "Thanks Ana, glad it helped.", true});
  const auto store = li::NewCommentStateStore(root);
  li::CommentPendingTask row;
  row.task_id = *li::BuildCommentTaskID("fixture-member", ana);
  row.profile_id = "fixture-member";
  row.comment_urn = ana;
  row.detail_url = "https://www.linkedin.com" + testing::CommentPostPath(testing::kNewerLayoutActivity) +
                   "?commentUrn=" + ana;
  row.status = "pending";
  row.created_at = "2026-03-31T10:00:00Z";
  ASSERT_FALSE(li::SaveCommentQueueRows(store, {row}));
  li::CommentsIndex queued;
  queued.pending_ids = {row.task_id};
  ASSERT_FALSE(li::SaveCommentsQueueIndex(store, queued));

  auto consume = Run({"consume", "--state-root", root});
  ASSERT_EQ(consume.exit_code, 0) << consume.out << consume.err;
  ASSERT_EQ(Out(consume)["tasks"].size(), 1u) << consume.out;
  auto act = Run({"act", "--state-root", root, "--task-id", row.task_id, "--action", "reply", "--text",
                  "Thanks Ana!"});
  ASSERT_EQ(act.exit_code, 0) << act.out << act.err;
  Json a = Out(act);
  EXPECT_EQ(a["task"]["status"], "replied") << act.out;
  EXPECT_EQ(a["task"]["result"], "already_replied") << act.out;
  EXPECT_TRUE(pages_.Replies().empty());
  // Nothing was cleared, typed or clicked (the typing is a run of code on the page).
  for (const auto& run : act.tool_runs) {
    for (const char* touch : {"fill", "type", "press", "run-code", "click"}) {
      EXPECT_NE(run.action, touch) << testing::ToolRunActions(act.tool_runs);
    }
  }
  EXPECT_TRUE(ChromiumGone(profile_)) << "the browser was left running";
}

constexpr const char* kWaitingLine = "waiting for browser session social-browser: another vantelo command (pid ";

// An agent's consume and a cron scan started at the same moment in one HOME: the second waits for
// the first to close its browser, and the queue changes as the two would in turn.
TEST_F(LinkedInCommentsBlackBoxTest, TwoBrowserCommandsInOneHomeTakeTurns) {
  const std::string root = bb_.Path("queue");
  // Ana's comment waits in the queue, as an earlier scan left it.
  const auto store = li::NewCommentStateStore(root);
  const std::string ana = testing::CommentURN(testing::kNewerLayoutActivity, "7100000000000000101");
  li::CommentPendingTask row;
  row.task_id = *li::BuildCommentTaskID("fixture-member", ana);
  row.profile_id = "fixture-member";
  row.comment_urn = ana;
  row.detail_url = std::string("https://www.linkedin.com/feed/update/urn:li:activity:") +
                   testing::kNewerLayoutActivity + "/?commentUrn=" + ana;
  row.status = "pending";
  row.created_at = "2026-03-31T10:00:00Z";
  ASSERT_FALSE(li::SaveCommentQueueRows(store, {row}));
  li::CommentsIndex queued;
  queued.pending_ids = {row.task_id};
  ASSERT_FALSE(li::SaveCommentsQueueIndex(store, queued));
  testing::RunResult consume, scan;
  // The one that waits legitimately takes as long as both together.
  auto both = [&](const std::string& step) {
    return bb_.Run({"browser", "linkedin", "comments", "--state-root", root, step},
                   {std::nullopt, "", std::chrono::seconds(540)});
  };
  std::thread a([&] { consume = both("consume"); });
  std::thread b([&] { scan = both("scan"); });
  a.join();
  b.join();
  ASSERT_EQ(consume.exit_code, 0) << consume.out << consume.err;
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  const int waited = (consume.err.find(kWaitingLine) != std::string::npos) +
                     (scan.err.find(kWaitingLine) != std::string::npos);
  EXPECT_EQ(waited, 1) << "consume:\n" << consume.err << "scan:\n" << scan.err;
  // Neither closed the browser under the other: the consume read its page whole.
  const Json c = Out(consume);
  ASSERT_EQ(c["tasks"].size(), 1u) << consume.out;
  EXPECT_EQ(c["tasks"][0]["task_id"], row.task_id);
  EXPECT_EQ(c["tasks"][0]["context_payload"]["target_comment"]["author"], "Ana Lima");
  // Ana's comment was known to the scan (pending or leased, whichever ran first).
  EXPECT_EQ(Out(scan)["summary"]["enqueued_count"], 3);
  EXPECT_EQ(Out(scan)["summary"]["deduped_count"], 1);
  const Json index = Json::parse(bb_.ReadFile("queue/state/index.json"));
  EXPECT_EQ(index["processing_ids"].size(), 1u);
  EXPECT_EQ(index["pending_ids"].size(), 3u);
  EXPECT_TRUE(index["failed_ids"].empty()) << index.dump();
  EXPECT_TRUE(ChromiumGone(profile_)) << "the browser was left running";
}

// A command killed while it holds the browser session: the kernel frees the lock with it, so the
// next command starts at once.
TEST_F(LinkedInCommentsBlackBoxTest, AKilledCommandFreesTheBrowserSession) {
  const std::string root = bb_.Path("queue");
  const std::string lock = ".zorvik-agent/browser/workspace/social-browser.session.lock";
  // Killed once it drives the pages (the login check has reached the site).
  auto killed = bb_.Run({"browser", "linkedin", "comments", "--state-root", root, "scan"},
                        {std::nullopt, "", std::chrono::seconds(240), [&] {
                           return bb_.Exists(lock) && !site_.RequestsTo("GET", "/feed/").empty();
                         }});
  ASSERT_TRUE(killed.killed) << killed.exit_code << killed.err;
  // The next browser command takes the session at once (it never waits) and finds the session
  // the killed one left behind.
  auto next = bb_.Run({"browser", "stop"});
  ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_EQ(next.err.find(kWaitingLine), std::string::npos) << next.err;
  EXPECT_EQ(Json::parse(next.out)["command"], "stop");
}

// A reply long enough to be cut off half-way: `start`, then sentences, 300 characters in all.
std::string LongReply(std::string text) {
  for (int i = 1; text.size() < 300; ++i) {
    text += " Point " + std::to_string(i) + ": the rollout went region by region and each step was checked.";
  }
  text.resize(300);
  return text;
}

// The reply that arrived, without the final line break the typing's Enter leaves in the
// fixture's plain text area.
std::string ArrivedText(const testing::LinkedInCommentPages::Reply& reply) {
  std::string text = reply.text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

constexpr const char* kReplies = "/fixture/linkedin/comment-replies";

class LinkedInCommentsKilledActTest : public LinkedInCommentsBlackBoxTest {
 protected:
  // Queues comments of the fixture's newer post as a scan would have, and leases them all.
  std::vector<li::CommentPendingTask> QueueAndLease(const std::vector<std::string>& ids) {
    const auto store = li::NewCommentStateStore(root_);
    std::vector<li::CommentPendingTask> rows;
    li::CommentsIndex queued;
    for (const auto& id : ids) {
      li::CommentPendingTask row;
      row.comment_urn = testing::CommentURN(testing::kNewerLayoutActivity, id);
      row.task_id = *li::BuildCommentTaskID("fixture-member", row.comment_urn);
      row.profile_id = "fixture-member";
      row.detail_url = std::string("https://www.linkedin.com/feed/update/urn:li:activity:") +
                       testing::kNewerLayoutActivity + "/?commentUrn=" + row.comment_urn;
      row.status = "pending";
      row.created_at = "2026-03-31T10:00:00Z";
      queued.pending_ids.push_back(row.task_id);
      rows.push_back(row);
    }
    EXPECT_FALSE(li::SaveCommentQueueRows(store, rows));
    EXPECT_FALSE(li::SaveCommentsQueueIndex(store, queued));
    auto consume = Run({"consume", "--state-root", root_, "--limit", std::to_string(ids.size())});
    EXPECT_EQ(consume.exit_code, 0) << consume.out << consume.err;
    EXPECT_EQ(Out(consume)["tasks"].size(), ids.size()) << consume.out;
    return rows;
  }
  std::vector<std::string> Act(const li::CommentPendingTask& row, const std::string& text) {
    return {"act", "--state-root", root_, "--task-id", row.task_id, "--action", "reply", "--text", text};
  }
  // Runs the act and kills it, with its process group as a caller's time-out does, once `when`
  // holds (polled while it runs).
  testing::RunResult KilledWhen(const std::vector<std::string>& act, std::function<bool()> when) {
    std::vector<std::string> args = {"browser", "linkedin", "comments"};
    args.insert(args.end(), act.begin(), act.end());
    return bb_.Run(args, {std::nullopt, "", std::chrono::seconds(240), std::move(when)});
  }
  // The act's tool runs touched nothing: no box cleared, no key typed, no click.
  static std::string Touches(const testing::RunResult& r) {
    std::string touched;
    for (const auto& run : r.tool_runs) {
      for (const char* touch : {"fill", "type", "press", "run-code", "click"}) {
        if (run.action == touch) touched += run.action + " ";
      }
    }
    return touched;
  }
  // Ana's comment got exactly one reply, exactly `text`, and the task ended replied.
  void ExpectAnaAnsweredOnce(const li::CommentPendingTask& row, const std::string& text) {
    const auto replies = pages_.Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].parent, ana_);
    EXPECT_EQ(ArrivedText(replies[0]), text);
    const Json index = Json::parse(bb_.ReadFile("queue/state/index.json"));
    EXPECT_EQ(index["processed_ids"][row.task_id], "replied") << index.dump();
    EXPECT_TRUE(index["processing_ids"].empty()) << index.dump();
    EXPECT_TRUE(index["failed_ids"].empty()) << index.dump();
  }
  // Leases Ana's comment, kills an act answering it as its Reply click reaches the site, and
  // retries at once, as an agent does; the retry must end the task replied. Gives the retry.
  testing::RunResult RetryAfterAKillAtTheSubmit(const std::string& text, li::CommentPendingTask& row) {
    row = QueueAndLease({"7100000000000000101"}).at(0);
    auto killed = KilledWhen(Act(row, text), [&] { return !site_.RequestsTo("POST", kReplies).empty(); });
    EXPECT_TRUE(killed.killed) << killed.exit_code << killed.out << killed.err;
    auto retry = Run(Act(row, text));
    EXPECT_EQ(retry.exit_code, 0) << retry.out << retry.err;
    if (retry.exit_code == 0) EXPECT_EQ(Out(retry)["task"]["result"], "replied") << retry.out;
    return retry;
  }

  const std::string root_ = bb_.Path("queue");
  const std::string ana_ = testing::CommentURN(testing::kNewerLayoutActivity, "7100000000000000101");
};

constexpr const char* kStoppedLine = " may still be typing into the page: ended the browser tool's session to stop it\n";
// The retry read the page only once the killed act's submit had had its 10 s to show: counted
// here from the submit's arrival at the site, which may come a little after its press.
void ExpectPageReadOnceASubmitHadItsTime(const testing::FixtureSite& site, const testing::RunResult& retry) {
  const auto ms = testing::MsFromSubmitToRun(site, kReplies, retry.tool_runs, "/feed/update/");
  ASSERT_TRUE(ms) << testing::ToolRunActions(retry.tool_runs);
  EXPECT_GE(*ms, 9000) << testing::ToolRunActions(retry.tool_runs);
}

// An agent's act killed a few keys into typing a long reply, and retried at once: the tool would
// have gone on typing the killed act's keys into the page; the retry stops that first, finds only
// the reply (or its start) in the box and none under the comment, and sends it once, whole.
TEST_F(LinkedInCommentsKilledActTest, AnActKilledWhileItTypesIsRetriedAtOnceAndRepliesOnce) {
  const auto rows = QueueAndLease({"7100000000000000101"});
  const std::string text = LongReply("Thanks Ana, this is a long answer on purpose.");
  auto killed = KilledWhen(Act(rows[0], text), [&] { return testing::MostTypedInto(site_, ana_) >= 20; });
  ASSERT_TRUE(killed.killed) << killed.exit_code << killed.out << killed.err;
  EXPECT_TRUE(pages_.Replies().empty());

  // At once, as an agent retries.
  auto retry = Run(Act(rows[0], text));
  ASSERT_EQ(retry.exit_code, 0) << retry.out << retry.err;
  const Json r = Out(retry);
  EXPECT_EQ(r["task"]["status"], "replied") << retry.out;
  EXPECT_EQ(r["task"]["result"], "replied") << retry.out;
  EXPECT_NE(retry.err.find("an earlier act of comment task " + rows[0].task_id + kStoppedLine), std::string::npos)
      << retry.err;
  // The tool's session was ended before anything else ran.
  ASSERT_FALSE(retry.tool_runs.empty());
  EXPECT_EQ(retry.tool_runs.front().args, (std::vector<std::string>{"-s=social-browser", "close"}));

  // Give a typing the retry failed to stop the time to show itself.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ExpectAnaAnsweredOnce(rows[0], text);
}

// Killed once its typing's last key reached the box, before it pressed Reply (the box's Enter
// only starts a new line), and retried 5 s later: nothing went out, so the retry, once a submit
// would have shown, sends the reply once.
TEST_F(LinkedInCommentsKilledActTest, AnActKilledAfterItsLastKeyIsRetriedLaterAndRepliesOnce) {
  const auto rows = QueueAndLease({"7100000000000000101"});
  const std::string text = "Thanks Ana, glad the breakdown helped; the slides follow this week.";
  auto killed = KilledWhen(Act(rows[0], text), [&] { return testing::MostTypedInto(site_, ana_) >= text.size(); });
  ASSERT_TRUE(killed.killed) << killed.exit_code << killed.out << killed.err;
  EXPECT_TRUE(site_.RequestsTo("POST", kReplies).empty()) << "killed after its Reply click";

  std::this_thread::sleep_for(std::chrono::seconds(5));
  auto retry = Run(Act(rows[0], text));
  ASSERT_EQ(retry.exit_code, 0) << retry.out << retry.err;
  EXPECT_EQ(Out(retry)["task"]["result"], "replied") << retry.out;
  ExpectAnaAnsweredOnce(rows[0], text);
}

// Killed right after its Reply click reached the site, which keeps the reply (and shows it) only
// 9 s later: the retry, made at once, gives that submit its time before it reads the post, finds
// the reply and sends nothing more.
TEST_F(LinkedInCommentsKilledActTest, ASubmitWhoseReplyShowsLateIsFoundByTheRetry) {
  pages_.DelayReplies(9000);
  const std::string text = "Thanks Ana, the slides follow.";
  li::CommentPendingTask row;
  auto retry = RetryAfterAKillAtTheSubmit(text, row);
  ExpectPageReadOnceASubmitHadItsTime(site_, retry);
  EXPECT_EQ(Touches(retry), "") << testing::ToolRunActions(retry.tool_runs);
  EXPECT_EQ(site_.RequestsTo("POST", kReplies).size(), 1u);
  ExpectAnaAnsweredOnce(row, text);
}

// Killed right after its Reply click reached the site, which lost it: once a sent reply would have
// shown, the retry finds none and makes exactly one new attempt.
TEST_F(LinkedInCommentsKilledActTest, ASubmitThatNeverArrivedGetsOneNewAttempt) {
  pages_.LoseReplies(1);
  const std::string text = "Thanks Ana, the slides follow.";
  li::CommentPendingTask row;
  auto retry = RetryAfterAKillAtTheSubmit(text, row);
  ExpectPageReadOnceASubmitHadItsTime(site_, retry);
  EXPECT_EQ(site_.RequestsTo("POST", kReplies).size(), 2u) << "the lost one and one new attempt";
  ExpectAnaAnsweredOnce(row, text);
}

TEST_F(LinkedInCommentsKilledActTest, AnActOfAnotherTaskWaitsForNoKilledActsTyping) {
  // The agent gives up on the killed act for now and answers the next comment at once: the killed
  // act's keys must not reach that comment's box, and the killed one is still answered once later.
  const auto rows = QueueAndLease({"7100000000000000101", "7100000000000000102"});
  const std::string ana_text = LongReply("Thanks Ana, here is the long story.");
  const std::string carla_text = "Thanks Carla, the slides are on their way.";
  auto killed = KilledWhen(Act(rows[0], ana_text), [&] { return testing::MostTypedInto(site_, ana_) >= 20; });
  ASSERT_TRUE(killed.killed) << killed.exit_code << killed.out << killed.err;

  auto carla = Run(Act(rows[1], carla_text));
  ASSERT_EQ(carla.exit_code, 0) << carla.out << carla.err;
  EXPECT_EQ(Out(carla)["task"]["status"], "replied") << carla.out;
  EXPECT_NE(carla.err.find("an earlier act of comment task " + rows[0].task_id + kStoppedLine), std::string::npos)
      << carla.err;
  ASSERT_FALSE(carla.tool_runs.empty());
  EXPECT_EQ(carla.tool_runs.front().args, (std::vector<std::string>{"-s=social-browser", "close"}));
  // Give a typing that was not stopped the time to show itself.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  auto replies = pages_.Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].parent, rows[1].comment_urn);
  EXPECT_EQ(ArrivedText(replies[0]), carla_text);

  // The killed act, run again: nothing of it can arrive any more, and Ana's comment has no reply
  // of ours: it is answered once, with exactly its text.
  auto ana = Run(Act(rows[0], ana_text));
  ASSERT_EQ(ana.exit_code, 0) << ana.out << ana.err;
  EXPECT_EQ(Out(ana)["task"]["result"], "replied") << ana.out;
  replies = pages_.Replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].parent, ana_);
  EXPECT_EQ(ArrivedText(replies[1]), ana_text);
  const Json index = Json::parse(bb_.ReadFile("queue/state/index.json"));
  EXPECT_TRUE(index["processing_ids"].empty()) << index.dump();
  EXPECT_TRUE(index["failed_ids"].empty()) << index.dump();
  EXPECT_FALSE(bb_.Exists(".zorvik-agent/browser/workspace/social-browser.typing.json"));
}

TEST_F(LinkedInCommentsBlackBoxTest, TheLoginWallStopsTheScanBeforeAnyQueueFolderIsMade) {
  site_.SetLoginState("linkedin", testing::FixtureSite::LoginState::kLoginWall);
  auto r = Run({"scan"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(WithoutWarnings(r.err),
            "ERROR: 检测到 LinkedIn 当前 profile 未登录，请先执行 \"vantelo browser linkedin login\" "
            "打开登录页面完成登录后重试。 当前页面: https://www.linkedin.com/feed/\n");
  EXPECT_FALSE(bb_.Exists(".zorvik-agent/social-media/linkedin/comments"));
  EXPECT_TRUE(ChromiumGone(profile_)) << "the session and its browser were not closed";
  EXPECT_TRUE(pages_.Replies().empty());
  // Nothing is asked twice on the way to the answer.
  EXPECT_EQ(testing::ToolRunActions(r.tool_runs), std::string(testing::kBrowserCommandPrefix) + " close");
}

TEST_F(LinkedInCommentsBlackBoxTest, FlagAndLeaseErrorsAreOneErrorLineWithoutUsage) {
  // A missing required flag: the parser's message as the command's own line; exit 1; no browser.
  auto missing = Run({"act", "--task-id", "t1"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(WithoutWarnings(missing.err), "ERROR: required flag(s) \"action\" not set\n");
  EXPECT_TRUE(ChromiumGone(profile_));
  // A task that was never leased.
  auto unleased = Run({"act", "--state-root", bb_.Path("q"), "--task-id", "t1", "--action", "reply", "--text", "x"});
  EXPECT_EQ(unleased.exit_code, 1);
  EXPECT_EQ(unleased.out, "");
  EXPECT_EQ(WithoutWarnings(unleased.err), "ERROR: task is not in processing state\n");
}

}  // namespace
}  // namespace vantelo::cmd
