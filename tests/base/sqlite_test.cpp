// The statement, script and transaction helper on real database files.
#include "base/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/blackbox.h"

namespace vantelo::base {
namespace {

// Gives each test a new folder with one database and an empty table t. Column n may be NULL and s
// may not, which the tests use to provoke a constraint failure. The connection is closed before
// its folder is removed.
class SQLiteHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-sqlite-");
    path_ = dir_ + "/t.sqlite";
    db_ = Open();
    ASSERT_EQ(ExecSQLite(db_, "CREATE TABLE t (n INTEGER, s TEXT NOT NULL DEFAULT '')"), nullptr);
  }
  void TearDown() override {
    sqlite3_close_v2(db_);
    std::filesystem::remove_all(dir_);
  }
  // Every call makes a separate connection to the same file, which the caller must close; the
  // tests use a second one to see what is committed and what is locked.
  sqlite3* Open() const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    return db;
  }
  // Counts the rows this connection can see, including its own uncommitted ones.
  int64_t Count(sqlite3* db) const {
    SQLiteStatement s(db, "SELECT count(*) FROM t");
    EXPECT_EQ(s.Step(), SQLITE_ROW);
    return s.Int(0);
  }
  std::string dir_, path_;
  sqlite3* db_ = nullptr;
};

TEST_F(SQLiteHelperTest, ValuesAreBoundInOrderAndReadBack) {
  SQLiteStatement insert(db_, "INSERT INTO t (n, s) VALUES (?, ?)");
  // The explicit length keeps the zero byte inside the text; a plain literal would stop at "a".
  // INT64_MIN shows that the full 64 bits survive, and monostate below stands for NULL.
  ASSERT_EQ(insert.Run({int64_t{INT64_MIN}, std::string("a\0b", 3)}), nullptr);
  SQLiteStatement with_null(db_, "INSERT INTO t (n, s) VALUES (?, ?)");
  ASSERT_EQ(with_null.Run({std::monostate{}, std::string("日本")}), nullptr);
  SQLiteStatement texts(db_, "INSERT INTO t (s) VALUES (?)");
  // BindTexts only binds, so the statement still has to be stepped. Column n is not named and
  // stays NULL.
  ASSERT_EQ(texts.BindTexts({"plain"}), nullptr);
  ASSERT_EQ(texts.Step(), SQLITE_DONE);

  SQLiteStatement read(db_, "SELECT n, s FROM t ORDER BY rowid");
  ASSERT_EQ(read.Step(), SQLITE_ROW);
  EXPECT_EQ(read.OptInt(0), INT64_MIN);
  EXPECT_EQ(read.Text(1), std::string("a\0b", 3));
  ASSERT_EQ(read.Step(), SQLITE_ROW);
  EXPECT_TRUE(read.IsNull(0));
  EXPECT_EQ(read.OptInt(0), std::nullopt);
  EXPECT_EQ(read.OptText(1), "日本");
  ASSERT_EQ(read.Step(), SQLITE_ROW);
  EXPECT_EQ(read.Text(1), "plain");
  EXPECT_EQ(read.Step(), SQLITE_DONE);
}

