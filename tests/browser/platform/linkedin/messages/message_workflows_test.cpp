#include "browser/platform/linkedin/messages/message_workflows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "base/unicode.h"
#include "browser/core/core.h"
#include "browser/core/browser_run_watch.h"
#include "browser/platform/linkedin/act/act_typing.h"
#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/platform/linkedin/messages/message_reply.h"
#include "browser/platform/linkedin/queue/task_id.h"
#include "support/fake_disk.h"
#include "support/linkedin_messaging_pages.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using testing::FakeClock;
using testing::MessagingPages;

const base::Context kCtx = base::Context::Background();
const std::string kReply = "Thanks Ada, next week works.\nSlides are attached.";
// The act before the one under test: it claimed the lease and never finished.
const ActToken kEarlierAct = NewActToken();

// A recorded thread page; when `box` is given, the typed reply's box shows it instead.
std::string ThreadShowing(const std::string& page, const std::string& box) {
  std::string thread = testing::MessagingSnapshot(page);
  if (box.empty()) return thread;
  const std::string typed = "]: Thanks Ada, next week works. Slides are attached.";
  EXPECT_NE(thread.find(typed), std::string::npos) << page;
  if (thread.find(typed) != std::string::npos) thread.replace(thread.find(typed), typed.size(), "]: " + box);
  return thread;
}

class MessageWorkflowTest : public testing::QueueRootTest {
 protected:
  void SetUp() override {
    QueueRootTest::SetUp();
    // No LINKEDIN_PROFILE_NAME, as users run it: the own name comes from the feed page.
    ::setenv("LINKEDIN_PROFILE_ID", "fixture-member", 1);
    ::unsetenv("LINKEDIN_PROFILE_NAME");
    pages_ = std::make_unique<MessagingPages>();
    store_sleeps_.clear();
    // Every command runs with a core of its own: nothing it kept of an earlier page carries over.
    core_ = core::Core();
    core_.Runner = pages_->runner();
    core_.PrefixArgs = {"-s=social-browser"};
    core_.Sleep = clock_.SleepFn();
    core_.Now = clock_.NowFn();
    store_.root = root_;
    store_.now = Clock();
    store_.sleep = [this](std::chrono::milliseconds d) { store_sleeps_.push_back(d); };
  }
  void TearDown() override {
    ::unsetenv("LINKEDIN_PROFILE_ID");
    ::unsetenv("LINKEDIN_PROFILE_NAME");
    QueueRootTest::TearDown();
  }

  MessageScanResult Scan(int max = 20) {
    auto r = ScanMessages(kCtx, &core_, store_, max);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error()->message());
    return r ? *r : MessageScanResult{};
  }
  MessageConsumeResult Consume(int limit = 1) {
    auto r = ConsumeMessages(kCtx, &core_, store_, limit);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error()->message());
    return r ? *r : MessageConsumeResult{};
  }
  MessageActResult Act(const std::string& id, const std::string& action, const std::string& text) {
    auto r = ActOnMessage(kCtx, &core_, store_, {id, action, text});
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error()->message());
    return r ? *r : MessageActResult{};
  }
  /// Scans and leases Ada's conversation; gives its task id.
  std::string LeaseAda() {
    Scan();
    auto consumed = Consume();
    EXPECT_EQ(consumed.tasks.size(), 1u);
    return consumed.tasks.empty() ? "" : consumed.tasks[0].task_id;
  }
  MessagesIndex Index() { return *LoadMessagesIndex(store_); }
  std::string AdaID() const {
    return BuildMessageTaskID("fixture-member", "Ada Lovelace", "Also, could you share the slides?", "10:42 AM", 2);
  }

  std::unique_ptr<MessagingPages> pages_;
  FakeClock clock_;
  core::Core core_;
  MessageStateStore store_;
  std::vector<std::chrono::milliseconds> store_sleeps_;
};

TEST_F(MessageWorkflowTest, ScanEnqueuesTheUnreadConversationsOnce) {
  auto first = Scan();
  EXPECT_EQ(base::EncodeJson(ToJson(first).at("summary"), base::JsonForm::kCompact),
            R"({"deduped_count":0,"enqueued_count":2,"latest_seen_task_id":")" + AdaID() +
                R"(","pending_total":2,"scanned_count":2,"stale_failed_count":0,"stopped_by":"exhausted"})");
  ASSERT_EQ(first.sync_tasks.size(), 2u);
  EXPECT_EQ(base::EncodeJson(ToJson(first.sync_tasks[0]), base::JsonForm::kCompact),
            R"({"account":{"profile_id":"fixture-member","profile_name":"Sam Carter"},"task":{"task_id":")" + AdaID() +
                R"(","conversation_name":"Ada Lovelace","preview":"Also, could you share the slides?","unread_badge":2,)"
                R"("created_at":"2026-03-31T10:00:00Z"}})");
  auto rows = LoadMessageQueueRows(store_);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].conversation_name, "Alan Turing");
  auto meta = LoadMessagesMeta(store_);
  EXPECT_EQ(meta->latest_seen_task_id.value_or(""), AdaID());
  EXPECT_EQ(meta->identity->profile_name, "Sam Carter");

  // The top row is the sentinel now: nothing is scanned again.
  auto second = Scan();
  EXPECT_EQ(second.summary["stopped_by"], "sentinel");
  EXPECT_EQ(second.summary["scanned_count"], 0);
  EXPECT_TRUE(second.sync_tasks.empty());
  EXPECT_FALSE(ToJson(second).contains("sync_tasks"));

  // Without the sentinel every row is known already.
  MessagesMeta cleared = *LoadMessagesMeta(store_);
  cleared.latest_seen_task_id.reset();
  ASSERT_FALSE(SaveMessagesMeta(store_, cleared));
  auto third = Scan();
  EXPECT_EQ(third.summary["deduped_count"], 2);
  EXPECT_EQ(third.summary["enqueued_count"], 0);
  EXPECT_EQ(LoadMessageQueueRows(store_)->size(), 2u);
}

TEST_F(MessageWorkflowTest, ScanCutShortKeepsTheSentinelWhereItWas) {
  auto first = Scan(1);
  EXPECT_EQ(first.summary["stopped_by"], "max_conversations");
  EXPECT_EQ(first.summary["enqueued_count"], 1);
  // The sentinel did not move to Ada: the next scan still reaches Alan.
  EXPECT_EQ(first.summary["latest_seen_task_id"], "");
  auto second = Scan();
  EXPECT_EQ(second.summary["enqueued_count"], 1);
  EXPECT_EQ(second.summary["deduped_count"], 1);
  EXPECT_EQ(second.sync_tasks.at(0).task.conversation_name, "Alan Turing");
  EXPECT_EQ(second.summary["latest_seen_task_id"], AdaID());
}

TEST_F(MessageWorkflowTest, ScanIdentityWithoutAProfileId) {
  ::unsetenv("LINKEDIN_PROFILE_ID");
  ::setenv("LINKEDIN_PROFILE_NAME", "Sam Carter", 1);
  // A feed without a profile link: the id comes from the configured name.
  pages_->Override("feed", "");
  auto scan = Scan();
  ASSERT_EQ(scan.sync_tasks.size(), 2u);
  const std::string id = scan.sync_tasks[0].account.profile_id;
  EXPECT_EQ(id, "profile-" + Sha1Hex("sam carter").substr(0, 12));
  // The search for a profile link stopped after its 15 seconds of pauses.
  std::chrono::milliseconds waited{0};
  for (auto d : store_sleeps_) waited += d;
  EXPECT_GE(waited, std::chrono::milliseconds(15000));
  EXPECT_LT(waited, std::chrono::milliseconds(25000));
}

TEST_F(MessageWorkflowTest, ScanTakesTheOwnNameFromTheFeedBeforeLeavingIt) {
  ::unsetenv("LINKEDIN_PROFILE_ID");
  auto scan = Scan();
  ASSERT_EQ(scan.sync_tasks.size(), 2u);
  EXPECT_EQ(scan.sync_tasks[0].account.profile_id, "fixture-member");
  EXPECT_EQ(scan.sync_tasks[0].account.profile_name, "Sam Carter");
  EXPECT_EQ(LoadMessagesMeta(store_)->identity->profile_name, "Sam Carter");
  // The name was read from the page the command started on, before any navigation.
  const auto names = pages_->runner()->Names();
  const auto snapshot = std::find(names.begin(), names.end(), "snapshot");
  const auto navigation = std::find(names.begin(), names.end(), "goto");
  EXPECT_LT(snapshot - names.begin(), navigation - names.begin());
}

TEST_F(MessageWorkflowTest, ConsumeLeasesWithTheThreadContext) {
  Scan();
  auto consumed = Consume(0);
  EXPECT_EQ(consumed.summary["requested_limit"], 1);
  EXPECT_EQ(consumed.summary["consumed_count"], 1);
  EXPECT_EQ(consumed.summary["pending_remaining"], 1);
  EXPECT_EQ(consumed.summary["processing_total"], 1);
  ASSERT_EQ(consumed.tasks.size(), 1u);
  const auto& task = consumed.tasks[0];
  EXPECT_EQ(task.task_id, AdaID());
  EXPECT_EQ(task.conversation_name, "Ada Lovelace");
  const base::Json& payload = task.context_payload;
  EXPECT_EQ(payload["conversation"]["thread_url"], "https://www.linkedin.com/messaging/thread/2-ada/");
  // Ada's two newest messages stand in one group: both are unanswered.
  EXPECT_EQ(payload["unread_streak_count"], 2);
  EXPECT_EQ(payload["recent_messages"].size(), 4u);
  EXPECT_EQ(payload["reply_requirement"], kMessageReplyRequirement);
  EXPECT_FALSE(payload["reply_entry"]["textbox_ref"].get<std::string>().empty());

  const auto index = Index();
  const auto& lease = index.processing_ids.at(AdaID());
  EXPECT_EQ(lease.lock_owner, "messages-cli:" + std::to_string(::getpid()));
  EXPECT_EQ(lease.thread_url, "https://www.linkedin.com/messaging/thread/2-ada/");
  EXPECT_EQ(lease.unread_streak,
            (std::vector<std::string>{"Are you free for a call next week?", "Also, could you share the slides?"}));
  auto rows = LoadMessageQueueRows(store_);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].conversation_name, "Alan Turing");
}

