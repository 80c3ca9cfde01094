/*
 * Runs the file-backed store of message tasks through queueing, leasing, finishing, sweeping,
 * compaction and statistics under a root folder, then checks both the returned values and the JSON
 * text left on disk. Nearly all calls get a newly built store, so what one step passes to the next
 * travels through the files. A task starts as a queue row with its id in the index, moves into the
 * index's processing entries when leased, and ends as a row in a dated handled or failed file. The
 * later tests write those dated files by hand and check how compaction rebuilds the index from
 * them, also when a disk write fails or the run is cut short.
 */
#include "browser/platform/linkedin/messages/message_state_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fake_disk.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using base::Json;

class MessageStoreTest : public testing::QueueRootTest {
 protected:
  // Replacing the clock makes every date predictable: lock_at, handled_at and failed_at come out
  // as 2026-03-31T10:00:00Z, and outcome rows land in the files named 2026-03-31.jsonl.
  MessageStateStore Store() {
    MessageStateStore s = NewMessageStateStore(root_);
    s.now = Clock();
    return s;
  }

  // The id is computed from the same five values the row carries, so the same name and preview
  // give the same id and a different preview gives another task. The timestamp is display text,
  // not a parsed time.
  MessagePendingTask Row(const std::string& name, const std::string& preview) {
    MessagePendingTask r;
    r.profile_id = "jane-doe-12";
    r.conversation_name = name;
    r.preview = preview;
    r.timestamp = "recently";
    r.unread_badge = 1;
    r.task_id = BuildMessageTaskID(r.profile_id, name, preview, r.timestamp, r.unread_badge);
    r.status = "pending";
    r.created_at = "2026-03-31T10:00:00Z";
    return r;
  }

  // An ASSERT in a helper returns from the helper alone. If a step here fails, the test is marked
  // failed but its body still runs on, so later failures may only be consequences of this one.
  void Enqueue(const std::vector<MessagePendingTask>& rows) {
    // The index first: rows without one are a lost index's (or a failed first scan's, which meta
    // names), and no store reads on from them.
    ASSERT_TRUE(UpdateMessagesIndex(Store(), [&](MessagesIndex& idx) -> base::Err {
                  // Ids are added to what the index already holds, with no check here for
                  // duplicates.
                  for (const auto& r : rows) idx.pending_ids.push_back(r.task_id);
                  return nullptr;
                }).ok());
    ASSERT_FALSE(SaveMessageQueueRows(Store(), rows));
  }

  // A failed load is recorded as a failure and yields an empty index, so the caller never
  // dereferences a result that holds an error. The message is streamed only on failure, when there
  // is an error to read.
  MessagesIndex Index() {
    auto idx = LoadMessagesIndex(Store());
    EXPECT_TRUE(idx.ok()) << idx.error()->message();
    return idx.ok() ? *idx : MessagesIndex{};
  }
};

// Pins the exact ids, because they are stored in the queue, the index and the outcome files: a
// changed recipe would no longer match tasks already on disk. The second call covers a non-ASCII
// name, an empty preview and a negative badge.
TEST_F(MessageStoreTest, TaskIdentifiersNeverFail) {
  EXPECT_EQ(BuildMessageTaskID("jane-doe-12", "Ann Lee", "Hi there", "recently", 1),
            "b8828d3a40a7ff91d467d8aea94d19c9439215cb");
  EXPECT_EQ(BuildMessageTaskID("p", "名字", "", "2h", -3), "f194d4d9f1f1b714f6995de1dd3317615af327a7");
}

