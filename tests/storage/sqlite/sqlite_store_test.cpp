/*
 * Checks the SQLite store for comment and private message replies by saving records through it and
 * reading the file back with the separate sqlite3 tool, so that the results do not rest on the
 * store's own view. A store does its work on the first save: it makes the folder, creates the
 * tables or adds a missing column, then inserts and returns the row id. The tests also cover
 * several processes writing to one file, unusual paths and the refused content plan calls. The
 * sqlite3 tool must be installed for them to run.
 */
#include "storage/sqlite/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/blackbox.h"
#include "support/scoped_env.h"

namespace vantelo::storage::sqlite {
namespace {

namespace fs = std::filesystem;

// Each test works in its own temporary folder. Now is a replaceable global clock, so its value is
// saved before the test and put back afterwards; otherwise a fixed time would leak into later
// tests.
class SQLiteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::MakeTempDir("vantelo-sqlite-");
    saved_now = Now;
  }
  void TearDown() override {
    Now = saved_now;
    fs::remove_all(dir);
  }
  /// What the sqlite3 tool itself reads from the file (one row per line, "|" between columns).
  std::string Sqlite3(const std::string& path, const std::string& sql) {
    // Runs the tool as a process of its own, so it sees what the store has written to the file. A
    // failed statement is reported here, and the output comes back with its final newline.
    base::ProcessRequest req;
    req.program = "sqlite3";
    req.args = {path, sql};
    auto r = base::RunProcess(req);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  std::string dir;
  std::function<Time()> saved_now;
  base::Context ctx = base::Context::Background();
};

TEST_F(SQLiteStoreTest, SavesBothRecordsAndSqlite3ReadsThemBack) {
  const std::string path = dir + "/a/b/social_media.sqlite";
  // The clock below gives 01:05 UTC; with this zone an empty creation time must be stored as 09:05
  // at +08:00, so the stamp is in local time.
  testing::ScopedEnv tz("TZ", "Asia/Shanghai");
  Now = [] { return Time::FromCivil(2026, 4, 1, 1, 5, 0, 0, Zone::UTC()); };
  SQLiteStorageImpl store(path);
  EXPECT_FALSE(fs::exists(dir + "/a"));  // construction touches nothing

  // The seventh value, the creation time, is left empty so that the store fills it in.
  CommentReplyRecord c{"nice post", "the post", "2026-04-01T08:00:00+08:00", "linkedin", "urn:1",
                       "acme", "",   "bob",     "https://l/1"};
  auto id1 = store.SaveCommentReplyRecord(ctx, &c);
  ASSERT_TRUE(id1.ok()) << id1.error()->message();
  EXPECT_EQ(*id1, "1");
  // Text that would end the statement if it were pasted into the SQL; it must come back from the
  // file unchanged, with the table still there.
  c.comment_content = "x'); DROP TABLE comment_reply_records; --";
  c.created_time = "2025-01-01T00:00:00Z";
  EXPECT_EQ(store.SaveCommentReplyRecord(ctx, &c).value(), "2");

  PrivateMessageReplyRecord m{"hi", "linkedin", "alice", "acme", "hello back", ""};
  EXPECT_EQ(store.SavePrivateMessageReplyRecord(ctx, &m).value(), "1");
  // A creation time that is not empty is stored as it is, without being parsed as a date.
  m.created_time = "kept as given";
  EXPECT_EQ(store.SavePrivateMessageReplyRecord(ctx, &m).value(), "2");

  EXPECT_EQ(Sqlite3(path, "SELECT rowid, * FROM comment_reply_records ORDER BY rowid"),
            "1|nice post|the post|2026-04-01T08:00:00+08:00|linkedin|urn:1|acme|2026-04-01T09:05:00+08:00|bob|https://l/1\n"
            "2|x'); DROP TABLE comment_reply_records; --|the post|2026-04-01T08:00:00+08:00|linkedin|urn:1|acme|"
            "2025-01-01T00:00:00Z|bob|https://l/1\n");
  EXPECT_EQ(Sqlite3(path, "SELECT rowid, * FROM private_message_reply_records ORDER BY rowid"),
            "1|hi|linkedin|alice|acme|hello back|2026-04-01T09:05:00+08:00\n"
            "2|hi|linkedin|alice|acme|hello back|kept as given\n");
  // WAL mode is recorded in the database file, so a separate connection sees it too.
  EXPECT_EQ(Sqlite3(path, "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(Sqlite3(path, "SELECT group_concat(name || ':' || type || ':' || \"notnull\", ',') FROM "
                          "pragma_table_info('comment_reply_records')"),
            "评论内容:TEXT:1,被评论内容:TEXT:1,评论时间:TEXT:1,平台来源:TEXT:1,发帖ID:TEXT:1,回复账号:TEXT:1,"
            "创建时间:TEXT:1,评论账号:TEXT:1,来源链接:TEXT:1\n");
  EXPECT_EQ(Sqlite3(path, "SELECT group_concat(name, ',') FROM pragma_table_info('private_message_reply_records')"),
            "私信内容,平台来源,发送人,回复账号,回复内容,创建时间\n");

  EXPECT_EQ(store.SaveCommentReplyRecord(ctx, nullptr).error()->message(), "comment reply record is nil");
  EXPECT_EQ(store.SavePrivateMessageReplyRecord(ctx, nullptr).error()->message(),
            "private message reply record is nil");
}

// The old table lacks the platform column. The first save must add it without rebuilding or losing
// anything: the old row keeps row id 1, and the new one gets 2.
TEST_F(SQLiteStoreTest, MigratesAnOlderFileKeepingItsRows) {
  const std::string path = dir + "/old.sqlite";
  Sqlite3(path,
          "CREATE TABLE private_message_reply_records (\"私信内容\" TEXT NOT NULL, \"发送人\" TEXT NOT NULL, "
          "\"回复账号\" TEXT NOT NULL, \"回复内容\" TEXT NOT NULL, \"创建时间\" TEXT NOT NULL);"
          "INSERT INTO private_message_reply_records VALUES ('old', 'carol', 'acme', 'r', 't0');"
          "CREATE TABLE content_schedule (id INTEGER PRIMARY KEY, title TEXT);"
          "INSERT INTO content_schedule (title) VALUES ('untouched');");
  SQLiteStorageImpl store(path);
  PrivateMessageReplyRecord m{"new", "facebook", "dave", "acme", "r2", "t1"};
  ASSERT_EQ(store.SavePrivateMessageReplyRecord(ctx, &m).value(), "2");
  // The old row shows empty text for the platform. An added NOT NULL column needs a default,
  // because existing rows have no value for it.
  EXPECT_EQ(Sqlite3(path, "SELECT rowid, \"私信内容\", \"平台来源\", \"发送人\" FROM private_message_reply_records"),
            "1|old||carol\n2|new|facebook|dave\n");
  EXPECT_EQ(Sqlite3(path, "SELECT group_concat(name, ',') FROM pragma_table_info('private_message_reply_records')"),
            "私信内容,发送人,回复账号,回复内容,创建时间,平台来源\n");
  EXPECT_EQ(Sqlite3(path, "SELECT title FROM content_schedule"), "untouched\n");

  // A second store on the migrated file adds nothing more.
  SQLiteStorageImpl again(path);
  // The second store finds the column in place and just saves; five old columns plus the added one
  // make 6.
  ASSERT_TRUE(again.SavePrivateMessageReplyRecord(ctx, &m).ok());
  EXPECT_EQ(Sqlite3(path, "SELECT count(*) FROM pragma_table_info('private_message_reply_records')"), "6\n");
}

// Six processes save 40 records apiece into a file that does not exist at first, so they compete
// for creating the tables as well as for the write lock.
TEST_F(SQLiteStoreTest, ConcurrentSavesFromSeveralProcessesAllLand) {
  const std::string path = dir + "/shared.sqlite";
  constexpr int kProcs = 6;
  constexpr int kEach = 40;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Opened after the fork, because an SQLite connection must not be carried from a parent into
      // its child.
      SQLiteStorageImpl store(path);
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        CommentReplyRecord c;
        c.comment_content = std::to_string(p) + ":" + std::to_string(i);
        c.created_time = "t";
        if (!store.SaveCommentReplyRecord(base::Context::Background(), &c).ok()) ++failures;
      }
      // Ends the child on the spot. Returning into the test would go on to fork and would run
      // TearDown, which removes the folder the others still write to.
      _exit(failures == 0 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer lost a save";
  }
  // The contents "process:number" differ from one another, so three times 240 means that no save
  // was lost, stored twice or given a row id with a gap.
  EXPECT_EQ(Sqlite3(path, "SELECT count(*), count(DISTINCT \"评论内容\"), max(rowid) FROM comment_reply_records"),
            std::to_string(kProcs * kEach) + "|" + std::to_string(kProcs * kEach) + "|" +
                std::to_string(kProcs * kEach) + "\n");
}

// SQLite can read a name starting with "file:" as a URI, and mode=memory would then keep the data
// off the disk. The store has to take the name literally.
TEST_F(SQLiteStoreTest, AURILikeNameIsAPlainFile) {
  const std::string sub = dir + "/cwd";
  fs::create_directories(sub);
  const std::string old = fs::current_path();
  // The name must be relative to begin with "file:", so the test moves into a folder of its own.
  // The working directory belongs to the whole process and is restored below.
  fs::current_path(sub);
  {
    SQLiteStorageImpl store("file:reply.db?mode=memory");
    CommentReplyRecord c;
    c.created_time = "t";
    auto id = store.SaveCommentReplyRecord(ctx, &c);
    // EXPECT, not ASSERT: an early return would skip restoring the working directory.
    EXPECT_TRUE(id.ok()) << id.error()->message();
  }
  fs::current_path(old);
  EXPECT_TRUE(fs::exists(sub + "/file:reply.db?mode=memory"));
  EXPECT_EQ(Sqlite3(sub + "/file:reply.db?mode=memory", "SELECT count(*) FROM comment_reply_records"), "1\n");
}

// A regular file stands where a folder is needed, so the directories below it cannot be made, and
// the save reports that error.
TEST_F(SQLiteStoreTest, AFolderThatCannotBeMadeFailsAndCreatesNothing) {
  const std::string blocker = dir + "/blocker";
  ASSERT_TRUE(std::system(("touch '" + blocker + "'").c_str()) == 0);
  SQLiteStorageImpl store(blocker + "/sub/x.sqlite");
  CommentReplyRecord c;
  auto r = store.SaveCommentReplyRecord(ctx, &c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->message().rfind("failed to create sqlite dir: ", 0), 0u) << r.error()->message();
  // And the next call tries again from the start.
  EXPECT_FALSE(store.SaveCommentReplyRecord(ctx, &c).ok());
}

TEST_F(SQLiteStoreTest, PathRule) {
  struct Case {
    const char* reply;
    const char* media;
    std::string want;
  };
  const char* home = std::getenv("HOME");
  // The reply path wins over the media path, an empty value counts as not set, and the folder
  // under HOME comes last. A path is used as given, so the leading blank of the third case stays.
  const std::vector<Case> cases = {
      {"/r.sqlite", "/m.sqlite", "/r.sqlite"},
      {"", "/m.sqlite", "/m.sqlite"},
      {nullptr, " /m.sqlite", " /m.sqlite"},
      {"", "", std::string(home) + "/.razereve/workspace/output/social-media/data/social_media.sqlite"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv reply("SOCIAL_COMMENT_REPLY_SQLITE_PATH", c.reply);
    testing::ScopedEnv media("SOCIAL_MEDIA_DB_PATH", c.media);
    EXPECT_EQ(DefaultSQLitePath(), c.want);
  }
}

// The content plan calls are refused by name before the database is opened, so even the file is
// not created.
TEST_F(SQLiteStoreTest, ContentPlanOperationsAreRefused) {
  SQLiteStorageImpl store(dir + "/x.sqlite");
  EXPECT_EQ(store.SaveContentMatrix(ctx, {}).error()->message(), "SaveContentMatrix not implemented in SQLiteStorageImpl");
  EXPECT_EQ(store.UpdateArticle(ctx, "", "", "")->message(), "UpdateArticle not implemented in SQLiteStorageImpl");
  EXPECT_EQ(store.GetPostContent(ctx, "").error()->message(), "GetPostContent not implemented in SQLiteStorageImpl");
  EXPECT_EQ(store.UpdatePublishStatus(ctx, "", "")->message(), "UpdatePublishStatus not implemented in SQLiteStorageImpl");
  EXPECT_EQ(store.MarkAsPublished(ctx, "", "")->message(), "MarkAsPublished not implemented in SQLiteStorageImpl");
  EXPECT_FALSE(fs::exists(dir + "/x.sqlite"));
}

}  // namespace
}  // namespace vantelo::storage::sqlite
