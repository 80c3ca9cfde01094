/*
 * Switches a database to write-ahead logging, retrying while it is locked.
 */
#include "base/sqlite_wal.h"

#include <thread>

namespace vantelo::base {

Err EnableSQLiteWAL(sqlite3* db, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &message);
    const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    // Freed after the copy; null is allowed.
    sqlite3_free(message);
    if (rc == SQLITE_OK) return nullptr;
    const bool locked = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    // Checked after the attempt, so zero patience still tries once. Other errors return at once.
    if (!locked || std::chrono::steady_clock::now() >= deadline) return NewError(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vantelo::base