TEST_F(MessageWorkflowTest, ConsumeFailsATaskWhoseConversationIsGone) {
  Scan();
  // Ada's conversation left both inboxes since the scan.
  auto without_ada = [](std::string page) {
    auto from = page.find("      - listitem [ref=");
    auto to = page.find("      - listitem [ref=", from + 1);
    return page.erase(from, to - from);
  };
  pages_->Override("messaging_inbox_unread", without_ada(testing::MessagingSnapshot("messaging_inbox_unread")));
  pages_->Override("messaging_inbox_focused", without_ada(testing::MessagingSnapshot("messaging_inbox_focused")));
  auto consumed = Consume(1);
  EXPECT_EQ(consumed.summary["consumed_count"], 1);
  ASSERT_EQ(consumed.tasks.size(), 1u);
  EXPECT_EQ(consumed.tasks[0].conversation_name, "Alan Turing");
  const auto index = Index();
  EXPECT_EQ(index.failed_ids.at(AdaID()), "target_conversation_not_found");
  EXPECT_TRUE(LoadMessageQueueRows(store_)->empty());
}

TEST_F(MessageWorkflowTest, ConsumeNeverTakesAnOwnPreviewForTheContacts) {
  // Grace's newest message is ours; her row reads "You: See you then.".
  for (bool feed_names_us : {true, false}) {
    SCOPED_TRACE(feed_names_us ? "own name from the feed" : "no own name anywhere");
    TearDown();
    SetUp();
    if (!feed_names_us) pages_->Override("feed", "");
    const QueueTime now = store_.Now();
    MessageConversationRow grace{"Grace Hopper", "", "You: See you then.", "Dec 12", 1};
    const MessagePendingTask task = BuildPendingMessageTask("fixture-member", now, grace);
    ASSERT_FALSE(SaveMessageQueueRows(store_, {task}));
    MessagesIndex index = Index();
    index.pending_ids = {task.task_id};
    ASSERT_FALSE(SaveMessagesIndex(store_, index));
    auto consumed = Consume();
    // Nothing of hers is left to answer: the task ends handled, nothing is handed out or sent.
    EXPECT_TRUE(consumed.tasks.empty());
    const auto after = Index();
    EXPECT_EQ(after.processed_ids.at(task.task_id), "replied");
    EXPECT_EQ(after.processing_ids.count(task.task_id), 0u);
    EXPECT_TRUE(pages_->sent_to().empty());
  }
}

TEST_F(MessageWorkflowTest, ActRepliesOnceIntoTheLeasedConversation) {
  const std::string id = LeaseAda();
  pages_->runner()->ClearCalls();
  auto act = Act(id, "reply", "  " + kReply + "  ");
  EXPECT_EQ(act.exit_code, 0);
  ASSERT_TRUE(act.task);
  EXPECT_EQ(act.task->status, "replied");
  EXPECT_EQ(act.task->result, "reply_submitted");
  ASSERT_TRUE(act.sync_task);
  EXPECT_EQ(act.sync_task->task.reply_text, kReply);
  EXPECT_EQ(act.sync_task->task.unread_texts.size(), 2u);
  EXPECT_EQ(pages_->sent_to(), (std::vector<std::string>{"/messaging/thread/2-ada/"}));
  EXPECT_EQ(Index().processed_ids.at(id), "replied");

  // The two lines went out as one message: Shift+Enter between them, never Enter before Send.
  std::vector<std::string> keys;
  for (const auto& c : pages_->runner()->calls()) {
    if (c.Name == "press") keys.push_back(c.Args.back());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Shift+Enter"}));

  // A second act finds no lease and sends nothing.
  auto again = Act(id, "reply", kReply);
  EXPECT_EQ(again.exit_code, 1);
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->reason, "task_not_processing");
  EXPECT_EQ(pages_->sent_to().size(), 1u);
}

