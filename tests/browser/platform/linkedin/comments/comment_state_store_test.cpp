/*
 * Runs the comment queue's operations on files under a test root and checks the exact bytes they
 * leave, the values they return and the errors they report. A task goes from pending to a lease
 * and then to processed or failed. The index file holds that state, pending.jsonl holds the rows
 * of waiting tasks, and dated files under handled and failed hold one outcome row for each ended
 * task. The tests move tasks along with Enqueue, Lease and the finalize calls, mostly through a
 * new store each time, so what one step leaves for the next goes through the files. The clock is
 * the fixture's, and FakeDisk makes chosen writes fail.
 */
#include "browser/platform/linkedin/comments/comment_state_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fake_disk.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using base::Json;

// The exact bytes of an index with nothing in it: all four members are written even when empty, in
// this order, and a line break ends the file.
const char kEmptyIndex[] =
    "{\n  \"processed_ids\": {},\n  \"failed_ids\": {},\n  \"pending_ids\": [],\n  \"processing_ids\": {}\n}\n";

// Adds the queue's usual steps to the root folder, clock and file helpers of the base fixture.
class CommentStoreTest : public testing::QueueRootTest {
 protected:
  // A new store on every call keeps a test from relying on something an earlier store remembered.
  // Its clock is the fixture's, so SetNow moves both the written times and the age of a lease.
  CommentStateStore Store() {
    CommentStateStore s = NewCommentStateStore(root_);
    s.now = Clock();
    return s;
  }

  // The task id is derived from the profile and the URN, so the same URN gives the same task in
  // every call. The URN must not be empty, because the id would then be an error and it is
  // dereferenced here unchecked.
  CommentPendingTask Row(const std::string& urn) {
    CommentPendingTask r;
    r.profile_id = "jane-doe-12";
    r.comment_urn = urn;
    r.task_id = *BuildCommentTaskID(r.profile_id, r.comment_urn);
    r.detail_url = "https://www.linkedin.com/feed/update/x?commentUrn=" + urn;
    r.comment_preview = "preview of " + urn;
    r.status = "pending";
    r.created_at = FormatUTCISO(std::chrono::floor<std::chrono::microseconds>(now_));
    return r;
  }

  /// Enqueues the rows (index and queue file) the way a scan leaves them.
  void Enqueue(const std::vector<CommentPendingTask>& rows) {
    auto store = Store();
    // The index first: rows without one are a lost index's (or a failed first scan's, which meta
    // names), and no store reads on from them.
    auto saved = UpdateCommentsQueueIndex(store, [&](CommentsIndex& idx) -> base::Err {
      // Ids are added to those already pending, while the save further down replaces the whole row
      // file. A second Enqueue therefore keeps the earlier ids in the index but drops their rows.
      for (const auto& r : rows) idx.pending_ids.push_back(r.task_id);
      return nullptr;
    });
    ASSERT_TRUE(saved.ok());
    // A plain error is null on success, so ASSERT_FALSE means that the save went well. Calls that
    // return a value are checked with ok() instead.
    ASSERT_FALSE(SaveCommentQueueRows(store, rows));
  }

  // A lease can succeed as a call and still hold no record, which means that the task was not
  // pending any more. This helper treats that as a failure, so it suits tasks that are known to be
  // waiting.
  CommentProcessingRecord Lease(const CommentPendingTask& row) {
    auto lease = LeaseCommentTask(Store(), row);
    EXPECT_TRUE(lease.ok());
    EXPECT_TRUE(lease->has_value());
    return lease->value_or(CommentProcessingRecord{});
  }

  // Reads the file anew each time and returns a copy, so changing the result changes nothing on
  // disk. After a failed load it returns an empty index, and the test goes on with the failure
  // reported.
  CommentsIndex Index() {
    auto idx = LoadCommentsQueueIndex(Store());
    EXPECT_TRUE(idx.ok()) << idx.error()->message();
    return idx.ok() ? *idx : CommentsIndex{};
  }
};

TEST_F(CommentStoreTest, NewRootCreatesFoldersAndEmptyIndexIsWrittenExactly) {
  auto idx = LoadCommentsQueueIndex(Store());
  ASSERT_TRUE(idx.ok());
  for (const char* dir : {"queue", "state", "state/handled", "state/failed"}) EXPECT_TRUE(Exists(dir)) << dir;
  // Loading creates the folders but not the index file. An absent index is read as an empty one,
  // and the file appears with the first save.
  EXPECT_FALSE(Exists("state/index.json"));
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), *idx));
  EXPECT_EQ(Read("state/index.json"), kEmptyIndex);
  // Readable and writable by the owner alone.
  EXPECT_EQ(Mode("state/index.json"), 0600u);
  // The full listing also shows that the save leaves no temporary file behind. The lock file stays
  // in the folder between operations.
  EXPECT_EQ(List("state"), (std::vector<std::string>{"failed", "handled", "index.json", "queue.lock"}));
}

TEST_F(CommentStoreTest, IndexFileKeepsRecordOrderSortsMapsAndEscapesMarkup) {
  CommentsIndex idx;
  // Given out of order on purpose: the maps come out sorted by key, while the pending list below
  // keeps z before y, because its order is the order of the queue.
  idx.processed_ids = {{"b", "replied"}, {"a", "skipped_permanent"}};
  idx.failed_ids = {{"c", "reply_not_submitted"}};
  idx.pending_ids = {"z", "y"};
  CommentProcessingRecord rec;
  rec.status = "processing";
  rec.lock_owner = "comments-cli:42";
  rec.lock_at = "2026-03-31T10:00:00Z";
  rec.comment_urn = "urn:1";
  rec.detail_url = "https://x/?a=1&b=<2>";
  // The keys of the payload are sorted as well, so author is written before text although it is
  // given after it here.
  rec.context_payload = Json{{"post", {{"text", "P"}, {"author", "A"}}}, {"all_comments", Json::array()}};
  idx.processing_ids["d"] = rec;
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), idx));
  const std::string want =
      "{\n"
      "  \"processed_ids\": {\n    \"a\": \"skipped_permanent\",\n    \"b\": \"replied\"\n  },\n"
      "  \"failed_ids\": {\n    \"c\": \"reply_not_submitted\"\n  },\n"
      "  \"pending_ids\": [\n    \"z\",\n    \"y\"\n  ],\n"
      "  \"processing_ids\": {\n"
      "    \"d\": {\n"
      "      \"status\": \"processing\",\n"
      "      \"lock_owner\": \"comments-cli:42\",\n"
      "      \"lock_at\": \"2026-03-31T10:00:00Z\",\n"
      "      \"comment_urn\": \"urn:1\",\n"
      "      \"detail_url\": \"https://x/?a=1\\u0026b=\\u003c2\\u003e\",\n"
      "      \"context_payload\": {\n"
      "        \"all_comments\": [],\n"
      "        \"post\": {\n          \"author\": \"A\",\n          \"text\": \"P\"\n        }\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(Read("state/index.json"), want);
  // Loading and saving again gives the same bytes.
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), Index()));
  EXPECT_EQ(Read("state/index.json"), want);
}

