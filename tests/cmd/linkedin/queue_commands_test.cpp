// The LinkedIn queue commands from the parser over a scripted tool (the real runner, session glue,
// Core and workflows; the tool's replies scripted): a browser that stops answering is an error and
// never a verdict, a consume hands out only what it prints, the answers the queue files give
// start no browser, and the browser session is one command's at a time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/file_lock.h"
#include "browser/platform/linkedin/act/act_typing.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "cli/cli.h"
#include "cmd/browser/platform_session.h"
#include "cmd/browser/runtime.h"
#include "browser/session/session_lock.h"
#include "cmd/commands.h"
#include "support/comment_snapshots.h"
#include "support/queue_fixture.h"
#include "support/scoped_env.h"
#include "support/scripted_runner.h"
#include "support/tool_output.h"
#include "support/wait_until.h"

namespace vantelo::cmd {
namespace {

namespace core = browser::core;
namespace li = browser::platform::linkedin;
using Json = nlohmann::json;
using browser::session::browserSessionLockWait;
using testing::ScriptedRunner;
using testing::ToolNotOpen;
using testing::ToolOk;

const std::string kProfile = "fixture-member";
const std::string kAnaURN = "urn:li:comment:(activity:7100000000000000001,7100000000000000101)";
const std::string kCarlaURN = "urn:li:comment:(activity:7100000000000000001,7100000000000000102)";
const std::string kPost = "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/";

class FakeChrome : public browser::providers::localchrome::Provider {
 public:
  base::Expected<browser::providers::localchrome::SessionInfo> AttachOrLaunch(
      const base::Context&, const settings::Settings&) override {
    return browser::providers::localchrome::SessionInfo{9333, "http://127.0.0.1:9333", true};
  }
  base::Err Stop(const base::Context&, const browser::providers::localchrome::SessionInfo&) override {
    return nullptr;
  }
};

// What a command writes to standard error, readable while it runs on another thread, so that a
// test can act once a line has been written.
class WatchedText : public std::streambuf {
 public:
  /// Waits until `text` has been written (false after the hang limit).
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, testing::kHangLimit, [&] { return text_.find(text) != std::string::npos; });
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      text_.append(s, static_cast<size_t>(n));
    }
    cv_.notify_all();
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

class QueueCommandsTest : public testing::QueueRootTest {
 protected:
  void SetUp() override {
    QueueRootTest::SetUp();
    home_ = std::make_unique<testing::ScopedEnv>("HOME", (root_ + "/home").c_str());
    profile_ = std::make_unique<testing::ScopedEnv>("LINKEDIN_PROFILE_ID", kProfile.c_str());
    saved_loader_ = browserRuntimeLoader;
    saved_wait_ = browserSessionLockWait;
    browserRuntimeLoader = [this](std::ostream&) -> base::Expected<BrowserRuntime> {
      ++loads_;
      if (!browser_allowed_) {
        ADD_FAILURE() << "the browser runtime was loaded";
        return base::NewError("no browser here");
      }
      BrowserRuntime rt;
      auto runner = std::make_shared<core::Runner>(testing::RunnerOver(tool_));
      rt.runner = runner;
      rt.manager = browser::session::NewManager(rt.runner, nullptr, std::make_shared<FakeChrome>());
      rt.session_lock_path = LockPath();
      return rt;
    };
    platformCoreHook = [this](core::Core& c) {
      c.Sleep = clock_.SleepFn();
      c.Now = clock_.NowFn();
    };
    // Logged in: the feed shows, and the current tab is the feed.
    tool_->On("tab-list", {ToolOk("### Result\n- 0: (current) [Feed | LinkedIn](https://www.linkedin.com/feed/)\n")});
    tool_->OnCall("goto", [this](const core::Command& c) {
      url_ = c.Args.empty() ? "" : c.Args.back();
      return ToolOk("### Page\n- Page URL: " + url_ + "\n");
    });
    tool_->OnCall("snapshot", [this](const core::Command&) {
      if (url_.find("/feed/update/") == std::string::npos) return ToolOk(testing::tool_output::kLinkedInFeedSnapshot);
      return post_page_ ? post_page_() : ToolOk(testing::CommentSnapshot("post_newer_box_open.txt"));
    });
  }
  void TearDown() override {
    browserRuntimeLoader = saved_loader_;
    browserSessionLockWait = saved_wait_;
    platformCoreHook = nullptr;
    QueueRootTest::TearDown();
  }

