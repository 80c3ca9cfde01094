#include "base/unicode.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "browser/core/snapshot.h"
#include "browser/core/text.h"
#include "browser/core/typing.h"
#include "base/json.h"
#include "browser/platform/linkedin/act/act_typing.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "support/comment_snapshots.h"
#include "support/fake_disk.h"
#include "support/queue_fixture.h"
#include "support/scoped_env.h"

namespace vantelo::browser::platform::linkedin {
namespace {

// The refusal of an act over an attempt whose outcome the page cannot tell, with what the agent can
// do about it.
const std::string kUnknownOutcomeRefusal =
    "reply attempt of this lease has an unknown outcome: check the post; the task keeps its lease: once the post "
    "shows our reply, or none of ours and an empty reply box, run the act again (it files a reply it finds and "
    "otherwise makes one new attempt), or let the lease run out (15 minutes after its last renewal) and the sweep "
    "file it failed";

using base::Json;
using testing::CommentSnapshot;
using testing::ScriptedCommentsCore;

const base::Context kCtx = base::Context::Background();
const std::string kProfile = "fixture-member";
const std::string kAna = "urn:li:comment:(activity:7100000000000000001,7100000000000000101)";
const std::string kCarla = "urn:li:comment:(activity:7100000000000000001,7100000000000000102)";
const std::string kReply = "Thanks Ana!\nWe will share the slides.";

std::string TaskID(const std::string& urn) { return *BuildCommentTaskID(kProfile, urn); }

// The act before the one under test: it took the lease's claim and never finished.
const ActToken kEarlierAct = NewActToken();

class CommentWorkflowsTest : public testing::ProfileQueueRootTest {
 protected:
  CommentWorkflowsTest() : ProfileQueueRootTest(kProfile) {}

  CommentStateStore Store() {
    CommentStateStore s = NewCommentStateStore(root_);
    s.now = Clock();
    s.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    return s;
  }

  CommentScanResult Scan(const std::string& page, int64_t max_cards = 20) {
    ScriptedCommentsCore core_view;
    core_view.snapshots = {page};
    auto r = ScanComments(kCtx, &core_view, Store(), max_cards);
    EXPECT_TRUE(r.ok()) << r.error()->message();
    return r.ok() ? *r : CommentScanResult{};
  }

  // Scans the recorded notifications and leases the first task on the given post page.
  std::string Lease(const std::string& post_page) {
    Scan(CommentSnapshot("notifications.txt"));
    ScriptedCommentsCore core_view;
    core_view.snapshots = {post_page};
    auto r = ConsumeComments(kCtx, &core_view, Store(), 1);
    EXPECT_TRUE(r.ok());
    return TaskID(kAna);
  }

  CommentsIndex Index() { return *LoadCommentsQueueIndex(Store()); }

  std::vector<std::chrono::milliseconds> sleeps_;
};

// ---- scan ----

TEST_F(CommentWorkflowsTest, ScanQueuesEveryNewCardAndASecondScanStopsAtTheSentinel) {
  auto first = Scan(CommentSnapshot("notifications.txt"));
  EXPECT_EQ(first.summary.scanned_count, 4);
  EXPECT_EQ(first.summary.enqueued_count, 4);
  EXPECT_EQ(first.summary.deduped_count, 0);
  EXPECT_EQ(first.summary.pending_total, 4);
  EXPECT_EQ(first.summary.stopped_by, "exhausted");
  EXPECT_EQ(first.summary.latest_seen_task_id, TaskID(kAna));
  ASSERT_EQ(first.sync_tasks.size(), 4u);
  const Json want = {
      {"account", {{"profile_id", "fixture-member"}}},
      {"task",
       {{"task_id", TaskID(kAna)},
        {"detail_url", "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/?commentUrn=" + kAna +
                           "&dashCommentUrn=urn:li:fsd_comment:(7100000000000000101,urn:li:activity:7100000000000000001)"},
        {"created_at", "2026-03-31T10:00:00Z"},
        {"comment_preview", "Great breakdown of the hiring funnel."}}}};
  EXPECT_EQ(Json(ToJson(first.sync_tasks[0])), want);
  const auto rows = *LoadCommentQueueRows(Store());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].headline, "Ana Lima commented on your post.");
  EXPECT_EQ(Index().pending_ids.size(), 4u);

  auto second = Scan(CommentSnapshot("notifications.txt"));
  EXPECT_EQ(second.summary.stopped_by, "sentinel");
  EXPECT_EQ(second.summary.scanned_count, 0);
  EXPECT_EQ(second.summary.enqueued_count, 0);
  EXPECT_TRUE(second.sync_tasks.empty());
  EXPECT_FALSE(ToJson(second).contains("sync_tasks"));
  EXPECT_EQ(LoadCommentQueueRows(Store())->size(), 4u);
}

TEST_F(CommentWorkflowsTest, ACardLimitNeverHidesTheCardsBelowIt) {
  auto first = Scan(CommentSnapshot("notifications.txt"), 2);
  EXPECT_EQ(first.summary.enqueued_count, 2);
  EXPECT_EQ(first.summary.stopped_by, "max_cards");
  EXPECT_EQ(first.summary.latest_seen_task_id, "") << "the sentinel stays where it was";
  // Known cards do not count toward the limit: the next scan reaches the other two.
  auto second = Scan(CommentSnapshot("notifications.txt"), 2);
  EXPECT_EQ(second.summary.deduped_count, 2);
  EXPECT_EQ(second.summary.enqueued_count, 2);
  EXPECT_EQ(second.summary.stopped_by, "exhausted");
  EXPECT_EQ(second.summary.latest_seen_task_id, TaskID(kAna));
  EXPECT_EQ(Index().pending_ids.size(), 4u);
  EXPECT_EQ(Scan(CommentSnapshot("notifications.txt"), 2).summary.stopped_by, "sentinel");
  // Below 1 the limit is 20.
  auto fresh = testing::MakeTempDir("vantelo-queue-");
  ScriptedCommentsCore core_view;
  core_view.snapshots = {CommentSnapshot("notifications.txt")};
  auto all = ScanComments(kCtx, &core_view, NewCommentStateStore(fresh), 0);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->summary.enqueued_count, 4);
  std::filesystem::remove_all(fresh);
}

TEST_F(CommentWorkflowsTest, ScanStopsAtASentinelOnTheSecondCardAndMovesItToTheFirst) {
  // A queue with its index (a sentinel beside no index is a lost index, which no scan reads on from).
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), CommentsIndex{}));
  ASSERT_FALSE(SaveCommentsMeta(Store(), CommentsMeta{TaskID("urn:li:comment:(activity:7100000000000000002,"
                                                             "7100000000000000201)"),
                                                      "2026-01-01T00:00:00Z"}));
  auto r = Scan(CommentSnapshot("notifications.txt"));
  EXPECT_EQ(r.summary.enqueued_count, 1);
  EXPECT_EQ(r.summary.stopped_by, "sentinel");
  EXPECT_EQ(r.summary.latest_seen_task_id, TaskID(kAna));
  auto meta = *LoadCommentsMeta(Store());
  EXPECT_EQ(meta.latest_seen_task_id, TaskID(kAna));
  EXPECT_EQ(meta.last_compacted_at, "2026-01-01T00:00:00Z");
}

TEST_F(CommentWorkflowsTest, AnEmptyPageWritesTheFilesAndKeepsTheSentinel) {
  auto r = Scan("");
  EXPECT_EQ(r.summary.stopped_by, "exhausted");
  EXPECT_EQ(r.summary.scanned_count, 0);
  EXPECT_TRUE(Exists("queue/pending.jsonl"));
  EXPECT_TRUE(Exists("state/index.json"));
  EXPECT_EQ(Read("state/meta.json"), "{\n  \"latest_seen_task_id\": null\n}\n");
  EXPECT_EQ(ScanComments(kCtx, nullptr, Store(), 20).error()->message(), "缺少 LinkedIn workflow core");
  ScriptedCommentsCore offline;
  offline.navigate_error = base::NewError("goto: net::ERR_FAILED");
  EXPECT_EQ(ScanComments(kCtx, &offline, Store(), 20).error()->message(), "goto: net::ERR_FAILED");
}

// ---- consume ----

// A scan whose last write of the meta file fails has queued its tasks: the next scan hands out the
// payloads of those still pending or leased, in their order and before its own, and leaves out a
// task that an act ended meanwhile (its act mirrored it), not one whose lease went stale (nobody
// mirrored it).
TEST_F(CommentWorkflowsTest, TheNextScanHandsOutThePayloadsOfAScanThatFailedAfterQueueing) {
  // The scan's writes, counted on a copy of the queue: the meta file's first write lists the
  // payloads, its second, the scan's last write, ends the scan.
  ScriptedCommentsCore cards;
  cards.snapshots = {CommentSnapshot("notifications.txt")};
  testing::FakeDisk disk;
  CommentStateStore counted = Store();
  counted.disk = &disk;
  counted.root = root_ + "-count";
  ASSERT_TRUE(ScanComments(kCtx, &cards, counted, 20).ok());
  std::vector<std::string> metas;
  for (const auto& w : disk.writes()) {
    if (w.path.find("meta.json") != std::string::npos) metas.push_back(w.path);
  }
  ASSERT_EQ(metas.size(), 2u);
  ASSERT_NE(disk.writes().back().path.find("meta.json"), std::string::npos);
  const int last = disk.write_count();
  std::filesystem::remove_all(counted.root);

  disk.Reset();
  disk.FailWrite(last);
  CommentStateStore failing = Store();
  failing.disk = &disk;
  cards.snapshots = {CommentSnapshot("notifications.txt")};
  auto failed = ScanComments(kCtx, &cards, failing, 20);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error()->message().rfind("the scan queued 4 tasks, whose mirror payloads the next scan hands out: ",
                                            0),
            0u)
      << failed.error()->message();
  ASSERT_EQ(Index().pending_ids.size(), 4u);
  const auto meta = LoadCommentsMeta(Store());
  ASSERT_TRUE(meta.ok());
  ASSERT_EQ(meta->unmirrored_sync_tasks.size(), 4u);
  EXPECT_FALSE(meta->latest_seen_task_id.has_value()) << "the sentinel stays until the scan ends well";

  // Ana's task is leased and ended meanwhile; the third is leased to an agent that never acts, and
  // its lease goes stale; Bruno's is leased.
  const std::vector<std::string> order = Index().pending_ids;
  const auto rows = *LoadCommentQueueRows(Store());
  ASSERT_EQ(rows[2].task_id, order[2]);
  ASSERT_TRUE(LeaseCommentTask(Store(), rows[0])->has_value());
  ASSERT_TRUE(FinalizeCommentSuccess(Store(), rows[0].task_id, "replied", "replied").ok());
  ASSERT_TRUE(LeaseCommentTask(Store(), rows[2])->has_value());
  now_ += std::chrono::seconds(901);
  CommentsIndex swept = Index();
  ASSERT_EQ(SweepStaleCommentProcessing(Store(), &swept)->size(), 1u);
  ASSERT_EQ(Index().failed_ids[order[2]], "stale_processing_lock");
  ASSERT_TRUE(LeaseCommentTask(Store(), rows[1])->has_value());

  auto next = Scan(CommentSnapshot("notifications.txt"));
  EXPECT_EQ(next.summary.enqueued_count, 0);
  std::vector<std::string> handed;
  for (const auto& p : next.sync_tasks) handed.push_back(p.task.task_id);
  EXPECT_EQ(handed, (std::vector<std::string>{order[1], order[2], order[3]}));
  EXPECT_EQ(next.sync_tasks[0].task.detail_url, rows[1].detail_url);
  EXPECT_EQ(next.sync_tasks[0].task.created_at, rows[1].created_at);
  EXPECT_EQ(next.sync_tasks[0].account.profile_id, kProfile);
  const auto after = LoadCommentsMeta(Store());
  EXPECT_TRUE(after->unmirrored_sync_tasks.empty());
  EXPECT_EQ(after->latest_seen_task_id.value_or(""), TaskID(kAna));
  EXPECT_EQ(Read("state/meta.json"), "{\n  \"latest_seen_task_id\": \"" + TaskID(kAna) + "\"\n}\n");
  EXPECT_TRUE(Scan(CommentSnapshot("notifications.txt")).sync_tasks.empty()) << "handed out once";
}