TEST_F(CommentStoreTest, PendingListIsCleanedOnLoadAndSaveButCallersCopyIsKept) {
  CommentsIndex idx;
  idx.failed_ids = {{"b", "x"}};
  // One id is left of these five. " a " and "\ta" trim to "a" and count as repeats of it, the
  // empty entry is dropped, and "b" goes because it has already failed and may not wait again.
  idx.pending_ids = {" a ", "a", "", "b", "\ta"};
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), idx));
  // The save cleans a copy of its own. The caller's list still has its five entries, so a caller
  // must not expect it to match the file afterwards.
  EXPECT_EQ(idx.pending_ids.size(), 5u);
  EXPECT_NE(Read("state/index.json").find("\"pending_ids\": [\n    \"a\"\n  ]"), std::string::npos);
  // The load applies the same rules to a file that was not cleaned. A null entry is dropped like
  // an empty one, and a member the store does not know does not make the file an error.
  Write("state/index.json", R"({"pending_ids": [" a ", "a", "", null, "b"], "failed_ids": {"b": "x"}, "extra": 1})");
  EXPECT_EQ(Index().pending_ids, std::vector<std::string>{"a"});
}

TEST_F(CommentStoreTest, MissingMembersAndNullsReadAsEmpty) {
  // A null member counts as a missing one, both at the top level and inside a lease. This differs
  // from a file that is null as a whole, which the next test treats as damaged.
  Write("state/index.json", R"({"processed_ids": null, "processing_ids": {"t": {"status": "processing", "context_payload": null}}})");
  auto idx = Index();
  EXPECT_TRUE(idx.processed_ids.empty());
  EXPECT_TRUE(idx.failed_ids.empty());
  // Asked before the use of [] below, which would add an empty record under "t" and hide that the
  // lease had not been read.
  ASSERT_EQ(idx.processing_ids.count("t"), 1u);
  EXPECT_TRUE(idx.processing_ids["t"].context_payload.is_null());
}

TEST_F(CommentStoreTest, DamagedIndexIsAnErrorAndIsNeverReplaced) {
  // The texts range from no content at all, through JSON that is not an object, to members or
  // entries of the wrong type. An empty file is damaged, unlike an absent one: taking it for a new
  // queue would forget every task already handled.
  const char* damaged[] = {"", "   \n", "null", "[]", "\"x\"", "{", R"({"processed_ids": []})",
                           R"({"pending_ids": [1]})", R"({"processing_ids": {"t": "x"}})",
                           R"({"processing_ids": {"t": {"context_payload": [1]}}})"};
  for (const char* text : damaged) {
    SCOPED_TRACE(std::string("index: ") + text);
    Write("state/index.json", text);
    auto store = Store();
    EXPECT_FALSE(LoadCommentsQueueIndex(store).ok());
    // Each operation here has to read the index before it changes anything, so the damaged file
    // ends it early with an error. Going on with an empty index would overwrite the file at the
    // next save.
    EXPECT_FALSE(FinalizeCommentSuccess(store, "t", "replied", "replied").ok());
    EXPECT_FALSE(CompactComments(store, 30).ok());
    EXPECT_FALSE(CommentStats(store).ok());
    // The change itself does nothing and reports no error, so a failure can only come from reading
    // the file.
    EXPECT_FALSE(UpdateCommentsQueueIndex(store, [](CommentsIndex&) -> base::Err { return nullptr; }).ok());
    // The sweep needs a real copy here. With a null one it does nothing and succeeds, and the
    // damaged file would go unnoticed.
    CommentsIndex copy;
    EXPECT_FALSE(SweepStaleCommentProcessing(store, &copy).ok());
    // Compared after all the operations have run on the same file, so none of them has repaired or
    // replaced it.
    EXPECT_EQ(Read("state/index.json"), text);
  }
  // The failed finalize wrote no outcome row either.
  EXPECT_TRUE(List("state/handled").empty());
}

TEST_F(CommentStoreTest, MetaFile) {
  auto meta = LoadCommentsMeta(Store());
  ASSERT_TRUE(meta.ok());
  // An absent meta file is read as one with no latest task seen. It is not an error.
  EXPECT_FALSE(meta->latest_seen_task_id.has_value());
  ASSERT_FALSE(SaveCommentsMeta(Store(), *meta));
  // The missing id is written as null, while the empty compaction time is left out altogether.
  EXPECT_EQ(Read("state/meta.json"), "{\n  \"latest_seen_task_id\": null\n}\n");
  meta->latest_seen_task_id = "abc";
  meta->last_compacted_at = "2026-03-31T10:00:00Z";
  ASSERT_FALSE(SaveCommentsMeta(Store(), *meta));
  EXPECT_EQ(Read("state/meta.json"),
            "{\n  \"latest_seen_task_id\": \"abc\",\n  \"last_compacted_at\": \"2026-03-31T10:00:00Z\"\n}\n");
  auto back = LoadCommentsMeta(Store());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->latest_seen_task_id.value_or(""), "abc");
  // A meta file that exists but is empty is an error, by the same rule as for the index.
  Write("state/meta.json", "");
  EXPECT_FALSE(LoadCommentsMeta(Store()).ok());
}

// The payloads a scan has yet to hand out stand after the meta file's own members and go with the
// file's every rewrite (a compaction's included); none leaves the file as it always was. A list
// that is not one of payload objects is the meta file's error.
TEST_F(CommentStoreTest, MetaFileKeepsThePayloadsAScanHasYetToHandOut) {
  // A queue with its index (a sentinel beside no index is a lost index, which nothing reads on from).
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), CommentsIndex{}));
  CommentsMeta meta;
  meta.latest_seen_task_id = "abc";
  LinkedInCommentSyncPayload p;
  p.account.profile_id = "jane-doe-12";
  p.task.task_id = "t1";
  p.task.detail_url = "https://www.linkedin.com/feed/update/x?a=1&b=2";
  p.task.created_at = "2026-03-31T10:00:00Z";
  // The payload has its own task and account parts, and the expected bytes below show that the
  // members left empty in them are not written.
  meta.unmirrored_sync_tasks = {p};
  ASSERT_FALSE(SaveCommentsMeta(Store(), meta));
  EXPECT_EQ(Read("state/meta.json"),
            "{\n  \"latest_seen_task_id\": \"abc\",\n  \"unmirrored_sync_tasks\": [\n    {\n      \"account\": {\n"
            "        \"profile_id\": \"jane-doe-12\"\n      },\n      \"task\": {\n        \"task_id\": \"t1\",\n"
            "        \"detail_url\": \"https://www.linkedin.com/feed/update/x?a=1\\u0026b=2\",\n"
            "        \"created_at\": \"2026-03-31T10:00:00Z\"\n      }\n    }\n  ]\n}\n");
  // Compaction writes the meta file again to stamp its time. The waiting payloads have to come
  // through that rewrite, or they would be lost before being handed out.
  ASSERT_TRUE(CompactComments(Store(), 30).ok());
  auto back = LoadCommentsMeta(Store());
  ASSERT_TRUE(back.ok()) << back.error()->message();
  ASSERT_EQ(back->unmirrored_sync_tasks.size(), 1u);
  EXPECT_EQ(back->unmirrored_sync_tasks[0].task.detail_url, p.task.detail_url);
  EXPECT_EQ(back->unmirrored_sync_tasks[0].account.profile_id, "jane-doe-12");
  EXPECT_FALSE(back->last_compacted_at.empty());

  // With the list and the time both empty, neither is written. The file goes back to its single
  // member and does not gain an empty list.
  back->unmirrored_sync_tasks.clear();
  back->last_compacted_at.clear();
  ASSERT_FALSE(SaveCommentsMeta(Store(), *back));
  EXPECT_EQ(Read("state/meta.json"), "{\n  \"latest_seen_task_id\": \"abc\"\n}\n");

  // The three lists are a string where a list belongs, a list with an entry that is not an object,
  // and an object holding a member of the wrong type.
  for (const char* list : {R"("x")", R"(["x"])", R"([{"task": {"task_id": 7}}])"}) {
    SCOPED_TRACE(list);
    Write("state/meta.json", std::string(R"({"latest_seen_task_id": null, "unmirrored_sync_tasks": )") + list + "}");
    auto bad = LoadCommentsMeta(Store());
    ASSERT_FALSE(bad.ok());
    // rfind with position 0 tests whether the message starts with this text. It has to name the
    // file and the member first, and the cause that follows is left open.
    EXPECT_EQ(bad.error()->message().rfind("decode " + P("state/meta.json") + ": unmirrored_sync_tasks", 0), 0u)
        << bad.error()->message();
  }
  // A null list is read as no list, as with the null members of the index.
  Write("state/meta.json", R"({"latest_seen_task_id": null, "unmirrored_sync_tasks": null})");
  EXPECT_TRUE(LoadCommentsMeta(Store()).ok());
}