// Compares raw text instead of parsed JSON, since parsing would hide a change in member order,
// escaping or indentation.
TEST_F(MessageStoreTest, RowsLeasesAndMetaKeepTheirMemberOrder) {
  // A queue with its index (rows beside no index are a lost index's, which nothing reads on from).
  ASSERT_FALSE(SaveMessagesIndex(Store(), MessagesIndex{}));
  auto row = Row("Ann & Bob", "<hello>");
  ASSERT_FALSE(SaveMessageQueueRows(Store(), {row}));
  EXPECT_EQ(Read("queue/pending.jsonl"),
            "{\"task_id\":\"" + row.task_id +
                "\",\"profile_id\":\"jane-doe-12\",\"conversation_name\":\"Ann \\u0026 Bob\",\"preview\":\"\\u003chello"
                "\\u003e\",\"timestamp\":\"recently\",\"unread_badge\":1,\"status\":\"pending\",\"created_at\":\"2026-"
                "03-31T10:00:00Z\"}\n");
  // The badge must be a JSON integer. Both the string "2" and the fraction 1.5 make the whole load
  // fail; neither is converted, rounded or skipped.
  Write("queue/pending.jsonl", "{\"task_id\":\"t\",\"unread_badge\":\"2\"}\n");
  EXPECT_FALSE(LoadMessageQueueRows(Store()).ok());
  Write("queue/pending.jsonl", "{\"task_id\":\"t\",\"unread_badge\":1.5}\n");
  EXPECT_FALSE(LoadMessageQueueRows(Store()).ok());

  // Saving the rows also replaces the malformed line written just above, which would otherwise
  // still stop the queue from loading.
  Enqueue({row});
  MessageLeaseDetails details{"https://www.linkedin.com/messaging/thread/1/", 2, {"one", "two"}};
  auto lease = LeaseMessageTask(Store(), row, details);
  // Two separate answers are checked: ok() says that no error occurred, has_value() that a lease
  // was really taken.
  ASSERT_TRUE(lease.ok());
  ASSERT_TRUE(lease->has_value());
  // The owner contains the process id, which differs from run to run, so the expected text has to
  // be built from getpid().
  EXPECT_EQ((*lease)->lock_owner, "messages-cli:" + std::to_string(getpid()));
  const std::string index = Read("state/index.json");
  EXPECT_NE(index.find("\"" + row.task_id +
                       "\": {\n      \"status\": \"processing\",\n      \"lock_owner\": \"messages-cli:" +
                       std::to_string(getpid()) +
                       "\",\n      \"lock_at\": \"2026-03-31T10:00:00Z\",\n      \"profile_id\": \"jane-doe-12\",\n"
                       "      \"conversation_name\": \"Ann \\u0026 Bob\",\n      \"preview\": \"\\u003chello\\u003e\",\n"
                       "      \"timestamp\": \"recently\",\n      \"unread_badge\": 1,\n      \"thread_url\": "
                       "\"https://www.linkedin.com/messaging/thread/1/\",\n      \"unread_streak_count\": 2,\n"
                       "      \"unread_streak\": [\n        \"one\",\n        \"two\"\n      ]\n    }"),
            std::string::npos)
      << index;
  // Leasing takes the row out of the queue. From here on its conversation fields exist only in the
  // index's processing entry checked above.
  EXPECT_EQ(Read("queue/pending.jsonl"), "");

  MessagesMeta meta;
  ASSERT_FALSE(SaveMessagesMeta(Store(), meta));
  // Unset members are written as null, yet the empty list of unmirrored tasks leaves no member at
  // all.
  EXPECT_EQ(Read("state/meta.json"), "{\n  \"latest_seen_task_id\": null,\n  \"identity\": null\n}\n");
  meta.latest_seen_task_id = "s";
  // The empty middle value is left out of the saved text, not written as an empty string.
  meta.identity = MessagesIdentity{"profile-abc", "", "2026-03-31T10:00:00Z"};
  ASSERT_FALSE(SaveMessagesMeta(Store(), meta));
  EXPECT_EQ(Read("state/meta.json"),
            "{\n  \"latest_seen_task_id\": \"s\",\n  \"identity\": {\n    \"profile_id\": \"profile-abc\",\n"
            "    \"resolved_at\": \"2026-03-31T10:00:00Z\"\n  }\n}\n");
  auto back = LoadMessagesMeta(Store());
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(back->identity.has_value());
  EXPECT_EQ(back->identity->profile_id, "profile-abc");

  // The payloads a scan has yet to hand out come last, and go with the account's name as learnt.
  LinkedInMessageSyncPayload p;
  p.account.profile_id = "profile-abc";
  p.task.task_id = "t1";
  p.task.conversation_name = "Ada Lovelace";
  p.task.unread_badge = 2;
  // Only the members given a value appear in the saved payload: the account has its profile_id
  // alone, and the task its id, conversation name and badge.
  back->unmirrored_sync_tasks = {p};
  ASSERT_FALSE(SaveMessagesMeta(Store(), *back));
  EXPECT_EQ(Read("state/meta.json"),
            "{\n  \"latest_seen_task_id\": \"s\",\n  \"identity\": {\n    \"profile_id\": \"profile-abc\",\n"
            "    \"resolved_at\": \"2026-03-31T10:00:00Z\"\n  },\n  \"unmirrored_sync_tasks\": [\n    {\n"
            "      \"account\": {\n        \"profile_id\": \"profile-abc\"\n      },\n      \"task\": {\n"
            "        \"task_id\": \"t1\",\n        \"conversation_name\": \"Ada Lovelace\",\n"
            "        \"unread_badge\": 2\n      }\n    }\n  ]\n}\n");
  // Learning the name rewrites the meta file. The payload still waiting there has to survive that
  // rewrite, or a task would be lost before it was handed out.
  ASSERT_FALSE(RememberMessageOwnName(Store(), "Mia Chen", "profile-abc"));
  back = LoadMessagesMeta(Store());
  ASSERT_TRUE(back.ok()) << back.error()->message();
  ASSERT_EQ(back->unmirrored_sync_tasks.size(), 1u);
  EXPECT_EQ(back->unmirrored_sync_tasks[0].task.unread_badge, 2);
  // An object where the list belongs is an error. Reading it as an empty list would silently drop
  // waiting payloads.
  Write("state/meta.json", R"({"latest_seen_task_id": null, "unmirrored_sync_tasks": {}})");
  EXPECT_FALSE(LoadMessagesMeta(Store()).ok());
}