// A task that a failed scan queued and that a consume ends straight from pending (its comment gone)
// before the next scan is mirrored by nobody but that scan: the next scan hands out its end, once.
// An end the consume could not file leaves the task queued, and its payload goes out as the scan
// wrote it.
TEST_F(CommentWorkflowsTest, TheNextScanHandsOutTheEndAConsumeFiledFromAKeptPayload) {
  ScriptedCommentsCore cards;
  cards.snapshots = {CommentSnapshot("notifications.txt")};
  testing::FakeDisk disk;
  CommentStateStore counted = Store();
  counted.disk = &disk;
  counted.root = root_ + "-count";
  ASSERT_TRUE(ScanComments(kCtx, &cards, counted, 20).ok());
  const int last = disk.write_count();
  std::filesystem::remove_all(counted.root);
  disk.Reset();
  disk.FailWrite(last);
  CommentStateStore failing = Store();
  failing.disk = &disk;
  cards.snapshots = {CommentSnapshot("notifications.txt")};
  ASSERT_FALSE(ScanComments(kCtx, &cards, failing, 20).ok());
  const std::vector<std::string> order = Index().pending_ids;
  const auto rows = *LoadCommentQueueRows(Store());
  ASSERT_EQ(order.size(), 4u);
  ASSERT_EQ(rows[0].task_id, order[0]);

  // The consume finds the first comment gone and files it; the second's filing fails at the index.
  std::vector<QueueFileWarning> warnings;
  auto gone = FailPendingCommentTask(Store(), rows[0], "target_comment_not_found", &warnings);
  ASSERT_TRUE(gone.ok() && gone->has_value());
  disk.Reset();
  disk.FailWritesTo("state/index.json", EIO);
  ASSERT_FALSE(FailPendingCommentTask(failing, rows[1], "target_comment_not_found", &warnings).ok());
  ASSERT_EQ(Index().failed_ids.count(order[1]), 0u);

  auto next = Scan(CommentSnapshot("notifications.txt"));
  ASSERT_EQ(next.sync_tasks.size(), 4u);
  const auto& ended = next.sync_tasks[0].task;
  EXPECT_EQ(ended.task_id, order[0]);
  EXPECT_EQ(ended.status, "failed");
  EXPECT_EQ(ended.reason, "target_comment_not_found");
  EXPECT_EQ(ended.failed_at, (*gone)->failed_at);
  EXPECT_EQ(ended.detail_url, rows[0].detail_url);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(next.sync_tasks[i].task.task_id, order[i]);
    EXPECT_EQ(next.sync_tasks[i].task.status, "") << "still queued: as its scan wrote it";
    EXPECT_EQ(next.sync_tasks[i].task.failed_at, "");
  }
  EXPECT_TRUE(Scan(CommentSnapshot("notifications.txt")).sync_tasks.empty()) << "handed out once";
}

TEST_F(CommentWorkflowsTest, ConsumeLeasesTheOldestTaskWithItsContext) {
  Scan(CommentSnapshot("notifications.txt"));
  ScriptedCommentsCore core_view;
  core_view.snapshots = {CommentSnapshot("post_newer_box_open.txt")};
  auto r = ConsumeComments(kCtx, &core_view, Store(), 0);
  ASSERT_TRUE(r.ok()) << r.error()->message();
  ASSERT_EQ(r->tasks.size(), 1u);
  EXPECT_EQ(r->tasks[0].task_id, TaskID(kAna));
  EXPECT_EQ(r->tasks[0].context_payload["target_comment"]["author"], "Ana Lima");
  EXPECT_EQ(r->summary, (std::map<std::string, int64_t>{{"failed_total", 0},
                                                        {"pending_total", 3},
                                                        {"processed_total", 0},
                                                        {"processing_total", 1},
                                                        {"returned_count", 1},
                                                        {"selected_count", 1}}));
  EXPECT_EQ(core_view.navigated.size(), 1u);
  EXPECT_EQ(core_view.navigated[0].find("https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/"),
            0u);
  const auto index = Index();
  const auto& lease = index.processing_ids.at(TaskID(kAna));
  EXPECT_EQ(lease.status, "processing");
  EXPECT_EQ(lease.lock_owner, "comments-cli:" + std::to_string(::getpid()));
  EXPECT_EQ(lease.context_payload, r->tasks[0].context_payload);
  EXPECT_EQ(LoadCommentQueueRows(Store())->size(), 3u);
  const auto out = ToJson(*r);
  EXPECT_FALSE(out.contains("stale_swept"));
  EXPECT_EQ(out["summary"].begin().key(), "failed_total");
}

TEST_F(CommentWorkflowsTest, ConsumeFailsATaskWhosePageShowsNothingAndSweepsStaleLeases) {
  Scan(CommentSnapshot("notifications.txt"));
  ScriptedCommentsCore blank;
  auto r = ConsumeComments(kCtx, &blank, Store(), 1);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->tasks.empty());
  EXPECT_EQ(r->summary.at("selected_count"), 1);
  EXPECT_EQ(r->summary.at("returned_count"), 0);
  EXPECT_EQ(Index().failed_ids.at(TaskID(kAna)), "target_comment_not_found");
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000),
                                                             std::chrono::milliseconds(800),
                                                             std::chrono::milliseconds(1600)}));

  ScriptedCommentsCore page;
  page.snapshots = {CommentSnapshot("post_newer_box_open.txt")};
  ASSERT_TRUE(ConsumeComments(kCtx, &page, Store(), 1).ok());
  now_ += std::chrono::seconds(901);
  auto swept = ConsumeComments(kCtx, &page, Store(), 0);
  ASSERT_TRUE(swept.ok());
  ASSERT_EQ(swept->stale_swept.size(), 1u);
  EXPECT_EQ(swept->stale_swept[0].reason, "stale_processing_lock");
  EXPECT_EQ(ConsumeComments(kCtx, nullptr, Store(), 1).error()->message(), "缺少 LinkedIn workflow core");
}

TEST_F(CommentWorkflowsTest, ACardWithoutALinkedInAddressIsNeverReadFromWhateverPageIsOpen) {
  // Eva's card is a LinkedIn redirect to a foreign page: it has no address of its own.
  Scan(CommentSnapshot("notifications.txt"));
  const std::string eva = TaskID("urn:li:comment:(activity:7100000000000000002,7100000000000000202)");
  // The page left open shows Eva's comment with its box: reading it would look like a context.
  ScriptedCommentsCore page;
  page.snapshots = {CommentSnapshot("post_older_other_box_open.txt")};
  auto r = ConsumeComments(kCtx, &page, Store(), 4);
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(Index().failed_ids.at(eva), "detail_url_not_linkedin");
  for (const auto& t : r->tasks) EXPECT_NE(t.task_id, eva);
  ASSERT_EQ(page.navigated.size(), 3u);
  for (const auto& url : page.navigated) {
    EXPECT_EQ(url.rfind("https://www.linkedin.com/feed/update/", 0), 0u) << url;
  }
}

TEST_F(CommentWorkflowsTest, ARedirectToALinkedInPathIsScannedConsumedAndAnswered) {
  // Ana's card links through LinkedIn's redirect to her comment's path.
  std::string notifications = CommentSnapshot("notifications.txt");
  const std::string path = "/feed/update/urn:li:activity:7100000000000000001/?commentUrn=";
  const std::string old_link = notifications.substr(notifications.find("/url: " + path));
  notifications.replace(notifications.find(old_link), old_link.find('\n'),
                        "/url: https://www.linkedin.com/notifications/redirect/?url=" + path + kAna);
  const std::string post = "https://www.linkedin.com" + path + kAna;
  EXPECT_EQ(Scan(notifications).summary.enqueued_count, 4);
  const auto rows = *LoadCommentQueueRows(Store());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].task_id, TaskID(kAna));
  EXPECT_EQ(rows[0].detail_url, post);

  ScriptedCommentsCore reader;
  reader.snapshots = {CommentSnapshot("post_newer_box_open.txt")};
  auto consumed = ConsumeComments(kCtx, &reader, Store(), 1);
  ASSERT_TRUE(consumed.ok()) << consumed.error()->message();
  ASSERT_EQ(consumed->tasks.size(), 1u);
  EXPECT_EQ(consumed->tasks[0].task_id, TaskID(kAna));
  EXPECT_EQ(reader.navigated, std::vector<std::string>{post});

  // A lease stored by an older scan keeps the redirect itself: it opens the same page.
  CommentsIndex index = Index();
  index.processing_ids.at(TaskID(kAna)).detail_url =
      "https://www.linkedin.com/notifications/redirect/?url=" + path + kAna;
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), index));
  ScriptedCommentsCore page;
  page.snapshots = {CommentSnapshot("post_newer_box_open.txt")};
  page.on_type = [&] { page.snapshots = {CommentSnapshot("post_newer_reply_sent.txt")}; };
  auto r = ActOnComment(kCtx, &page, Store(), {TaskID(kAna), "reply", kReply});
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(r->task.result, "replied");
  EXPECT_EQ(page.navigated, std::vector<std::string>{post});
  EXPECT_EQ(page.typed.size(), 1u);
}