// Every rewrite of the rows keeps one row for each task the index has pending, and no other: a
// lease drops, with its own row, the repeats, the rows of tasks that ended and those of tasks the
// index never had.
TEST_F(CommentStoreTest, ARewriteOfTheRowsKeepsOneRowForEachPendingTaskAndNoOther) {
  const auto a = Row("urn:a"), b = Row("urn:b"), c = Row("urn:c"), ended = Row("urn:ended"), never = Row("urn:never");
  // "ended" is put in the queue with the others and finalized on the next line, so its id moves to
  // the failed ones. "never" is left out, so the index does not know it at all.
  Enqueue({a, b, c, ended});
  ASSERT_TRUE(FinalizeCommentFailed(Store(), ended.task_id, "reply_not_submitted").ok());
  CommentPendingTask b_again = b;
  // Ids are compared without the spaces around them, so this row is a repeat of b and not a fifth
  // task.
  b_again.task_id = "  " + b.task_id;
  // Six rows for three pending tasks: "never", "ended" and the second b have no place in the file
  // and are left for the next rewrite to drop.
  ASSERT_FALSE(SaveCommentQueueRows(Store(), {a, b, never, ended, c, b_again}));
  EXPECT_EQ(KeepPendingCommentRows(*LoadCommentQueueRows(Store()), Index()).size(), 3u);
  std::vector<QueueFileWarning> warnings;
  // Leases several tasks in one call, each given as its row with a context, and returns the leases
  // by task id. A task that could not be leased would be missing from the result.
  auto leased = LeaseCommentTasks(Store(), {{a, Json::object()}}, &warnings);
  ASSERT_TRUE(leased.ok());
  EXPECT_EQ(leased->count(a.task_id), 1u);
  EXPECT_TRUE(warnings.empty());
  const auto rows = LoadCommentQueueRows(Store());
  ASSERT_TRUE(rows.ok());
  // b and c are left, in the order they had in the file. a went because it is leased, and the
  // three surplus rows went in the same rewrite.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].task_id, b.task_id);
  EXPECT_EQ((*rows)[1].task_id, c.task_id);

  // A rewrite that fails after the leases were saved is told, naming the file; the lease stands.
  testing::FakeDisk disk;
  // Only the row file fails. The index is saved before it, so the lease is already on disk when
  // the error comes, and undoing it would give the task back while the caller works on it.
  disk.FailWritesTo("queue/pending.jsonl");
  CommentStateStore failing = Store();
  failing.disk = &disk;
  leased = LeaseCommentTasks(failing, {{b, Json::object()}}, &warnings);
  ASSERT_TRUE(leased.ok());
  EXPECT_EQ(leased->count(b.task_id), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind, QueueFileWarning::Kind::kRowsNotRewritten);
  EXPECT_EQ(warnings[0].path, P("queue/pending.jsonl"));
  EXPECT_NE(warnings[0].cause.find("no space left on device"), std::string::npos) << warnings[0].cause;
  // The index decides what state a task is in. The leftover row does no harm, since b is not
  // pending any more and a lease or a rewrite goes by the index.
  EXPECT_EQ(Index().processing_ids.count(b.task_id), 1u);
  EXPECT_EQ(LoadCommentQueueRows(Store())->size(), 2u) << "b's row stays until a later rewrite";
}

// A task pending without a row is filed failed task_record_missing and told; a filing that cannot
// be written files nothing and leaves the caller's copy as it was.
TEST_F(CommentStoreTest, APendingTaskWithoutARowIsFiledFailed) {
  const auto a = Row("urn:a"), b = Row("urn:b"), c = Row("urn:c");
  Enqueue({a, b, c});
  // The check goes by the rows passed in and not by the file, which still has all three here. With
  // b's row alone, a and c count as pending tasks whose record is lost.
  const std::vector<CommentPendingTask> rows = {b};

  testing::FakeDisk disk;
  // The failed rows are written before the index. When the index cannot be saved they are taken
  // back, so no outcome row stands for a task that is still pending.
  disk.FailWritesTo("index.json");
  CommentStateStore failing = Store();
  failing.disk = &disk;
  CommentsIndex copy = Index();
  std::vector<QueueFileWarning> warnings;
  ASSERT_FALSE(FailCommentTasksWithoutRows(failing, &copy, rows, &warnings).ok());
  EXPECT_TRUE(warnings.empty());
  // The caller's copy changes only once the index is on disk, so after the error both still show
  // three tasks and the call can be made again.
  EXPECT_EQ(copy.pending_ids.size(), 3u);
  EXPECT_EQ(Index().pending_ids.size(), 3u);
  EXPECT_TRUE(List("state/failed").empty()) << "the failed rows are put back";

  auto lost = FailCommentTasksWithoutRows(Store(), &copy, rows, &warnings);
  ASSERT_TRUE(lost.ok()) << lost.error()->message();
  // The two tasks come back in the order they had in the pending list, with one warning for each.
  ASSERT_EQ(lost->size(), 2u);
  EXPECT_EQ((*lost)[0].task_id, a.task_id);
  EXPECT_EQ((*lost)[1].task_id, c.task_id);
  EXPECT_EQ((*lost)[0].reason, kTaskRecordMissing);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].kind, QueueFileWarning::Kind::kTaskRecordMissing);
  EXPECT_EQ(warnings[0].task_id, a.task_id);
  EXPECT_EQ(warnings[0].Text(), "task " + a.task_id + " is pending but has no row in " + P("queue/pending.jsonl") +
                                    ": filed failed task_record_missing");
  // The caller's copy now agrees with the file, so the caller can go on from it without loading
  // the index again.
  EXPECT_EQ(copy.pending_ids, std::vector<std::string>{b.task_id});
  EXPECT_EQ(Index().failed_ids.at(c.task_id), "task_record_missing");
  EXPECT_EQ(Index().pending_ids, std::vector<std::string>{b.task_id});

  warnings.clear();
  // Once filed, the tasks are not pending, so a second call with the same rows finds nothing to
  // file and gives no warning.
  lost = FailCommentTasksWithoutRows(Store(), &copy, rows, &warnings);
  ASSERT_TRUE(lost.ok());
  EXPECT_TRUE(lost->empty());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(CommentStoreTest, PendingRowsFile) {
  auto row = Row("urn:li:comment:1");
  row.headline = "Ann commented on your post <b>";
  ASSERT_FALSE(SaveCommentQueueRows(Store(), {row}));
  const std::string line = Read("queue/pending.jsonl");
  // One compact object to a line, with its members in a fixed order and the markup characters
  // escaped as in the index.
  EXPECT_EQ(line, "{\"task_id\":\"" + row.task_id +
                      "\",\"profile_id\":\"jane-doe-12\",\"comment_urn\":\"urn:li:comment:1\",\"detail_url\":\"" +
                      "https://www.linkedin.com/feed/update/x?commentUrn=urn:li:comment:1\",\"headline\":\"Ann "
                      "commented on your post \\u003cb\\u003e\",\"comment_preview\":\"preview of urn:li:comment:1\","
                      "\"status\":\"pending\",\"created_at\":\"2026-03-31T10:00:00Z\"}\n");
  // Carriage returns and blank lines do no harm.
  std::string body = line.substr(0, line.size() - 1);
  // The blank lines and the one made of spaces are skipped and the carriage returns are cut off.
  // The same row given twice stays two rows, because loading does not drop repeats; a rewrite
  // does.
  Write("queue/pending.jsonl", "\r\n" + body + "\r\n\r\n  \n" + body + "\r\n");
  auto rows = LoadCommentQueueRows(Store());
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].headline, row.headline);
  // One line that cannot be read makes the whole load an error. Skipping it would lose a pending
  // task without a word.
  Write("queue/pending.jsonl", body + "\n{not json}\n");
  EXPECT_FALSE(LoadCommentQueueRows(Store()).ok());
  // No rows leave an empty file, not a missing one.
  ASSERT_FALSE(SaveCommentQueueRows(Store(), {}));
  EXPECT_TRUE(Exists("queue/pending.jsonl"));
  EXPECT_EQ(Read("queue/pending.jsonl"), "");
}