TEST_F(MessageStoreTest, OutcomeRowsCarryTheLeasesConversationFields) {
  auto a = Row("Ann", "hi"), b = Row("Bob", "yo"), c = Row("Cy", "hey");
  Enqueue({a, b, c});
  // Finalizing gets only the task id, so the name, thread URL and streak count in an outcome row
  // have to come from the lease. That is why a and b are leased first.
  ASSERT_TRUE(LeaseMessageTask(Store(), a, {"https://t/a", 3, {"x"}}).ok());
  ASSERT_TRUE(LeaseMessageTask(Store(), b, {"https://t/b", 0, {}}).ok());
  auto ok = FinalizeMessageSuccess(Store(), a.task_id, "skipped_permanent", "skip_permanent");
  ASSERT_TRUE(ok.ok());
  // Outcome rows have their members in alphabetical order, unlike queue rows. The count of 3 comes
  // from a's lease.
  EXPECT_EQ(Read("state/handled/2026-03-31.jsonl"),
            "{\"conversation_name\":\"Ann\",\"handled_at\":\"2026-03-31T10:00:00Z\",\"result\":\"skip_permanent\","
            "\"status\":\"skipped_permanent\",\"task_id\":\"" + a.task_id +
                "\",\"thread_url\":\"https://t/a\",\"unread_streak_count\":3}\n");
  ASSERT_TRUE(FinalizeMessageFailed(Store(), b.task_id, "reply_not_submitted").ok());
  // c never had a lease (consume failed before taking it): empty conversation fields.
  ASSERT_TRUE(FinalizeMessageFailed(Store(), c.task_id, "target_conversation_not_found").ok());
  EXPECT_EQ(Read("state/failed/2026-03-31.jsonl"),
            "{\"conversation_name\":\"Bob\",\"failed_at\":\"2026-03-31T10:00:00Z\",\"reason\":\"reply_not_submitted\","
            "\"status\":\"failed\",\"task_id\":\"" + b.task_id + "\",\"thread_url\":\"https://t/b\"}\n"
            "{\"conversation_name\":\"\",\"failed_at\":\"2026-03-31T10:00:00Z\",\"reason\":\"target_conversation_not_"
            "found\",\"status\":\"failed\",\"task_id\":\"" + c.task_id + "\",\"thread_url\":\"\"}\n");
  // Finishing c also removed its id from pending_ids, although it went straight from pending to
  // failed without a lease.
  auto idx = Index();
  EXPECT_TRUE(idx.pending_ids.empty());
  EXPECT_TRUE(idx.processing_ids.empty());
  EXPECT_EQ(idx.processed_ids[a.task_id], "skipped_permanent");
  EXPECT_EQ(idx.failed_ids[c.task_id], "target_conversation_not_found");
}

