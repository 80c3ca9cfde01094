#include "storage/sqlite/sqlite_store.h"

#include <sqlite3.h>

#include "base/fileio.h"
#include "base/sqlite_wal.h"
#include "paths/paths.h"
#include "paths/sqlite_path.h"

namespace vantelo::storage::sqlite {

namespace {

base::Err SQLiteError(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return base::NewError(msg ? msg : sqlite3_errstr(rc));
}

base::Err Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return nullptr;
  std::string msg = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  return base::NewError(msg);
}

std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

/// A prepared statement that finalizes itself.
class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  int rc() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

const char* kCommentSchema =
    "CREATE TABLE IF NOT EXISTS comment_reply_records ("
    "\"评论内容\" TEXT NOT NULL, \"被评论内容\" TEXT NOT NULL, \"评论时间\" TEXT NOT NULL, "
    "\"平台来源\" TEXT NOT NULL, \"发帖ID\" TEXT NOT NULL, \"回复账号\" TEXT NOT NULL, "
    "\"创建时间\" TEXT NOT NULL, \"评论账号\" TEXT NOT NULL, \"来源链接\" TEXT NOT NULL)";

const char* kPrivateMessageSchema =
    "CREATE TABLE IF NOT EXISTS private_message_reply_records ("
    "\"私信内容\" TEXT NOT NULL, \"平台来源\" TEXT NOT NULL, \"发送人\" TEXT NOT NULL, "
    "\"回复账号\" TEXT NOT NULL, \"回复内容\" TEXT NOT NULL, \"创建时间\" TEXT NOT NULL)";

const char* kCommentInsert =
    "INSERT INTO comment_reply_records (\"评论内容\", \"被评论内容\", \"评论时间\", \"平台来源\", \"发帖ID\", "
    "\"回复账号\", \"创建时间\", \"评论账号\", \"来源链接\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

const char* kPrivateMessageInsert =
    "INSERT INTO private_message_reply_records (\"私信内容\", \"平台来源\", \"发送人\", \"回复账号\", "
    "\"回复内容\", \"创建时间\") VALUES (?, ?, ?, ?, ?, ?)";

std::string CreatedOrNow(const std::string& created) {
  return created.empty() ? FormatRFC3339(Now().In(Zone::Local())) : created;
}

}  // namespace

std::string DefaultSQLitePath() {
  return paths::SocialMediaDBPath({"SOCIAL_COMMENT_REPLY_SQLITE_PATH", "SOCIAL_MEDIA_DB_PATH"});
}

base::Err EnsureSQLiteColumn(sqlite3* db, const std::string& table, const std::string& column,
                             const std::string& definition) {
  {
    Stmt info(db, "SELECT name FROM pragma_table_info(?)");
    if (info.rc() != SQLITE_OK) return SQLiteError(db, info.rc());
    sqlite3_bind_text(info.get(), 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(info.get(), 0);
      int n = sqlite3_column_bytes(info.get(), 0);
      if (name && std::string(reinterpret_cast<const char*>(name), static_cast<size_t>(n)) == column) return nullptr;
    }
    if (rc != SQLITE_DONE) return SQLiteError(db, rc);
  }
  return Exec(db, ("ALTER TABLE " + QuoteIdent(table) + " ADD COLUMN " + QuoteIdent(column) + " " + definition).c_str());
}

SQLiteStorageImpl::~SQLiteStorageImpl() {
  if (db_) sqlite3_close_v2(db_);
}

