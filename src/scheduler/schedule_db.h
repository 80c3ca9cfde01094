#pragma once
// The local content schedule: planned posts imported from content-matrix files, kept in the
// program's SQLite file (table content_schedule) beside a history of publish attempts
// (table publish_history). Every statement binds its values; only constant identifiers are
// written into SQL text.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vantelo::scheduler {

/// An open database file; closed when destroyed (Close reports the failure instead).
class DB {
 public:
  explicit DB(sqlite3* handle) : handle_(handle) {}
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  sqlite3* handle() const { return handle_; }
  /// Closes the file; the handle is gone afterwards whatever the result.
  base::Err Close();

 private:
  sqlite3* handle_;
};

/// One row of content_schedule. A NULL column reads as absent.
struct ContentSchedule {
  int64_t id = 0;
  int64_t matrix_id = 0;
  std::string title;
  std::string channel;
  std::string content_type;
  std::string writing_approach;
  std::string keywords;
  std::string audience;
  std::string reference_source;
  std::string target_region;
  std::string language;
  std::optional<int64_t> reuse_from;
  std::optional<std::string> publish_date;      // local time, "2026-04-01 09:30"
  std::optional<std::string> target_timezone;   // code of the planned time's zone
  std::optional<std::string> publish_date_utc;  // "2026-04-01 08:30:00"
  std::string status;
  std::string source_file;
  std::optional<std::string> enterprise;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> published_at;
};

struct QueryOptions {
  std::string channel;
  std::string status;
  std::string target_region;
  std::string date;       // publish_date begins with this text
  std::string date_from;  // publish_date not before
  std::string date_to;    // publish_date not after this day's 23:59
  std::string enterprise;
  std::string source_file;
  int64_t limit = 0;      // 0 or less: every row
  bool use_time_range = false;
  std::string time_from;
  std::string time_to;
};

struct StatusCount {
  std::string channel;  // left out of the JSON when empty
  std::string status;
  int64_t count = 0;
};

struct Stats {
  int64_t total = 0;
  std::vector<StatusCount> by_channel;
  std::vector<StatusCount> by_status;
};
base::Ordered ToJson(const StatusCount& c);
base::Ordered ToJson(const Stats& s);

/// SOCIAL_MEDIA_DB_PATH when non-empty, else the program's default SQLite file.
std::string DefaultDBPath();

/// Opens (creating when missing) the file at `path` (empty: DefaultDBPath), its folder created
/// 0755 first, in write-ahead-log mode with a busy timeout. The path is made absolute first, so a
/// name is never read as a URI or a special database.
base::Expected<std::unique_ptr<DB>> Open(const std::string& path);
/// Creates both tables and their indexes when missing; existing tables are left as they are.
base::Err InitSchema(DB& db);
/// Open, then InitSchema.
base::Expected<std::unique_ptr<DB>> InitDB(const std::string& path);

/// Inserts one row (id, created_at, updated_at and published_at take their defaults); gives the
/// new id.
base::Expected<int64_t> InsertContent(DB& db, const ContentSchedule& row);
/// Removes the rows imported from this file and their publish history; gives the rows removed.
base::Expected<int64_t> DeleteBySourceFile(DB& db, const std::string& source_file);
/// The rows that pass every given filter, by planned time (rows without one first).
base::Expected<std::vector<ContentSchedule>> QueryContent(DB& db, const QueryOptions& opts);
/// The row with this id; "sql: no rows in result set" when there is none.
base::Expected<ContentSchedule> GetContentByID(DB& db, int64_t id);
/// Sets a row's status and its updated_at to now; an id that matches no row is an error
/// ("未找到 ID=<id> 的记录").
base::Err UpdateStatus(DB& db, int64_t id, const std::string& status);
/// Counts by channel and status and by status alone (of one enterprise when given).
base::Expected<Stats> GetStats(DB& db, const std::string& enterprise);
/// Number of rows (of one enterprise when given).
base::Expected<int64_t> GetCount(DB& db, const std::string& enterprise);

}  // namespace vantelo::scheduler