TEST_F(CommentStoreTest, PartitionAppendTrimsOldLinesAndFilesByTheTimesUTCDay) {
  // An append also tidies what the file already holds: blank lines go and the spaces around a line
  // are cut. A damaged line is kept as it stands, because it may be the only trace of an outcome.
  Write("state/handled/2026-03-06.jsonl", "\n  {\"old\":1}  \n\n{damaged\n");
  // Half past eleven at night, two hours behind UTC, is 01:30 on 6 March in UTC, so the row
  // belongs in that day's file and not in that of 5 March.
  ASSERT_FALSE(AppendCommentPartitionRow(Store(), "handled", "2026-03-05T23:30:00-02:00", Json{{"z", 1}, {"a", "&"}}));
  EXPECT_EQ(Read("state/handled/2026-03-06.jsonl"), "{\"old\":1}\n{damaged\n{\"a\":\"\\u0026\",\"z\":1}\n");
  // A time that cannot be read does not lose the row. It is filed under the clock's own day, here
  // 31 March.
  ASSERT_FALSE(AppendCommentPartitionRow(Store(), "failed", "not a time", Json{{"a", 1}}));
  EXPECT_EQ(Read("state/failed/2026-03-31.jsonl"), "{\"a\":1}\n");
  EXPECT_EQ(Mode("state/failed/2026-03-31.jsonl"), 0600u);
}

TEST_F(CommentStoreTest, TaskIdentifiers) {
  // The ids are written out in full because files already on disk are keyed by them. With any
  // other derivation, tasks that were handled before would look new.
  EXPECT_EQ(*BuildCommentTaskID("jane-doe-12", "urn:li:comment:(activity:1,2)"),
            "8e00f5739c005952f37b35d3546f50b4adb9db3a");
  // A profile made of one space is accepted, while an empty profile or an empty URN is refused.
  EXPECT_EQ(*BuildCommentTaskID(" ", "x"), "adec43d0a1b314a4bb8087ad65789a44fe0f4f02");
  EXPECT_EQ(BuildCommentTaskID("p", "").error()->message(), "profile_id 和 comment_urn 不能为空");
  EXPECT_FALSE(BuildCommentTaskID("", "u").ok());
}

TEST_F(CommentStoreTest, LeaseTakesOnlyPendingTasksAndRemovesTheirRows) {
  auto a = Row("urn:a"), b = Row("urn:b");
  Enqueue({a, b});
  auto lease = Lease(a);
  EXPECT_EQ(lease.status, "processing");
  // The owner is the process that took the lease, told by its process id.
  EXPECT_EQ(lease.lock_owner, "comments-cli:" + std::to_string(getpid()));
  EXPECT_EQ(lease.lock_at, "2026-03-31T10:00:00Z");
  EXPECT_EQ(lease.detail_url, a.detail_url);
  // The record takes over what the row knew, because the row leaves the file with the lease and
  // later steps have only the record to go by.
  EXPECT_EQ(lease.comment_preview, a.comment_preview);
  auto idx = Index();
  EXPECT_EQ(idx.pending_ids, std::vector<std::string>{b.task_id});
  ASSERT_EQ(idx.processing_ids.count(a.task_id), 1u);
  auto rows = LoadCommentQueueRows(Store());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].task_id, b.task_id);
  // Leasing again (another consume got there first) gives nothing and changes nothing.
  const std::string before = Read("state/index.json");
  // Losing the race is not an error: the call succeeds and holds no lease. The index has to stay
  // the same to the byte, so that the first holder's lease is not renewed or replaced.
  auto again = LeaseCommentTask(Store(), a);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(Read("state/index.json"), before);

  Json ctx = {{"target_comment", {{"text", "hi"}}}};
  // The context is added to a lease that exists. b is still pending, so the same call is refused
  // for it below.
  ASSERT_FALSE(SetCommentLeaseContext(Store(), a.task_id, ctx));
  EXPECT_EQ(Index().processing_ids[a.task_id].context_payload, ctx);
  EXPECT_EQ(SetCommentLeaseContext(Store(), b.task_id, ctx)->message(), "task is not in processing state");
}

// Works on an index in memory, without a store. Ended tasks get a message of their own, so that a
// caller can tell "already done" from "not leased yet".
TEST_F(CommentStoreTest, LoadProcessingTaskRefusesTerminalAndUnleasedIds) {
  CommentsIndex idx;
  idx.processed_ids["p"] = "replied";
  idx.failed_ids["f"] = "x";
  idx.processing_ids["l"].status = "processing";
  idx.pending_ids = {"n"};
  EXPECT_EQ(LoadCommentProcessingTask(idx, "p").error()->message(), "terminal task cannot flow back");
  EXPECT_EQ(LoadCommentProcessingTask(idx, "f").error()->message(), "terminal task cannot flow back");
  EXPECT_EQ(LoadCommentProcessingTask(idx, "n").error()->message(), "task is not in processing state");
  EXPECT_TRUE(LoadCommentProcessingTask(idx, "l").ok());
}