TEST_F(CommentWorkflowsTest, APageThatCannotBeOpenedOrLeftLinkedInIsNotRead) {
  Scan(CommentSnapshot("notifications.txt"));
  // The navigation fails: the page still shows Ana's post, but it is not read.
  ScriptedCommentsCore offline;
  offline.navigate_error = base::NewError("goto: net::ERR_FAILED");
  offline.snapshots = {CommentSnapshot("post_newer_box_open.txt")};
  ASSERT_TRUE(ConsumeComments(kCtx, &offline, Store(), 1).ok());
  EXPECT_EQ(offline.snapshot_calls, 0);
  EXPECT_EQ(Index().failed_ids.at(TaskID(kAna)), "target_comment_not_found");

  // The address led off LinkedIn: what that page shows is not a comment context.
  std::string elsewhere = CommentSnapshot("post_older_box_open.txt");
  const std::string marker = "- Page URL: ";
  const auto at = elsewhere.find(marker) + marker.size();
  elsewhere.replace(at, elsewhere.find('\n', at) - at, "https://evil.example/feed/update/urn:li:activity:7100000000000000002/");
  ScriptedCommentsCore away;
  away.snapshots = {elsewhere};
  ASSERT_TRUE(ConsumeComments(kCtx, &away, Store(), 1).ok());
  EXPECT_EQ(Index().failed_ids.at(TaskID("urn:li:comment:(activity:7100000000000000002,7100000000000000201)")),
            "target_comment_not_found");
}

// ---- act ----

TEST_F(CommentWorkflowsTest, ActOnALeaseWhoseStoredAddressLeadsOffLinkedIn) {
  const std::string id = Lease(CommentSnapshot("post_newer_box_open.txt"));
  // An earlier scan stored a redirect to a foreign page as the address.
  CommentsIndex index = Index();
  index.processing_ids.at(id).detail_url =
      "https://www.linkedin.com/safety/go?url=https://evil.example/p?commentUrn=" + kAna;
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), index));
  ScriptedCommentsCore page;
  page.snapshots = {CommentSnapshot("post_newer_box_open.txt")};
  auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", kReply});
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(r->task.reason, "detail_url_not_linkedin");
  EXPECT_TRUE(page.navigated.empty());
  EXPECT_TRUE(page.typed.empty());
  EXPECT_EQ(page.snapshot_calls, 0);
}

TEST_F(CommentWorkflowsTest, ActClearsTheDraftLeftInTheBoxAndIsNotFooledByATag) {
  // Carla's comment: a reply by Ana tags the post's author (not an answer by the author), and
  // the reply box holds a draft an earlier run left.
  Scan(CommentSnapshot("notifications.txt"));
  std::optional<CommentPendingTask> carla;
  const auto rows = *LoadCommentQueueRows(Store());
  for (const auto& row : rows) {
    if (row.comment_urn == kCarla) carla = row;
  }
  ASSERT_TRUE(carla);
  ASSERT_TRUE(LeaseCommentTask(Store(), *carla).ok());
  const std::string page_text = CommentSnapshot("post_newer_tagged_reply_draft.txt");
  const std::string box = core::FindElement({"textbox \"Add a reply"}, page_text);
  ScriptedCommentsCore page;
  page.snapshots = {page_text};
  auto r = ActOnComment(kCtx, &page, Store(), {carla->task_id, "reply", "Sure, here they are."});
  ASSERT_TRUE(r.ok()) << r.error()->message();
  // (The scripted page does not change as typing goes on: the outcome is not what this looks at.)
  EXPECT_NE(r->task.result, "already_replied");
  std::vector<std::string> box_steps;
  for (const auto& a : page.actions) {
    if (a.find(box) != std::string::npos) box_steps.push_back(a);
  }
  EXPECT_EQ(box_steps, (std::vector<std::string>{"run fill -- " + box + " ", "type " + box}));

  // A box that cannot be cleared is not typed into, and the lease may try again.
  TearDown();
  SetUp();
  Scan(CommentSnapshot("notifications.txt"));
  ASSERT_TRUE(LeaseCommentTask(Store(), *carla).ok());
  ScriptedCommentsCore stuck;
  stuck.snapshots = {page_text};
  stuck.command_error = base::NewError("fill: element is not editable");
  auto failed = ActOnComment(kCtx, &stuck, Store(), {carla->task_id, "reply", "Sure, here they are."});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(stuck.typed.empty());
  ScriptedCommentsCore retry;
  retry.snapshots = {page_text};
  EXPECT_TRUE(ActOnComment(kCtx, &retry, Store(), {carla->task_id, "reply", "Sure, here they are."}).ok());
  EXPECT_EQ(retry.typed.size(), 1u);
}

struct ActCase {
  const char* name;
  std::string page;           // what the post shows when opened
  std::string after_type;     // what it shows after typing (empty: unchanged)
  std::string after_click;    // what it shows after the click (empty: unchanged)
  bool click_ok;
  std::string status, result, reason;
  bool types;
  bool clicks;
};

TEST_F(CommentWorkflowsTest, ActOutcomes) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string typed = CommentSnapshot("post_newer_reply_typed.txt");
  const std::string sent = CommentSnapshot("post_newer_reply_sent.txt");
  const std::string trigger_only = CommentSnapshot("post_newer_no_box.txt");
  const std::vector<ActCase> cases = {
      {"typed, then sent by the button", open, typed, sent, true, "replied", "replied", "", true, true},
      {"Enter already sent it", open, sent, "", true, "replied", "replied", "", true, false},
      {"still in the box after the click", open, typed, typed, true, "failed", "", "reply_not_submitted", true, true},
      {"the click fails", open, typed, "", false, "failed", "", "reply_submit_failed", true, true},
      // The tool gave up after pressing (or our deadline cut it off): the page says it went out.
      {"the click reports a failure but the reply went out", open, typed, sent, false, "replied", "replied", "", true,
       true},
      {"no box of the target's own", trigger_only, "", "", true, "failed", "", "reply_entry_not_found", false, false},
      {"already answered in its thread", CommentSnapshot("post_newer_already_replied.txt"), "", "", true, "replied",
       "already_replied", "", false, false},
      {"nothing on the page", "", "", "", true, "failed", "", "target_comment_not_found", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string id = Lease(open);
    ScriptedCommentsCore page;
    page.snapshots = {c.page};
    page.click_ok = c.click_ok;
    page.on_type = [&] {
      if (!c.after_type.empty()) page.snapshots = {c.after_type};
    };
    page.on_click = [&] {
      if (!c.after_click.empty()) page.snapshots = {c.after_click};
    };
    auto r = ActOnComment(kCtx, &page, Store(), {id, " reply ", kReply});
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(r->task.status, c.status);
    EXPECT_EQ(r->task.result, c.result);
    EXPECT_EQ(r->task.reason, c.reason);
    EXPECT_EQ(page.typed.size(), c.types ? 1u : 0u);
    if (c.types) EXPECT_EQ(page.typed[0], core::FindElement({"textbox \"Add a reply"}, open) + "|" + kReply + "|submit");
    EXPECT_EQ(!page.clicked.empty(), c.clicks);
    const auto index = Index();
    EXPECT_EQ(index.processing_ids.count(id), 0u);
    if (c.status == "failed") {
      EXPECT_EQ(index.failed_ids.at(id), c.reason);
      EXPECT_EQ(r->failed_total, 1);
    } else {
      EXPECT_EQ(index.processed_ids.at(id), c.status);
      EXPECT_EQ(r->processed_total, 1);
    }
    ASSERT_TRUE(r->sync_task.has_value());
    // A reply already on the page is not in this act's words, which were never typed.
    EXPECT_EQ(r->sync_task->task.reply_text,
              c.result == "already_replied" ? "" : "Thanks Ana!\nWe will share the slides.");
    if (c.page.empty()) continue;
    EXPECT_EQ(r->sync_task->task.comment_text, "Great breakdown of the hiring funnel.");
    EXPECT_EQ(r->sync_task->task.commenter_name, "Ana Lima");
    EXPECT_EQ(r->sync_task->task.post_text, "How we rebuilt our hiring funnel in 2026.");
  }
}

// Once a run that can press Enter, or the button, has started, the act never types or presses
// again unless the page, after the submit's window, shows nothing went out; a page that changed
// on the submit (the box or the button gone, a failed run) is read after that window, and a reply
// that shows late is found there. What the page cannot tell is the unknown outcome, the lease kept.
TEST_F(CommentWorkflowsTest, APossibleSubmitIsSettledFromThePageAfterItsWindow) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string typed = CommentSnapshot("post_newer_reply_typed.txt");
  const std::string sent = CommentSnapshot("post_newer_reply_sent.txt");
  // The box and its button left the page on the submit, and no reply shows yet.
  std::string gone;
  for (const auto& line : core::SplitLines(open)) {
    if (line.find("[ref=f3e20]") == std::string::npos && line.find("[ref=f3e21]") == std::string::npos &&
        line.find("[ref=f3e22]") == std::string::npos) {
      gone += line + "\n";
    }
  }
  // The reply stays in the box, and the page shows no button to send it.
  std::string no_button;
  for (const auto& line : core::SplitLines(typed)) {
    if (line.find("button \"Reply\" [ref=") == std::string::npos) no_button += line + "\n";
  }
  ASSERT_NE(gone, open);
  ASSERT_NE(no_button, typed);
  const base::Err failed_after_enter = std::make_shared<base::Error>(
      "命令执行失败，退出码 1: Error: page.keyboard.press: Execution context was destroyed", std::vector<base::Err>{},
      std::nullopt, core::kTypingMayHaveSubmittedTag);
  struct Case {
    const char* name;
    base::Err type_error;
    std::string after_type, after_click;
    std::string after_window;  // what the page shows once the act waited out a submit window
    size_t clicks;
    std::string result, reason;  // filed: "replied" or the failed reason; empty: not filed
    std::string error;           // the act's error when nothing is filed
  };
  const std::string unknown = kUnknownOutcomeRefusal;
  const std::vector<Case> cases = {
      {"the run fails after its Enter, the reply shows", failed_after_enter, open, "", sent, 0, "replied", "", ""},
      {"the run fails after its Enter, the whole reply waits in the box: one click", failed_after_enter, typed, sent,
       "", 1, "replied", "", ""},
      {"the run fails after its Enter, the page cannot tell", failed_after_enter, open, "", "", 0, "", "",
       "typing the reply failed: 命令执行失败，退出码 1: Error: page.keyboard.press: Execution context was destroyed"},
      {"the box leaves on the Enter, the reply shows late", nullptr, gone, "", sent, 0, "replied", "", ""},
      {"the box leaves on the Enter, nothing shows", nullptr, gone, "", "", 0, "", "", unknown},
      {"no button after the Enter, the reply shows late", nullptr, no_button, "", sent, 0, "replied", "", ""},
      {"no button after the Enter, the whole reply stays", nullptr, no_button, "", "", 0,
       "reply_submit_button_not_found", "reply_submit_button_not_found", ""},
      {"the box leaves on the click, the reply shows late", nullptr, typed, gone, sent, 1, "replied", "", ""},
      {"the box leaves on the click, nothing shows", nullptr, typed, gone, "", 1, "", "", unknown},
      {"the click sends it late", nullptr, typed, typed, sent, 1, "replied", "", ""},
      {"still in the box after the click's window", nullptr, typed, typed, "", 1, "reply_not_submitted",
       "reply_not_submitted", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::string id = Lease(open);
    ScriptedCommentsCore page;
    page.snapshots = {open};
    page.type_error = c.type_error;
    page.on_type = [&] { page.snapshots = {c.after_type}; };
    page.on_click = [&] {
      if (!c.after_click.empty()) page.snapshots = {c.after_click};
    };
    CommentStateStore store = Store();
    bool waited = false;
    store.sleep = [&](std::chrono::milliseconds d) {
      if (d < kSubmitSettleWindow) return;
      waited = true;
      if (!c.after_window.empty()) page.snapshots = {c.after_window};
    };
    auto r = ActOnComment(kCtx, &page, store, {id, "reply", kReply});
    // Typed once, and pressed at most once.
    ASSERT_EQ(page.typed.size(), 1u);
    EXPECT_EQ(page.typed[0], "f3e21|" + kReply + "|submit");
    EXPECT_EQ(page.clicked.size(), c.clicks);
    EXPECT_TRUE(waited) << "the page is read only after the submit's window";
    const auto index = Index();
    EXPECT_EQ(index.processing_ids.count(id) + index.processed_ids.count(id) + index.failed_ids.count(id), 1u);
    if (c.result.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error()->message(), c.error);
      EXPECT_EQ(index.processing_ids.count(id), 1u) << "the lease is kept";
      // The claim says a submit may have gone out: the next act reads the page before it types.
      const CommentStateStore reader = Store();
      auto claim = CommentActClaims(reader).Claim(id);
      ASSERT_TRUE(claim.ok());
      EXPECT_TRUE(claim->claimed);
      EXPECT_EQ(claim->typing.phase, kActPhaseSubmit);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error()->message();
    if (c.reason.empty()) {
      EXPECT_EQ(r->task.result, "replied");
      EXPECT_EQ(index.processed_ids.at(id), "replied");
    } else {
      EXPECT_EQ(r->task.status, "failed");
      EXPECT_EQ(index.failed_ids.at(id), c.reason);
    }
  }
}

