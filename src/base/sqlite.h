#pragma once
// SQLite statements, scripts and transactions for every store that keeps a database file: one
// prepared-statement type that binds its values in order and reads its columns, one runner of
// SQL scripts and one BEGIN ... COMMIT frame. Errors carry SQLite's own message.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace vantelo::base {

/// A value bound to a statement's parameter: NULL, an integer or a text.
using SQLiteValue = std::variant<std::monostate, int64_t, std::string>;

/// The connection's last error message; SQLite's text for `rc` when there is no connection.
Err SQLiteError(sqlite3* db, int rc = SQLITE_ERROR);

/// Runs a script of one or more statements (no values, no rows).
Err ExecSQLite(sqlite3* db, const char* sql);

/// A prepared statement that finalizes itself. A statement that does not prepare holds the
/// preparation's error: every bind, step and run then gives it.
class SQLiteStatement {
 public:
  SQLiteStatement(sqlite3* db, std::string_view sql);
  ~SQLiteStatement();
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;

  /// SQLITE_OK when the statement prepared, else the preparation's code.
  int prepared() const { return rc_; }
  /// Binds `values` to parameters 1, 2, ... in order.
  Err Bind(const std::vector<SQLiteValue>& values);
  /// Binds texts only.
  Err BindTexts(const std::vector<std::string>& values);
  /// SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  /// The connection's error (after a step that failed).
  Err Error(int rc = SQLITE_ERROR) const { return SQLiteError(db_, rc); }
  /// Binds `values` and steps through every row.
  Err Run(const std::vector<SQLiteValue>& values = {});

  int64_t Int(int col) const;
  bool IsNull(int col) const;
  std::string Text(int col) const;
  std::optional<std::string> OptText(int col) const;
  std::optional<int64_t> OptInt(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

enum class SQLiteBegin {
  /// BEGIN: the write lock is taken at the first write.
  kDeferred,
  /// BEGIN IMMEDIATE: the write lock is taken at once, so a check and the change it decides are
  /// one step that no other connection can split.
  kImmediate,
};

/// Runs `body` between BEGIN and COMMIT. When `body` or the commit fails, whatever the body
/// wrote is rolled back and that failure is returned (a rollback that fails as well is not
/// reported: SQLite ends a transaction left open when the connection closes, keeping nothing).
Err InSQLiteTransaction(sqlite3* db, SQLiteBegin begin, const std::function<Err()>& body);

}  // namespace vantelo::base