TEST_F(CommentStoreTest, FinalizeWritesTheOutcomeRowThenTheIndex) {
  auto a = Row("urn:a"), b = Row("urn:b");
  Enqueue({a, b});
  // The comment's URN and address in the outcome rows below come from the lease record. Without
  // this step they would be empty, as the last part of the test shows.
  Lease(a);
  Lease(b);
  auto done = FinalizeCommentSuccess(Store(), a.task_id, "skipped_permanent", "skipped_permanent");
  ASSERT_TRUE(done.ok());
  // The returned value has its members in a fixed order, while the row in the partition file has
  // its keys sorted. The two are checked separately for that reason.
  EXPECT_EQ(base::EncodeJson(ToJson(*done), base::JsonForm::kCompact),
            "{\"task_id\":\"" + a.task_id +
                "\",\"status\":\"skipped_permanent\",\"result\":\"skipped_permanent\",\"handled_at\":\"2026-03-31T10:00:"
                "00Z\"}");
  EXPECT_EQ(Read("state/handled/2026-03-31.jsonl"),
            "{\"comment_urn\":\"urn:a\",\"detail_url\":\"" + a.detail_url +
                "\",\"handled_at\":\"2026-03-31T10:00:00Z\",\"result\":\"skipped_permanent\",\"status\":\"skipped_"
                "permanent\",\"task_id\":\"" + a.task_id + "\"}\n");
  auto failed = FinalizeCommentFailed(Store(), b.task_id, "reply_not_submitted");
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->failed_at, "2026-03-31T10:00:00Z");
  EXPECT_EQ(Read("state/failed/2026-03-31.jsonl"),
            "{\"comment_urn\":\"urn:b\",\"detail_url\":\"" + b.detail_url +
                "\",\"failed_at\":\"2026-03-31T10:00:00Z\",\"reason\":\"reply_not_submitted\",\"status\":\"failed\","
                "\"task_id\":\"" + b.task_id + "\"}\n");
  auto idx = Index();
  EXPECT_TRUE(idx.processing_ids.empty());
  EXPECT_EQ(idx.processed_ids[a.task_id], "skipped_permanent");
  EXPECT_EQ(idx.failed_ids[b.task_id], "reply_not_submitted");

  // A task without a lease still ends, with empty lease fields in its row; a pending one leaves
  // the pending list.
  auto c = Row("urn:c");
  Enqueue({c});
  ASSERT_TRUE(FinalizeCommentSuccess(Store(), c.task_id, "replied", "replied").ok());
  // Finalizing c does not look up its row, although the row is in the file. The fields that a
  // lease would have supplied stay empty.
  EXPECT_NE(Read("state/handled/2026-03-31.jsonl").find("{\"comment_urn\":\"\",\"detail_url\":\"\""), std::string::npos);
  idx = Index();
  EXPECT_TRUE(idx.pending_ids.empty());
  EXPECT_EQ(idx.processed_ids[c.task_id], "replied");
}

TEST_F(CommentStoreTest, SweepEndsOnlyLeasesOlderThan900Seconds) {
  CommentsIndex idx;
  auto lease = [&](const std::string& id, const std::string& status, const std::string& at) {
    auto& r = idx.processing_ids[id];
    r.status = status;
    r.lock_at = at;
    r.lock_owner = "comments-cli:1";
    r.detail_url = "https://d/" + id;
    r.comment_urn = "urn:" + id;
  };
  // With the clock at 10:15:00, a lease from 10:00:00 is exactly 900 seconds old and stays. One
  // second more makes it stale.
  SetNow(2026, 3, 31, 10, 15, 0);
  lease("exact", "processing", "2026-03-31T10:00:00Z");   // 900 s: stays
  lease("stale", "processing", "2026-03-31T09:59:59Z");   // 901 s: swept
  lease("zoneless", "processing", "2026-03-31T09:00:00"); // read as UTC: swept
  // A time that is empty or unreadable has no age, so this lease and the next one stay. Treating
  // them as very old would end tasks that may still be in work.
  lease("blank", "processing", "");
  lease("garbage", "processing", "yesterday");
  // The status has to match exactly, capitals included. This lease is years old and is still left
  // alone.
  lease("other", "PROCESSING", "2020-01-01T00:00:00Z");
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), idx));

  CommentsIndex copy = idx;
  auto swept = SweepStaleCommentProcessing(Store(), &copy);
  ASSERT_TRUE(swept.ok());
  std::vector<std::string> ids;
  for (const auto& t : *swept) {
    ids.push_back(t.task_id);
    EXPECT_EQ(t.reason, "stale_processing_lock");
    EXPECT_EQ(t.failed_at, "2026-03-31T10:15:00Z");
  }
  // Sorted first, so the test does not depend on the order in which the sweep goes through the
  // leases.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"stale", "zoneless"}));
  EXPECT_NE(Read("state/failed/2026-03-31.jsonl")
                .find("{\"comment_urn\":\"urn:stale\",\"detail_url\":\"https://d/stale\",\"failed_at\":\"2026-03-31T10:"
                      "15:00Z\",\"reason\":\"stale_processing_lock\",\"status\":\"failed\",\"task_id\":\"stale\"}"),
            std::string::npos);
  // The caller goes on from the swept state: its copy no longer holds the swept leases, so saving
  // it cannot bring them back.
  EXPECT_EQ(copy.processing_ids.count("stale"), 0u);
  EXPECT_EQ(copy.failed_ids["stale"], "stale_processing_lock");
  // "exact", "blank", "garbage" and "other" are left of the six.
  EXPECT_EQ(copy.processing_ids.size(), 4u);
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), copy));
  auto now_idx = Index();
  EXPECT_EQ(now_idx.processing_ids.count("stale"), 0u);
  EXPECT_EQ(now_idx.failed_ids.count("zoneless"), 1u);

  // Without a copy nothing is swept.
  SetNow(2030, 1, 1);
  auto none = SweepStaleCommentProcessing(Store(), nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(Index().processing_ids.size(), 4u);
}