TEST_F(SQLiteHelperTest, FailuresCarrySQLitesMessage) {
  struct Case {
    const char* what;
    std::function<Err()> run;
    const char* want;
  };
  // A statement that fails to prepare reports it on the first Run or Bind, with the prepare's own
  // message. In the constraint case an explicit NULL is bound, so the column's default '' does not
  // step in.
  const Case cases[] = {
      {"a statement that does not prepare",
       [&] { return SQLiteStatement(db_, "SELECT nope FROM t").Run(); }, "no such column: nope"},
      {"binding to it", [&] { return SQLiteStatement(db_, "INSERT INTO missing VALUES (?)").Bind({int64_t{1}}); },
       "no such table: missing"},
      {"a step that fails", [&] { return SQLiteStatement(db_, "INSERT INTO t (s) VALUES (?)").Run({std::monostate{}}); },
       "NOT NULL constraint failed: t.s"},
      {"more values than parameters", [&] { return SQLiteStatement(db_, "SELECT ?").BindTexts({"a", "b"}); },
       "column index out of range"},
      {"a script", [&] { return ExecSQLite(db_, "CREATE TABLE t (x)"); }, "table t already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Err e = c.run();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), c.want);
  }
  EXPECT_EQ(SQLiteStatement(db_, "SELECT nope").Step(), SQLITE_ERROR);
  // Without a connection there is no stored message, so the text comes from the result code alone.
  EXPECT_EQ(SQLiteError(nullptr, SQLITE_BUSY)->message(), "database is locked");
}

TEST_F(SQLiteHelperTest, ATransactionKeepsAllOrNothing) {
  auto insert = [&](int64_t n) { return SQLiteStatement(db_, "INSERT INTO t (n) VALUES (?)").Run({n}); };
  for (SQLiteBegin begin : {SQLiteBegin::kDeferred, SQLiteBegin::kImmediate}) {
    // The body's failure undoes what it wrote and is the error returned.
    Err failed = InSQLiteTransaction(db_, begin, [&]() -> Err {
      if (auto e = insert(1)) return e;
      return NewError("the body failed");
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), "the body failed");
    EXPECT_EQ(Count(db_), 0);
    // Autocommit is on exactly when no transaction is open, so this shows that the rollback really
    // ended it.
    EXPECT_TRUE(sqlite3_get_autocommit(db_));
    // A body that ended the transaction itself: the commit's error, nothing left open.
    Err ended = InSQLiteTransaction(db_, begin, [&]() -> Err { return ExecSQLite(db_, "ROLLBACK"); });
    // The body's ROLLBACK succeeds and returns no error, so the helper goes on to its commit, and
    // that is what fails.
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message(), "cannot commit - no transaction is active");
    EXPECT_TRUE(sqlite3_get_autocommit(db_));
  }
  // The count of 1 after this also shows that neither round of the loop left a row behind.
  ASSERT_EQ(InSQLiteTransaction(db_, SQLiteBegin::kDeferred, [&] { return insert(2); }), nullptr);
  EXPECT_EQ(Count(db_), 1);
  // Another connection sees the commit; a begin inside an open transaction is refused.
  sqlite3* other = Open();
  EXPECT_EQ(Count(other), 1);
  // The inner begin fails, the outer body returns that error, and the outer transaction passes it
  // on.
  Err nested = InSQLiteTransaction(db_, SQLiteBegin::kDeferred, [&] {
    return InSQLiteTransaction(db_, SQLiteBegin::kDeferred, [] { return Err(); });
  });
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->message(), "cannot start a transaction within a transaction");
  sqlite3_close_v2(other);
}

// BEGIN IMMEDIATE takes the write lock at once: a second connection's immediate begin is refused
// while the first is open (no busy wait here), and a deferred one may read but not write.
TEST_F(SQLiteHelperTest, AnImmediateTransactionHoldsTheWriteLockFromItsStart) {
  sqlite3* other = Open();
  Err from_other;
  Err deferred_write;
  int64_t seen = -1;
  // Both attempts run inside the holder's body on the same thread, so the lock cannot be released
  // while they try; waiting for it would not help.
  ASSERT_EQ(InSQLiteTransaction(db_, SQLiteBegin::kImmediate, [&]() -> Err {
              from_other = InSQLiteTransaction(other, SQLiteBegin::kImmediate, [] { return Err(); });
              deferred_write = InSQLiteTransaction(other, SQLiteBegin::kDeferred, [&]() -> Err {
                // A deferred begin takes no lock, so this read succeeds and sees 0 rows; only the
                // insert after it meets the lock. The initial -1 tells a real count from a body
                // that never ran.
                seen = Count(other);
                return SQLiteStatement(other, "INSERT INTO t (n) VALUES (1)").Run();
              });
              return Err();
            }),
            nullptr);
  ASSERT_TRUE(from_other);
  EXPECT_EQ(from_other->message(), "database is locked");
  ASSERT_TRUE(deferred_write);
  EXPECT_EQ(deferred_write->message(), "database is locked");
  EXPECT_EQ(seen, 0);
  // The refused write must leave no transaction open on the second connection either.
  EXPECT_TRUE(sqlite3_get_autocommit(other));
  EXPECT_EQ(Count(other), 0);
  sqlite3_close_v2(other);
}

}  // namespace
}  // namespace vantelo::base