  std::string LockPath() const { return root_ + "/home/social-browser.session.lock"; }
  li::CommentStateStore Comments() const { return li::NewCommentStateStore(root_ + "/comments"); }
  li::MessageStateStore Messages() const { return li::NewMessageStateStore(root_ + "/messages"); }

  struct Ran {
    int code;
    std::string out, err;
  };
  /// Runs the command; its standard error goes to `err_to` when given (Ran::err then stays empty).
  Ran Run(std::vector<std::string> args, std::ostream* err_to = nullptr) {
    std::ostringstream out, err;
    auto root = NewRootCommand();
    root->SetIO({&out, err_to != nullptr ? err_to : &err, nullptr});
    base::Err e = cli::Execute(*root, args);
    return {base::ExitCodeForError(e), out.str(), err.str()};
  }
  Ran CommentsCmd(std::vector<std::string> args, std::ostream* err_to = nullptr) {
    args.insert(args.begin(), {"browser", "linkedin", "comments", "--state-root", root_ + "/comments"});
    return Run(args, err_to);
  }
  Ran MessagesCmd(std::vector<std::string> args) {
    args.insert(args.begin(), {"browser", "linkedin", "messages", "--state-root", root_ + "/messages"});
    return Run(args);
  }

  static std::string ID(const std::string& urn) { return *li::BuildCommentTaskID(kProfile, urn); }
  /// Queues the comments as a scan would.
  void QueueComments(const std::vector<std::string>& urns) {
    std::vector<li::CommentPendingTask> rows;
    li::CommentsIndex index;
    for (const auto& urn : urns) {
      li::CommentPendingTask row;
      row.task_id = ID(urn);
      row.profile_id = kProfile;
      row.comment_urn = urn;
      row.detail_url = kPost + "?commentUrn=" + urn;
      row.status = "pending";
      row.created_at = "2026-03-31T10:00:00Z";
      rows.push_back(row);
      index.pending_ids.push_back(row.task_id);
    }
    ASSERT_FALSE(li::SaveCommentQueueRows(Comments(), rows));
    ASSERT_FALSE(li::SaveCommentsQueueIndex(Comments(), index));
  }
  /// Queues the comments and leases them all, as a consume would.
  void LeaseComments(const std::vector<std::string>& urns) {
    QueueComments(urns);
    const auto rows = *li::LoadCommentQueueRows(Comments());
    for (const auto& row : rows) {
      ASSERT_TRUE(li::LeaseCommentTask(Comments(), row)->has_value());
    }
  }
  li::CommentsIndex CommentIndex() { return *li::LoadCommentsQueueIndex(Comments()); }
  bool ToolRan() const { return !tool_->calls().empty(); }

