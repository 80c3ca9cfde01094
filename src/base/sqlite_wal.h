#pragma once
// Write-ahead logging for a SQLite connection that other processes may open at the same moment.

#include <sqlite3.h>

#include <chrono>

#include "base/error.h"

namespace vantelo::base {

/// Switches the connection's database to write-ahead logging ("PRAGMA journal_mode=WAL"). SQLite
/// takes the exclusive lock that switch needs without waiting on the busy handler, so while
/// another connection holds the file (another process opening the same fresh database) the switch
/// is tried again every 10 ms until `patience` has passed. A database already in that mode
/// switches at once. Errors carry SQLite's message.
Err EnableSQLiteWAL(sqlite3* db, std::chrono::milliseconds patience);

}  // namespace vantelo::base