// A retry whose earlier act was cut off before its Enter, the box holding the start of that act's
// reply and no reply of ours under the comment, clears the box and makes one attempt with its own
// words, whatever they are.
TEST_F(CommentWorkflowsTest, ARetryOverATypingCutOffBeforeItsEnterTypesItsOwnWordsOnce) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string earlier_reply = "Thanks Ana! The slides follow tomorrow.";
  std::string cut_off = open;
  const std::string box_line = "- textbox \"Add a reply…\" [active] [ref=f3e21]";
  ASSERT_NE(cut_off.find(box_line), std::string::npos);
  cut_off.replace(cut_off.find(box_line), box_line.size(), box_line + ": Thanks Ana! The sli");
  for (const std::string words : {earlier_reply, std::string("Glad you liked it, Ana.")}) {
    SCOPED_TRACE(words);
    TearDown();
    SetUp();
    const std::string id = Lease(open);
    // The earlier act's claim: its typing ran until a moment ago, stopped before its Enter.
    auto claimed = ClaimCommentReplyAttempt(Store(), id, kEarlierAct);
    ASSERT_TRUE(claimed.ok());
    const auto at = std::chrono::floor<std::chrono::microseconds>(now_);
    ActTyping stopped = WithReply(PlanActTyping(at, earlier_reply, true), earlier_reply);
    stopped.typing_ends_by = FormatUTCISO(at);
    stopped.submit_not_before.clear();
    const CommentStateStore earlier_store = Store();
    ASSERT_FALSE(RecordActTyping(CommentActClaims(earlier_store, kEarlierAct), id, stopped));
    ScriptedCommentsCore page;
    page.snapshots = {cut_off};
    page.on_type = [&] { page.snapshots = {CommentSnapshot("post_newer_reply_sent.txt")}; };
    auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", words});
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(r->task.result, "replied");
    EXPECT_EQ(page.typed, std::vector<std::string>{"f3e21|" + words + "|submit"});
    EXPECT_NE(std::find(page.commands.begin(), page.commands.end(), "fill -- f3e21 "), page.commands.end())
        << "the box is cleared first";
    EXPECT_EQ(Index().processed_ids.at(id), "replied");
  }
}

// The typing mark goes once the typing is over, even where the claim cannot record that any more
// and the reply that went out cannot be filed: the next command must not wait for keys that never
// come.
TEST_F(CommentWorkflowsTest, TheTypingMarkGoesWhenTheTypingIsOverThoughNothingCanBeWritten) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string id = Lease(open);
  testing::FakeDisk disk;
  CommentStateStore store = Store();
  store.disk = &disk;
  std::vector<std::optional<base::SystemTime>> marks;
  store.on_act_typing = [&](const std::string&, std::optional<base::SystemTime> until) -> base::Err {
    marks.push_back(until);
    return nullptr;
  };
  ScriptedCommentsCore page;
  page.snapshots = {open};
  page.on_type = [&] {
    page.snapshots = {CommentSnapshot("post_newer_reply_sent.txt")};
    const auto day = FormatUTCISO(std::chrono::floor<std::chrono::microseconds>(now_)).substr(0, 10);
    disk.FailWritesTo("state/act_claims.json", ENOSPC);
    disk.FailWritesTo("handled/" + day + ".jsonl", ENOSPC);
  };
  auto r = ActOnComment(kCtx, &page, store, {id, "reply", kReply});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->message().rfind("the reply was submitted but its outcome could not be filed", 0), 0u)
      << r.error()->message();
  ASSERT_FALSE(marks.empty());
  EXPECT_TRUE(marks.front().has_value()) << "the typing was marked before it began";
  EXPECT_FALSE(marks.back().has_value()) << "and unmarked once it was over";
  EXPECT_EQ(page.typed.size(), 1u);
}

TEST_F(CommentWorkflowsTest, AFailedClickOnAPageThatCannotBeReadIsNoVerdict) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string typed = CommentSnapshot("post_newer_reply_typed.txt");
  const std::string id = Lease(open);
  ScriptedCommentsCore page;
  page.snapshots = {open};
  page.click_ok = false;
  page.on_type = [&] { page.snapshots = {typed}; };
  page.on_click = [&] { page.snapshots = {ScriptedCommentsCore::kFailedSnapshot}; };
  auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", kReply});
  // The press may be out: nothing is filed, the lease stays, and the next act reads the page
  // before it types again.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(page.clicked.size(), 1u);
  const auto index = Index();
  EXPECT_EQ(index.processing_ids.count(id), 1u);
  EXPECT_EQ(index.failed_ids.count(id), 0u);
  // The next act, at once: the failed click may still press for a while, and a reply it sent
  // needs its time to show; only then, saying so, does it read the page. The reply still waits in
  // the box and none is under the comment: it never went out, and it is typed once more.
  ScriptedCommentsCore again;
  again.snapshots = {typed};
  again.on_type = [&] { again.snapshots = {CommentSnapshot("post_newer_reply_sent.txt")}; };
  sleeps_.clear();
  CommentStateStore store = Store();
  std::vector<size_t> actions_at_sleep;
  store.sleep = [&](std::chrono::milliseconds d) {
    sleeps_.push_back(d);
    actions_at_sleep.push_back(again.actions.size());
    now_ += d;
  };
  std::ostringstream err;
  auto next = ActOnComment(kCtx, &again, store, {id, "reply", kReply, &err});
  ASSERT_TRUE(next.ok()) << next.error()->message();
  EXPECT_EQ(next->task.result, "replied");
  EXPECT_EQ(again.typed.size(), 1u);
  ASSERT_GE(sleeps_.size(), 2u);
  EXPECT_EQ(sleeps_[0], std::chrono::seconds(10)) << "the failed click's run";
  EXPECT_EQ(sleeps_[1], std::chrono::seconds(11)) << "the settle window from that run's whole second";
  EXPECT_EQ(actions_at_sleep[1], 0u) << "the page was read before the window was over";
  EXPECT_EQ(err.str(), "waiting 11 s before reading the page: a reply an earlier act of comment task " + id +
                           " may have submitted is given that long to show\n");
}

TEST_F(CommentWorkflowsTest, TheSubmitButtonWaitFailsTheTaskWhenOnlyTriggersShow) {
  const std::string id = Lease(CommentSnapshot("post_newer_box_open.txt"));
  // The box keeps the text but only "Reply to …" buttons show near the comment.
  const std::string box = core::FindElement({"textbox \"Add a reply"}, CommentSnapshot("post_newer_box_open.txt"));
  std::string page_text = CommentSnapshot("post_newer_reply_typed.txt");
  std::string stripped;
  for (const auto& line : core::SplitLines(page_text)) {
    if (line.find("button \"Reply\" [ref=") == std::string::npos) stripped += line + "\n";
  }
  ScriptedCommentsCore page;
  page.snapshots = {CommentSnapshot("post_newer_box_open.txt")};
  page.on_type = [&] { page.snapshots = {stripped}; };
  auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", kReply});
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(r->task.reason, "reply_submit_button_not_found");
  EXPECT_TRUE(page.clicked.empty());
  EXPECT_EQ(page.typed.size(), 1u);
  EXPECT_EQ(page.typed[0].rfind(box + "|", 0), 0u);
}

