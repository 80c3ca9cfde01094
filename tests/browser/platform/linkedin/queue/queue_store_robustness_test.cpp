// What both LinkedIn queue stores promise about damaged or hostile files and interrupted runs:
// deep nesting is refused with the store's own decode message, a damaged index loses nothing to a
// compaction, an unchanged index is not rewritten, counts agree with a full load, and temporary
// files left by a run killed mid-write are cleared by the next locked operation.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/json.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

std::string Nested(int levels, const std::string& leaf = "1") {
  std::string s;
  s.reserve(static_cast<size_t>(levels) * 6 + leaf.size());
  for (int i = 0; i < levels; ++i) s += (i % 2 == 0) ? "{\"a\":" : "[";
  s += leaf;
  for (int i = levels - 1; i >= 0; --i) s += (i % 2 == 0) ? "}" : "]";
  return s;
}

using QueueRobustnessTest = testing::QueueStoresTest;

TEST_F(QueueRobustnessTest, DeepNestingIsRefusedWithTheDecodeMessage) {
  const std::string deep = Nested(50000);
  struct Case {
    const char* name;
    std::string file;     // below the root
    std::string content;
    std::function<base::Err(QueueRobustnessTest&)> run;
  };
  auto index_ops = [](QueueRobustnessTest& t) -> base::Err {
    // Every operation that reads the index must refuse it the same way.
    base::Err first = LoadCommentsQueueIndex(t.Comments()).error();
    for (base::Err e : {CommentStats(t.Comments()).error(), CompactComments(t.Comments(), 30).error(),
                        LoadMessagesIndex(t.Messages()).error(), MessageStats(t.Messages()).error()}) {
      EXPECT_TRUE(e);
      if (e && first) EXPECT_EQ(e->message(), first->message());
    }
    return first;
  };
  const Case cases[] = {
      {"lease context", "state/index.json", R"({"processing_ids": {"t": {"context_payload": )" + deep + "}}}",
       index_ops},
      {"member nobody reads", "state/index.json", R"({"extra": )" + deep + "}", index_ops},
      {"member of the wrong type", "state/index.json", R"({"processed_ids": )" + deep + "}", index_ops},
      {"pending list", "state/index.json", R"({"pending_ids": [)" + deep + "]}", index_ops},
      {"unread streak", "state/index.json", R"({"processing_ids": {"t": {"unread_streak": )" + deep + "}}}",
       index_ops},
      {"comment meta", "state/meta.json", R"({"latest_seen_task_id": )" + deep + "}",
       [](QueueRobustnessTest& t) { return LoadCommentsMeta(t.Comments()).error(); }},
      {"message meta", "state/meta.json", R"({"identity": )" + deep + "}",
       [](QueueRobustnessTest& t) { return LoadMessagesMeta(t.Messages()).error(); }},
      {"comment pending row", "queue/pending.jsonl", "{\"task_id\":\"a\"}\n{\"headline\": " + deep + "}\n",
       [](QueueRobustnessTest& t) { return LoadCommentQueueRows(t.Comments()).error(); }},
      {"message pending row", "queue/pending.jsonl", "{\"task_id\": " + deep + "}\n",
       [](QueueRobustnessTest& t) { return LoadMessageQueueRows(t.Messages()).error(); }},
      {"outcome row", "state/handled/2026-03-31.jsonl", "{\"task_id\": \"a\", \"status\": " + deep + "}\n",
       [](QueueRobustnessTest& t) { return CompactMessages(t.Messages(), 30).error(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    // An outcome row beside no index is a lost index's: the queue here has its index.
    if (c.file.rfind("state/handled/", 0) == 0) Write("state/index.json", "{}\n");
    Write(c.file, c.content);
    base::Err err = c.run(*this);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message().rfind("decode " + P(c.file) + ": ", 0), 0u) << err->message().substr(0, 200);
    EXPECT_NE(err->message().find("nesting deeper than 10000 levels"), std::string::npos)
        << err->message().substr(0, 200);
    EXPECT_EQ(Read(c.file), c.content);  // never replaced
  }
}

TEST_F(QueueRobustnessTest, NestingUpToTheLimitStillLoadsAndSaves) {
  // The document, processing_ids and the lease take three levels around the context.
  const std::string payload = Nested(10000 - 3);
  const std::string text = R"({"processing_ids": {"t": {"status": "processing", "context_payload": )" + payload + "}}}";
  Write("state/index.json", text);
  auto idx = LoadCommentsQueueIndex(Comments());
  ASSERT_TRUE(idx.ok()) << idx.error()->message();
  ASSERT_EQ(idx->processing_ids.count("t"), 1u);
  EXPECT_TRUE(idx->processing_ids["t"].context_payload.is_object());
  ASSERT_FALSE(SaveCommentsQueueIndex(Comments(), *idx));
  EXPECT_TRUE(LoadCommentsQueueIndex(Comments()).ok());
  // One more level is refused.
  Write("state/index.json", R"({"processing_ids": {"t": {"context_payload": )" + Nested(10000 - 2) + "}}}");
  EXPECT_FALSE(LoadCommentsQueueIndex(Comments()).ok());
}

TEST_F(QueueRobustnessTest, CompactionOfADamagedIndexRemovesNoOutcomeFile) {
  SetNow(2026, 3, 31, 10);
  for (const char* damaged : {"{", R"({"processed_ids": []})", "[]"}) {
    SCOPED_TRACE(damaged);
    Write("state/handled/2026-01-01.jsonl", "{\"task_id\":\"a\",\"status\":\"replied\"}\n");
    Write("state/failed/2026-01-02.jsonl", "{\"task_id\":\"b\",\"reason\":\"x\"}\n");
    Write("state/index.json", damaged);
    EXPECT_FALSE(CompactComments(Comments(), 30).ok());
    EXPECT_FALSE(CompactMessages(Messages(), 30).ok());
    EXPECT_TRUE(Exists("state/handled/2026-01-01.jsonl"));
    EXPECT_TRUE(Exists("state/failed/2026-01-02.jsonl"));
    EXPECT_EQ(Read("state/index.json"), damaged);
  }
  // With a sound index the same files go.
  Write("state/index.json", "{}");
  auto done = CompactComments(Comments(), 30);
  ASSERT_TRUE(done.ok()) << done.error()->message();
  EXPECT_EQ(done->summary["handled_compacted"], 1);
  EXPECT_FALSE(Exists("state/handled/2026-01-01.jsonl"));
}

TEST_F(QueueRobustnessTest, AnUnchangedIndexIsNotRewritten) {
  CommentsIndex idx;
  idx.processed_ids = {{"a", "replied"}};
  idx.pending_ids = {"b"};
  ASSERT_FALSE(SaveCommentsQueueIndex(Comments(), idx));
  const ino_t first = Inode("state/index.json");
  ASSERT_NE(first, 0u);
  // The same content again, by a save, an update that changes nothing and a compaction.
  ASSERT_FALSE(SaveCommentsQueueIndex(Comments(), idx));
  ASSERT_TRUE(UpdateCommentsQueueIndex(Comments(), [](CommentsIndex&) -> base::Err { return nullptr; }).ok());
  ASSERT_TRUE(CompactComments(Comments(), 30).ok());
  EXPECT_EQ(Inode("state/index.json"), first);
  // A change is written (a new file renamed into place).
  idx.pending_ids.push_back("c");
  ASSERT_FALSE(SaveCommentsQueueIndex(Comments(), idx));
  EXPECT_NE(Inode("state/index.json"), first);
  EXPECT_NE(Read("state/index.json").find("\"c\""), std::string::npos);
  // A file that differs only by what a load ignores is rewritten in the standard form.
  const std::string standard = Read("state/index.json");
  Write("state/index.json", standard.substr(0, standard.size() - 1));  // final line break missing
  ASSERT_FALSE(SaveCommentsQueueIndex(Comments(), *LoadCommentsQueueIndex(Comments())));
  EXPECT_EQ(Read("state/index.json"), standard);
}

TEST_F(QueueRobustnessTest, StatsAgreeWithAFullLoad) {
  const char* indexes[] = {
      "{}",
      R"({"processed_ids": {"a": "replied", "b": null}, "failed_ids": {"c": "x"}, "pending_ids": ["d", "e"],
          "processing_ids": {"f": {"status": "processing"}, "g": null}})",
      // A pending list never cleaned: blanks, repeats, padding, ids that already ended or are leased.
      R"({"pending_ids": [" d ", "d", "", null, "\td", "a", "f", "h"], "processed_ids": {"a": "replied"},
          "processing_ids": {"f": {}}})",
      // Members repeated: the last one counts, as in a load.
      R"({"pending_ids": ["x", "y"], "pending_ids": ["z"], "failed_ids": {"k": "1", "k": "2"}})",
      R"({"processing_ids": {"p": {"context_payload": {"deep": [1, {"x": null}]}, "unread_streak": ["a", null]}}})",
  };
  for (const char* text : indexes) {
    SCOPED_TRACE(text);
    Write("state/index.json", text);
    auto loaded = LoadCommentsQueueIndex(Comments());
    ASSERT_TRUE(loaded.ok()) << loaded.error()->message();
    auto stats = CommentStats(Comments());
    ASSERT_TRUE(stats.ok()) << stats.error()->message();
    EXPECT_EQ(stats->processed_total, static_cast<int64_t>(loaded->processed_ids.size()));
    EXPECT_EQ(stats->failed_total, static_cast<int64_t>(loaded->failed_ids.size()));
    EXPECT_EQ(stats->pending_total, static_cast<int64_t>(loaded->pending_ids.size()));
    EXPECT_EQ(stats->processing_total, static_cast<int64_t>(loaded->processing_ids.size()));
    auto mloaded = LoadMessagesIndex(Messages());
    auto mstats = MessageStats(Messages());
    ASSERT_EQ(mloaded.ok(), mstats.ok());
    if (mstats.ok()) {
      EXPECT_EQ(mstats->summary["pending_total"], static_cast<int64_t>(mloaded->pending_ids.size()));
      EXPECT_EQ(mstats->summary["processing_total"], static_cast<int64_t>(mloaded->processing_ids.size()));
    }
  }
  // Type errors are errors for stats too, with the load's message.
  Write("state/index.json", R"({"processing_ids": {"t": {"status": 1}}})");
  auto loaded = LoadCommentsQueueIndex(Comments());
  auto stats = CommentStats(Comments());
  ASSERT_FALSE(loaded.ok());
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.error()->message(), loaded.error()->message());
  EXPECT_EQ(loaded.error()->message(), "decode " + P("state/index.json") + ": processing_ids: t: status: want a text");
}

