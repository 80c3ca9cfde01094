/*
 * Wraps SQLite's C calls so that failures come back as Err with SQLite's text. A statement is
 * prepared in its constructor, and the code kept in `rc_` guards binding and stepping, so callers
 * may check for errors at the first use. The column readers need a current row, that is, a Step
 * that gave SQLITE_ROW.
 */
#include "base/sqlite.h"

namespace vantelo::base {

Err SQLiteError(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return NewError(msg ? msg : sqlite3_errstr(rc));
}

Err ExecSQLite(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return nullptr;
  if (msg == nullptr) return SQLiteError(db, rc);
  std::string text = msg;
  // sqlite3_exec allocates the message, so it is copied and then freed here.
  sqlite3_free(msg);
  return NewError(text);
}

SQLiteStatement::SQLiteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  // The length is passed because a string_view need not end in a NUL. Only the first statement in
  // `sql` is compiled.
  rc_ = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
}

// Finalizing a null statement does nothing, so a failed preparation needs no special case.
SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(stmt_); }

Err SQLiteStatement::Bind(const std::vector<SQLiteValue>& values) {
  if (rc_ != SQLITE_OK) return Error(rc_);
  for (size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1.
    const int idx = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    if (std::holds_alternative<int64_t>(values[i])) {
      rc = sqlite3_bind_int64(stmt_, idx, std::get<int64_t>(values[i]));
    } else if (std::holds_alternative<std::string>(values[i])) {
      const auto& s = std::get<std::string>(values[i]);
      // SQLITE_TRANSIENT makes SQLite copy the text, so `values` may be gone before the first
      // step.
      rc = sqlite3_bind_text(stmt_, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt_, idx);
    }
    if (rc != SQLITE_OK) return Error(rc);
  }
  return nullptr;
}

Err SQLiteStatement::BindTexts(const std::vector<std::string>& values) {
  if (rc_ != SQLITE_OK) return Error(rc_);
  for (size_t i = 0; i < values.size(); ++i) {
    const int rc = sqlite3_bind_text(stmt_, static_cast<int>(i) + 1, values[i].data(),
                                     static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return Error(rc);
  }
  return nullptr;
}

int SQLiteStatement::Step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }

Err SQLiteStatement::Run(const std::vector<SQLiteValue>& values) {
  if (auto e = Bind(values)) return e;
  int rc;
  while ((rc = Step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? nullptr : Error(rc);
}

int64_t SQLiteStatement::Int(int col) const { return sqlite3_column_int64(stmt_, col); }

bool SQLiteStatement::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string SQLiteStatement::Text(int col) const {
  // The text is fetched before its byte count, since fetching may convert the value and change its
  // size. Using the count keeps embedded NULs.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

std::optional<std::string> SQLiteStatement::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}

std::optional<int64_t> SQLiteStatement::OptInt(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int(col);
}

Err InSQLiteTransaction(sqlite3* db, SQLiteBegin begin, const std::function<Err()>& body) {
  if (auto e = ExecSQLite(db, begin == SQLiteBegin::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN")) return e;
  // Dropped: the failure that called for the rollback is the one reported (see the header).
  if (auto e = body()) {
    // Some errors make SQLite roll back by itself; autocommit is then on again and a second
    // ROLLBACK would fail.
    if (!sqlite3_get_autocommit(db)) (void)ExecSQLite(db, "ROLLBACK");
    return e;
  }
  if (auto e = ExecSQLite(db, "COMMIT")) {
    // A COMMIT refused as busy leaves the transaction open, so it is ended here.
    if (!sqlite3_get_autocommit(db)) (void)ExecSQLite(db, "ROLLBACK");
    return e;
  }
  return nullptr;
}

}  // namespace vantelo::base