TEST_F(CommentWorkflowsTest, SkipAndRefusals) {
  const std::string id = Lease(CommentSnapshot("post_newer_box_open.txt"));
  ScriptedCommentsCore page;
  struct Refusal {
    CommentActInput input;
    const char* error;
  };
  const std::vector<Refusal> refusals = {
      {{" ", "reply", "x"}, "task-id 不能为空"},
      {{id, "  ", "x"}, "action 不能为空"},
      {{id, "reply", "   "}, "reply action requires --text"},
      // Blank in Unicode terms: white space and invisible characters only.
      {{id, "reply", "\u00a0\u3000"}, "reply action requires --text"},
      {{id, "reply", " \u200b\u2060\ufeff\u200d\t"}, "reply action requires --text"},
      {{id, "SKIP_PERMANENT", ""}, "reply action requires --text"},
      {{TaskID(kCarla), "reply", "x"}, "task is not in processing state"},
      {{"never-scanned", "skip_permanent", ""}, "task is not in processing state"},
  };
  for (const auto& c : refusals) {
    auto r = ActOnComment(kCtx, &page, Store(), c.input);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error()->message(), c.error);
  }
  EXPECT_EQ(ActOnComment(kCtx, nullptr, Store(), {id, "reply", "x"}).error()->message(), "缺少 LinkedIn workflow core");
  EXPECT_TRUE(Index().processing_ids.count(id));

  auto skip = ActOnComment(kCtx, &page, Store(), {id, "skip_permanent", ""});
  ASSERT_TRUE(skip.ok());
  EXPECT_EQ(skip->task.status, "skipped_permanent");
  EXPECT_EQ(skip->task.result, "skipped_permanent");
  EXPECT_TRUE(page.navigated.empty());
  EXPECT_EQ(skip->sync_task->task.comment_text, "");
  EXPECT_EQ(skip->sync_task->task.reply_text, "");
  EXPECT_EQ(ActOnComment(kCtx, &page, Store(), {id, "reply", "x"}).error()->message(),
            "terminal task cannot flow back");
}

TEST_F(CommentWorkflowsTest, ATypingFailureKeepsTheLeaseAndTheNextActReadsThePageFirst) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string id = Lease(open);
  ScriptedCommentsCore page;
  page.snapshots = {open};
  page.type_error = base::NewError("命令执行失败，退出码 1: node:internal/process/promises:288\n"
                                   "    triggerUncaughtException(err, true);\n    ^\n\n"
                                   "Error: page.keyboard.type: Target page, context or browser has been closed\n"
                                   "    at Object.run (/x/lib/run.js:10:3)\n");
  auto failed = ActOnComment(kCtx, &page, Store(), {id, "reply", kReply});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error()->message(),
            "typing the reply failed: 命令执行失败，退出码 1: Error: page.keyboard.type: Target page, context or "
            "browser has been closed");
  EXPECT_TRUE(Index().processing_ids.count(id)) << "a typing failure leaves the task leased";
  EXPECT_TRUE(List("state/failed").empty());
  // The next act reads the page before it types: the comment shows no reply and an empty box, so
  // one new attempt is made.
  page.type_error = nullptr;
  page.on_type = [&] { page.snapshots = {CommentSnapshot("post_newer_reply_sent.txt")}; };
  auto again = ActOnComment(kCtx, &page, Store(), {id, "reply", kReply});
  ASSERT_TRUE(again.ok()) << again.error()->message();
  EXPECT_EQ(again->task.result, "replied");
  EXPECT_EQ(page.typed.size(), 2u);
  EXPECT_FALSE(Exists("state/act_claims.json") && Read("state/act_claims.json").find(id) != std::string::npos);
}

// The claim records the typing, in its file and in the session's typing mark, before anything
// reaches the box: when that record cannot be written, nothing is typed and the lease stays for
// another act, which replies once the record can be written again.
TEST_F(CommentWorkflowsTest, ATypingThatCannotBeRecordedIsNeverStarted) {
  const auto claims_path = [this] { return P("state/act_claims.json"); };
  struct Case {
    const char* what;
    // Breaks the record once the act has taken its claim; the act is given `store`.
    std::function<void(CommentStateStore& store, ScriptedCommentsCore& page)> break_record;
    std::function<void(CommentStateStore& store)> repair;
  };
  const std::vector<Case> cases = {
      {"the claims file is no file any more",
       [&](CommentStateStore&, ScriptedCommentsCore& page) {
         page.on_navigate = [&] {
           std::filesystem::remove(claims_path());
           std::filesystem::create_directories(claims_path() + "/x");
         };
       },
       [&](CommentStateStore&) { std::filesystem::remove_all(claims_path()); }},
      {"the session's typing mark cannot be written",
       [](CommentStateStore& store, ScriptedCommentsCore&) {
         store.on_act_typing = [](const std::string&, std::optional<base::SystemTime>) {
           return base::NewError("write typing mark: no space left on device");
         };
       },
       [](CommentStateStore& store) { store.on_act_typing = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string open = CommentSnapshot("post_newer_box_open.txt");
    const std::string id = Lease(open);
    CommentStateStore store = Store();
    ScriptedCommentsCore page;
    page.snapshots = {open};
    c.break_record(store, page);
    auto failed = ActOnComment(kCtx, &page, store, {id, "reply", kReply});
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(page.typed.empty()) << "nothing may be typed without its record";
    for (const auto& command : page.commands) {
      EXPECT_NE(command.rfind("fill", 0), 0u) << "not even the box's draft is cleared";
    }
    EXPECT_TRUE(Index().processing_ids.count(id)) << "the task stays leased";
    EXPECT_TRUE(List("state/failed").empty());

    page.on_navigate = nullptr;
    c.repair(store);
    page.on_type = [&] { page.snapshots = {CommentSnapshot("post_newer_reply_sent.txt")}; };
    auto again = ActOnComment(kCtx, &page, store, {id, "reply", kReply});
    ASSERT_TRUE(again.ok()) << again.error()->message();
    EXPECT_EQ(again->task.result, "replied");
    EXPECT_EQ(page.typed.size(), 1u) << "exactly one reply";
  }
}

// A claim that stops holding its lease before the typing run starts types nothing: the machine
// slept past the lease after the box was cleared, and a sweep that could not see the act's session
// ended it (or another act's claim holds it now). The act refuses as for a lease that is gone, and
// the task stays where the other party filed it.
TEST_F(CommentWorkflowsTest, AClaimThatLostItsLeaseBeforeTheTypingRunTypesNothing) {
  struct Case {
    const char* what;
    // Ends this act's hold on the lease, the machine having slept past it.
    std::function<void(const std::string& id)> take_away;
    const char* failed_reason;  // where the task then stands: failed with this, or leased ("")
  };
  const std::vector<Case> cases = {
      {"a sweep ended the lease",
       [&](const std::string&) {
         CommentsIndex index;
         auto swept = SweepStaleCommentProcessing(Store(), &index);
         ASSERT_TRUE(swept.ok()) << swept.error()->message();
         ASSERT_EQ(swept->size(), 1u);
       },
       "stale_processing_lock"},
      {"another act took the claim over",
       [&](const std::string& id) { ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), id, kEarlierAct).ok()); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string open = CommentSnapshot("post_newer_box_open.txt");
    const std::string id = Lease(open);
    ScriptedCommentsCore page;
    page.snapshots = {open};
    page.on_command = [&](const std::string& line) {
      if (line.rfind("fill", 0) != 0) return;
      now_ += std::chrono::minutes(16);
      c.take_away(id);
    };
    auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", kReply});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()->message(), "task is not in processing state");
    EXPECT_TRUE(base::HasTag(r.error(), kClaimNotHeldTag));
    EXPECT_TRUE(page.typed.empty()) << "no typing run starts";
    EXPECT_TRUE(page.clicked.empty()) << "nothing is pressed";
    EXPECT_TRUE(List("state/handled").empty());
    if (*c.failed_reason != 0) {
      EXPECT_EQ(Index().failed_ids.at(id), c.failed_reason);
    } else {
      EXPECT_EQ(Index().processing_ids.count(id), 1u);
      const CommentStateStore store = Store();
      EXPECT_EQ(CommentActClaims(store).Claim(id)->holder, kEarlierAct.value) << "the other act's claim stays";
    }
  }
}

// An act that took the lease's attempt and was killed (typing or not) left its claim; the next act
// settles from what the page shows.
TEST_F(CommentWorkflowsTest, AnActCutOffIsSettledFromThePage) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string typed = CommentSnapshot("post_newer_reply_typed.txt");
  const std::string sent = CommentSnapshot("post_newer_reply_sent.txt");
  // The act was killed while it typed: the box holds the first words of the reply.
  std::string half_typed = typed;
  const std::string whole = "]: Thanks Ana! We will share the slides.";
  ASSERT_NE(half_typed.find(whole), std::string::npos);
  half_typed.replace(half_typed.find(whole), whole.size(), "]: Thanks Ana! We");
  struct Case {
    const char* what;
    std::string page;
    std::string status, result;  // empty status: the unknown-outcome refusal
    size_t types;
  };
  const std::vector<Case> cases = {
      {"our reply is under the comment", sent, "replied", "replied", 0},
      {"the comment with an empty box: one new attempt", open, "replied", "replied", 1},
      {"the first words of the reply in the box: one new attempt", half_typed, "replied", "replied", 1},
      {"the reply still waits in the box", typed, "", "", 0},
      {"no box of the comment's own", CommentSnapshot("post_newer_no_box.txt"), "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string id = Lease(open);
    const std::string leased_at = Index().processing_ids.at(id).lock_at;
    now_ += std::chrono::seconds(60);
    auto first = ClaimCommentReplyAttempt(Store(), id, kEarlierAct);  // the act that was killed
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(*first);
    // Taking the attempt renewed the lease, so no sweep ends it while the reply is typed.
    EXPECT_NE(Index().processing_ids.at(id).lock_at, leased_at);
    ScriptedCommentsCore page;
    page.snapshots = {c.page};
    page.on_type = [&] { page.snapshots = {sent}; };
    auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", kReply});
    EXPECT_EQ(page.typed.size(), c.types);
    if (c.status.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error()->message(), kUnknownOutcomeRefusal);
      EXPECT_TRUE(Index().processing_ids.count(id)) << "the task stays as it is";
      EXPECT_TRUE(List("state/handled").empty());
      EXPECT_TRUE(List("state/failed").empty());
      // It stays answerable: skipping it for good is still possible.
      EXPECT_TRUE(ActOnComment(kCtx, &page, Store(), {id, "skip_permanent", ""}).ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(r->task.status, c.status);
    EXPECT_EQ(r->task.result, c.result);
    EXPECT_EQ(Index().processed_ids.at(id), c.status);
  }
}

// An act killed while it typed leaves its typing running in the tool. The retry touches the page
// only once that typing was stopped or has ended (it waits, saying so, when the tool cannot be
// stopped), and reads it only once a submit the typing may have pressed has had the time to show.
TEST_F(CommentWorkflowsTest, ARetryWaitsWhileAKilledActsTypingMayGoOn) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string typed = CommentSnapshot("post_newer_reply_typed.txt");
  const std::string sent = CommentSnapshot("post_newer_reply_sent.txt");
  struct Case {
    const char* what;
    std::function<bool()> stop_tool;  // empty: the tool cannot be stopped
    std::string page;                 // what the retry reads once the typing is over
    size_t types;                     // new attempts
    bool window;                      // the retry waits for a sent reply to show
  };
  const std::vector<Case> cases = {
      // Stopped in its first second, long before its closing Enter: only typing happened, so the
      // whole reply in the box was never sent, and nothing is waited for.
      {"stopped by ending the tool's session", [] { return true; }, typed, 1, false},
      // Waited for, the typing ran to its end, its Enter included; the page is read once a reply
      // that Enter sent has had the time to show.
      {"waited for, our reply on the page", nullptr, sent, 0, true},
      {"waited for, the box holding the reply", nullptr, typed, 1, true},
      {"the session could not be ended", [] { return false; }, typed, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string id = Lease(open);
    // The act that was killed: it took the attempt and began typing a long reply.
    const std::string long_reply = "Thanks Ana! We will share the slides. " + std::string(260, 'x');
    ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), id, kEarlierAct).ok());
    const ActTyping plan = PlanActTyping(std::chrono::floor<std::chrono::microseconds>(now_), long_reply, true);
    ASSERT_FALSE(RecordCommentReplyTyping(Store(), id, plan, kEarlierAct));
    const auto ends_by = *ParseUTCISO(plan.typing_ends_by);
    // The retry comes at once: a second later.
    now_ += std::chrono::seconds(1);
    sleeps_.clear();
    ScriptedCommentsCore page;
    page.snapshots = {c.page};
    std::string sent_long = sent;
    sent_long.replace(sent_long.find("]: Thanks Ana! We will share the slides."), 40, "]: " + long_reply);
    page.on_type = [&] { page.snapshots = {sent_long}; };
    std::vector<size_t> actions_at_sleep;
    CommentStateStore store = Store();
    store.sleep = [&](std::chrono::milliseconds d) {
      sleeps_.push_back(d);
      actions_at_sleep.push_back(page.actions.size());
      now_ += d;
    };
    // The command settles the earlier typing before its session starts.
    std::ostringstream err;
    const auto before = std::chrono::floor<std::chrono::microseconds>(now_);
    ASSERT_FALSE(SettleEarlierCommentTyping(store, id, c.stop_tool, &err));
    const bool stopped = c.stop_tool && c.stop_tool();
    if (stopped) {
      EXPECT_EQ(err.str(), "an earlier act of comment task " + id +
                               " may still be typing into the page: ended the browser tool's session to stop it\n");
      EXPECT_TRUE(sleeps_.empty());
    } else {
      const auto left = std::chrono::ceil<std::chrono::seconds>(ends_by - before);
      EXPECT_EQ(err.str(), "waiting " + std::to_string(left.count()) +
                               " s before touching the page: an earlier act of comment task " + id +
                               " may still be typing into it and the browser tool's session could not be ended\n");
      ASSERT_EQ(sleeps_.size(), 1u);
      EXPECT_EQ(actions_at_sleep.at(0), 0u) << "the page was touched before the typing was over";
      EXPECT_GE(now_, ends_by);
      EXPECT_GT(sleeps_[0], std::chrono::seconds(30)) << "a long reply at its slowest pace";
    }
    const size_t sleeps_before_act = sleeps_.size();
    std::ostringstream act_err;
    auto r = ActOnComment(kCtx, &page, store, {id, "reply", long_reply, &act_err});
    EXPECT_EQ(page.typed.size(), c.types);
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(r->task.result, "replied") << r->task.reason;
    if (c.window) {
      // The typing's Enter came by its recorded end at the latest: the page is read 10 s after
      // that end's whole second, and not touched before.
      ASSERT_GT(sleeps_.size(), sleeps_before_act);
      EXPECT_EQ(sleeps_[sleeps_before_act], std::chrono::seconds(11));
      EXPECT_EQ(actions_at_sleep[sleeps_before_act], 0u);
      EXPECT_EQ(act_err.str(), "waiting 11 s before reading the page: a reply an earlier act of comment task " + id +
                                   " may have submitted is given that long to show\n");
    } else {
      EXPECT_EQ(act_err.str(), "");
      EXPECT_TRUE(sleeps_.size() == sleeps_before_act || actions_at_sleep[sleeps_before_act] > 0)
          << "nothing was waited for before the page was read";
    }
    if (c.types == 1) {
      // The box was cleared of the killed act's text before the new attempt was typed.
      auto fill = std::find(page.actions.begin(), page.actions.end(), "run fill -- f3e21 ");
      auto type = std::find(page.actions.begin(), page.actions.end(), "type f3e21");
      EXPECT_LT(fill, type);
    }
  }
}