// A run that died between its outcome row and its index save leaves the row beside the lease (or
// the pending task). Whatever files that task next, a finalize of another outcome or the sweep of
// the stale lease, takes the row as its outcome: no second row, the index saved with the row's.
TEST_F(CommentStoreTest, AnOutcomeRowAlreadyFiledIsAdoptedNotFiledAgain) {
  auto a = Row("urn:a"), b = Row("urn:b"), c = Row("urn:c");
  Enqueue({a, b, c});
  Lease(a);
  Lease(b);
  // The row lies in the file of the day before, not in today's. The search for an earlier outcome
  // therefore has to look beyond the partition that a new row would go to.
  const std::string dead_row = "{\"comment_urn\":\"urn:a\",\"detail_url\":\"\",\"handled_at\":\"2026-03-30T08:00:00Z\","
                               "\"result\":\"skipped_permanent\",\"status\":\"skipped_permanent\",\"task_id\":\"" +
                               a.task_id + "\"}\n";
  Write("state/handled/2026-03-30.jsonl", dead_row);
  // The second line is not JSON. It must not stop the search from finding c's row in the same
  // file.
  Write("state/failed/2026-03-30.jsonl",
        "{\"failed_at\":\"2026-03-30T08:00:00Z\",\"reason\":\"comment_not_found\",\"status\":\"failed\",\"task_id\":\"" +
            c.task_id + "\"}\n" + "not a row at all\n");
  auto done = FinalizeCommentSuccess(Store(), a.task_id, "skipped_permanent", "skipped_permanent");
  ASSERT_TRUE(done.ok()) << done.error()->message();
  EXPECT_EQ(done->status, "skipped_permanent");
  // The time is that of the row on disk, not of the clock. The caller is told when the task really
  // ended.
  EXPECT_EQ(done->handled_at, "2026-03-30T08:00:00Z");
  EXPECT_FALSE(Exists("state/handled/2026-03-31.jsonl")) << "no second row";
  EXPECT_EQ(Read("state/handled/2026-03-30.jsonl"), dead_row);
  // A pending task's row, filed failed, the same.
  auto failed = FinalizeCommentFailed(Store(), c.task_id, "task_record_missing");
  ASSERT_TRUE(failed.ok());
  // The reason passed in gives way to the one on disk, because the row was there first and the
  // index has to agree with it.
  EXPECT_EQ(failed->reason, "comment_not_found");
  EXPECT_FALSE(Exists("state/failed/2026-03-31.jsonl"));
  auto idx = Index();
  EXPECT_EQ(idx.processed_ids[a.task_id], "skipped_permanent");
  EXPECT_EQ(idx.failed_ids[c.task_id], "comment_not_found");
  EXPECT_TRUE(idx.pending_ids.empty());

  // b's act filed "replied" and died; its lease went stale: the sweep ends it replied, untold.
  Write("state/handled/2026-03-30.jsonl",
        dead_row + "{\"handled_at\":\"2026-03-30T09:00:00Z\",\"result\":\"reply_submitted\",\"status\":\"replied\","
                   "\"task_id\":\"" + b.task_id + "\"}\n");
  // b was leased at 10:00, so at 11:00 its lease is 3600 seconds old, well over the limit.
  SetNow(2026, 3, 31, 11, 0, 0);
  CommentsIndex copy = Index();
  auto swept = SweepStaleCommentProcessing(Store(), &copy);
  ASSERT_TRUE(swept.ok());
  // The sweep reports the tasks it ended as stale. This one ended with a reply and goes to the
  // processed ids instead, so it is not in the list.
  EXPECT_TRUE(swept->empty());
  EXPECT_EQ(Index().processed_ids[b.task_id], "replied");
  EXPECT_TRUE(Index().processing_ids.empty());
  EXPECT_FALSE(Exists("state/failed/2026-03-31.jsonl"));
}

// A dead act's row is the outcome of the lease it was written under. Once a later act took the
// lease up (its claim renewed the lease after the row), a row that says no reply went out speaks
// for the task no more: that act may have sent one since. The sweep then ends the lease as any
// other; a row that tells of a reply stays the outcome.
TEST_F(CommentStoreTest, ARowOlderThanTheLeasesRenewalSaysNothingOfWhatCameAfter) {
  // Each case sets a row's time against the time the lease was last renewed, and says where the
  // sweep must leave the task.
  struct Case {
    const char* what;
    std::string row;      // the dead act's row in today's partition (its kind, its status)
    std::string row_at;   // its time
    std::string renewed;  // the lease's lock_at when the sweep comes
    std::string place;    // where the sweep leaves the task
    std::string end;      // its status or reason there
  };
  // A row from 10:05 under a lease renewed at 10:10 is older than the lease, so a skip or a
  // failure in it no longer counts and the sweep writes its own end. With both times at 10:05 the
  // row still belongs to the lease and is taken. A reply is taken whatever the times, since a
  // later act cannot undo it.
  const std::vector<Case> cases = {
      {"a skip, then a later act's claim", "handled:skipped_permanent", "10:05:00", "10:10:00", "failed",
       "stale_processing_lock"},
      {"a failure, then a later act's claim", "failed:reply_not_submitted", "10:05:00", "10:10:00", "failed",
       "stale_processing_lock"},
      {"a skip under the lease as it stands", "handled:skipped_permanent", "10:05:00", "10:05:00", "processed",
       "skipped_permanent"},
      {"a reply, then a later act's claim", "handled:replied", "10:05:00", "10:10:00", "processed", "replied"},
      {"a sweep's own end, then a later act's claim", "failed:stale_processing_lock", "10:05:00", "10:10:00",
       "adopted", "stale_processing_lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same URN gives the same task id in every case, so an outcome row left over from the case
    // before would be taken as this one's.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    SetNow(2026, 3, 31, 10, 0, 0);
    auto a = Row("urn:a");
    Enqueue({a});
    Lease(a);
    // Splits the kind from the outcome at the colon: "handled:replied" is a row in the handled
    // partition with the status "replied".
    const bool handled = c.row.rfind("handled:", 0) == 0;
    const std::string end = c.row.substr(c.row.find(':') + 1);
    const std::string at = "2026-03-31T" + c.row_at + "Z";
    Write(handled ? "state/handled/2026-03-31.jsonl" : "state/failed/2026-03-31.jsonl",
          handled ? "{\"handled_at\":\"" + at + "\",\"result\":\"" + end + "\",\"status\":\"" + end +
                        "\",\"task_id\":\"" + a.task_id + "\"}\n"
                  : "{\"failed_at\":\"" + at + "\",\"reason\":\"" + end + "\",\"status\":\"failed\",\"task_id\":\"" +
                        a.task_id + "\"}\n");
    // Stands for a later act's claim by moving the lease's time. The row was written first and
    // keeps the older time.
    ASSERT_TRUE(UpdateCommentsQueueIndex(Store(), [&](CommentsIndex& idx) -> base::Err {
                  idx.processing_ids[a.task_id].lock_at = "2026-03-31T" + c.renewed + "Z";
                  return nullptr;
                }).ok());
    SetNow(2026, 3, 31, 11, 0, 0);
    // Starts empty, as the sweep reads the index from disk and fills the copy from it.
    CommentsIndex copy;
    auto swept = SweepStaleCommentProcessing(Store(), &copy);
    ASSERT_TRUE(swept.ok()) << swept.error()->message();
    const auto idx = Index();
    EXPECT_TRUE(idx.processing_ids.empty());
    if (c.place == "failed") {
      // Looks before using at(), which would throw for a missing id. This way a wrong outcome
      // shows up as a mismatch with an empty text.
      EXPECT_EQ(idx.failed_ids.count(a.task_id) ? idx.failed_ids.at(a.task_id) : "", c.end);
      EXPECT_EQ(idx.processed_ids.count(a.task_id), 0u);
      ASSERT_EQ(swept->size(), 1u) << "told as swept";
      EXPECT_NE(Read("state/failed/2026-03-31.jsonl").find("\"failed_at\":\"2026-03-31T11:00:00Z\""),
                std::string::npos)
          << "a row of its own";
    } else if (c.place == "adopted") {
      // The row says what the sweep would: it is taken, and no second row is written.
      EXPECT_EQ(idx.failed_ids.count(a.task_id) ? idx.failed_ids.at(a.task_id) : "", c.end);
      // The swept row would carry the time 11:00:00, so its absence shows that the row from 10:05
      // was taken and nothing was added.
      EXPECT_EQ(Read("state/failed/2026-03-31.jsonl").find("11:00:00"), std::string::npos) << "one row";
    } else {
      EXPECT_EQ(idx.processed_ids.count(a.task_id) ? idx.processed_ids.at(a.task_id) : "", c.end);
      EXPECT_EQ(idx.failed_ids.count(a.task_id), 0u);
      EXPECT_TRUE(swept->empty()) << "the act's end, not the sweep's";
      EXPECT_FALSE(Exists("state/failed/2026-03-31.jsonl"));
    }
  }
}

// A stale lease an act has claimed is not swept while another command holds the browser session
// (the act does until it has filed); once nobody does, it is.
TEST_F(CommentStoreTest, SweepSparesAClaimedLeaseWhileTheBrowserSessionIsHeldElsewhere) {
  auto a = Row("urn:a"), b = Row("urn:b");
  Enqueue({a, b});
  Lease(a);
  Lease(b);
  ASSERT_TRUE(UpdateCommentsQueueIndex(Store(), [&](CommentsIndex& idx) -> base::Err {
                // A lease counts as claimed once it carries a claim. b has none, and that is the
                // one difference between the two stale leases.
                idx.processing_ids[a.task_id].act_claim = "4242:00000000deadbeef";
                return nullptr;
              }).ok());
  SetNow(2026, 3, 31, 11, 0, 0);
  bool held = true;
  int asked = 0;
  auto store = Store();
  // Answers for the browser session and counts the questions, so the test can check that two stale
  // leases lead to one question and not two.
  store.browser_held_elsewhere = [&] {
    ++asked;
    return held;
  };
  CommentsIndex copy;
  auto swept = SweepStaleCommentProcessing(store, &copy);
  ASSERT_TRUE(swept.ok());
  ASSERT_EQ(swept->size(), 1u);
  EXPECT_EQ(swept->front().task_id, b.task_id) << "a lease no act claims is swept as before";
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Index().processing_ids.count(a.task_id), 1u);
  // With the session free, nobody can still be working under the claim, so the claim no longer
  // protects the lease.
  held = false;
  swept = SweepStaleCommentProcessing(store, &copy);
  ASSERT_TRUE(swept.ok());
  ASSERT_EQ(swept->size(), 1u);
  EXPECT_EQ(swept->front().task_id, a.task_id);
}