TEST_F(QueueRobustnessTest, TemporaryFilesOfARunKilledMidWriteAreRemovedByTheNextRun) {
  // A queue with one lease, as a consume leaves it.
  CommentPendingTask row;
  row.task_id = "t1";
  row.profile_id = "p";
  row.comment_urn = "urn:1";
  row.status = "pending";
  ASSERT_FALSE(SaveCommentQueueRows(Comments(), {row}));
  ASSERT_TRUE(UpdateCommentsQueueIndex(Comments(), [](CommentsIndex& i) -> base::Err {
                i.pending_ids = {"t1"};
                return nullptr;
              }).ok());
  ASSERT_TRUE(LeaseCommentTask(Comments(), row).ok());
  const std::string before = Read("state/index.json");

  // A child writes new index bytes into a temporary file the way every atomic write does and is
  // killed before it can rename it; another leaves one in the queue folder.
  for (const char* rel : {"state/.tmp.8167260013369846121.swap", "queue/.tmp.42.swap"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fd = ::open(P(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        (void)!::write(fd, "{\n  \"processed_ids\": {", 22);
        ::fsync(fd);
      }
      ::kill(::getpid(), SIGKILL);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(Exists(rel));
    EXPECT_EQ(Mode(rel), 0600u);
  }
  // Names that are not ours stay.
  Write("state/notes.swap", "mine");
  Write("state/.tmp.draft.swap", "mine");
  std::filesystem::create_directories(P("state/.tmp.7.swap"));

  // Reading alone takes no lock and removes nothing; the index is intact.
  auto idx = LoadCommentsQueueIndex(Comments());
  ASSERT_TRUE(idx.ok());
  EXPECT_EQ(Read("state/index.json"), before);
  EXPECT_TRUE(Exists("state/.tmp.8167260013369846121.swap"));

  // The next run's locked operation clears them and works from the intact index.
  auto done = FinalizeCommentSuccess(Comments(), "t1", "replied", "replied");
  ASSERT_TRUE(done.ok()) << done.error()->message();
  EXPECT_EQ(List("state"), (std::vector<std::string>{".tmp.7.swap", ".tmp.draft.swap", "failed", "handled",
                                                     "index.json", "notes.swap", "queue.lock"}));
  EXPECT_EQ(List("queue"), std::vector<std::string>{"pending.jsonl"});
  auto after = LoadCommentsQueueIndex(Comments());
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->processed_ids.count("t1"), 1u);
  EXPECT_TRUE(after->processing_ids.empty());
}

// Whatever ends a task (an outcome, a failure, a sweep) leaves it in one place of the index, in
// both queues: an index that holds it elsewhere too (as a sweep and an act racing left it) keeps
// only the end just recorded.
TEST_F(QueueRobustnessTest, AnEndTakesTheTaskOutOfEveryOtherPlace) {
  const auto index_with = [](const std::string& elsewhere) {
    return R"J({"processed_ids": {)J" + std::string(elsewhere == "processed" ? R"J("t1": "replied")J" : "") +
           R"J(}, "failed_ids": {)J" + (elsewhere == "failed" ? R"J("t1": "stale_processing_lock")J" : "") +
           R"J(}, "pending_ids": [], "processing_ids": {"t1": {"status": "processing", "lock_owner": "x:1",)J"
           R"J( "lock_at": "2000-01-01T00:00:00Z"}}})J";
  };
  struct Case {
    const char* what;
    const char* elsewhere;  // where the index holds the task besides its lease
    std::function<base::Err()> end;
    const char* processed;  // the task's place afterwards: its value there
    const char* failed;
  };
  const std::vector<Case> cases = {
      {"a comment outcome over a failure", "failed",
       [&] { return FinalizeCommentSuccess(Comments(), "t1", "replied", "replied").error(); }, "replied", nullptr},
      {"a comment failure over an outcome", "processed",
       [&] { return FinalizeCommentFailed(Comments(), "t1", "reply_not_submitted").error(); }, nullptr,
       "reply_not_submitted"},
      {"a comment sweep over an outcome", "processed",
       [&] {
         CommentsIndex copy;
         return SweepStaleCommentProcessing(Comments(), &copy).error();
       },
       nullptr, "stale_processing_lock"},
      {"a message outcome over a failure", "failed",
       [&] { return FinalizeMessageSuccess(Messages(), "t1", "replied", "reply_submitted").error(); }, "replied",
       nullptr},
      {"a message sweep over an outcome", "processed",
       [&] {
         MessagesIndex copy;
         return SweepStaleMessageProcessing(Messages(), &copy).error();
       },
       nullptr, "stale_processing_lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both stores stand on the same root.
    const std::string rel = "state/index.json";
    Write(rel, index_with(c.elsewhere));
    ASSERT_FALSE(c.end());
    auto doc = base::ParseJson(Read(rel));
    ASSERT_TRUE(doc.ok());
    EXPECT_FALSE((*doc)["processing_ids"].contains("t1"));
    EXPECT_EQ((*doc)["processed_ids"].contains("t1"), c.processed != nullptr) << Read(rel);
    EXPECT_EQ((*doc)["failed_ids"].contains("t1"), c.failed != nullptr) << Read(rel);
    if (c.processed) EXPECT_EQ((*doc)["processed_ids"]["t1"], c.processed);
    if (c.failed) EXPECT_EQ((*doc)["failed_ids"]["t1"], c.failed);
  }
}

// Once the index holding a lease is saved, the lease stands, whether one task is leased or many:
// a queue file that cannot be rewritten after it only keeps rows the next consume drops.
TEST_F(QueueRobustnessTest, ALeaseStandsOnceItsIndexIsSaved) {
  for (const bool many : {false, true}) {
    SCOPED_TRACE(many ? "LeaseCommentTasks" : "LeaseCommentTask");
    CommentPendingTask leased, kept;
    leased.task_id = "t1";
    leased.profile_id = kept.profile_id = "p";
    leased.comment_urn = "urn:1";
    kept.task_id = "t2";
    kept.comment_urn = "urn:2";
    kept.comment_preview = std::string(16384, 'x');  // the rows file outgrows the limit below
    leased.status = kept.status = "pending";
    ASSERT_FALSE(SaveCommentQueueRows(Comments(), {leased, kept}));
    ASSERT_TRUE(UpdateCommentsQueueIndex(Comments(), [](CommentsIndex& i) -> base::Err {
                  i = CommentsIndex{};
                  i.pending_ids = {"t1", "t2"};
                  return nullptr;
                }).ok());
    const std::string rows_before = Read("queue/pending.jsonl");
    // A child whose files may not grow past 4 KiB: the index is written, the rows are not.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      bool ok = false;
      if (many) {
        auto r = LeaseCommentTasks(Comments(), {{leased, base::Json::object()}});
        ok = r.ok() && r->count("t1") == 1;
      } else {
        auto r = LeaseCommentTask(Comments(), leased);
        ok = r.ok() && r->has_value();
      }
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the lease is given";
    EXPECT_EQ(LoadCommentsQueueIndex(Comments())->processing_ids.count("t1"), 1u);
    EXPECT_EQ(Read("queue/pending.jsonl"), rows_before) << "the rows could not be rewritten";
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