// The acts that come after an act whose typing is over: once a reply it may have submitted has
// had the time to show, the page decides. Our reply there ends the task; a page without it, whose
// box is empty or holds this reply (whole or its start), gets one new attempt; what the page
// cannot tell stays the unknown-outcome refusal. A claim of an older act, which records no
// typing, reads a box holding the whole reply as unknown.
TEST_F(CommentWorkflowsTest, OnceAReplyHasHadTheTimeToShowThePageDecides) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string typed = CommentSnapshot("post_newer_reply_typed.txt");
  const std::string sent = CommentSnapshot("post_newer_reply_sent.txt");
  std::string half_typed = typed;
  const std::string whole = "]: Thanks Ana! We will share the slides.";
  half_typed.replace(half_typed.find(whole), whole.size(), "]: Thanks Ana! We");
  std::string other = typed;
  other.replace(other.find(whole), whole.size(), "]: Sorry, one more thing");
  const std::string no_box = CommentSnapshot("post_newer_no_box.txt");
  const std::string other_page = CommentSnapshot("feed.txt");
  const std::string failed = ScriptedCommentsCore::kFailedSnapshot;
  struct Case {
    const char* phase;  // empty: an older act's claim, no typing recorded
    const char* what;
    std::string page;
    std::string result;  // empty: the unknown-outcome refusal
    size_t types;
  };
  std::vector<Case> cases;
  for (const char* phase : {kActPhaseTyping, kActPhaseSubmit}) {
    cases.push_back({phase, "the whole reply in the box", typed, "replied", 1});
    cases.push_back({phase, "the start of the reply in the box", half_typed, "replied", 1});
    cases.push_back({phase, "an empty box", open, "replied", 1});
    cases.push_back({phase, "our reply on the page", sent, "replied", 0});
    cases.push_back({phase, "other text in the box", other, "", 0});
    cases.push_back({phase, "no box of the comment's own", no_box, "", 0});
    cases.push_back({phase, "the comment is not on the page", other_page, "", 0});
    cases.push_back({phase, "the snapshot failed", failed, "", 0});
  }
  cases.push_back({"", "the whole reply in the box", typed, "", 0});
  cases.push_back({"", "the start of the reply in the box", half_typed, "replied", 1});
  cases.push_back({"", "an empty box", open, "replied", 1});
  cases.push_back({"", "our reply on the page", sent, "replied", 0});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(*c.phase ? c.phase : "unrecorded") + ": " + c.what);
    TearDown();
    SetUp();
    const std::string id = Lease(open);
    ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), id, kEarlierAct).ok());
    if (*c.phase) {
      ActTyping record;
      record.phase = c.phase;
      record.typing_ends_by = FormatUTCISO(now_);
      ASSERT_FALSE(RecordCommentReplyTyping(Store(), id, record, kEarlierAct));
    }
    now_ += std::chrono::seconds(5);
    sleeps_.clear();
    ScriptedCommentsCore page;
    page.snapshots = {c.page, c.page};  // the context, then the page read for the earlier attempt
    if (c.page == failed) page.snapshots = {open, failed};
    page.on_type = [&] { page.snapshots = {sent}; };
    auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", kReply});
    EXPECT_EQ(page.typed.size(), c.types);
    // A submit may have been pressed by the recorded end: 6 s are left of its window.
    const bool waits = std::string(c.phase) == kActPhaseSubmit;
    EXPECT_EQ(!sleeps_.empty() && sleeps_.front() == std::chrono::seconds(6), waits);
    if (c.result.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error()->message(), kUnknownOutcomeRefusal);
      EXPECT_TRUE(Index().processing_ids.count(id)) << "the task stays leased";
      EXPECT_TRUE(List("state/handled").empty());
      EXPECT_TRUE(List("state/failed").empty());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(r->task.result, c.result);
    EXPECT_EQ(Index().processed_ids.at(id), "replied");
  }
}

// The typing run's closing Enter is counted from the run's own start: clearing the box and
// clicking into it first, however long they take, leaves its earliest moment where it is.
TEST_F(CommentWorkflowsTest, TheEnterIsCountedFromTheTypingRunsStart) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string id = Lease(open);
  ScriptedCommentsCore page;
  page.snapshots = {open};
  page.on_command = [&](const std::string& line) {
    if (line.rfind("fill", 0) == 0) now_ += std::chrono::seconds(20);  // a loaded machine
  };
  std::optional<ActTyping> seen_while_typing;
  std::chrono::system_clock::time_point typing_started;
  page.on_type = [&] {
    typing_started = now_;
    seen_while_typing = *CommentReplyTyping(Store(), id);
    page.snapshots = {CommentSnapshot("post_newer_reply_sent.txt")};
  };
  auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", kReply});
  ASSERT_TRUE(r.ok()) << r.error()->message();
  ASSERT_TRUE(seen_while_typing);
  EXPECT_EQ(seen_while_typing->phase, kActPhaseTyping);
  const auto keys = static_cast<long>(kReply.size());
  EXPECT_EQ(seen_while_typing->submit_not_before,
            FormatUTCISO(std::chrono::floor<std::chrono::microseconds>(typing_started) +
                         std::chrono::milliseconds(keys * 40)));
}

// A skip right after an act was killed while it typed: the command stops the typing, and the
// clock tells whether the typing's Enter can have come by then. A clock that reads earlier than
// the typing's own record was set back since, and may have been set back past that Enter: the
// skip then reads the page, and files the reply it finds there.
TEST_F(CommentWorkflowsTest, AClockSetBackSinceAKilledTypingCannotSayItsEnterNeverCame) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string sent = CommentSnapshot("post_newer_reply_sent.txt");
  struct Case {
    const char* what;
    std::chrono::seconds after_record;  // where the clock reads at the stop, from the record's writing
    std::string page;
    bool page_read;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"a second later, before its earliest Enter: nothing went out", std::chrono::seconds(1), open, false,
       "skipped_permanent"},
      {"the clock set back 30 s: the reply that went out is found", -std::chrono::seconds(30), sent, true, "replied"},
      {"the clock set back 30 s, nothing of ours on the page", -std::chrono::seconds(30), open, true,
       "skipped_permanent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string id = Lease(open);
    ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), id, kEarlierAct).ok());
    // A long reply: its Enter cannot come before 12 s.
    const std::string reply = "Thanks Ana! We will share the slides. " + std::string(260, 'x');
    const ActTyping plan = PlanActTyping(std::chrono::floor<std::chrono::microseconds>(now_), reply, true);
    ASSERT_FALSE(RecordCommentReplyTyping(Store(), id, plan, kEarlierAct));
    now_ += c.after_record;
    std::ostringstream err;
    ASSERT_FALSE(SettleEarlierCommentTyping(Store(), id, [] { return true; }, &err));
    EXPECT_NE(err.str().find("ended the browser tool's session to stop it"), std::string::npos);
    EXPECT_EQ(EarlierAttemptMayHaveSent(*CommentReplyTyping(Store(), id), Store().Now()), c.page_read);
    ScriptedCommentsCore page;
    page.snapshots = {c.page};
    auto r = ActOnComment(kCtx, &page, Store(), {id, "skip_permanent", ""});
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(r->task.result, c.result);
    EXPECT_EQ(page.actions.empty(), !c.page_read);
    EXPECT_TRUE(page.typed.empty());
  }
}