TEST_F(MessageStoreTest, SweepReplacesTheCallersCopy) {
  MessagesIndex idx;
  // With the clock at 10:00:00, the first lock is 15 minutes and 1 second old and the second
  // exactly 15 minutes. Only the first is swept, so a lock at the limit itself still holds.
  idx.processing_ids["old"] = {"processing", "messages-cli:1", "2026-03-31T09:44:59Z"};
  idx.processing_ids["new"] = {"processing", "messages-cli:1", "2026-03-31T09:45:00Z"};
  // Set so that the failed row can be checked for the lease's URL, which would be gone once the
  // lease is removed.
  idx.processing_ids["old"].thread_url = "https://t/old";
  ASSERT_FALSE(SaveMessagesIndex(Store(), idx));
  auto swept = SweepStaleMessageProcessing(Store(), &idx);
  ASSERT_TRUE(swept.ok());
  ASSERT_EQ(swept->size(), 1u);
  EXPECT_EQ((*swept)[0].task_id, "old");
  // This looks at the idx passed in, without reloading it: a caller that went on with its old copy
  // and saved it would bring the swept lease back.
  EXPECT_EQ(idx.processing_ids.count("old"), 0u);
  EXPECT_EQ(idx.failed_ids["old"], "stale_processing_lock");
  EXPECT_NE(Read("state/failed/2026-03-31.jsonl").find("\"thread_url\":\"https://t/old\""), std::string::npos);
}

