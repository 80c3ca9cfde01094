#pragma once
// The local SQLite store of reply records: comment replies and private-message replies, one row
// each, in the program's SQLite file (shared with the local content-schedule database, whose
// tables it never touches). It only writes.

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "storage/model.h"
#include "storage/storage.h"

struct sqlite3;

namespace vantelo::storage::sqlite {

/// How long a statement waits for another process's lock before it gives up.
inline constexpr std::chrono::milliseconds kBusyTimeout{10000};

class SQLiteStorageImpl : public storage::CommentReplyStore, public storage::PrivateMessageReplyStore {
 public:
  /// Touches no file.
  explicit SQLiteStorageImpl(std::string db_path) : db_path_(std::move(db_path)) {}
  ~SQLiteStorageImpl() override;
  SQLiteStorageImpl(const SQLiteStorageImpl&) = delete;
  SQLiteStorageImpl& operator=(const SQLiteStorageImpl&) = delete;

  const std::string& db_path() const { return db_path_; }

  /// Opens and prepares the file once: its folder, the file (as a plain absolute path, never a
  /// URI), write-ahead logging, a busy timeout, both tables and the column migration. A failure
  /// keeps no handle, so the next call starts again.
  base::Err Init(const base::Context& ctx);
  /// Inserts one row; gives the row id in decimal. An empty created time becomes now (local).
  base::Expected<std::string> SaveCommentReplyRecord(const base::Context& ctx,
                                                     const CommentReplyRecord* record) override;
  base::Expected<std::string> SavePrivateMessageReplyRecord(const base::Context& ctx,
                                                            const PrivateMessageReplyRecord* record) override;

  // Content-plan operations this store does not carry.
  base::Expected<std::string> SaveContentMatrix(const base::Context& ctx, const std::vector<ContentMatrix>& models);
  base::Err UpdateArticle(const base::Context& ctx, const std::string& id, const std::string& content,
                          const std::string& image_url);
  base::Expected<PostContent> GetPostContent(const base::Context& ctx, const std::string& id);
  base::Err UpdatePublishStatus(const base::Context& ctx, const std::string& id, const std::string& status);
  base::Err MarkAsPublished(const base::Context& ctx, const std::string& id, const std::string& post_link);

 private:
  base::Expected<std::string> Insert(const char* sql, const std::vector<std::string>& values, const char* context);

  std::string db_path_;
  sqlite3* db_ = nullptr;
};

/// SOCIAL_COMMENT_REPLY_SQLITE_PATH, else SOCIAL_MEDIA_DB_PATH (non-empty, untrimmed), else the
/// default file below the home folder.
std::string DefaultSQLitePath();

/// Adds the column to the table when it lacks it. `table` and `column` are identifiers of this
/// program (quoted here, never taken from input); `definition` is a constant column definition.
base::Err EnsureSQLiteColumn(sqlite3* db, const std::string& table, const std::string& column,
                             const std::string& definition);

}  // namespace vantelo::storage::sqlite
