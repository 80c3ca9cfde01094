/*
 * Writes comment replies and private-message replies as single rows into a local SQLite file that
 * is opened on first use. Each save refuses a null record, calls Init, which returns at once when
 * db_ is set, and then hands a fixed INSERT and its values to Insert. db_ is the shared state: it
 * is set only after the schema and the migration have succeeded, so a save never runs on a
 * half-prepared connection. The content-plan operations only return an error and leave the
 * database alone.
 */
#include "storage/sqlite/sqlite_store.h"

#include <sqlite3.h>

#include "base/fileio.h"
#include "base/sqlite.h"
#include "base/sqlite_wal.h"
#include "paths/paths.h"
#include "paths/sqlite_path.h"

namespace vantelo::storage::sqlite {

namespace {

using base::SQLiteError;
using Stmt = base::SQLiteStatement;

// Wraps the name in double quotes and doubles each quote inside it, so a"b becomes "a""b". Needed
// because SQLite cannot bind identifiers as parameters.
std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const char* kCommentSchema =
    "CREATE TABLE IF NOT EXISTS comment_reply_records ("
    "\"评论内容\" TEXT NOT NULL, \"被评论内容\" TEXT NOT NULL, \"评论时间\" TEXT NOT NULL, "
    "\"平台来源\" TEXT NOT NULL, \"发帖ID\" TEXT NOT NULL, \"回复账号\" TEXT NOT NULL, "
    "\"创建时间\" TEXT NOT NULL, \"评论账号\" TEXT NOT NULL, \"来源链接\" TEXT NOT NULL)";

// IF NOT EXISTS leaves a table from an earlier run as it is. A column added to this text therefore
// also needs an EnsureSQLiteColumn call in Init to reach existing files.
const char* kPrivateMessageSchema =
    "CREATE TABLE IF NOT EXISTS private_message_reply_records ("
    "\"私信内容\" TEXT NOT NULL, \"平台来源\" TEXT NOT NULL, \"发送人\" TEXT NOT NULL, "
    "\"回复账号\" TEXT NOT NULL, \"回复内容\" TEXT NOT NULL, \"创建时间\" TEXT NOT NULL)";

// The nine placeholders are filled by position, so this column order and the value list in
// SaveCommentReplyRecord must change together.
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
    if (auto e = info.BindTexts({table})) return e;
    int rc;
    while ((rc = info.Step()) == SQLITE_ROW) {
      if (!info.IsNull(0) && info.Text(0) == column) return nullptr;
    }
    // Without this check a read that broke off early would pass for a missing column and lead to a
    // wrong ALTER TABLE.
    if (rc != SQLITE_DONE) return info.Error(rc);
  }
  return base::ExecSQLite(db, ("ALTER TABLE " + QuoteIdent(table) + " ADD COLUMN " + QuoteIdent(column) + " " + definition).c_str());
}

SQLiteStorageImpl::~SQLiteStorageImpl() {
  if (db_) sqlite3_close_v2(db_);
}

base::Err SQLiteStorageImpl::Init(const base::Context&) {
  // A set handle means all the steps below have passed once, which lets each save call Init first
  // at little cost.
  if (db_) return nullptr;
  if (auto e = base::MkdirAll(paths::Dir(db_path_), 0755)) return base::Wrap("failed to create sqlite dir", e);
  // A plain absolute file name: a value such as "file:x.db" is never read as a URI.
  const std::string path = paths::AbsoluteDBPath(db_path_);
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one
  // store object at the same time.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still hand back a handle. The error text is read from it first, then it is
    // closed.
    base::Err e = SQLiteError(db, rc);
    sqlite3_close_v2(db);
    return base::Wrap("failed to open sqlite db", e);
  }
  // Closes the local handle on any later failure. db_ is still null then, so the next call starts
  // from the beginning.
  auto fail = [&](const char* context, base::Err e) {
    sqlite3_close_v2(db);
    return base::Wrap(context, e);
  };
  // Saves from other processes wait for the lock instead of failing with "database is locked".
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  if (auto e = base::EnableSQLiteWAL(db, kBusyTimeout)) return fail("failed to enable sqlite WAL", e);
  if (auto e = base::ExecSQLite(db, kCommentSchema)) return fail("failed to init comment reply schema", e);
  if (auto e = base::ExecSQLite(db, kPrivateMessageSchema)) return fail("failed to init private message reply schema", e);
  // The check and the change in one write transaction, so two processes cannot both add it.
  if (auto e = base::InSQLiteTransaction(db, base::SQLiteBegin::kImmediate, [&] {
        // A table just created above already has the column, so this changes only older files.
        // SQLite demands a non-null default when adding a NOT NULL column; existing rows read as
        // ''.
        return EnsureSQLiteColumn(db, "private_message_reply_records", "平台来源", "TEXT NOT NULL DEFAULT ''");
      })) {
    return fail("failed to migrate private message reply schema", e);
  }
  // Must stay the last step: from here on Init returns early and the destructor owns the handle.
  db_ = db;
  return nullptr;
}

base::Expected<std::string> SQLiteStorageImpl::Insert(const char* sql, const std::vector<std::string>& values,
                                                      const char* context) {
  // Values are bound as text in placeholder order. An INSERT yields no rows, so the first step
  // must report SQLITE_DONE; anything else is returned as an error under the caller's context.
  Stmt stmt(db_, sql);
  if (auto e = stmt.BindTexts(values)) return base::Wrap(context, e);
  int rc = stmt.Step();
  if (rc != SQLITE_DONE) return base::Wrap(context, stmt.Error(rc));
  // SQLite keeps this id per connection, so an insert by another process cannot change it.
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
  // All six values are strings, so two swapped entries would be stored in the wrong columns
  // without an error.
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