base::Err SQLiteStorageImpl::Init(const base::Context&) {
  if (db_) return nullptr;
  if (auto e = base::MkdirAll(paths::Dir(db_path_), 0755)) return base::Wrap("failed to create sqlite dir", e);
  // A plain absolute file name: a value such as "file:x.db" is never read as a URI.
  const std::string path = paths::AbsoluteDBPath(db_path_);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    base::Err e = SQLiteError(db, rc);
    sqlite3_close_v2(db);
    return base::Wrap("failed to open sqlite db", e);
  }
  auto fail = [&](const char* context, base::Err e) {
    sqlite3_close_v2(db);
    return base::Wrap(context, e);
  };
  // Saves from other processes wait for the lock instead of failing with "database is locked".
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  if (auto e = base::EnableSQLiteWAL(db, kBusyTimeout)) return fail("failed to enable sqlite WAL", e);
  if (auto e = Exec(db, kCommentSchema)) return fail("failed to init comment reply schema", e);
  if (auto e = Exec(db, kPrivateMessageSchema)) return fail("failed to init private message reply schema", e);
  // The check and the change in one write transaction, so two processes cannot both add it.
  if (auto e = Exec(db, "BEGIN IMMEDIATE")) return fail("failed to migrate private message reply schema", e);
  if (auto e = EnsureSQLiteColumn(db, "private_message_reply_records", "平台来源", "TEXT NOT NULL DEFAULT ''")) {
    // Dropped: the migration's own error is reported, and an open transaction ends with the
    // connection, keeping nothing.
    (void)Exec(db, "ROLLBACK");
    return fail("failed to migrate private message reply schema", e);
  }
  if (auto e = Exec(db, "COMMIT")) return fail("failed to migrate private message reply schema", e);
  db_ = db;
  return nullptr;
}

base::Expected<std::string> SQLiteStorageImpl::Insert(const char* sql, const std::vector<std::string>& values,
                                                      const char* context) {
  Stmt stmt(db_, sql);
  if (stmt.rc() != SQLITE_OK) return base::Wrap(context, SQLiteError(db_, stmt.rc()));
  for (size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                      SQLITE_TRANSIENT);
  }
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_DONE) return base::Wrap(context, SQLiteError(db_, rc));
  return std::to_string(sqlite3_last_insert_rowid(db_));
}

base::Expected<std::string> SQLiteStorageImpl::SaveCommentReplyRecord(const base::Context& ctx,
                                                                      const CommentReplyRecord* r) {
  if (!r) return base::NewError("comment reply record is nil");
  if (auto e = Init(ctx)) return e;
  return Insert(kCommentInsert,
                {r->comment_content, r->target_content, r->comment_time, r->platform_source, r->post_id,
                 r->reply_account, CreatedOrNow(r->created_time), r->comment_account, r->source_link},
                "failed to save comment reply record to sqlite");
}

base::Expected<std::string> SQLiteStorageImpl::SavePrivateMessageReplyRecord(const base::Context& ctx,
                                                                             const PrivateMessageReplyRecord* r) {
  if (!r) return base::NewError("private message reply record is nil");
  if (auto e = Init(ctx)) return e;
  return Insert(kPrivateMessageInsert,
                {r->message_content, r->platform_source, r->sender, r->reply_account, r->reply_content,
                 CreatedOrNow(r->created_time)},
                "failed to save private message reply record to sqlite");
}

base::Expected<std::string> SQLiteStorageImpl::SaveContentMatrix(const base::Context&,
                                                                 const std::vector<ContentMatrix>&) {
  return base::NewError("SaveContentMatrix not implemented in SQLiteStorageImpl");
}
base::Err SQLiteStorageImpl::UpdateArticle(const base::Context&, const std::string&, const std::string&,
                                           const std::string&) {
  return base::NewError("UpdateArticle not implemented in SQLiteStorageImpl");
}
base::Expected<PostContent> SQLiteStorageImpl::GetPostContent(const base::Context&, const std::string&) {
  return base::NewError("GetPostContent not implemented in SQLiteStorageImpl");
}
base::Err SQLiteStorageImpl::UpdatePublishStatus(const base::Context&, const std::string&, const std::string&) {
  return base::NewError("UpdatePublishStatus not implemented in SQLiteStorageImpl");
}
base::Err SQLiteStorageImpl::MarkAsPublished(const base::Context&, const std::string&, const std::string&) {
  return base::NewError("MarkAsPublished not implemented in SQLiteStorageImpl");
}

}  // namespace vantelo::storage::sqlite