TEST_F(CommentStoreTest, SweepWorksFromTheIndexOnDiskNotTheCallersOldCopy) {
  auto a = Row("urn:a");
  Enqueue({a});
  CommentsIndex old_copy = Index();  // still shows `a` pending
  // The clock goes back an hour before the lease and then forward again, which makes the lease
  // 3600 seconds old when the sweep comes.
  SetNow(2026, 3, 31, 9, 0, 0);
  Lease(a);
  SetNow(2026, 3, 31, 10, 0, 0);
  // The old copy has no lease for this task, so a sweep that trusted it would find nothing. The
  // sweep reads the file and then replaces the copy's content with the result.
  auto swept = SweepStaleCommentProcessing(Store(), &old_copy);
  ASSERT_TRUE(swept.ok());
  ASSERT_EQ(swept->size(), 1u);
  EXPECT_EQ(old_copy.failed_ids[a.task_id], "stale_processing_lock");
  EXPECT_TRUE(old_copy.pending_ids.empty());
}

TEST_F(CommentStoreTest, PruningRemovesOnlyDatedPartitionsBeforeTheCutoffDay) {
  // Just four of these names are a full date with the ending .jsonl. The other three must stay
  // however old they look: one has no date, one has a day of a single digit and one ends in .json.
  for (const char* name : {"2026-02-28.jsonl", "2026-03-01.jsonl", "2026-03-31.jsonl", "2025-12-01.jsonl",
                           "notes.jsonl", "2026-02-1.jsonl", "2026-02-27.json"}) {
    Write(std::string("state/handled/") + name, "{}\n");
  }
  // A folder whose name fits and whose date is long past. Pruning removes files and leaves this
  // alone.
  std::filesystem::create_directories(P("state/handled/2020-01-01.jsonl"));
  // Thirty days before 31 March is 1 March, at ten in the morning. Days are compared and not
  // hours, so the file of 1 March stays, while those of 28 February and 1 December go.
  auto cutoff = std::chrono::floor<std::chrono::microseconds>(now_) - std::chrono::days{30};
  auto removed = PruneCommentsPartitions(Store(), "handled", cutoff);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 2);
  EXPECT_EQ(List("state/handled"), (std::vector<std::string>{"2020-01-01.jsonl", "2026-02-1.jsonl", "2026-02-27.json",
                                                             "2026-03-01.jsonl", "2026-03-31.jsonl", "notes.jsonl"}));
  // A partition folder that does not exist has nothing to prune, which gives a count of zero and
  // not an error.
  auto missing = PruneCommentsPartitions(NewCommentStateStore(root_ + "/nowhere"), "failed", cutoff);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, 0);
}

TEST_F(CommentStoreTest, CompactionPrunesKeepsIdsAndStampsMeta) {
  auto a = Row("urn:a"), b = Row("urn:b");
  Enqueue({a, b});
  Lease(a);
  // Both tasks end in January, so their rows go to files that are well past the thirty days by the
  // end of March. Only a was leased, and b ends straight from pending.
  SetNow(2026, 1, 10, 12);
  ASSERT_TRUE(FinalizeCommentSuccess(Store(), a.task_id, "replied", "replied").ok());
  ASSERT_TRUE(FinalizeCommentFailed(Store(), b.task_id, "target_comment_not_found").ok());
  Write("state/meta.json", "{\"latest_seen_task_id\": \"s\"}");
  SetNow(2026, 3, 31, 10);
  auto result = CompactComments(Store(), 0);  // 0 means 30 days
  ASSERT_TRUE(result.ok());
  // Two files with one row each are gone, yet the totals still count both tasks, because the
  // totals come from the index.
  EXPECT_EQ(base::EncodeJson(ToJson(*result), base::JsonForm::kStdout),
            "{\n  \"command\": \"compact\",\n  \"summary\": {\n    \"failed_compacted\": 1,\n    \"failed_total\": 1,\n"
            "    \"handled_compacted\": 1,\n    \"pending_total\": 0,\n    \"processed_total\": 1,\n"
            "    \"processing_total\": 0\n  }\n}\n");
  EXPECT_TRUE(List("state/handled").empty());
  EXPECT_TRUE(List("state/failed").empty());
  auto idx = Index();
  EXPECT_EQ(idx.processed_ids.count(a.task_id), 1u);  // compacted ids are kept for good
  EXPECT_EQ(idx.failed_ids.count(b.task_id), 1u);
  EXPECT_EQ(Read("state/meta.json"),
            "{\n  \"latest_seen_task_id\": \"s\",\n  \"last_compacted_at\": \"2026-03-31T10:00:00Z\"\n}\n");

  // A damaged meta file does not stop the compaction and is left as it is.
  Write("state/meta.json", "{");
  // The compaction's time cannot be added without reading the file first. The rest of the work is
  // done all the same, and the damaged content is kept for someone to look at.
  ASSERT_TRUE(CompactComments(Store(), 30).ok());
  EXPECT_EQ(Read("state/meta.json"), "{");
}

TEST_F(CommentStoreTest, StatsCountTheIndex) {
  auto a = Row("urn:a"), b = Row("urn:b"), c = Row("urn:c");
  Enqueue({a, b, c});
  // One task is leased, one failed and one still waits, so three of the four totals are one.
  Lease(a);
  ASSERT_TRUE(FinalizeCommentFailed(Store(), b.task_id, "x").ok());
  auto stats = CommentStats(Store());
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(base::EncodeJson(ToJson(*stats), base::JsonForm::kCompact),
            "{\"command\":\"stats\",\"processed_total\":0,\"failed_total\":1,\"pending_total\":1,\"processing_total\":1}");
}