// The claims file as an older act reads and writes it: the task members keep their meaning, and
// the typing records sit in a member of their own.
TEST_F(CommentWorkflowsTest, TheTypingRecordKeepsTheClaimsFileReadableAsBefore) {
  const std::string id = Lease(CommentSnapshot("post_newer_box_open.txt"));
  ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), id, kEarlierAct).ok());
  const ActTyping plan = PlanActTyping(std::chrono::floor<std::chrono::microseconds>(now_), kReply, true);
  ASSERT_FALSE(RecordCommentReplyTyping(Store(), id, plan, kEarlierAct));
  auto doc = base::ParseJson(Read("state/act_claims.json"));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ((*doc)[id], Index().processing_ids.at(id).lock_at);
  EXPECT_EQ((*doc)["attempts"][id]["phase"], "typing");
  EXPECT_EQ((*doc)["attempts"][id]["typing_ends_by"], plan.typing_ends_by);
  EXPECT_EQ((*doc)["attempts"][id]["submit_not_before"], plan.submit_not_before);
  // A file an older act rewrote (its task members only) holds no record: the claim reads as
  // before.
  Write("state/act_claims.json", "{\"" + id + "\": \"" + Index().processing_ids.at(id).lock_at + "\"}");
  EXPECT_TRUE(*CommentReplyAttemptTaken(Store(), id));
  EXPECT_EQ(CommentReplyTyping(Store(), id)->phase, "");
  // That claim carries no token: it is no act's of this version, and nothing is recorded in it.
  EXPECT_TRUE(base::HasTag(RecordCommentReplyTyping(Store(), id, plan, kEarlierAct), kClaimNotHeldTag));
  // Giving the attempt back drops its record with it.
  ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), id, kEarlierAct).ok());
  ASSERT_FALSE(RecordCommentReplyTyping(Store(), id, plan, kEarlierAct));
  ReleaseCommentReplyAttempt(Store(), id, kEarlierAct);
  EXPECT_EQ(Read("state/act_claims.json").find("attempts"), std::string::npos) << Read("state/act_claims.json");
}

TEST_F(CommentWorkflowsTest, TheSweepDropsTheAttemptsOfTheLeasesItEnds) {
  const std::string id = Lease(CommentSnapshot("post_newer_box_open.txt"));
  ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), id, kEarlierAct).ok());
  ASSERT_NE(Read("state/act_claims.json").find(id), std::string::npos);
  now_ += std::chrono::seconds(901);
  CommentsIndex copy = Index();
  auto swept = SweepStaleCommentProcessing(Store(), &copy);
  ASSERT_TRUE(swept.ok());
  ASSERT_EQ(swept->size(), 1u);
  EXPECT_EQ(Read("state/act_claims.json").find(id), std::string::npos) << Read("state/act_claims.json");
}

// The claim holds the lease for one act at a time, and a task stands in one place of the index.
TEST_F(CommentWorkflowsTest, TheClaimHoldsTheLeaseAndATaskStandsInOnePlace) {
  struct Case {
    const char* what;
    bool sweep_on_open;  // the lease is swept once the act has claimed it, before it types
    bool earlier_claim;  // an earlier act claimed the lease, recorded its submit and never finished
    std::string page;    // what the post shows when the act reads it
    std::string result;  // the outcome's result; empty: the act fails with "task is not in processing state"
    size_t typed;
  };
  const std::vector<Case> cases = {
      {"the lease ended after the claim", true, false, "post_newer_box_open.txt", "", 0},
      // The comment act has no rule that files before the page: a retry over an earlier claim
      // reads the page first, whatever its length.
      {"a short reply over an earlier act's claim", false, true, "post_newer_reply_sent.txt", "replied", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string id = Lease(CommentSnapshot("post_newer_box_open.txt"));
    if (c.earlier_claim) {
      ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), id, kEarlierAct).ok());
      ASSERT_FALSE(RecordCommentReplyTyping(Store(), id, SubmitPressed(std::chrono::floor<std::chrono::microseconds>(now_)), kEarlierAct));
      now_ += std::chrono::minutes(2);
    }
    ScriptedCommentsCore page;
    page.snapshots = {CommentSnapshot(c.page)};
    if (c.sweep_on_open) {
      page.on_navigate = [&] { ASSERT_TRUE(FinalizeCommentFailed(Store(), id, "stale_processing_lock").ok()); };
    }
    auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", "ok thanks"});
    EXPECT_EQ(page.typed.size(), c.typed);
    const CommentsIndex index = Index();
    EXPECT_EQ(index.processed_ids.count(id) + index.failed_ids.count(id) + index.processing_ids.count(id), 1u)
        << "the task stands in one place";
    if (c.result.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error()->message(), "task is not in processing state");
      for (const auto& command : page.commands) EXPECT_NE(command.rfind("fill", 0), 0u) << "nothing reached the box";
      EXPECT_EQ(index.failed_ids.at(id), "stale_processing_lock") << "left where the sweep left it";
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error()->message();
    EXPECT_EQ(r->task.result, c.result);
    EXPECT_EQ(index.processed_ids.at(id), "replied");
  }
}

// A sweep that ends the lease while the reply is being typed (its Enter submits) does not stop
// the act from filing what the page then shows: the outcome takes the sweep's place.
TEST_F(CommentWorkflowsTest, ALeaseSweptWhileItsReplyWentOutIsFiledInItsOnePlace) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string id = Lease(open);
  ScriptedCommentsCore page;
  page.snapshots = {open};
  // While this act types, a consume elsewhere sweeps the lease.
  page.on_type = [&] {
    ASSERT_TRUE(FinalizeCommentFailed(Store(), id, "stale_processing_lock").ok());
    page.snapshots = {CommentSnapshot("post_newer_reply_sent.txt")};
  };
  auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", kReply});
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(r->task.result, "replied");
  EXPECT_EQ(Index().processed_ids.at(id), "replied");
  EXPECT_EQ(Index().failed_ids.count(id), 0u) << "the task stands in one place";
  EXPECT_EQ(Index().processing_ids.count(id), 0u);
  ASSERT_EQ(List("state/handled").size(), 1u);
  ASSERT_EQ(List("state/failed").size(), 1u) << "the sweep's row stays as it was written";
  EXPECT_EQ(core::SplitLines(base::TrimAsciiSpaceCopy(Read("state/failed/" + List("state/failed")[0]))).size(), 1u);
}