TEST_F(MessageWorkflowTest, ActOutcomes) {
  struct Case {
    const char* what;
    std::function<void(MessagingPages&)> page;
    std::string action;
    std::string text;
    std::string status;  // of the terminal task; empty: refused
    std::string reason;
    int exit_code;
    size_t sends = 0;  // replies the page received
  };
  const std::vector<Case> cases = {
      {"skip", nullptr, " skip_permanent ", "", "skipped_permanent", "", 0},
      {"blank reply", nullptr, "reply", "   ", "", "reply_text_required", 1},
      // Blank in Unicode terms: white space and invisible characters only, refused as the empty text.
      {"no-break and ideographic spaces", nullptr, "reply", "\u00a0\u3000", "", "reply_text_required", 1},
      {"zero-width characters", nullptr, "reply", " \u200b\u2060\ufeff\u200d ", "", "reply_text_required", 1},
      {"eleven characters for two unread", nullptr, "reply", "谢谢你的消息我们下周见", "failed", "coverage_incomplete", 1},
      // The recorded sent page shows another text: the box emptied, nothing shows this reply.
      {"twelve characters pass the guard", nullptr, "reply", "谢谢你的消息我们下周再见", "", "reply_outcome_unknown", 1, 1},
      {"thread cannot be opened", [](MessagingPages& p) { p.goto_fails = true; }, "reply", kReply, "failed",
       "conversation_open_failed", 1},
      {"no message box", [](MessagingPages& p) {
         std::string page = testing::MessagingSnapshot("messaging_thread_ada");
         const auto at = page.rfind('\n', page.find("textbox"));
         page.erase(at, page.find('\n', at + 1) - at);
         p.Override("messaging_thread_ada", page);
       }, "reply", kReply, "failed", "reply_entry_not_found", 1},
      {"typing fails", [](MessagingPages& p) { p.typing_fails = true; }, "reply", kReply, "failed",
       "reply_submit_failed", 1},
      {"send never goes out", [](MessagingPages& p) { p.broken_send = true; }, "reply", kReply, "failed",
       "reply_not_submitted", 1},
      {"another action word replies", nullptr, "send", kReply, "replied", "", 0, 1},
      // The box still holds the reply just after the press; once the press has had its window,
      // the thread shows it went out.
      {"the reply shows late", [](MessagingPages& p) { p.send_shows_after_snapshots = 1; }, "reply", kReply,
       "replied", "", 0, 1},
      // The press went out but the run reports a failure: the thread shows the reply, and the
      // press is never made again.
      {"send press cut off by our deadline", [](MessagingPages& p) { p.send_click_reply = [] { return testing::ToolTimeout(); }; },
       "reply", kReply, "replied", "", 0, 1},
      {"send press timed out in the tool",
       [](MessagingPages& p) {
         p.send_click_reply = [] { return testing::ToolFail("### Error\nTimeoutError: Timeout 5000ms exceeded.\nCall log:\n"
                                                            "  - performing click action\n", 1); };
       },
       "reply", kReply, "replied", "", 0, 1},
      {"send press cut off before it went out",
       [](MessagingPages& p) {
         p.broken_send = true;
         p.send_click_reply = [] { return testing::ToolTimeout(); };
       },
       "reply", kReply, "failed", "reply_submit_failed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string id = LeaseAda();
    if (c.page) c.page(*pages_);
    // The act's waits pass on the page's clock too, so a page read after one is read afresh.
    store_.sleep = [this](std::chrono::milliseconds d) {
      store_sleeps_.push_back(d);
      clock_.SleepFn()(d);
    };
    auto act = Act(id, c.action, c.text);
    EXPECT_EQ(act.exit_code, c.exit_code);
    if (c.status.empty()) {
      ASSERT_TRUE(act.error);
      EXPECT_EQ(act.error->reason, c.reason);
      EXPECT_FALSE(act.sync_task);
      EXPECT_EQ(Index().processing_ids.count(id), 1u);
      continue;
    }
    ASSERT_TRUE(act.task);
    EXPECT_EQ(act.task->status, c.status);
    EXPECT_EQ(act.task->reason, c.reason);
    ASSERT_TRUE(act.sync_task);
    // Every action but the skip replies, and carries its trimmed text into the mirror.
    const bool skip = base::TrimSpaceCopy(c.action) == "skip_permanent";
    EXPECT_EQ(act.sync_task->task.reply_text, skip ? "" : base::TrimSpaceCopy(c.text));
    EXPECT_EQ(Index().processing_ids.count(id), 0u);
    EXPECT_EQ(pages_->sent_to().size(), c.sends);
    EXPECT_LE(pages_->send_clicks(), 1);
  }
}

TEST_F(MessageWorkflowTest, ActChecksTheThreadIsTheTasksConversation) {
  const std::string id = LeaseAda();
  MessagesIndex index = Index();
  index.processing_ids.at(id).thread_url = "https://www.linkedin.com/messaging/thread/2-grace/";
  ASSERT_FALSE(SaveMessagesIndex(store_, index));
  const MessageProcessingRecord lease = Index().processing_ids.at(id);
  pages_->runner()->ClearCalls();
  // Another conversation's thread: refused, nothing typed, the task still leased as it was.
  auto act = Act(id, "reply", kReply);
  EXPECT_EQ(act.exit_code, 1);
  ASSERT_TRUE(act.error);
  EXPECT_EQ(act.error->reason, "conversation_mismatch");
  EXPECT_FALSE(act.task);
  EXPECT_FALSE(act.sync_task);
  for (const auto& name : pages_->runner()->Names()) {
    EXPECT_NE(name, "run-code");
    EXPECT_NE(name, "type");
    EXPECT_NE(name, "fill");
  }
  const MessageProcessingRecord after = Index().processing_ids.at(id);
  EXPECT_EQ(after.lock_owner, lease.lock_owner);
  EXPECT_EQ(after.lock_at, lease.lock_at);
  EXPECT_TRUE(pages_->sent_to().empty());

  // Once the address is right again, the same lease is answered.
  index = Index();
  index.processing_ids.at(id).thread_url = "https://www.linkedin.com/messaging/thread/2-ada/";
  ASSERT_FALSE(SaveMessagesIndex(store_, index));
  auto retried = Act(id, "reply", kReply);
  EXPECT_EQ(retried.exit_code, 0);
  EXPECT_EQ(pages_->sent_to(), (std::vector<std::string>{"/messaging/thread/2-ada/"}));
}

TEST_F(MessageWorkflowTest, ActIsConfirmedWithoutAnyOwnName) {
  // No variable, no name on the feed, none stored by the scan: the reply is known as sent by
  // Ada's own inbox row, which now reads "You: Thanks Ada, next week works. …".
  pages_->Override("feed", "");
  const std::string id = LeaseAda();
  ASSERT_EQ(LoadMessagesMeta(store_)->identity->profile_name, "");
  auto act = Act(id, "reply", kReply);
  EXPECT_EQ(act.exit_code, 0);
  ASSERT_TRUE(act.task);
  EXPECT_EQ(act.task->result, "reply_submitted");
  EXPECT_EQ(pages_->sent_to().size(), 1u);
}

// Ada's thread once she wrote again after our reply (the recorded page after the send).
std::string AdaWroteAgain(std::string page) {
  const std::string ours = ": Thanks Ada, next week works. Slides are attached.\n";
  const size_t at = page.rfind(ours);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return page;
  page.insert(at + ours.size(),
              "        - listitem [ref=z1]:\n"
              "          - generic [ref=z2]: Ada Lovelace sent the following message at 11:05 AM\n"
              "          - paragraph [ref=z3]: Great, talk then.\n");
  return page;
}

TEST_F(MessageWorkflowTest, ANamelessSendIsKnownByItsNewTurnAndTeachesTheName) {
  // No variable, a feed with only the "Me" link, and a thread whose list is not redrawn after the
  // send: only the new turn, labelled "Sam Carter", shows the reply.
  pages_->Override("feed", testing::MessagingSnapshot("feed_no_own_name"));
  pages_->Override("messaging_thread_ada_sent", testing::MessagingSnapshot("messaging_thread_ada_sent_list_kept"));
  auto scan = Scan();
  EXPECT_TRUE(scan.own_name_unknown);
  auto consumed = Consume();
  ASSERT_EQ(consumed.tasks.size(), 1u);
  EXPECT_TRUE(consumed.own_name_unknown);
  const std::string id = consumed.tasks[0].task_id;

  auto act = Act(id, "reply", kReply);
  EXPECT_EQ(act.exit_code, 0);
  ASSERT_TRUE(act.task);
  EXPECT_EQ(act.task->status, "replied");
  EXPECT_EQ(act.task->result, "reply_submitted");
  EXPECT_FALSE(act.own_name_unknown) << "the send showed the name";
  EXPECT_EQ(pages_->sent_to().size(), 1u);
  // The label of our turn is kept as the account's name.
  auto meta = LoadMessagesMeta(store_);
  ASSERT_TRUE(meta->identity);
  EXPECT_EQ(meta->identity->profile_name, "Sam Carter");
  EXPECT_EQ(meta->identity->profile_id, "fixture-member");
  EXPECT_EQ(meta->identity->resolved_at, "2026-03-31T10:00:00Z");

  // A later scan keeps it (it finds no name of its own) and has nothing to warn of.
  auto again = Scan();
  EXPECT_FALSE(again.own_name_unknown);
  EXPECT_EQ(LoadMessagesMeta(store_)->identity->profile_name, "Sam Carter");

  // Ada writes again after our reply: the next consume hands out her new message alone, never
  // our reply (nor our older "Thank you, Ada!") as hers.
  pages_->Override("messaging_thread_ada",
                   AdaWroteAgain(testing::MessagingSnapshot("messaging_thread_ada_sent_list_kept")));
  MessageConversationRow ada{"Ada Lovelace", "", "Great, talk then.", "11:05 AM", 1};
  const MessagePendingTask task = BuildPendingMessageTask("fixture-member", store_.Now(), ada);
  ASSERT_FALSE(SaveMessageQueueRows(store_, {task}));
  MessagesIndex index = Index();
  index.pending_ids = {task.task_id};
  ASSERT_FALSE(SaveMessagesIndex(store_, index));
  auto next = Consume();
  ASSERT_EQ(next.tasks.size(), 1u);
  EXPECT_FALSE(next.own_name_unknown);
  const base::Json& payload = next.tasks[0].context_payload;
  EXPECT_EQ(payload["unread_streak_count"], 1);
  ASSERT_EQ(payload["unread_streak"].size(), 1u);
  EXPECT_EQ(payload["unread_streak"][0]["sender"], "Ada Lovelace");
  EXPECT_EQ(payload["unread_streak"][0]["text"], "Great, talk then.");
}

TEST_F(MessageWorkflowTest, AnEmptiedBoxWithNothingNewIsAnUnknownOutcome) {
  for (bool feed_names_us : {true, false}) {
    SCOPED_TRACE(feed_names_us ? "own name from the feed" : "no own name anywhere");
    TearDown();
    SetUp();
    if (!feed_names_us) pages_->Override("feed", testing::MessagingSnapshot("feed_no_own_name"));
    // After the submit the box is empty, the thread and Ada's row read as before.
    pages_->Override("messaging_thread_ada_sent", testing::MessagingSnapshot("messaging_thread_ada"));
    const std::string id = LeaseAda();
    auto act = Act(id, "reply", kReply);
    EXPECT_EQ(act.exit_code, 1);
    ASSERT_TRUE(act.error);
    EXPECT_EQ(act.error->reason, "reply_outcome_unknown");
    EXPECT_FALSE(act.task);
    EXPECT_FALSE(act.sync_task);
    EXPECT_EQ(act.own_name_unknown, !feed_names_us);
    // The task keeps its lease and this act's claim on it; nothing is filed.
    const auto index = Index();
    ASSERT_EQ(index.processing_ids.count(id), 1u);
    EXPECT_TRUE(MessageLeaseClaimedByAct(index.processing_ids.at(id)));
    EXPECT_TRUE(index.failed_ids.empty());
    EXPECT_TRUE(index.processed_ids.empty());
    EXPECT_TRUE(List("state/failed").empty());
    EXPECT_EQ(pages_->sent_to().size(), 1u);
  }
}

TEST_F(MessageWorkflowTest, ActClearsARestoredDraftBeforeTyping) {
  const std::string id = LeaseAda();
  pages_->LeaveDraft("/messaging/thread/2-ada/");
  pages_->runner()->ClearCalls();
  auto act = Act(id, "reply", kReply);
  EXPECT_EQ(act.exit_code, 0);
  EXPECT_EQ(pages_->sent_to().size(), 1u);
  EXPECT_EQ(pages_->sent_with_draft(), 0);
  // The box is emptied before the first key is typed into it.
  const auto trace = pages_->runner()->Trace();
  size_t cleared = trace.size(), typed = trace.size();
  for (size_t i = 0; i < trace.size(); ++i) {
    if (cleared == trace.size() && trace[i].rfind("fill -- ", 0) == 0 && trace[i].back() == ' ') cleared = i;
    if (typed == trace.size() && (trace[i].rfind("run-code", 0) == 0 || trace[i].rfind("type ", 0) == 0)) typed = i;
  }
  ASSERT_LT(cleared, trace.size());
  EXPECT_LT(cleared, typed);
}

TEST_F(MessageWorkflowTest, LaterLinesGetTheBudgetAndFallbacksOfTheFirst) {
  // A second paragraph whose pauses cannot fit one tool run, and a third whose scripted run fails.
  std::string long_line;
  while (long_line.size() < 2200) long_line += "All the slides from the talk are attached here. ";
  const std::string third = "See you next week.";
  const std::string reply = "Thanks Ada!\n" + long_line + "\n" + third;
  const std::string id = LeaseAda();
  pages_->typing_fails_when = [&](const core::Command& c) {
    return c.Name == "run-code" && !c.Args.empty() && c.Args.back().find(third) != std::string::npos;
  };
  pages_->runner()->ClearCalls();
  // (The recorded sent page shows another text, so the outcome is not what this looks at.)
  Act(id, "reply", reply);

  std::vector<std::string> steps;
  for (const auto& c : pages_->runner()->calls()) {
    const std::string arg = c.Args.empty() ? "" : c.Args.back();
    if (c.Name == "run-code") {
      steps.push_back(arg.find(third) != std::string::npos       ? "run-code third"
                      : arg.find("Thanks Ada!") != std::string::npos ? "run-code first"
                                                                       : "run-code other");
    } else if (c.Name == "type") {
      steps.push_back(arg == long_line ? "type long" : arg == third ? "type third" : "type other");
    } else if (c.Name == "fill") {
      steps.push_back(arg.empty() ? "clear" : arg == "Thanks Ada!\n" + long_line ? "restore" : "fill other");
    } else if (c.Name == "press") {
      steps.push_back(arg);
    }
  }
  const std::vector<std::string> want = {"clear",      "run-code first", "Shift+Enter", "type long", "Shift+Enter",
                                         "run-code third", "restore",    "Shift+Enter", "type third"};
  ASSERT_GE(steps.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
}

TEST_F(MessageWorkflowTest, ActWithoutThreadAddressFindsTheConversationByName) {
  const std::string id = LeaseAda();
  MessagesIndex index = Index();
  index.processing_ids.at(id).thread_url.clear();
  ASSERT_FALSE(SaveMessagesIndex(store_, index));
  pages_->runner()->ClearCalls();
  auto act = Act(id, "reply", kReply);
  EXPECT_EQ(act.task->status, "replied");
  // The focused inbox only, never its unread filter.
  for (const auto& line : pages_->runner()->Trace()) EXPECT_EQ(line.find("filter=unread"), std::string::npos) << line;
}

TEST_F(MessageWorkflowTest, ActOnALeaseNotPendingAndClaimsOnChangedLeases) {
  Scan();
  // Pending, not leased.
  auto pending = Act(AdaID(), "reply", kReply);
  EXPECT_EQ(pending.error->reason, "task_not_processing");
  EXPECT_EQ(pending.exit_code, 1);
  const std::string id = LeaseAda();
  const MessageProcessingRecord seen = Index().processing_ids.at(id);
  EXPECT_EQ(*ClaimMessageLeaseForAct(store_, id, seen, kEarlierAct), MessageActClaim::kClaimed);
  // The claim renewed the lease: a claim made on the older reading gets nothing.
  EXPECT_EQ(*ClaimMessageLeaseForAct(store_, id, seen, kEarlierAct), MessageActClaim::kGone);
  const MessageProcessingRecord claimed = Index().processing_ids.at(id);
  EXPECT_EQ(claimed.lock_owner, "messages-cli:" + kEarlierAct.value + ":act");
  EXPECT_EQ(kEarlierAct.value.rfind(std::to_string(::getpid()) + ":", 0), 0u) << "the token begins with the pid";
  // A claim on the claimed lease takes it over from an act that never finished.
  EXPECT_EQ(*ClaimMessageLeaseForAct(store_, id, claimed, kEarlierAct), MessageActClaim::kEarlierAttempt);
  // A lease that ended meanwhile cannot be claimed.
  const MessageProcessingRecord last = Index().processing_ids.at(id);
  ASSERT_TRUE(FinalizeMessageFailed(store_, id, "stale_processing_lock").ok());
  EXPECT_EQ(*ClaimMessageLeaseForAct(store_, id, last, kEarlierAct), MessageActClaim::kGone);
  EXPECT_TRUE(pages_->sent_to().empty());
}

TEST_F(MessageWorkflowTest, AConversationWhoseNewestTurnIsOursIsEndedWithoutASend) {
  Scan();
  // Since the scan our reply went out (another task answered it): Ada's newest turn is ours.
  pages_->Override("messaging_thread_ada", testing::MessagingSnapshot("messaging_thread_ada_sent"));
  auto consumed = Consume(1);
  ASSERT_EQ(consumed.tasks.size(), 1u);
  EXPECT_EQ(consumed.tasks[0].conversation_name, "Alan Turing") << "the answered one does not count";
  const auto index = Index();
  EXPECT_EQ(index.processed_ids.at(AdaID()), "replied");
  EXPECT_EQ(index.processing_ids.count(AdaID()), 0u);
  ASSERT_EQ(List("state/handled").size(), 1u);
  const std::string row = Read("state/handled/" + List("state/handled")[0]);
  EXPECT_NE(row.find("\"result\":\"already_answered\""), std::string::npos) << row;
  EXPECT_NE(row.find("\"task_id\":\"" + AdaID() + "\""), std::string::npos) << row;
  EXPECT_TRUE(pages_->sent_to().empty());
  for (const auto& name : pages_->runner()->Names()) EXPECT_NE(name, "run-code");
}

// After our reply the contact sent something the thread shows no text of (an attachment, a text of
// blanks only): that is the newest turn, and the task is handed out, never ended as answered.
TEST_F(MessageWorkflowTest, AContactsTurnOfNoTextAfterOursIsStillToAnswer) {
  const std::string ours = "          - paragraph [ref=f3e89]: Thanks Ada, next week works. Slides are attached.\n";
  struct Case {
    const char* what;
    std::string group;  // Ada's newest group, after our reply
  };
  const std::vector<Case> cases = {
      {"an attachment", "          - link \"slides-notes.pdf\" [ref=f3e95] [cursor=pointer]:\n"
                        "            - /url: https://www.linkedin.com/dms/slides-notes.pdf\n"},
      {"a paragraph of no text", "          - paragraph [ref=f3e95]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on a queue of its own.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    Scan();
    std::string thread = testing::MessagingSnapshot("messaging_thread_ada_sent");
    ASSERT_NE(thread.find(ours), std::string::npos);
    thread.insert(thread.find(ours) + ours.size(),
                  "        - listitem [ref=f3e93]:\n"
                  "          - generic [ref=f3e94]: Ada Lovelace sent the following message at 11:05 AM\n" +
                      c.group);
    pages_->Override("messaging_thread_ada", thread);
    auto consumed = Consume(1);
    ASSERT_EQ(consumed.tasks.size(), 1u);
    EXPECT_EQ(consumed.tasks[0].task_id, AdaID());
    const base::Json& streak = consumed.tasks[0].context_payload.at("unread_streak");
    ASSERT_EQ(streak.size(), 1u);
    EXPECT_EQ(streak[0].at("sender"), "Ada Lovelace");
    EXPECT_EQ(streak[0].at("text"), "");
    const auto index = Index();
    EXPECT_EQ(index.processed_ids.count(AdaID()), 0u);
    EXPECT_EQ(index.processing_ids.count(AdaID()), 1u);
    EXPECT_TRUE(List("state/handled").empty());
    EXPECT_TRUE(pages_->sent_to().empty());
  }
}

class MessageWorkflowWatchTest : public MessageWorkflowTest {
 protected:
  void SetUp() override {
    MessageWorkflowTest::SetUp();
    watch_ = std::make_shared<BrowserRunWatch>(testing::RunnerOver(pages_->runner()));
    core_.Runner = watch_;
  }
  std::shared_ptr<BrowserRunWatch> watch_;
};

TEST_F(MessageWorkflowWatchTest, ADeadBrowserIsAnErrorAndNeverAVerdict) {
  Scan();
  pages_->runner()->OnCall("snapshot", [](const core::Command&) { return testing::ToolNotOpen(); });
  auto consumed = ConsumeMessages(kCtx, &core_, store_, 2, watch_.get());
  ASSERT_FALSE(consumed.ok());
  EXPECT_EQ(consumed.error()->message(),
            "the browser stopped answering, no task was leased: playwright-cli snapshot failed: The browser "
            "'social-browser' is not open, please run open first");
  auto index = Index();
  EXPECT_EQ(index.pending_ids.size(), 2u) << "both tasks stay pending";
  EXPECT_TRUE(index.failed_ids.empty());
  EXPECT_TRUE(index.processing_ids.empty());
  EXPECT_EQ(LoadMessageQueueRows(store_)->size(), 2u);
  EXPECT_TRUE(List("state/failed").empty());
}

TEST_F(MessageWorkflowWatchTest, AnActWhoseBrowserIsGoneKeepsItsLeaseAndGivesTheRightBack) {
  const std::string id = LeaseAda();
  pages_->runner()->OnCall("goto", [](const core::Command&) { return testing::ToolNotOpen(); });
  watch_->Reset();
  auto act = ActOnMessage(kCtx, &core_, store_, {id, "reply", kReply}, watch_.get());
  ASSERT_FALSE(act.ok());
  EXPECT_EQ(act.error()->message(),
            "the browser stopped answering, the task keeps its lease: playwright-cli goto failed: The browser "
            "'social-browser' is not open, please run open first");
  const auto lease = Index().processing_ids.at(id);
  EXPECT_EQ(lease.lock_owner, "messages-cli:" + std::to_string(::getpid())) << "nothing was typed: not claimed";
  EXPECT_TRUE(Index().failed_ids.empty());
  EXPECT_TRUE(List("state/failed").empty());
}

// A lease that ended while the act typed (the machine slept past it, and a sweep that could not see
// the act's session filed it failed) is never said to be kept when the browser then stops answering.
TEST_F(MessageWorkflowWatchTest, AnActWhoseBrowserIsGoneOverALeaseThatEndedSaysItIsNotLeased) {
  const std::string id = LeaseAda();
  pages_->runner()->OnCall("run-code", [&](const core::Command&) {
    EXPECT_TRUE(FinalizeMessageFailed(store_, id, "stale_processing_lock").ok());
    return testing::ToolNotOpen();
  });
  watch_->Reset();
  auto act = ActOnMessage(kCtx, &core_, store_, {id, "reply", kReply}, watch_.get());
  ASSERT_FALSE(act.ok());
  EXPECT_EQ(act.error()->message(),
            "the browser stopped answering, task is not in processing state: playwright-cli run-code failed: The "
            "browser 'social-browser' is not open, please run open first");
  EXPECT_EQ(Index().failed_ids.at(id), "stale_processing_lock") << "the sweep's end stands";
  EXPECT_EQ(Index().processing_ids.count(id), 0u);
}

// An act that claimed the lease and was killed (while it sent, or before) left the claim; the next
// act settles from the conversation.
TEST_F(MessageWorkflowTest, AnActCutOffIsSettledFromTheConversation) {
  struct Case {
    const char* what;
    std::string thread;  // what Ada's thread shows now
    std::string text;
    std::string result;  // empty: the refusal
    size_t sends;
    std::string box = "";  // what the box shows instead of the typed reply
  };
  const std::vector<Case> cases = {
      {"our reply is there", "messaging_thread_ada_sent", kReply, "reply_submitted", 0},
      {"our other words are the newest", "messaging_thread_ada_sent", "Sorry, I will come back to you on Monday.",
       "already_answered", 0},
      {"Ada's message is the newest, the box is empty", "messaging_thread_ada", kReply, "reply_submitted", 1},
      {"text waits in the box", "messaging_thread_ada_typed", kReply, "", 0},
      {"the first words of the reply wait in the box", "messaging_thread_ada_typed", kReply, "reply_submitted", 1,
       "Thanks Ada, next"},
      {"other words wait in the box", "messaging_thread_ada_typed", kReply, "", 0, "See you"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string id = LeaseAda();
    const MessageProcessingRecord seen = Index().processing_ids.at(id);
    ASSERT_EQ(*ClaimMessageLeaseForAct(store_, id, seen, kEarlierAct), MessageActClaim::kClaimed);  // the act that died
    pages_->Override("messaging_thread_ada", ThreadShowing(c.thread, c.box));
    auto act = Act(id, "reply", c.text);
    EXPECT_EQ(pages_->sent_to().size(), c.sends);
    if (c.result.empty()) {
      EXPECT_EQ(act.exit_code, 1);
      ASSERT_TRUE(act.error);
      EXPECT_EQ(act.error->reason, "reply_outcome_unknown");
      EXPECT_FALSE(act.sync_task);
      EXPECT_EQ(Index().processing_ids.count(id), 1u) << "the task stays as it is";
      EXPECT_TRUE(Index().failed_ids.empty());
      continue;
    }
    EXPECT_EQ(act.exit_code, 0);
    ASSERT_TRUE(act.task);
    EXPECT_EQ(act.task->status, "replied");
    EXPECT_EQ(act.task->result, c.result);
    EXPECT_EQ(Index().processed_ids.at(id), "replied");
  }
}

TEST_F(MessageWorkflowTest, AnEarlierAttemptsTurnCountsWithoutAnyOwnName) {
  // No name anywhere; the act before this one sent the reply, which the thread labels "Sam
  // Carter" (the list beside it not redrawn): it is ours, nothing is sent again.
  pages_->Override("feed", testing::MessagingSnapshot("feed_no_own_name"));
  const std::string id = LeaseAda();
  ASSERT_EQ(*ClaimMessageLeaseForAct(store_, id, Index().processing_ids.at(id), kEarlierAct), MessageActClaim::kClaimed);
  pages_->Override("messaging_thread_ada", testing::MessagingSnapshot("messaging_thread_ada_sent_list_kept"));
  auto act = Act(id, "reply", kReply);
  EXPECT_EQ(act.exit_code, 0);
  ASSERT_TRUE(act.task);
  EXPECT_EQ(act.task->result, "reply_submitted");
  EXPECT_TRUE(pages_->sent_to().empty());
}

// The acts after an act whose lease recorded its typing: a typing that may still go on is waited
// for before the page is touched, a send it may have pressed is given the time to show, and then
// the conversation decides: a turn after the lease's streak that holds the reply means it went
// out; without one, a box that is empty or holds this reply gets exactly one new send.
// The lease records the typing, and so does the session's typing mark, before anything reaches
// the box: when that record cannot be written, nothing is typed and the task stays leased for
// another act, which sends the reply once the record can be written again.
TEST_F(MessageWorkflowTest, ATypingThatCannotBeRecordedIsNeverStarted) {
  struct Case {
    const char* what;
    std::function<void()> break_record;  // once the act has claimed the lease
    std::function<void()> repair;
  };
  const std::vector<Case> cases = {
      {"the queue's folder lies under a file once the thread is open",
       [this] {
         const std::string blocker = root_ + "-blocker";
         std::ofstream(blocker) << "a file, not a folder";
         // The page's first wait is the one for the thread to open: the lease was claimed by then.
         core_.Sleep = [this, blocker](std::chrono::milliseconds d) {
           store_.root = blocker + "/messages";
           clock_.SleepFn()(d);
         };
       },
       [this] {
         std::filesystem::remove(root_ + "-blocker");
         store_.root = root_;
         core_.Sleep = clock_.SleepFn();
       }},
      {"the session's typing mark cannot be written",
       [this] {
         store_.on_act_typing = [](const std::string&, std::optional<base::SystemTime>) {
           return base::NewError("write typing mark: no space left on device");
         };
       },
       [this] { store_.on_act_typing = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string id = LeaseAda();
    pages_->runner()->ClearCalls();
    store_sleeps_.clear();
    c.break_record();
    auto failed = ActOnMessage(kCtx, &core_, store_, {id, "reply", kReply});
    ASSERT_FALSE(failed.ok());
    c.repair();
    EXPECT_TRUE(pages_->sent_to().empty());
    for (const auto& call : pages_->runner()->calls()) {
      EXPECT_TRUE(call.Name != "type" && call.Name != "run-code" && call.Name != "fill" && call.Name != "press")
          << "nothing may reach the box without its record: " << call.Name;
    }
    EXPECT_EQ(Index().processing_ids.count(id), 1u) << "the task stays leased";
    EXPECT_TRUE(Index().failed_ids.empty());

    store_.sleep = [this](std::chrono::milliseconds d) { store_sleeps_.push_back(d); };
    auto again = ActOnMessage(kCtx, &core_, store_, {id, "reply", kReply});
    ASSERT_TRUE(again.ok()) << again.error()->message();
    EXPECT_EQ(again->exit_code, 0);
    ASSERT_TRUE(again->task);
    EXPECT_EQ(again->task->result, "reply_submitted");
    EXPECT_EQ(pages_->sent_to().size(), 1u) << "exactly one reply";
  }
}

// A retry with other words over an act cut off while it typed: the box holds the start of that
// act's reply, and the thread none of ours. That typing never reached its send: the box is cleared
// and the retry's own words go out once.
TEST_F(MessageWorkflowTest, ARetryWithOtherWordsOverATypingCutOffBeforeItsSendSendsThemOnce) {
  const std::string id = LeaseAda();
  const MessageProcessingRecord seen = Index().processing_ids.at(id);
  ASSERT_EQ(*ClaimMessageLeaseForAct(store_, id, seen, kEarlierAct), MessageActClaim::kClaimed);  // the act that died
  const auto at = std::chrono::floor<std::chrono::microseconds>(now_);
  const std::string earlier = "Sorry Ada, I am away until Monday.";
  ActTyping record = WithReply(PlanActTyping(at, earlier, false), earlier);
  record.typing_ends_by = FormatUTCISO(at);
  ASSERT_EQ(RecordMessageLeaseTyping(store_, id, record, kEarlierAct), nullptr);
  now_ += std::chrono::seconds(2);
  pages_->Override("messaging_thread_ada", ThreadShowing("messaging_thread_ada_typed", "Sorry Ada, I am"));
  auto act = Act(id, "reply", kReply);
  EXPECT_EQ(act.exit_code, 0);
  ASSERT_TRUE(act.task);
  EXPECT_EQ(act.task->result, "reply_submitted");
  EXPECT_EQ(pages_->sent_to().size(), 1u);
  EXPECT_EQ(Index().processed_ids.at(id), "replied");
  ASSERT_TRUE(act.sync_task);
  EXPECT_EQ(act.sync_task->task.reply_text, kReply);
}

TEST_F(MessageWorkflowTest, AKilledActsRetryLetsTheConversationDecide) {
  const std::string repeated = "Thank you, Ada!";  // what our turn before Ada's streak says
  struct Case {
    const char* what;
    const char* phase;
    bool still_typing;   // the typing may go on when the retry comes
    std::string thread;  // what Ada's thread shows then
    std::string reply;
    std::string result;  // empty: the refusal
    size_t sends;
    std::string box = "";  // what the box shows instead of the typed reply
  };
  const std::vector<Case> cases = {
      {"typing: the whole reply in the box", kActPhaseTyping, false, "messaging_thread_ada_typed", kReply,
       "reply_submitted", 1},
      {"typing that may go on: waited for first", kActPhaseTyping, true, "messaging_thread_ada_typed", kReply,
       "reply_submitted", 1},
      {"typing: an empty box", kActPhaseTyping, false, "messaging_thread_ada", kReply, "reply_submitted", 1},
      {"submit: our reply is there", kActPhaseSubmit, false, "messaging_thread_ada_sent", kReply, "reply_submitted", 0},
      {"submit: Ada's message the newest, an empty box", kActPhaseSubmit, false, "messaging_thread_ada", kReply,
       "reply_submitted", 1},
      {"submit: the reply in the box", kActPhaseSubmit, false, "messaging_thread_ada_typed", kReply, "reply_submitted",
       1},
      {"submit: the start of the reply in the box", kActPhaseSubmit, false, "messaging_thread_ada_typed", kReply,
       "reply_submitted", 1, "Thanks Ada, next"},
      {"submit: other words in the box", kActPhaseSubmit, false, "messaging_thread_ada_typed", kReply, "", 0,
       "See you"},
      // Our turn before Ada's streak says the same: it is no sign of this send.
      {"submit: the same words only before the streak", kActPhaseSubmit, false, "messaging_thread_ada", repeated,
       "reply_submitted", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string id = LeaseAda();
    const MessageProcessingRecord seen = Index().processing_ids.at(id);
    ASSERT_EQ(*ClaimMessageLeaseForAct(store_, id, seen, kEarlierAct), MessageActClaim::kClaimed);  // the act that died
    const auto at = std::chrono::floor<std::chrono::microseconds>(now_);
    ActTyping record = PlanActTyping(at, c.reply, false);
    record.phase = c.phase;
    if (!c.still_typing) record.typing_ends_by = FormatUTCISO(at);
    ASSERT_EQ(RecordMessageLeaseTyping(store_, id, record, kEarlierAct), nullptr);
    EXPECT_EQ(Index().processing_ids.at(id).act_phase, c.phase);
    now_ += std::chrono::seconds(2);
    pages_->Override("messaging_thread_ada", ThreadShowing(c.thread, c.box));
    if (c.reply == repeated) {
      std::string sent = testing::MessagingSnapshot("messaging_thread_ada_sent");
      const std::string ours = "Thanks Ada, next week works. Slides are attached.";
      sent.replace(sent.find(ours), ours.size(), repeated);
      pages_->Override("messaging_thread_ada_sent", sent);
    }
    pages_->runner()->ClearCalls();
    std::vector<size_t> runs_at_sleep;
    store_.sleep = [&](std::chrono::milliseconds d) {
      runs_at_sleep.push_back(pages_->runner()->calls().size());
      store_sleeps_.push_back(d);
      now_ += d;
    };
    store_sleeps_.clear();
    std::ostringstream err;
    auto r = ActOnMessage(kCtx, &core_, store_, {id, "reply", c.reply, &err});
    ASSERT_TRUE(r.ok()) << r.error()->message();
    const MessageActResult& act = *r;
    EXPECT_EQ(pages_->sent_to().size(), c.sends);
    if (c.still_typing) {
      ASSERT_FALSE(store_sleeps_.empty());
      EXPECT_EQ(runs_at_sleep.at(0), 0u) << "the page was touched while the typing could go on";
      EXPECT_EQ(store_sleeps_.at(0), std::chrono::ceil<std::chrono::milliseconds>(
                                         *ParseUTCISO(record.typing_ends_by) - (at + std::chrono::seconds(2))));
    }
    if (std::string(c.phase) == kActPhaseSubmit) {
      // The send may have been pressed by the recorded end: the conversation is read 10 s after
      // that end's whole second, and not touched before.
      ASSERT_FALSE(store_sleeps_.empty());
      const auto window_end = std::chrono::floor<std::chrono::seconds>(at) + std::chrono::seconds(11);
      EXPECT_EQ(store_sleeps_.at(0), std::chrono::ceil<std::chrono::milliseconds>(window_end - (at + std::chrono::seconds(2))));
      EXPECT_EQ(runs_at_sleep.at(0), 0u);
      EXPECT_EQ(err.str(), "waiting 9 s before reading the page: a reply an earlier act of message task " + id +
                               " may have submitted is given that long to show\n");
    } else {
      EXPECT_EQ(err.str(), "") << "a typing without its send needs no time to show";
    }
    if (c.result.empty()) {
      EXPECT_EQ(act.exit_code, 1);
      ASSERT_TRUE(act.error);
      EXPECT_EQ(act.error->reason, "reply_outcome_unknown");
      EXPECT_EQ(Index().processing_ids.count(id), 1u) << "the task stays leased";
      continue;
    }
    EXPECT_EQ(act.exit_code, 0);
    ASSERT_TRUE(act.task);
    EXPECT_EQ(act.task->result, c.result);
  }
}

TEST_F(MessageWorkflowTest, StaleLeasesAreSweptBeforeActing) {
  const std::string id = LeaseAda();
  now_ += std::chrono::seconds(901);
  auto act = Act(id, "reply", kReply);
  EXPECT_EQ(act.error->reason, "task_not_processing");
  EXPECT_EQ(Index().failed_ids.at(id), "stale_processing_lock");
  EXPECT_TRUE(pages_->sent_to().empty());
}

// The claim holds the lease for one act at a time, and a task stands in one place of the index:
// an act whose lease ended after its claim types nothing and files nothing; a short retry over an
// earlier act's claim is settled from the conversation before the coverage rule may file it; an
// act whose lease was swept after its send files what it knows, in the task's one place.
TEST_F(MessageWorkflowTest, TheClaimHoldsTheLeaseAndATaskStandsInOnePlace) {
  struct Case {
    const char* what;
    bool earlier_claim;     // an earlier act claimed the lease and never finished
    std::string thread;     // what Ada's thread shows when the act reads it
    std::string box;        // what the box shows instead of the typed reply
    std::string ours;       // what our newest turn says instead of the recorded reply
    std::string reply;
    bool sweep_on_open;     // the lease is swept once this act has claimed it
    bool sweep_after_send;  // the lease is swept once the reply went out
    std::string result;     // the outcome's result; "failed:<reason>"; else the refusal
    size_t sends;
  };
  const std::string kShort = "ok thanks";  // fewer than 12 characters to a streak of two
  const std::vector<Case> cases = {
      {"the lease ended after the claim", false, "messaging_thread_ada", "", "", kReply, true, false,
       "task_not_processing", 0},
      {"a short reply over an earlier act's claim: our reply is there", true, "messaging_thread_ada_sent", "", kShort,
       kShort, false, false, "reply_submitted", 0},
      {"a short reply over an earlier act's claim: other own words are the newest", true,
       "messaging_thread_ada_sent", "", "", kShort, false, false, "already_answered", 0},
      {"a short reply over an earlier act's claim: the page cannot tell", true, "messaging_thread_ada_typed",
       "See you", "", kShort, false, false, "reply_outcome_unknown", 0},
      {"a short reply over an earlier act's claim: nothing of ours went out", true, "messaging_thread_ada", "", "",
       kShort, false, false, "failed:coverage_incomplete", 0},
      {"a short reply on a lease no act claimed", false, "messaging_thread_ada", "", "", kShort, false, false,
       "failed:coverage_incomplete", 0},
      {"the lease was swept after the send", false, "messaging_thread_ada", "", "", kReply, false, true,
       "reply_submitted", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string id = LeaseAda();
    if (c.earlier_claim) {
      ASSERT_EQ(*ClaimMessageLeaseForAct(store_, id, Index().processing_ids.at(id), kEarlierAct), MessageActClaim::kClaimed);
      const auto at = std::chrono::floor<std::chrono::microseconds>(now_);
      ASSERT_EQ(RecordMessageLeaseTyping(store_, id, SubmitPressed(at), kEarlierAct), nullptr);
      now_ += std::chrono::minutes(2);
    }
    std::string thread = ThreadShowing(c.thread, c.box);
    if (!c.ours.empty()) {
      const std::string recorded = "Thanks Ada, next week works. Slides are attached.";
      ASSERT_NE(thread.find(recorded), std::string::npos);
      for (size_t at = thread.find(recorded); at != std::string::npos; at = thread.find(recorded, at)) {
        thread.replace(at, recorded.size(), c.ours);
      }
    }
    pages_->Override("messaging_thread_ada", thread);
    pages_->runner()->ClearCalls();
    bool swept = false;
    // What a sweep elsewhere does to the index: the lease ends failed "stale_processing_lock".
    const auto sweep = [&] {
      if (swept) return;
      swept = true;
      ASSERT_TRUE(FinalizeMessageFailed(store_, id, "stale_processing_lock").ok());
    };
    core_.Sleep = [&](std::chrono::milliseconds d) {
      // The page's first wait is the one for the thread to open: the lease was claimed by then.
      if (c.sweep_on_open) sweep();
      if (c.sweep_after_send && !pages_->sent_to().empty()) sweep();
      clock_.SleepFn()(d);
    };
    store_.sleep = [&](std::chrono::milliseconds d) {
      if (c.sweep_after_send && !pages_->sent_to().empty()) sweep();
      store_sleeps_.push_back(d);
    };
    const MessageActInput input{id, "reply", c.reply};
    if (c.earlier_claim) {
      auto check = PrecheckMessageAct(store_, input);
      ASSERT_TRUE(check.ok());
      EXPECT_TRUE(check->needs_page) << "the page decides before any rule files";
      EXPECT_FALSE(check->result);
    }
    auto act = Act(id, "reply", c.reply);
    EXPECT_EQ(pages_->sent_to().size(), c.sends);
    EXPECT_EQ(swept, c.sweep_on_open || c.sweep_after_send);
    if (c.sends == 0) {
      for (const auto& call : pages_->runner()->calls()) {
        EXPECT_TRUE(call.Name != "type" && call.Name != "fill" && call.Name != "press") << "typed: " << call.Name;
      }
    }
    const MessagesIndex index = Index();
    const int places = static_cast<int>(index.processed_ids.count(id) + index.failed_ids.count(id) +
                                        index.processing_ids.count(id));
    EXPECT_EQ(places, 1) << "the task stands in one place";
    if (c.result.rfind("failed:", 0) == 0) {
      EXPECT_EQ(act.exit_code, 1);
      ASSERT_TRUE(act.task);
      EXPECT_EQ(act.task->reason, c.result.substr(7));
      EXPECT_EQ(index.failed_ids.count(id) ? index.failed_ids.at(id) : "", c.result.substr(7));
    } else if (c.result == "reply_submitted" || c.result == "already_answered") {
      EXPECT_EQ(act.exit_code, 0);
      ASSERT_TRUE(act.task);
      EXPECT_EQ(act.task->result, c.result);
      EXPECT_EQ(index.processed_ids.count(id) ? index.processed_ids.at(id) : "", "replied");
    } else {
      EXPECT_EQ(act.exit_code, 1);
      ASSERT_TRUE(act.error);
      EXPECT_EQ(act.error->reason, c.result);
      EXPECT_FALSE(act.sync_task);
      if (c.sweep_on_open) {
        EXPECT_EQ(index.failed_ids.at(id), "stale_processing_lock") << "left where the sweep left it";
      } else {
        EXPECT_EQ(index.processing_ids.count(id), 1u) << "the lease stays";
      }
    }
  }
}

// Every state of the act's protocol, for the message act: what it files (or refuses), what it
// sent, and that the task stands in exactly one place of the index after the act and after a
// compaction. An earlier act's claim records a send pressed two minutes ago ("submit", or
// "submit, no start" as an older version records it, without the reply's start) or a typing that
// ran out ("typing"); the earlier reply was kReply, which the claim kept with its start. A retry
// that finds it sent sends nothing, whatever words or action word it brings and whether the
// account's own name is known (the feed shows it), unknown (no name anywhere) or wrong (set to a
// name the thread does not show), and its mirror carries the reply that went out.
TEST_F(MessageWorkflowTest, EveryStateOfTheActProtocolLeavesTheTaskInOnePlace) {
  const ActToken other = NewActToken();  // another act, which takes the claim over
  const std::string kShort = "ok thanks";  // fewer than 12 characters to a streak of two
  const std::string sorry = "Sorry, I will come back to you on Monday.";
  const std::string went_out = base::TrimSpaceCopy(kReply);
  struct Row {
    const char* what;
    std::string earlier;    // "", "submit", "submit, no start" or "typing"
    std::string earlier_reply = "";  // what the earlier act typed; empty: kReply
    std::string action, text;
    std::string thread;     // what Ada's thread shows when the act reads it
    std::string meanwhile;  // what happens to the lease while the act runs
    std::string result;     // the outcome's result; "failed:<reason>"; "error"; else the refusal's reason
    size_t sends;
    bool typed;             // anything reached the box
    std::string place;      // "processed", "failed" or "processing"
    // What the mirror says was replied; none: the act's own text (nothing for a skip).
    std::optional<std::string> mirror = std::nullopt;
    std::string own_name = "known";  // "known", "unknown" or "wrong"
  };
  const std::string skip = "skip_permanent";
  const std::vector<Row> rows = {
      {"the lease ended before the claim", "", "", "reply", kReply, "messaging_thread_ada", "sweep before", "task_not_processing", 0, false, "failed"},
      {"the lease ended after the claim", "", "", "reply", kReply, "messaging_thread_ada", "sweep on open", "task_not_processing", 0, false, "failed"},
      {"taken over by another act", "", "", "reply", kReply, "messaging_thread_ada", "take over on open", "task_not_processing", 0, false, "processing"},
      {"the typing record unwritable", "", "", "reply", kReply, "messaging_thread_ada", "typing mark unwritable", "error", 0, false, "processing"},
      {"swept during the typing", "", "", "reply", kReply, "messaging_thread_ada", "sweep while typing", "task_not_processing", 0, true, "failed"},
      {"swept after the send", "", "", "reply", kReply, "messaging_thread_ada", "sweep after the send", "reply_submitted", 1, true, "processed"},
      {"a short reply over an earlier claim", "submit", "", "reply", kShort, "messaging_thread_ada_sent", "", "reply_submitted", 0, false, "processed", went_out},
      {"other words over an earlier sent reply: own name known", "submit", "", "reply", sorry, "messaging_thread_ada_sent", "", "reply_submitted", 0, false, "processed", went_out},
      {"other words over an earlier sent reply: own name unknown", "submit", "", "reply", sorry, "messaging_thread_ada_sent", "", "reply_submitted", 0, false, "processed", went_out, "unknown"},
      {"other words over an earlier sent reply: own name wrong", "submit", "", "reply", sorry, "messaging_thread_ada_sent", "", "reply_submitted", 0, false, "processed", went_out, "wrong"},
      {"other words over an earlier sent reply, the list not redrawn: own name unknown", "submit", "", "reply", sorry, "messaging_thread_ada_sent_list_kept", "", "reply_submitted", 0, false, "processed", went_out, "unknown"},
      {"another action word with a text over an earlier sent reply", "submit", "", "replay", sorry, "messaging_thread_ada_sent_list_kept", "", "reply_submitted", 0, false, "processed", went_out, "wrong"},
      {"other words over a reply in other words, the list not redrawn: own name unknown", "submit", sorry, "reply", "Hello again, Ada: see you next week.", "messaging_thread_ada_sent_list_kept", "", "already_answered", 0, false, "processed", "", "unknown"},
      {"an older claim without the reply's start: other words, own name unknown", "submit, no start", "", "reply", sorry, "messaging_thread_ada_sent_list_kept", "", "already_answered", 0, false, "processed", "", "unknown"},
      {"the handled row unwritable after the send", "", "", "reply", kReply, "messaging_thread_ada", "handled unwritable", "reply_submitted_not_filed", 1, true, "processing"},
      {"a skip over an earlier claim: our reply shown", "submit", "", skip, "", "messaging_thread_ada_sent", "", "reply_submitted", 0, false, "processed"},
      {"a skip over an earlier claim: answered with other words", "submit", sorry, skip, "", "messaging_thread_ada_sent", "", "already_answered", 0, false, "processed"},
      {"a skip over an earlier claim: the page cannot tell", "submit, no start", "", skip, "", "messaging_thread_ada", "", "reply_outcome_unknown", 0, false, "processing"},
      {"a skip over an earlier claim: the thread cannot be opened", "submit", "", skip, "", "messaging_thread_ada", "no thread", "reply_outcome_unknown", 0, false, "processing"},
      {"a skip over an earlier claim: nothing went out", "submit", "", skip, "", "messaging_thread_ada", "", "skip_permanent", 0, false, "processed"},
      {"a skip over a claim whose typing never sent", "typing", "", skip, "", "", "", "skip_permanent", 0, false, "processed"},
      {"a skip on a lease no act claimed", "", "", skip, "", "", "", "skip_permanent", 0, false, "processed"},
      {"killed and retried", "typing", "", "reply", kReply, "messaging_thread_ada_typed", "", "reply_submitted", 1, true, "processed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    store_.on_act_typing = nullptr;
    // No name anywhere: neither the variable, nor the feed, nor what a scan kept.
    if (row.own_name == "unknown") pages_->Override("feed", testing::MessagingSnapshot("feed_no_own_name"));
    const std::string id = LeaseAda();
    // Set, since the lease was taken, to a name the thread does not show.
    if (row.own_name == "wrong") ::setenv("LINKEDIN_PROFILE_NAME", "Sam Karter", 1);
    const auto at = std::chrono::floor<std::chrono::microseconds>(now_);
    if (!row.earlier.empty()) {
      ASSERT_EQ(*ClaimMessageLeaseForAct(store_, id, Index().processing_ids.at(id), kEarlierAct), MessageActClaim::kClaimed);
      ActTyping record = row.earlier == "typing" ? PlanActTyping(at, kReply, false) : SubmitPressed(at);
      if (row.earlier == "typing") record.typing_ends_by = FormatUTCISO(at);
      if (row.earlier != "submit, no start") record = WithReply(record, row.earlier_reply.empty() ? kReply : row.earlier_reply);
      ASSERT_EQ(RecordMessageLeaseTyping(store_, id, record, kEarlierAct), nullptr);
      now_ += std::chrono::minutes(2);
    }
    if (!row.thread.empty()) pages_->Override("messaging_thread_ada", testing::MessagingSnapshot(row.thread));
    pages_->runner()->ClearCalls();
    bool swept = false;
    const auto sweep = [&] {
      if (swept) return;
      swept = true;
      ASSERT_TRUE(FinalizeMessageFailed(store_, id, "stale_processing_lock").ok());
    };
    if (row.meanwhile == "sweep before") now_ += std::chrono::seconds(901);
    if (row.meanwhile == "no thread") pages_->goto_fails = true;
    if (row.meanwhile == "typing mark unwritable") {
      store_.on_act_typing = [](const std::string&, std::optional<base::SystemTime>) {
        return base::NewError("write typing mark: no space left on device");
      };
    }
    bool first_wait = true;
    core_.Sleep = [&](std::chrono::milliseconds d) {
      // The page's first wait is the one for the thread to open: the lease was claimed by then.
      if (first_wait && row.meanwhile == "sweep on open") sweep();
      if (first_wait && row.meanwhile == "take over on open") {
        ASSERT_EQ(*ClaimMessageLeaseForAct(store_, id, Index().processing_ids.at(id), other), MessageActClaim::kEarlierAttempt);
      }
      first_wait = false;
      clock_.SleepFn()(d);
    };
    if (row.meanwhile == "sweep while typing") {
      pages_->typing_fails_when = [&](const core::Command&) {
        sweep();
        return false;
      };
    }
    store_.sleep = [&](std::chrono::milliseconds d) {
      if (row.meanwhile == "sweep after the send" && !pages_->sent_to().empty()) sweep();
      store_sleeps_.push_back(d);
    };
    testing::FakeDisk disk;
    if (row.meanwhile == "handled unwritable") {
      disk.FailWritesTo("handled/" + FormatUTCISO(at).substr(0, 10) + ".jsonl", ENOSPC);
      store_.disk = &disk;
    }
    std::ostringstream err;
    const MessageActInput input{id, row.action, row.text, &err};
    // What the command runs first: the files' answer, then the page when it is needed.
    auto check = PrecheckMessageAct(store_, input, true);
    base::Expected<MessageActResult> r = base::NewError("no act");
    if (check.ok() && check->result) {
      r = *check->result;
    } else {
      r = ActOnMessage(kCtx, &core_, store_, input);
    }
    store_.disk = base::RealDisk();
    EXPECT_EQ(pages_->sent_to().size(), row.sends);
    bool typed = false;
    for (const auto& call : pages_->runner()->calls()) {
      typed = typed || call.Name == "type" || call.Name == "run-code" || call.Name == "fill" || call.Name == "press";
    }
    EXPECT_EQ(typed, row.typed);
    if (row.thread.empty()) EXPECT_TRUE(pages_->runner()->calls().empty()) << "filed without the page";
    if (row.result == "error") {
      EXPECT_FALSE(r.ok());
    } else {
      ASSERT_TRUE(r.ok()) << r.error()->message();
      if (row.place == "processing" || (row.place == "failed" && !r->task)) {
        EXPECT_EQ(r->exit_code, 1);
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->reason, row.result);
        EXPECT_FALSE(r->sync_task);
      } else {
        EXPECT_EQ(r->exit_code, 0);
        ASSERT_TRUE(r->task);
        EXPECT_EQ(r->task->result, row.result);
        ASSERT_TRUE(r->sync_task);
        EXPECT_EQ(r->sync_task->task.result, row.result);
        EXPECT_EQ(r->sync_task->task.conversation_name, "Ada Lovelace");
        EXPECT_EQ(r->sync_task->task.reply_text,
                  row.mirror ? *row.mirror : row.action == skip ? "" : base::TrimSpaceCopy(row.text));
      }
    }
    if (row.meanwhile == "handled unwritable") {
      // The answer says the reply went out and was not filed; the cause goes to standard error.
      EXPECT_EQ(err.str().rfind("warning: the reply of message task " + id +
                                    " was submitted but its outcome could not be filed: ",
                                0),
                0u)
          << err.str();
      EXPECT_NE(err.str().find("no space left on device"), std::string::npos) << err.str();
      EXPECT_TRUE(List("state/handled").empty()) << "nothing was filed";
      EXPECT_TRUE(MessageLeaseClaimedByAct(Index().processing_ids.at(id))) << "the act's claim stays";
    }
    if (row.meanwhile == "take over on open") {
      EXPECT_EQ(MessageLeaseClaim(Index().processing_ids.at(id)).holder, other.value) << "the claim stays the other act's";
    }
    if (row.meanwhile == "sweep after the send") {
      // Filed over the sweep: its row carries what the lease knew, like any other outcome's.
      const std::string handled = Read("state/handled/" + List("state/handled").at(0));
      EXPECT_NE(handled.find("\"conversation_name\":\"Ada Lovelace\""), std::string::npos) << handled;
      EXPECT_NE(handled.find("\"thread_url\":\"https://www.linkedin.com/messaging/thread/2-ada/\""), std::string::npos)
          << handled;
      EXPECT_NE(handled.find("\"unread_streak_count\":2"), std::string::npos) << handled;
      EXPECT_EQ(r->sync_task->task.thread_url, "https://www.linkedin.com/messaging/thread/2-ada/");
      EXPECT_EQ(r->sync_task->task.unread_streak_count, 2);
    }
    for (const char* when : {"after the act", "after compaction"}) {
      SCOPED_TRACE(when);
      if (std::string(when) == "after compaction") ASSERT_TRUE(CompactMessages(store_, 30).ok());
      const MessagesIndex index = Index();
      EXPECT_EQ(index.processed_ids.count(id) + index.failed_ids.count(id) + index.processing_ids.count(id) +
                    std::count(index.pending_ids.begin(), index.pending_ids.end(), id),
                1u)
          << "the task stands in one place";
      if (row.place == "processed") {
        EXPECT_EQ(index.processed_ids.count(id) ? index.processed_ids.at(id) : "",
                  row.result == skip ? "skipped_permanent" : "replied");
      }
      if (row.place == "failed") EXPECT_EQ(index.failed_ids.count(id) ? index.failed_ids.at(id) : "", "stale_processing_lock");
      if (row.place == "processing") EXPECT_EQ(index.processing_ids.count(id), 1u);
      auto stats = MessageStats(store_);
      ASSERT_TRUE(stats.ok());
      // Alan's task stays pending beside Ada's.
      EXPECT_EQ(stats->summary.at("processed_total") + stats->summary.at("failed_total") +
                    stats->summary.at("processing_total"),
                1);
    }
    if (row.meanwhile == "handled unwritable") {
      // The next act, on a disk that works again, with other words: the conversation shows the
      // reply, nothing more is sent, and the reply that went out is filed and mirrored.
      pages_->Override("messaging_thread_ada", testing::MessagingSnapshot("messaging_thread_ada_sent"));
      pages_->runner()->ClearCalls();
      auto again = Act(id, "reply", sorry);
      EXPECT_EQ(again.exit_code, 0);
      ASSERT_TRUE(again.task);
      EXPECT_EQ(again.task->result, "reply_submitted");
      EXPECT_EQ(again.sync_task->task.reply_text, went_out);
      EXPECT_EQ(pages_->sent_to().size(), 1u) << "the reply went out once";
      for (const auto& call : pages_->runner()->calls()) {
        EXPECT_TRUE(call.Name != "type" && call.Name != "run-code" && call.Name != "fill" && call.Name != "press")
            << "typed: " << call.Name;
      }
      EXPECT_EQ(Index().processed_ids.count(id), 1u);
      EXPECT_EQ(Index().processing_ids.count(id), 0u);
    }
  }
}

// A reply whose typing may take longer than the lease (21 lines, a plan of over 1,400 s) is typed
// in pieces, each begun under a record of its own that renews the lease, and no record promises
// more than 840 s: a sweep elsewhere, while the page types slowly (a minute a line), never ends
// the lease, and the reply goes out once, with no more tool runs than its lines need. A line too
// long for any record, or a tool run that may outlast the lease, is refused before anything runs.
TEST_F(MessageWorkflowTest, NoTypingOutlastsItsLease) {
  std::string reply = "Thanks Ada, next week works.";
  for (int i = 0; i < 20; ++i) reply += "\n" + std::string(399, static_cast<char>('a' + i)) + ".";
  const std::vector<std::string> lines = MessageReplyLines(reply);
  ASSERT_GT(ActRecordWindow(PlanActTypingLines(QueueTime{}, lines), QueueTime{}), std::chrono::seconds(900));
  const std::string id = LeaseAda();
  pages_->runner()->ClearCalls();
  std::set<std::string> renewals;
  int typing_runs = 0;
  pages_->typing_fails_when = [&](const core::Command&) {
    ++typing_runs;
    const MessageProcessingRecord lease = Index().processing_ids.at(id);
    renewals.insert(lease.lock_at);
    EXPECT_LE(*ParseUTCISO(lease.act_typing_ends_by) - *ParseUTCISO(lease.lock_at), kActRecordWindowLimit);
    EXPECT_EQ(lease.act_reply_start, ActReplyStart(reply));
    now_ += std::chrono::seconds(60);
    MessagesIndex copy;
    auto swept = SweepStaleMessageProcessing(store_, &copy);
    EXPECT_TRUE(swept.ok() && swept->empty()) << "a lease swept while its typing runs";
    return false;
  };
  auto act = Act(id, "reply", reply);
  EXPECT_EQ(act.exit_code, 0);
  ASSERT_TRUE(act.task);
  EXPECT_EQ(act.task->result, "reply_submitted");
  EXPECT_EQ(pages_->sent_to().size(), 1u);
  EXPECT_EQ(typing_runs, 21);
  EXPECT_EQ(renewals.size(), 2u) << "two pieces, each under its own record";
  const auto names = pages_->runner()->Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "run-code"), 21);
  std::vector<std::string> presses;
  for (const auto& c : pages_->runner()->calls()) {
    if (c.Name == "press") presses.push_back(c.Args.back());
  }
  EXPECT_EQ(std::count(presses.begin(), presses.end(), "Shift+Enter"), 20);

  // Refused before anything runs: a line no record can hold, and a tool-run deadline that may
  // outlast the lease.
  TearDown();
  SetUp();
  const std::string next = LeaseAda();
  pages_->runner()->ClearCalls();
  const std::string huge = "Hi Ada,\n" + std::string(8300, 'z');
  auto check = PrecheckMessageAct(store_, {next, "reply", huge});
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error()->message(),
            "reply too long to type within its lease: one typing run of it may take up to 849 s, and at most 840 s "
            "fit in the lease's 900 s");
  EXPECT_FALSE(ActOnMessage(kCtx, &core_, store_, {next, "reply", huge}).ok());
  MessageActInput slow{next, "reply", kReply};
  slow.run_deadline = std::chrono::seconds(900);
  auto refused = ActOnMessage(kCtx, &core_, store_, slow);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error()->message(),
            "browser.playwright_cli.timeout_sec 900 is too long for a reply: one tool run must end within the lease's "
            "900 s, so at most 840");
  EXPECT_TRUE(pages_->runner()->calls().empty());
  EXPECT_FALSE(MessageLeaseClaimedByAct(Index().processing_ids.at(next))) << "not even claimed";
  slow.run_deadline = std::chrono::seconds(840);
  EXPECT_EQ(Act(next, "reply", kReply).exit_code, 0);
}

TEST_F(MessageWorkflowTest, MissingCore) {
  EXPECT_EQ(ScanMessages(kCtx, nullptr, store_, 1).error()->message(), "缺少 LinkedIn workflow core");
  EXPECT_EQ(ConsumeMessages(kCtx, nullptr, store_, 1).error()->message(), "缺少 LinkedIn workflow core");
  EXPECT_EQ(ActOnMessage(kCtx, nullptr, store_, {}).error()->message(), "缺少 LinkedIn workflow core");
  EXPECT_EQ(LegacyFetchMessages(kCtx, nullptr, store_, 1).error()->message(), "缺少 LinkedIn workflow core");
}

TEST_F(MessageWorkflowTest, LegacyFetchAndReply) {
  auto fetched = LegacyFetchMessages(kCtx, &core_, store_, 0);
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(base::EncodeJson(ToJson(*fetched), base::JsonForm::kCompact),
            R"({"messages":[{"contact_name":"Ada Lovelace","contact_profile":"","conversation_id":"Ada Lovelace",)"
            R"("last_message":"Also, could you share the slides?","needs_reply":true,"timestamp":"10:42 AM","unread":true},)"
            R"({"contact_name":"Alan Turing","contact_profile":"","conversation_id":"Alan Turing",)"
            R"("last_message":"Thanks for the update.","needs_reply":true,"timestamp":"Dec 14","unread":true}],"total":2})");
  EXPECT_EQ(LegacyFetchMessages(kCtx, &core_, store_, 1)->messages.size(), 1u);

  pages_->runner()->ClearCalls();
  EXPECT_FALSE(*LegacyReplyMessage(kCtx, &core_, store_, "Ada Lovelace", "  "));
  EXPECT_TRUE(pages_->runner()->calls().empty());
  // "ada" names Ada exactly enough: the only row that contains it. No profile name is set, and
  // the page the command starts on is not the feed: the reply is confirmed by Ada's own row.
  EXPECT_TRUE(*LegacyReplyMessage(kCtx, &core_, store_, "ada", kReply));
  EXPECT_EQ(pages_->sent_to(), (std::vector<std::string>{"/messaging/thread/2-ada/"}));
  EXPECT_FALSE(*LegacyReplyMessage(kCtx, &core_, store_, "Nobody", kReply));
  // Without a name anywhere and with Ada's row not redrawn, the new turn alone confirms the send;
  // an emptied box with nothing new is no confirmation.
  pages_->Override("feed", testing::MessagingSnapshot("feed_no_own_name"));
  pages_->Override("messaging_thread_ada_sent", testing::MessagingSnapshot("messaging_thread_ada_sent_list_kept"));
  EXPECT_TRUE(*LegacyReplyMessage(kCtx, &core_, store_, "Ada Lovelace", kReply));
  EXPECT_EQ(pages_->sent_to().size(), 2u);
  pages_->Override("messaging_thread_ada_sent", testing::MessagingSnapshot("messaging_thread_ada"));
  EXPECT_FALSE(*LegacyReplyMessage(kCtx, &core_, store_, "Ada Lovelace", kReply));
  EXPECT_FALSE(LoadMessagesMeta(store_)->identity) << "the older mode keeps no queue files";
  pages_->goto_fails = true;
  EXPECT_FALSE(LegacyReplyMessage(kCtx, &core_, store_, "Ada", kReply).ok());
}

TEST(MessageLegacyFetchTest, CutsLongPreviewsAtCodePoints) {
  // 250 Chinese characters; the record keeps the first 200.
  std::string preview;
  for (int i = 0; i < 250; ++i) preview += "字";
  const std::string snapshot = "- generic [ref=e1] [cursor=pointer]:\n"
                               "  - checkbox \"Select conversation with 王小明\" [ref=e2]\n"
                               "  - heading \"王小明\" [level=3] [ref=e3]\n"
                               "  - paragraph [ref=e4]: " + preview + "\n";
  testing::ScriptedRunner* raw = nullptr;
  auto runner = std::make_shared<testing::ScriptedRunner>();
  raw = runner.get();
  raw->On("snapshot", {testing::ToolOk(snapshot)});
  FakeClock clock;
  core::Core core;
  core.Runner = runner;
  core.Sleep = clock.SleepFn();
  core.Now = clock.NowFn();
  MessageStateStore store;
  store.sleep = [](std::chrono::milliseconds) {};
  auto fetched = LegacyFetchMessages(base::Context::Background(), &core, store, 3);
  ASSERT_TRUE(fetched.ok());
  ASSERT_EQ(fetched->messages.size(), 1u);
  std::string want;
  for (int i = 0; i < 200; ++i) want += "字";
  EXPECT_EQ(fetched->messages[0]["last_message"], want);
  EXPECT_EQ(fetched->messages[0]["timestamp"], "recently");
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
