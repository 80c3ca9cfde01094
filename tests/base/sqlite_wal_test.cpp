#include "base/sqlite_wal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/blackbox.h"

namespace vantelo::base {
namespace {

struct Connection {
  explicit Connection(const std::string& path) { sqlite3_open(path.c_str(), &db); }
  ~Connection() { sqlite3_close_v2(db); }
  std::string JournalMode() const {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
    std::string mode;
    if (sqlite3_step(st) == SQLITE_ROW) mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return mode;
  }
  sqlite3* db = nullptr;
};

// Another process that has the fresh database open in a read: the switch waits for it instead of
// failing at once with "database is locked", and gives up only once its patience is spent.
TEST(SQLiteWALTest, TheSwitchWaitsForAnotherConnectionsRead) {
  const std::string dir = testing::MakeTempDir("vantelo-wal-");
  const std::string path = dir + "/fresh.sqlite";
  Connection reader(path);
  ASSERT_EQ(sqlite3_exec(reader.db, "CREATE TABLE t (x); BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  Connection other(path);
  Err gave_up = EnableSQLiteWAL(other.db, std::chrono::milliseconds(200));
  ASSERT_TRUE(gave_up);
  EXPECT_EQ(gave_up->message(), "database is locked");

  Err waited = NewError("not run");
  std::thread switching([&] { waited = EnableSQLiteWAL(other.db, std::chrono::minutes(2)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(sqlite3_exec(reader.db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  switching.join();
  EXPECT_FALSE(waited) << waited->message();
  EXPECT_EQ(other.JournalMode(), "wal");
  // Already in that mode: at once.
  EXPECT_FALSE(EnableSQLiteWAL(reader.db, std::chrono::milliseconds(0)));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantelo::base