TEST_F(MessageStoreTest, IndexRebuildReadsEveryJsonlFileInNameOrder) {
  // Row b has no status and is counted as "replied", the default for handled rows.
  Write("state/handled/2026-03-01.jsonl", "{\"task_id\":\"a\",\"status\":\"replied\"}\n{\"task_id\":\"b\"}\n");
  // The blank line and the leading spaces are tolerated, and the id " a " is trimmed to "a", so
  // this later file overrides the status from the day before. The row without a task_id is left
  // out.
  Write("state/handled/2026-03-02.jsonl", "\n  {\"task_id\":\" a \",\"status\":\"skipped_permanent\"}\n{\"status\":\"x\"}\n");
  // Any .jsonl name is read, dated or not, and the numeric id 7 becomes the key "7".
  Write("state/handled/notes.jsonl", "{\"task_id\":7,\"status\":\"replied\"}\n");
  Write("state/handled/readme.txt", "not json");
  // A folder whose name ends in .jsonl must be passed over, not opened as a file.
  std::filesystem::create_directories(P("state/handled/dir.jsonl"));
  // A failed row without a reason is filed as "unknown_failed_reason".
  Write("state/failed/2026-03-01.jsonl", "{\"task_id\":\"f\"}\n{\"task_id\":\"g\",\"reason\":\"coverage_incomplete\"}\n");
  auto handled = CollectMessagePartitionIndex(Store(), "handled");
  ASSERT_TRUE(handled.ok()) << handled.error()->message();
  EXPECT_EQ(*handled, (std::map<std::string, std::string>{{"a", "skipped_permanent"}, {"b", "replied"}, {"7", "replied"}}));
  auto failed = CollectMessagePartitionIndex(Store(), "failed");
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(*failed, (std::map<std::string, std::string>{{"f", "unknown_failed_reason"}, {"g", "coverage_incomplete"}}));
  // Valid JSON that is not an object fails the whole collection, whereas an object lacking an id
  // is merely skipped.
  Write("state/failed/2026-03-02.jsonl", "[1]\n");
  EXPECT_FALSE(CollectMessagePartitionIndex(Store(), "failed").ok());
  // A root that does not exist gives an empty map and no error.
  auto none = CollectMessagePartitionIndex(NewMessageStateStore(root_ + "/none"), "handled");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(MessageStoreTest, CompactionForgetsIdsWhoseOutcomeFilesWentAway) {
  // An old handled task, a recent failed one, a lease and a pending id that point at ids of the
  // old partition, and one pending id that stays.
  Write("state/handled/2026-02-28.jsonl", "{\"task_id\":\"old\",\"status\":\"replied\"}\n");
  // Thirty days before 2026-03-31 is 2026-03-01, so this file lies exactly on the cutoff and
  // stays, while the one from 2026-02-28 is removed.
  Write("state/failed/2026-03-01.jsonl", "{\"task_id\":\"recent\",\"reason\":\"reply_entry_not_found\"}\n");
  Write("state/handled/2026-03-31.jsonl", "{\"task_id\":\"dup\",\"status\":\"replied\"}\n");
  MessagesIndex idx;
  // "old" loses its file in this compaction and "ghost" never had one. Both must leave
  // processed_ids, because the rebuilt lists hold only ids found in the remaining files.
  idx.processed_ids = {{"old", "replied"}, {"ghost", "replied"}};
  idx.failed_ids = {{"recent", "reply_entry_not_found"}};
  // "dup" has both a lease and an outcome row, and the row wins. "live" has no row, so its lease
  // is kept.
  idx.processing_ids["dup"].status = "processing";
  idx.processing_ids["live"].status = "processing";
  idx.pending_ids = {"keep"};
  ASSERT_FALSE(SaveMessagesIndex(Store(), idx));

  // A retention of 0 is refused before anything is deleted, as the two handled files still present
  // show.
  auto refused = CompactMessages(Store(), 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error()->message(), "retention_days 必须 >= 1");
  EXPECT_EQ(List("state/handled").size(), 2u);

  auto result = CompactMessages(Store(), 30);  // now: 2026-03-31 10:00 UTC, cutoff 2026-03-01
  ASSERT_TRUE(result.ok()) << result.error()->message();
  // The totals describe the index after compaction: "dup" is processed, "recent" failed, "keep"
  // pending and "live" processing.
  EXPECT_EQ(base::EncodeJson(ToJson(*result), base::JsonForm::kStdout),
            "{\n  \"command\": \"compact\",\n  \"summary\": {\n    \"failed_compacted\": 0,\n    \"failed_total\": 1,\n"
            "    \"handled_compacted\": 1,\n    \"pending_total\": 1,\n    \"processed_total\": 1,\n"
            "    \"processing_total\": 1,\n    \"retention_days\": 30\n  }\n}\n");
  auto after = Index();
  EXPECT_EQ(after.processed_ids, (std::map<std::string, std::string>{{"dup", "replied"}}));
  EXPECT_EQ(after.failed_ids.count("recent"), 1u);
  EXPECT_EQ(after.processing_ids.count("dup"), 0u);
  EXPECT_EQ(after.processing_ids.count("live"), 1u);
  EXPECT_EQ(after.pending_ids, std::vector<std::string>{"keep"});

  // A damaged partition line fails after pruning and before the index is saved.
  const std::string before = Read("state/index.json");
  // The date is inside the retention period, so the file is read and not pruned, and its broken
  // line stops the run.
  Write("state/failed/2026-03-30.jsonl", "{broken\n");
  EXPECT_FALSE(CompactMessages(Store(), 30).ok());
  EXPECT_EQ(Read("state/index.json"), before);
}

// A task filed handled over the sweep that failed it has a row of each kind; compaction puts it in
// processed_ids alone, with the handled row's status, whichever file holds which row. Within one
// kind the later file still wins.
TEST_F(MessageStoreTest, CompactionKeepsAHandledTaskInOnePlace) {
  // The two file members hold names without the .jsonl ending, which is added when the rows are
  // written.
  struct Case {
    const char* what;
    const char* failed_file;
    const char* handled_file;
  };
  const std::vector<Case> cases = {
      {"both rows today", "2026-03-31", "2026-03-31"},
      {"the failed row yesterday, the handled row today", "2026-03-30", "2026-03-31"},
      {"the handled row yesterday, the failed row today", "2026-03-31", "2026-03-30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restarts the fixture by hand so that each case begins without the files of the one before.
    // The test framework's own SetUp comes before the first pair and its TearDown after the last,
    // so the calls stay balanced.
    TearDown();
    SetUp();
    Write(std::string("state/failed/") + c.failed_file + ".jsonl",
          "{\"task_id\":\"t1\",\"reason\":\"stale_processing_lock\"}\n"
          "{\"task_id\":\"t2\",\"reason\":\"reply_entry_not_found\"}\n");
    Write(std::string("state/handled/") + c.handled_file + ".jsonl", "{\"task_id\":\"t1\",\"status\":\"replied\"}\n");
    Write("state/handled/2026-03-29.jsonl", "{\"task_id\":\"t3\",\"status\":\"replied\"}\n");
    // The name sorts after 2026-03-29, so t3 ends as "skipped_permanent". The "b" keeps this file
    // apart from the 2026-03-30 file that the third case writes for t1.
    Write("state/handled/2026-03-30b.jsonl", "{\"task_id\":\"t3\",\"status\":\"skipped_permanent\"}\n");
    MessagesIndex idx;
    // The index knows t1 alone; t2 and t3 can reach the result only through their rows.
    idx.processed_ids = {{"t1", "replied"}};
    ASSERT_FALSE(SaveMessagesIndex(Store(), idx));
    auto result = CompactMessages(Store(), 30);
    ASSERT_TRUE(result.ok()) << result.error()->message();
    const MessagesIndex after = Index();
    EXPECT_EQ(after.processed_ids,
              (std::map<std::string, std::string>{{"t1", "replied"}, {"t3", "skipped_permanent"}}));
    EXPECT_EQ(after.failed_ids, (std::map<std::string, std::string>{{"t2", "reply_entry_not_found"}}));
    EXPECT_EQ(result->summary.at("processed_total"), 2);
    EXPECT_EQ(result->summary.at("failed_total"), 1);
    auto stats = MessageStats(Store());
    ASSERT_TRUE(stats.ok());
    // There are five rows but three tasks, so t1 with its failed and handled rows and t3 with its
    // two handled rows each count once.
    EXPECT_EQ(stats->summary.at("processed_total") + stats->summary.at("failed_total"), 3) << "one count per task";
  }
}

// An act killed between its outcome row and the index's save leaves the task leased with a row.
// A compaction files the row's outcome for a lease no later than the row; a lease taken or renewed
// after it (a later act went on over it, its reply perhaps sent and its own row not written) stands,
// for that act's outcome is the task's now.
TEST_F(MessageStoreTest, CompactionKeepsALeaseRenewedAfterItsTasksRow) {
  Write("state/handled/2026-03-31.jsonl",
        "{\"handled_at\":\"2026-03-31T09:00:00Z\",\"result\":\"skipped_permanent\",\"status\":\"skipped_permanent\","
        "\"task_id\":\"renewed\"}\n"
        "{\"handled_at\":\"2026-03-31T09:00:00Z\",\"result\":\"reply_submitted\",\"status\":\"replied\","
        "\"task_id\":\"same_second\"}\n"
        "{\"handled_at\":\"2026-03-31T09:00:00Z\",\"result\":\"reply_submitted\",\"status\":\"replied\","
        "\"task_id\":\"before\"}\n");
  MessagesIndex idx;
  // All three rows are from 09:00. The lease of 09:05 is later and stands; those of 09:00 and
  // 08:59 are not, so their rows are filed. A tie therefore goes to the row.
  idx.processing_ids["renewed"].lock_at = "2026-03-31T09:05:00Z";
  idx.processing_ids["same_second"].lock_at = "2026-03-31T09:00:00Z";
  idx.processing_ids["before"].lock_at = "2026-03-31T08:59:00Z";
  for (auto& [id, lease] : idx.processing_ids) lease.status = "processing";
  ASSERT_FALSE(SaveMessagesIndex(Store(), idx));
  auto result = CompactMessages(Store(), 30);
  ASSERT_TRUE(result.ok()) << result.error()->message();
  const MessagesIndex after = Index();
  // "renewed" must be missing here despite its handled row, or the task would be listed as
  // processed and processing at once.
  EXPECT_EQ(after.processed_ids,
            (std::map<std::string, std::string>{{"before", "replied"}, {"same_second", "replied"}}));
  ASSERT_EQ(after.processing_ids.size(), 1u);
  EXPECT_EQ(after.processing_ids.begin()->first, "renewed");
  EXPECT_EQ(after.processing_ids.begin()->second.lock_at, "2026-03-31T09:05:00Z");
  EXPECT_EQ(result->summary.at("processing_total"), 1);
}

// A skip killed after its row, a later act that took the lease up, and the sweep that ended that
// lease: the failure stands over the older skip. A reply's row stands over any failure, and a skip
// filed after a failure stands over it.
TEST_F(MessageStoreTest, CompactionKeepsTheFailureFiledAfterAnOlderSkipRow) {
  Write("state/handled/2026-03-31.jsonl",
        "{\"handled_at\":\"2026-03-31T09:00:00Z\",\"result\":\"skipped_permanent\",\"status\":\"skipped_permanent\","
        "\"task_id\":\"skip_then_sweep\"}\n"
        "{\"handled_at\":\"2026-03-31T09:00:00Z\",\"result\":\"reply_submitted\",\"status\":\"replied\","
        "\"task_id\":\"reply_then_sweep\"}\n"
        "{\"handled_at\":\"2026-03-31T09:30:00Z\",\"result\":\"skipped_permanent\",\"status\":\"skipped_permanent\","
        "\"task_id\":\"sweep_then_skip\"}\n");
  // All failures are from 09:20. The skip of 09:00 is older and gives way, the skip of 09:30 is
  // newer and stands, and the reply of 09:00 stands although it is older.
  Write("state/failed/2026-03-31.jsonl",
        "{\"failed_at\":\"2026-03-31T09:20:00Z\",\"reason\":\"stale_processing_lock\",\"task_id\":\"skip_then_sweep\"}\n"
        "{\"failed_at\":\"2026-03-31T09:20:00Z\",\"reason\":\"stale_processing_lock\",\"task_id\":\"reply_then_sweep\"}\n"
        "{\"failed_at\":\"2026-03-31T09:20:00Z\",\"reason\":\"stale_processing_lock\",\"task_id\":\"sweep_then_skip\"}\n");
  // The starting index already equals the expected result, so the test shows that rebuilding from
  // the rows does not overturn a correct index.
  MessagesIndex idx;
  idx.failed_ids = {{"skip_then_sweep", "stale_processing_lock"}};
  idx.processed_ids = {{"reply_then_sweep", "replied"}, {"sweep_then_skip", "skipped_permanent"}};
  ASSERT_FALSE(SaveMessagesIndex(Store(), idx));
  auto result = CompactMessages(Store(), 30);
  ASSERT_TRUE(result.ok()) << result.error()->message();
  const MessagesIndex after = Index();
  EXPECT_EQ(after.processed_ids, (std::map<std::string, std::string>{{"reply_then_sweep", "replied"},
                                                                     {"sweep_then_skip", "skipped_permanent"}}));
  EXPECT_EQ(after.failed_ids, (std::map<std::string, std::string>{{"skip_then_sweep", "stale_processing_lock"}}));
}

TEST_F(MessageStoreTest, StatsOnANewRootCreateTheFolders) {
  auto stats = MessageStats(Store());
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(base::EncodeJson(ToJson(*stats), base::JsonForm::kCompact),
            "{\"command\":\"stats\",\"summary\":{\"failed_total\":0,\"pending_total\":0,\"processed_total\":0,"
            "\"processing_total\":0}}");
  EXPECT_TRUE(Exists("state/failed"));
  // A missing index counts as zero everywhere, and asking for statistics does not create one.
  EXPECT_FALSE(Exists("state/index.json"));
}

TEST_F(MessageStoreTest, ActPayloadCopiesTheLeaseAndTheReplyOfEveryReplyingAction) {
  MessageProcessingRecord rec;
  rec.profile_id = "jane-doe-12";
  rec.conversation_name = "Ann";
  rec.preview = "hi";
  rec.thread_url = "https://t/1";
  rec.unread_badge = 2;
  rec.unread_streak_count = 2;
  rec.unread_streak = {"a", "b"};
  // The outcome fields come from this task and the conversation fields from the record. The values
  // left empty here produce no member in the payload.
  MessageTerminalTask task{"t", "replied", "reply_submitted", "", "2026-03-31T10:00:00Z", ""};
  auto p = BuildMessageActSyncPayload(rec, task, "reply", "  sure  ");
  // The record's unread_streak goes out under the name unread_texts, and the reply "  sure  " is
  // trimmed to "sure".
  EXPECT_EQ(base::EncodeJson(ToJson(p), base::JsonForm::kCompact),
            "{\"account\":{\"profile_id\":\"jane-doe-12\"},\"task\":{\"task_id\":\"t\",\"status\":\"replied\","
            "\"result\":\"reply_submitted\",\"conversation_name\":\"Ann\",\"preview\":\"hi\",\"thread_url\":\"https:"
            "//t/1\",\"unread_badge\":2,\"unread_streak_count\":2,\"unread_texts\":[\"a\",\"b\"],\"handled_at\":"
            "\"2026-03-31T10:00:00Z\",\"reply_text\":\"sure\"}}");
  // Every action but the skip replies, whatever its word.
  EXPECT_EQ(BuildMessageActSyncPayload(rec, task, "send", " sure ").task.reply_text, "sure");
  // A skip sends no reply, so the text is dropped even though one was passed in.
  EXPECT_EQ(BuildMessageActSyncPayload(rec, task, "skip_permanent", "sure").task.reply_text, "");
}

// A compaction's writes (an old partition's removal, the index), each failed in turn, are its
// error; a crash after the removal leaves a queue the next compaction finishes.
TEST_F(MessageStoreTest, AFailedWriteOfACompactionIsItsErrorAndACrashLeavesAQueueTheNextOneFinishes) {
  const std::string old_partition = "state/handled/2026-01-01.jsonl";
  // Writes through the fixture and not through the store, so these files do not count among the
  // writes recorded by the fake disk.
  auto prepare = [&] {
    Write(old_partition, "{\"status\":\"replied\",\"task_id\":\"old\"}\n");
    Write("state/index.json", "{\"processed_ids\":{\"old\":\"replied\"},\"failed_ids\":{},\"pending_ids\":[],"
                              "\"processing_ids\":{}}\n");
  };
  // Done on a store without the fake disk; otherwise creating folders could add writes and shift
  // the numbering used below.
  ASSERT_FALSE(EnsureMessageStorage(Store()));  // the folders stand, as after any earlier command
  prepare();
  testing::FakeDisk disk;
  auto store = Store();
  // The store keeps a pointer to the disk, so disk has to outlive it. Being declared first, it is
  // destroyed last.
  store.disk = &disk;
  // An undisturbed run comes first to learn which writes a compaction makes and in what order; the
  // loop then fails each of them by number.
  ASSERT_TRUE(CompactMessages(store, 30).ok());
  std::vector<std::string> paths;
  for (const auto& w : disk.writes()) paths.push_back(w.op + " " + w.path);
  ASSERT_EQ(paths, (std::vector<std::string>{"remove " + P(old_partition), "write " + P("state/index.json")}));
  // Counts from 1 because the fake disk numbers its writes that way, hence paths[i - 1] for the
  // name of the failing one.
  for (size_t i = 1; i <= paths.size(); ++i) {
    SCOPED_TRACE(paths[i - 1]);
    // The run before may have removed the old file or saved a new index, so both are put back for
    // each round.
    prepare();
    disk.Reset();
    disk.FailWrite(static_cast<int>(i), ENOSPC);
    auto done = CompactMessages(store, 30);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error()->message(), paths[i - 1] + ": no space left on device");
  }

  prepare();
  disk.Reset();
  // The crash falls between the two writes: the removal has happened, the index save has not.
  disk.CrashAfterWrite(1);
  EXPECT_FALSE(CompactMessages(store, 30).ok());
  EXPECT_FALSE(Exists(old_partition));
  EXPECT_EQ(Index().processed_ids.count("old"), 1u);  // the index as the killed run left it
  auto next = CompactMessages(Store(), 30);           // a restarted program, on the real disk
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(Index().processed_ids.empty());
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