  std::shared_ptr<ScriptedRunner> tool_ = std::make_shared<ScriptedRunner>();
  testing::FakeClock clock_;
  std::function<testing::ToolReply()> post_page_;
  std::string url_;
  bool browser_allowed_ = true;
  int loads_ = 0;
  std::unique_ptr<testing::ScopedEnv> home_, profile_;
  decltype(browserRuntimeLoader) saved_loader_;
  std::chrono::milliseconds saved_wait_{};
};

// ---- a browser that stops answering ----

TEST_F(QueueCommandsTest, AConsumeWhoseBrowserIsGoneLeavesItsTasksPendingAndFilesNothing) {
  QueueComments({kAnaURN, kCarlaURN});
  post_page_ = [] { return ToolNotOpen(); };
  auto r = CommentsCmd({"consume", "--limit", "2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ERROR: the browser stopped answering, no task was leased: playwright-cli snapshot failed: The browser "
            "'social-browser' is not open, please run open first\n");
  const auto index = CommentIndex();
  EXPECT_EQ(index.pending_ids, (std::vector<std::string>{ID(kAnaURN), ID(kCarlaURN)}));
  EXPECT_TRUE(index.processing_ids.empty());
  EXPECT_TRUE(index.failed_ids.empty());
  EXPECT_EQ(li::LoadCommentQueueRows(Comments())->size(), 2u);
  EXPECT_TRUE(List("comments/state/failed").empty());
}

TEST_F(QueueCommandsTest, AnActWhoseBrowserIsGoneKeepsTheLeaseAndGivesTheAttemptBack) {
  LeaseComments({kAnaURN});
  post_page_ = [] { return ToolNotOpen(); };
  auto r = CommentsCmd({"act", "--task-id", ID(kAnaURN), "--action", "reply", "--text", "Thanks Ana!"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ERROR: the browser stopped answering, the task keeps its lease: playwright-cli snapshot failed: The "
            "browser 'social-browser' is not open, please run open first\n");
  const auto index = CommentIndex();
  EXPECT_EQ(index.processing_ids.count(ID(kAnaURN)), 1u);
  EXPECT_TRUE(index.failed_ids.empty());
  EXPECT_TRUE(List("comments/state/failed").empty());
  for (const auto& name : tool_->Names()) EXPECT_NE(name, "run-code") << "nothing was typed";
  // Nothing was typed, so the next act starts afresh instead of reading what an attempt left.
  EXPECT_FALSE(*li::CommentReplyAttemptTaken(Comments(), ID(kAnaURN)));
}

// A lease that ended while the act typed (the machine slept past it, and a sweep that could not see
// the act's session filed it failed) is never said to be kept when the browser then stops answering.
TEST_F(QueueCommandsTest, AnActWhoseBrowserIsGoneOverALeaseThatEndedSaysItIsNotLeased) {
  LeaseComments({kAnaURN});
  tool_->OnCall("run-code", [this](const core::Command&) {
    EXPECT_TRUE(li::FinalizeCommentFailed(Comments(), ID(kAnaURN), "stale_processing_lock").ok());
    return ToolNotOpen();
  });
  auto r = CommentsCmd({"act", "--task-id", ID(kAnaURN), "--action", "reply", "--text", "Thanks Ana!"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ERROR: the browser stopped answering, task is not in processing state: playwright-cli run-code failed: "
            "The browser 'social-browser' is not open, please run open first\n");
  const auto index = CommentIndex();
  EXPECT_EQ(index.failed_ids.at(ID(kAnaURN)), "stale_processing_lock") << "the sweep's end stands";
  EXPECT_EQ(index.processing_ids.count(ID(kAnaURN)), 0u);
}

TEST_F(QueueCommandsTest, AConsumeLeasesOnlyWhatItHandsOutAndOnlyAtTheEnd) {
  QueueComments({kAnaURN, kCarlaURN});
  // While the pages are read no task is leased: a consume killed at any of these runs leaves
  // both pending.
  int reads = 0;
  post_page_ = [&] {
    ++reads;
    const auto index = CommentIndex();
    EXPECT_TRUE(index.processing_ids.empty()) << "leased before the answer";
    EXPECT_EQ(index.pending_ids.size(), 2u);
    return ToolOk(testing::CommentSnapshot("post_newer_box_open.txt"));
  };
  auto r = CommentsCmd({"consume", "--limit", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(reads, 0);
  const Json out = Json::parse(r.out);
  ASSERT_EQ(out["tasks"].size(), 2u);
  const auto index = CommentIndex();
  EXPECT_EQ(index.processing_ids.size(), 2u);
  EXPECT_TRUE(index.pending_ids.empty());
  EXPECT_EQ(index.processing_ids.at(ID(kAnaURN)).context_payload, out["tasks"][0]["context_payload"]);
  EXPECT_TRUE(li::LoadCommentQueueRows(Comments())->empty());

  // A consume whose browser dies at the second task hands out nothing: the first stays pending.
  TearDown();
  SetUp();
  QueueComments({kAnaURN, kCarlaURN});
  post_page_ = [&] {
    if (url_.find("7100000000000000102") != std::string::npos) return ToolNotOpen();
    return ToolOk(testing::CommentSnapshot("post_newer_box_open.txt"));
  };
  auto failed = CommentsCmd({"consume", "--limit", "2"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(CommentIndex().pending_ids.size(), 2u);
  EXPECT_TRUE(CommentIndex().processing_ids.empty());
}

// ---- what the queue files decide ----

TEST_F(QueueCommandsTest, TheAnswersOfTheQueueFilesStartNoBrowser) {
  browser_allowed_ = false;
  LeaseComments({kAnaURN, kCarlaURN});
  ASSERT_TRUE(li::FinalizeCommentSuccess(Comments(), ID(kAnaURN), "replied", "replied").ok());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
    std::string out_has;
  };
  const std::vector<Case> cases = {
      {{"act", "--task-id", "never-seen", "--action", "reply", "--text", "x"}, 1,
       "ERROR: task is not in processing state\n", ""},
      {{"act", "--task-id", ID(kAnaURN), "--action", "reply", "--text", "x"}, 1,
       "ERROR: terminal task cannot flow back\n", ""},
      {{"act", "--task-id", ID(kCarlaURN), "--action", "reply"}, 1, "ERROR: reply action requires --text\n", ""},
      {{"act", "--task-id", ID(kCarlaURN), "--action", "skip_permanent"}, 0, "", "\"skipped_permanent\""},
      {{"consume"}, 0, "", "\"selected_count\": 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    auto r = CommentsCmd(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    if (!c.out_has.empty()) EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
  }

  // The message queue: its refusals and outcomes are results, printed as JSON.
  li::MessagePendingTask row;
  row.task_id = "m1";
  row.profile_id = kProfile;
  row.conversation_name = "Ada Lovelace";
  row.status = "pending";
  row.created_at = "2026-03-31T10:00:00Z";
  ASSERT_FALSE(li::SaveMessageQueueRows(Messages(), {row}));
  li::MessagesIndex mindex;
  mindex.pending_ids = {"m1"};
  ASSERT_FALSE(li::SaveMessagesIndex(Messages(), mindex));
  auto not_leased = MessagesCmd({"act", "--task-id", "m1", "--action", "reply", "--text", "Hi Ada"});
  EXPECT_EQ(not_leased.code, 1);
  EXPECT_EQ(Json::parse(not_leased.out)["error"]["reason"], "task_not_processing");
  ASSERT_TRUE(li::LeaseMessageTask(Messages(), row, {"https://www.linkedin.com/messaging/thread/2-ada/", 2, {"a", "b"}})
                  ->has_value());
  auto blank = MessagesCmd({"act", "--task-id", "m1", "--action", "reply", "--text", "  "});
  EXPECT_EQ(blank.code, 1);
  EXPECT_EQ(Json::parse(blank.out)["error"]["reason"], "reply_text_required");
  auto short_reply = MessagesCmd({"act", "--task-id", "m1", "--action", "reply", "--text", "ok thanks"});
  EXPECT_EQ(short_reply.code, 1);
  EXPECT_EQ(Json::parse(short_reply.out)["task"]["reason"], "coverage_incomplete");
  auto consume = MessagesCmd({"consume"});
  EXPECT_EQ(consume.code, 0) << consume.err;
  EXPECT_EQ(Json::parse(consume.out)["summary"]["consumed_count"], 0);

  EXPECT_FALSE(ToolRan());
  EXPECT_EQ(loads_, 0);
}

TEST_F(QueueCommandsTest, ASkipWaitsWhileAnActMayStillBeTypingTheReply) {
  LeaseComments({kAnaURN});
  ASSERT_TRUE(li::ClaimCommentReplyAttempt(Comments(), ID(kAnaURN), li::NewActToken()).ok());  // an act is typing
  std::filesystem::create_directories(root_ + "/home");
  auto held = base::FileLock::Acquire(LockPath());
  ASSERT_TRUE(held.ok());
  ASSERT_FALSE(held->Write(std::to_string(::getpid()) + "\n", LockPath()));
  // The act ends once the skip has said it waits for it, however long the skip took to get there.
  WatchedText err;
  std::ostream err_stream(&err);
  std::thread act_ends([&] {
    EXPECT_TRUE(err.WaitFor("waiting for browser session")) << "the skip never waited";
    held->Release();
  });
  auto r = CommentsCmd({"act", "--task-id", ID(kAnaURN), "--action", "skip_permanent"}, &err_stream);
  act_ends.join();
  EXPECT_EQ(r.code, 0) << err.Text();
  EXPECT_EQ(err.Text(), "waiting for browser session social-browser: another vantelo command (pid " +
                            std::to_string(::getpid()) + ") is using it\n");
  EXPECT_EQ(Json::parse(r.out)["task"]["status"], "skipped_permanent");
  EXPECT_FALSE(ToolRan()) << "a skip never starts the browser";
}

// An act killed while it typed left its typing running in the tool: the retry ends the tool's
// session before anything else runs (the login check's page included), says so, and goes on.
TEST_F(QueueCommandsTest, ARetryEndsTheToolSessionBeforeAKilledActsTypingCanMeetIt) {
  LeaseComments({kAnaURN});
  const std::string id = ID(kAnaURN);
  const li::ActToken killed = li::NewActToken();
  ASSERT_TRUE(li::ClaimCommentReplyAttempt(Comments(), id, killed).ok());
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  ASSERT_FALSE(li::RecordCommentReplyTyping(Comments(), id, li::PlanActTyping(now, std::string(300, 'a'), true), killed));
  tool_->On("close", {ToolOk("Browser 'social-browser' closed\n")});
  auto r = CommentsCmd({"act", "--task-id", id, "--action", "reply", "--text", std::string(300, 'a')});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "an earlier act of comment task " + id +
                       " may still be typing into the page: ended the browser tool's session to stop it\n");
  const auto names = tool_->Names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "close") << ::testing::PrintToString(names);
  // The typing was stopped in its first seconds, long before its closing Enter: the empty box
  // gets one new attempt.
  EXPECT_EQ(std::count(names.begin(), names.end(), "run-code"), 1);
  EXPECT_EQ(Json::parse(r.out)["task"]["result"], "replied") << r.out;
}

// ---- one browser command at a time ----

TEST_F(QueueCommandsTest, ABusySessionIsWaitedForThenRefusedWithoutAToolRun) {
  browserSessionLockWait = std::chrono::milliseconds(300);
  std::filesystem::create_directories(root_ + "/home");
  auto held = base::FileLock::Acquire(LockPath());
  ASSERT_TRUE(held.ok());
  ASSERT_FALSE(held->Write("4242\n", LockPath()));
  const std::string busy =
      "waiting for browser session social-browser: another vantelo command (pid 4242) is using it\n"
      "ERROR: browser session social-browser is still in use by another vantelo command (pid 4242) after 300 "
      "milliseconds; nothing was done, run the command again once it has finished\n";
  const std::vector<std::vector<std::string>> commands = {
      {"browser", "linkedin", "comments", "--state-root", root_ + "/comments", "scan"},
      {"browser", "linkedin", "messages", "--state-root", root_ + "/messages", "scan"},
      {"browser", "linkedin", "login"},
      {"browser", "facebook", "messages", "list"},
      {"browser", "start"},
      {"browser", "snapshot"},
      {"browser", "tab-list"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[1] + " " + args.back());
    auto r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, busy);
  }
  EXPECT_FALSE(ToolRan());
  EXPECT_FALSE(Exists("comments")) << "no queue file was touched";
  EXPECT_FALSE(Exists("messages"));

  // The queue upkeep needs no browser and never waits for it.
  browser_allowed_ = false;
  QueueComments({kAnaURN});
  auto stats = CommentsCmd({"stats"});
  EXPECT_EQ(stats.code, 0);
  EXPECT_EQ(stats.err, "");
  EXPECT_EQ(CommentsCmd({"compact"}).code, 0);
  EXPECT_EQ(MessagesCmd({"stats"}).code, 0);
}

TEST_F(QueueCommandsTest, TheSessionLockFileIsOwnerOnlyAndNamesItsHolder) {
  auto r = CommentsCmd({"consume"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The consume had nothing to take, so it took no lock; a scan does.
  EXPECT_FALSE(Exists("home/social-browser.session.lock"));
  auto scan = CommentsCmd({"scan"});
  ASSERT_EQ(scan.code, 0) << scan.err;
  EXPECT_EQ(Mode("home/social-browser.session.lock"), 0600u);
  EXPECT_EQ(Read("home/social-browser.session.lock"), std::to_string(::getpid()) + "\n");
  // Released at the command's end: it can be taken at once.
  auto again = base::FileLock::TryAcquire(LockPath());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->has_value());
}

}  // namespace
}  // namespace vantelo::cmd