TEST_F(CommentStoreTest, ActPayloadTakesTheContextAndTheReplyTextOfEveryReplyingAction) {
  CommentProcessingRecord rec;
  rec.profile_id = "jane-doe-12";
  rec.detail_url = "https://d";
  rec.comment_preview = "prev";
  // The times differ by outcome: the fifth value is the time of a handled task, and the last, the
  // time of a failed one, stays empty.
  CommentTerminalTask task{"t1", "replied", "replied", "", "2026-03-31T10:00:00Z", ""};
  // The texts are trimmed on the way into the payload, and the number 3 comes out as the text "3",
  // so a context with an odd type still gives a usable payload.
  Json ctx = {{"target_comment", {{"text", " great post "}, {"author", "Ann"}}}, {"post", {{"text", 3}}}};
  auto p = BuildCommentActSyncPayload(rec, task, "reply", "  thanks!  ", &ctx);
  EXPECT_EQ(base::EncodeJson(ToJson(p), base::JsonForm::kCompact),
            "{\"account\":{\"profile_id\":\"jane-doe-12\"},\"task\":{\"task_id\":\"t1\",\"status\":\"replied\","
            "\"result\":\"replied\",\"detail_url\":\"https://d\",\"handled_at\":\"2026-03-31T10:00:00Z\","
            "\"comment_preview\":\"prev\",\"comment_text\":\"great post\",\"commenter_name\":\"Ann\",\"post_text\":"
            "\"3\",\"reply_text\":\"thanks!\"}}");
  // Every action but the skip replies, whatever its word.
  EXPECT_EQ(BuildCommentActSyncPayload(rec, task, "send", " thanks ", &ctx).task.reply_text, "thanks");
  // A skip sends nothing, so text passed along with it is dropped. Otherwise the payload would
  // tell of a reply that never went out.
  EXPECT_EQ(BuildCommentActSyncPayload(rec, task, "skip_permanent", "thanks", &ctx).task.reply_text, "");
  // A target that is not an object, or no context at all as in the last line, leaves the fields
  // empty and raises no error.
  Json odd = {{"target_comment", "not an object"}};
  auto skip = BuildCommentActSyncPayload(rec, task, "skip_permanent", "", &odd);
  EXPECT_EQ(skip.task.comment_text, "");
  EXPECT_EQ(BuildCommentActSyncPayload(rec, task, "skip_permanent", "", nullptr).task.post_text, "");
}

// Two processes end different tasks of one queue at the same moment; neither outcome may be lost.
TEST_F(CommentStoreTest, TwoProcessesFinalizingAtOnceLoseNothing) {
  constexpr int kPerProcess = 20;
  std::vector<CommentPendingTask> rows;
  for (int i = 0; i < 2 * kPerProcess; ++i) rows.push_back(Row("urn:" + std::to_string(i)));
  Enqueue(rows);
  // All forty leases are taken before the fork, so the children compete over the outcomes and
  // nothing else.
  for (const auto& r : rows) Lease(r);

  // A pipe that nobody writes to. The children wait in read, which returns once every copy of the
  // writing end is closed.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child has its own copy of the writing end. If it stayed open, the child's read would
      // never see the end of the pipe and would wait for ever.
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // wait until both children exist
      int bad = 0;
      // One child takes the even rows and the other the odd ones, so no task is ended twice.
      for (int i = p; i < 2 * kPerProcess; i += 2) {
        // Built inside the child and left with its own clock, so the day of the partition file is
        // not known in advance. The count below goes through every file in the folders for that
        // reason.
        auto store = NewCommentStateStore(root_);
        // Rows 0 and 1 of every four succeed and rows 2 and 3 fail. Each child therefore writes
        // both kinds, and both partitions are shared between the processes.
        auto r = (i % 4 < 2) ? FinalizeCommentSuccess(store, rows[i].task_id, "replied", "replied")
                             : FinalizeCommentFailed(store, rows[i].task_id, "reply_not_submitted");
        if (!r.ok()) ++bad;
      }
      // Leaves at once, without the cleanup of the test program. A child that returned from here
      // would run the rest of the tests and remove the root that its parent still uses.
      _exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // releases both children at once
  // An expectation that failed in a child would not reach this process, so the exit code carries
  // the result.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto idx = Index();
  EXPECT_TRUE(idx.processing_ids.empty());
  // Had one process saved an index that it read before the other's save, ids would be missing and
  // the sum would be below forty.
  EXPECT_EQ(idx.processed_ids.size() + idx.failed_ids.size(), rows.size());
  size_t lines = 0;
  for (const auto& name : List("state/handled")) {
    const std::string text = Read("state/handled/" + name);
    lines += std::count(text.begin(), text.end(), '\n');
  }
  for (const auto& name : List("state/failed")) {
    const std::string text = Read("state/failed/" + name);
    lines += std::count(text.begin(), text.end(), '\n');
  }
  // One line for each task across both folders, so no append was overwritten and none was made
  // twice.
  EXPECT_EQ(lines, rows.size());
}

// Every write of an outcome, failed in turn, is the operation's error, named by the file and the
// cause; with nothing failed the same step succeeds.
TEST_F(CommentStoreTest, AFailedWriteOfAnOutcomeIsTheOperationsError) {
  const auto row = Row("urn:li:comment:(activity:1,1)");
  Enqueue({row});
  Lease(row);
  // The index with the lease in place. Every failed run has to leave exactly this, and each run
  // starts from it.
  const std::string index_before = Read("state/index.json");
  testing::FakeDisk disk;
  auto store = Store();
  store.disk = &disk;
  // The step's writes, seen once; the queue is put back before each run below.
  ASSERT_TRUE(FinalizeCommentSuccess(store, row.task_id, "replied", "replied").ok());
  std::vector<std::string> paths;
  for (const auto& w : disk.writes()) paths.push_back(w.op + " " + w.path);
  // The outcome row comes before the index. A run that dies between the two leaves a row that a
  // later finalize can take up, while the other order would leave an ended task with no row.
  EXPECT_EQ(paths, (std::vector<std::string>{"write " + P("state/handled/2026-03-31.jsonl"),
                                             "write " + P("state/index.json")}));
  // Counts from one, as FailWrite takes the number of the write that is to fail.
  for (size_t i = 1; i <= paths.size(); ++i) {
    SCOPED_TRACE(paths[i - 1]);
    // A row left from the last run would be taken as the outcome and not written again. The first
    // write would then be the index, and the numbers would no longer fit the list.
    std::filesystem::remove(P("state/handled/2026-03-31.jsonl"));
    Write("state/index.json", index_before);
    // Starts the counting of writes again for this run.
    disk.Reset();
    disk.FailWrite(static_cast<int>(i), ENOSPC);
    auto done = FinalizeCommentSuccess(store, row.task_id, "replied", "replied");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error()->message(), paths[i - 1] + ": no space left on device");
    // Holds for both runs. When the second write fails the row is already out, but the index still
    // shows the lease, so the task can be finalized again.
    EXPECT_EQ(Read("state/index.json"), index_before);
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