// Every state of the act's protocol, for the comment act: what it files (or refuses), what it
// typed, and that the task stands in exactly one place of the index after the act and after a
// compaction. An earlier act's claim records a submit pressed two minutes ago ("submit"), a typing
// that ran out after its Enter could come ("typing"), or nothing ("claim"); the earlier reply was
// "Thanks Ana! We will share the slides." (kReply), which the claim kept with its start. A retry
// that finds it sent types nothing, whatever words or action word it brings and whatever name
// heads the reply, and its mirror carries the reply that went out.
TEST_F(CommentWorkflowsTest, EveryStateOfTheActProtocolLeavesTheTaskInOnePlace) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string typed = CommentSnapshot("post_newer_reply_typed.txt");
  const std::string sent = CommentSnapshot("post_newer_reply_sent.txt");
  const std::string answered = CommentSnapshot("post_newer_already_replied.txt");
  // Our reply as the thread shows it: under the post's author's name with the "Author" mark
  // (sent), or without the mark under no name ("nameless", the box gone) or under another name
  // ("renamed", an empty box below it).
  const auto without = [](std::string page, const std::string& line) {
    EXPECT_NE(page.find(line), std::string::npos) << line;
    if (page.find(line) != std::string::npos) page.erase(page.find(line), line.size());
    return page;
  };
  const std::string nameless =
      without(without(sent, "          - text: Author\n"), "          - strong [ref=f3e42]: Fixture Member\n");
  std::string renamed = without(answered, "          - text: Author\n");
  renamed.replace(renamed.find("[ref=f4e21]: Fixture Member"), 27, "[ref=f4e21]: Fixture M.");
  const std::string other_words = "Sorry, I will come back to you on Monday.";
  const std::string not_filed = "the reply was submitted but its outcome could not be filed, the task keeps its lease: ";
  const std::string no_box = CommentSnapshot("post_newer_no_box.txt");
  const ActToken other = NewActToken();  // another act, which takes the claim over
  struct Row {
    const char* what;
    std::string earlier;  // "", "claim", "submit" or "typing"
    std::string action, text;
    std::string page;       // what the post shows when the act reads it
    std::string meanwhile;  // what happens to the lease while the act runs
    std::string status, result;
    std::string error;      // the act's error instead of an outcome
    size_t typed;
    std::string place;      // "processed", "failed" or "processing"
    // What the mirror says was replied; none: the act's own text (nothing for a skip).
    std::optional<std::string> mirror = std::nullopt;
  };
  const std::string skip = "skip_permanent", skipped = "skipped_permanent";
  const std::string went_out = base::TrimSpaceCopy(kReply);
  const std::string unknown = kUnknownOutcomeRefusal;
  const std::vector<Row> rows = {
      {"the lease ended before the claim", "", "reply", kReply, open, "sweep before", "", "", "terminal task cannot flow back", 0, "failed"},
      {"the lease ended after the claim", "", "reply", kReply, open, "sweep on open", "", "", "task is not in processing state", 0, "failed"},
      {"taken over by another act", "", "reply", kReply, open, "take over on open", "", "", "task is not in processing state", 0, "processing"},
      {"the typing record unwritable", "", "reply", kReply, open, "claims unwritable on open", "", "", "act_claims.json", 0, "processing"},
      {"swept during the typing", "", "reply", kReply, open, "sweep while typing", "replied", "replied", "", 1, "processed"},
      {"swept after the send", "", "reply", kReply, open, "sweep after the send", "replied", "replied", "", 1, "processed"},
      {"a short reply over an earlier claim", "submit", "reply", "ok thanks", sent, "", "replied", "replied", "", 0, "processed", went_out},
      {"other words over an earlier sent reply: the post author's", "submit", "reply", other_words, sent, "", "replied", "replied", "", 0, "processed", went_out},
      {"other words over an earlier sent reply: no name", "submit", "reply", other_words, nameless, "", "replied", "replied", "", 0, "processed", went_out},
      {"other words over an earlier sent reply: another name", "submit", "reply", other_words, renamed, "", "replied", "replied", "", 0, "processed", went_out},
      {"other words over a reply typed to its end: another name", "typing", "reply", other_words, renamed, "", "replied", "replied", "", 0, "processed", went_out},
      {"another action word with a text over an earlier sent reply", "submit", "replay", other_words, renamed, "", "replied", "replied", "", 0, "processed", went_out},
      {"an older claim without the reply: other words, no name", "submit, no reply", "reply", other_words, nameless, "", "", "", unknown, 0, "processing"},
      {"the handled row unwritable after the send", "", "reply", kReply, open, "handled unwritable", "", "", not_filed, 1, "processing"},
      {"a skip over an earlier claim: our reply shown", "submit", skip, "", sent, "", "replied", "replied", "", 0, "processed"},
      {"a skip over an earlier claim: answered", "submit", skip, "", answered, "", "replied", "replied", "", 0, "processed"},
      {"a skip over an earlier claim: the page cannot tell", "submit", skip, "", no_box, "", "", "", unknown, 0, "processing"},
      {"a skip over an earlier claim: nothing went out", "submit", skip, "", open, "", skipped, skipped, "", 0, "processed"},
      {"a skip over a claim whose typing never could send", "claim", skip, "", "", "", skipped, skipped, "", 0, "processed"},
      {"a skip on a lease no act claimed", "", skip, "", "", "", skipped, skipped, "", 0, "processed"},
      {"killed and retried", "typing", "reply", kReply, typed, "", "replied", "replied", "", 1, "processed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    const std::string id = Lease(open);
    const auto at = std::chrono::floor<std::chrono::microseconds>(now_);
    if (!row.earlier.empty()) {
      ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), id, kEarlierAct).ok());
      ActTyping record;
      if (row.earlier == "submit") record = SubmitPressed(at);
      if (row.earlier == "typing") {
        record = PlanActTyping(at, kReply, true);
        record.typing_ends_by = FormatUTCISO(at);
      }
      if (row.earlier == "submit, no reply") record = SubmitPressed(at);
      if (row.earlier != "claim") {
        if (row.earlier != "submit, no reply") record = WithReply(record, kReply);
        ASSERT_FALSE(RecordCommentReplyTyping(Store(), id, record, kEarlierAct));
      }
      now_ += std::chrono::minutes(2);
    }
    const auto sweep = [&] { ASSERT_TRUE(FinalizeCommentFailed(Store(), id, "stale_processing_lock").ok()); };
    ScriptedCommentsCore page;
    page.snapshots = {row.page};
    page.on_type = [&] { page.snapshots = {sent}; };
    if (row.meanwhile == "sweep before") sweep();
    if (row.meanwhile == "sweep on open") page.on_navigate = sweep;
    if (row.meanwhile == "take over on open") {
      page.on_navigate = [&] { ASSERT_TRUE(ClaimCommentReplyAttempt(Store(), id, other).ok()); };
    }
    if (row.meanwhile == "claims unwritable on open") {
      page.on_navigate = [&] {
        std::filesystem::remove(P("state/act_claims.json"));
        std::filesystem::create_directories(P("state/act_claims.json/x"));
      };
    }
    if (row.meanwhile == "sweep while typing") {
      page.on_type = [&] {
        sweep();
        page.snapshots = {sent};
      };
    }
    if (row.meanwhile == "sweep after the send") {
      page.on_type = [&] { page.snapshots = {typed}; };
      page.on_click = [&] {
        sweep();
        page.snapshots = {sent};
      };
    }
    testing::FakeDisk disk;
    CommentStateStore store = Store();
    if (row.meanwhile == "handled unwritable") {
      disk.FailWritesTo("handled/" + FormatUTCISO(at).substr(0, 10) + ".jsonl", ENOSPC);
      store.disk = &disk;
    }
    const CommentActInput input{id, row.action, row.text};
    // What the command runs first: the files' answer, then the page when it is needed.
    auto check = PrecheckCommentAct(store, input, true);
    base::Expected<CommentActResult> r = base::NewError("no act");
    if (check.ok() && check->result) {
      r = *check->result;
    } else {
      r = ActOnComment(kCtx, &page, store, input);
    }
    EXPECT_EQ(page.typed.size(), row.typed);
    if (row.typed == 0) {
      for (const auto& command : page.commands) EXPECT_NE(command.rfind("fill", 0), 0u) << "nothing reached the box";
    }
    if (row.page.empty()) EXPECT_TRUE(page.navigated.empty()) << "filed without the page";
    if (!row.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error()->message().find(row.error), std::string::npos) << r.error()->message();
    } else {
      ASSERT_TRUE(r.ok()) << r.error()->message();
      EXPECT_EQ(r->task.status, row.status);
      EXPECT_EQ(r->task.result, row.result);
      ASSERT_TRUE(r->sync_task);
      EXPECT_EQ(r->sync_task->task.status, row.status);
      EXPECT_EQ(r->sync_task->task.reply_text,
                row.mirror ? *row.mirror : row.action == skip ? "" : base::TrimSpaceCopy(row.text));
    }
    if (row.meanwhile == "handled unwritable") {
      // The error says what happened, its cause kept.
      EXPECT_EQ(r.error()->message().rfind(not_filed, 0), 0u) << r.error()->message();
      EXPECT_NE(r.error()->message().find("no space left on device"), std::string::npos) << r.error()->message();
      EXPECT_TRUE(List("state/handled").empty()) << "nothing was filed";
    }
    if (row.meanwhile == "take over on open") {
      const CommentStateStore store = Store();
      EXPECT_EQ(CommentActClaims(store).Claim(id)->holder, other.value) << "the claim stays the other act's";
    }
    if (row.meanwhile.rfind("sweep ", 0) == 0 && row.status == "replied") {
      // Filed over the sweep: its row carries what the lease knew, like any other outcome's.
      const std::string handled = Read("state/handled/" + List("state/handled").at(0));
      EXPECT_NE(handled.find("\"comment_urn\":\"" + kAna + "\""), std::string::npos) << handled;
      EXPECT_NE(handled.find("\"detail_url\":\"https://www.linkedin.com/feed/update/"), std::string::npos) << handled;
    }
    for (const char* when : {"after the act", "after compaction"}) {
      SCOPED_TRACE(when);
      if (std::string(when) == "after compaction") ASSERT_TRUE(CompactComments(Store(), 30).ok());
      const CommentsIndex index = Index();
      EXPECT_EQ(index.processed_ids.count(id) + index.failed_ids.count(id) + index.processing_ids.count(id) +
                    std::count(index.pending_ids.begin(), index.pending_ids.end(), id),
                1u)
          << "the task stands in one place";
      if (row.place == "processed") EXPECT_EQ(index.processed_ids.count(id) ? index.processed_ids.at(id) : "", row.status);
      if (row.place == "failed") EXPECT_EQ(index.failed_ids.count(id) ? index.failed_ids.at(id) : "", "stale_processing_lock");
      if (row.place == "processing") EXPECT_EQ(index.processing_ids.count(id), 1u);
      auto stats = CommentStats(Store());
      ASSERT_TRUE(stats.ok());
      EXPECT_EQ(stats->processed_total + stats->failed_total + stats->processing_total, 1);
    }
    if (row.meanwhile == "handled unwritable") {
      // The lease and the act's claim stayed: the next act, on a disk that works again, with other
      // words, finds the reply on the page, types nothing and files the reply that went out.
      ScriptedCommentsCore retry;
      retry.snapshots = {sent};
      auto again = ActOnComment(kCtx, &retry, Store(), {id, "reply", other_words});
      ASSERT_TRUE(again.ok()) << again.error()->message();
      EXPECT_TRUE(retry.typed.empty());
      EXPECT_EQ(again->task.result, "replied");
      EXPECT_EQ(again->sync_task->task.reply_text, went_out);
      EXPECT_EQ(Index().processed_ids.count(id), 1u);
      EXPECT_EQ(Index().processing_ids.count(id), 0u);
    }
  }
}

// A comment is typed in one run ending in its Enter: one whose plan cannot fit a record (the
// lease's 900 s) is refused before anything runs, as is a tool-run deadline that may outlast the
// lease. LinkedIn takes comments far shorter than that.
TEST_F(CommentWorkflowsTest, ATextOrARunTooLongForTheLeaseIsRefusedBeforeAnythingRuns) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string id = Lease(open);
  const std::string huge(8300, 'z');
  ASSERT_GT(ActRecordWindow(PlanActTyping(QueueTime{}, huge, true), QueueTime{}), std::chrono::seconds(840));
  auto check = PrecheckCommentAct(Store(), {id, "reply", huge});
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error()->message(),
            "reply too long to type within its lease: one typing run of it may take up to 849 s, and at most 840 s "
            "fit in the lease's 900 s");
  ScriptedCommentsCore page;
  page.snapshots = {open};
  EXPECT_FALSE(ActOnComment(kCtx, &page, Store(), {id, "reply", huge}).ok());
  CommentActInput slow{id, "reply", kReply};
  slow.run_deadline = std::chrono::minutes(20);
  auto refused = ActOnComment(kCtx, &page, Store(), slow);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error()->message(),
            "browser.playwright_cli.timeout_sec 1200 is too long for a reply: one tool run must end within the "
            "lease's 900 s, so at most 840");
  EXPECT_TRUE(page.actions.empty());
  EXPECT_FALSE(*CommentReplyAttemptTaken(Store(), id)) << "not even claimed";
  // A skip types nothing: no deadline stops it.
  auto skipped = ActOnComment(kCtx, &page, Store(), {id, "skip_permanent", "", nullptr, std::chrono::minutes(20)});
  ASSERT_TRUE(skipped.ok()) << skipped.error()->message();
  EXPECT_EQ(skipped->task.status, "skipped_permanent");
}

TEST_F(CommentWorkflowsTest, OtherActionWordsReplyAndMirrorTheText) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string id = Lease(open);
  ScriptedCommentsCore page;
  page.snapshots = {open};
  page.on_type = [&] { page.snapshots = {CommentSnapshot("post_newer_reply_sent.txt")}; };
  auto r = ActOnComment(kCtx, &page, Store(), {id, "answer", kReply});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->task.result, "replied");
  EXPECT_EQ(r->sync_task->task.reply_text, base::TrimSpaceCopy(kReply));
  const auto out = ToJson(*r);
  EXPECT_EQ(out.begin().key(), "command");
  EXPECT_EQ(out["processed_total"], 1);
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
