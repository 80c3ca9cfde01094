/*
 * Keeps the content schedule and its publish history in a SQLite file. Open gives a connection
 * owned by a DB, InitSchema creates the tables, and InitDB does both; the queries need those
 * tables to exist. Values reach SQL as bound parameters, and the SQL text is put together from
 * fixed pieces. A step loop that ends in anything but SQLITE_DONE is an error, so a partial result
 * is never returned as a full one.
 */
#include "scheduler/schedule_db.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <variant>

#include "base/fileio.h"
#include "base/sqlite.h"
#include "base/sqlite_wal.h"
#include "paths/paths.h"
#include "paths/sqlite_path.h"

namespace vantelo::scheduler {
namespace {

constexpr int kBusyTimeoutMs = 5000;

using base::SQLiteError;
using Stmt = base::SQLiteStatement;
using Value = base::SQLiteValue;

// Turns an unset optional into the variant's empty alternative, which stands for SQL NULL. An
// optional holding "" stays an empty text, so the two remain distinct in the table.
template <typename T>
Value Opt(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  return *v;
}

// IF NOT EXISTS lets this run on each start without touching existing data. It also means that a
// table already there is not altered: a column added here would not appear in an existing file.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS content_schedule (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  matrix_id INTEGER NOT NULL,
  title TEXT NOT NULL,
  channel TEXT NOT NULL,
  content_type TEXT NOT NULL,
  writing_approach TEXT NOT NULL,
  keywords TEXT NOT NULL,
  audience TEXT NOT NULL,
  reference_source TEXT NOT NULL,
  target_region TEXT NOT NULL,
  language TEXT NOT NULL DEFAULT 'EN',
  reuse_from INTEGER,
  publish_date TEXT,
  target_timezone TEXT,
  publish_date_utc TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  source_file TEXT NOT NULL,
  enterprise TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  published_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_schedule_channel ON content_schedule(channel);
CREATE INDEX IF NOT EXISTS idx_schedule_status ON content_schedule(status);
CREATE INDEX IF NOT EXISTS idx_schedule_publish_date ON content_schedule(publish_date);
CREATE INDEX IF NOT EXISTS idx_schedule_publish_date_utc ON content_schedule(publish_date_utc);
CREATE INDEX IF NOT EXISTS idx_schedule_target_region ON content_schedule(target_region);
CREATE INDEX IF NOT EXISTS idx_schedule_source_file ON content_schedule(source_file);
CREATE INDEX IF NOT EXISTS idx_schedule_matrix_id ON content_schedule(matrix_id, source_file);
CREATE TABLE IF NOT EXISTS publish_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  schedule_id INTEGER NOT NULL REFERENCES content_schedule(id),
  channel TEXT NOT NULL,
  publish_time TEXT NOT NULL,
  publish_status TEXT NOT NULL,
  post_url TEXT,
  error_message TEXT,
  operator TEXT NOT NULL DEFAULT 'auto',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_history_schedule_id ON publish_history(schedule_id);
CREATE INDEX IF NOT EXISTS idx_history_channel ON publish_history(channel);
CREATE INDEX IF NOT EXISTS idx_history_publish_time ON publish_history(publish_time);
CREATE INDEX IF NOT EXISTS idx_history_status ON publish_history(publish_status);
)sql";

// ReadRow reads these by position, so the order here and its indexes 0 to 20 must change together.
constexpr const char* kColumns =
    "id, matrix_id, title, channel, content_type, writing_approach, keywords, audience, reference_source, "
    "target_region, language, reuse_from, publish_date, target_timezone, publish_date_utc, status, source_file, "
    "enterprise, created_at, updated_at, published_at";

// Expects a statement that selects kColumns and stands on a row. The columns that may be NULL are
// read as optionals, so NULL and an empty text stay apart.
ContentSchedule ReadRow(const Stmt& s) {
  ContentSchedule r;
  r.id = s.Int(0);
  r.matrix_id = s.Int(1);
  r.title = s.Text(2);
  r.channel = s.Text(3);
  r.content_type = s.Text(4);
  r.writing_approach = s.Text(5);
  r.keywords = s.Text(6);
  r.audience = s.Text(7);
  r.reference_source = s.Text(8);
  r.target_region = s.Text(9);
  r.language = s.Text(10);
  r.reuse_from = s.OptInt(11);
  r.publish_date = s.OptText(12);
  r.target_timezone = s.OptText(13);
  r.publish_date_utc = s.OptText(14);
  r.status = s.Text(15);
  r.source_file = s.Text(16);
  r.enterprise = s.OptText(17);
  r.created_at = s.Text(18);
  r.updated_at = s.Text(19);
  r.published_at = s.OptText(20);
  return r;
}

/// "%" and "_" of a LIKE pattern taken literally (with ESCAPE '\').
std::string EscapeLike(const std::string& s) {
  std::string out;
  for (char c : s) {
    // The backslash is escaped as well, since it is the escape character itself: "50%_a" becomes
    // "50\%\_a".
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

/// Counts of one grouping; a group whose values cannot be read is skipped.
base::Expected<std::vector<StatusCount>> GroupCounts(DB& db, const std::string& sql, const std::vector<Value>& args,
                                                     bool with_channel) {
  Stmt s(db.handle(), sql);
  if (auto e = s.Bind(args)) return e;
  std::vector<StatusCount> out;
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    // With a channel the columns are channel, status, count; without one they are status, count,
    // so everything moves one to the left.
    const int base_col = with_channel ? 1 : 0;
    // kSchema declares both columns NOT NULL, so this matters only for a table made with a looser
    // definition.
    if ((with_channel && s.IsNull(0)) || s.IsNull(base_col)) continue;
    StatusCount c;
    if (with_channel) c.channel = s.Text(0);
    c.status = s.Text(base_col);
    c.count = s.Int(base_col + 1);
    out.push_back(std::move(c));
  }
  if (rc != SQLITE_DONE) return s.Error();
  return out;
}

}  // namespace

// sqlite3_close_v2 accepts a connection with unfinished statements and frees it once they are
// finalized, so destruction order does not matter here.
DB::~DB() {
  if (handle_ != nullptr) sqlite3_close_v2(handle_);
}

base::Err DB::Close() {
  sqlite3* h = handle_;
  // The handle is given up before closing, so neither a second Close nor the destructor closes it
  // again.
  handle_ = nullptr;
  if (h == nullptr) return nullptr;
  if (sqlite3_close(h) != SQLITE_OK) {
    // sqlite3_close refuses while statements are unfinished and leaves the connection open. The
    // message is taken first, because the handle must not be used after sqlite3_close_v2.
    auto err = SQLiteError(h);
    sqlite3_close_v2(h);
    return err;
  }
  return nullptr;
}

base::Ordered ToJson(const StatusCount& c) {
  base::Ordered o = base::Ordered::object();
  // The counts by status have no channel, so the member is left out rather than written empty.
  if (!c.channel.empty()) o["channel"] = c.channel;
  o["status"] = c.status;
  o["count"] = c.count;
  return o;
}

base::Ordered ToJson(const Stats& s) {
  base::Ordered o = base::Ordered::object();
  o["total"] = s.total;
  o["by_channel"] = base::Ordered::array();
  for (const auto& c : s.by_channel) o["by_channel"].push_back(ToJson(c));
  o["by_status"] = base::Ordered::array();
  for (const auto& c : s.by_status) o["by_status"].push_back(ToJson(c));
  return o;
}

std::string DefaultDBPath() { return paths::SocialMediaDBPath({"SOCIAL_MEDIA_DB_PATH"}); }

base::Expected<std::unique_ptr<DB>> Open(const std::string& path) {
  // An empty path means the default one; either way the result is absolute, so Dir below gives a
  // real folder.
  const std::string file = paths::AbsoluteDBPath(path.empty() ? DefaultDBPath() : path);
  const std::string dir = paths::Dir(file);
  // SQLite creates a missing file but not missing folders.
  if (auto e = base::MkdirAll(dir, 0755)) return e;
  sqlite3* h = nullptr;
  // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use one DB at the
  // same time.
  const int rc = sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  // The handle gets its owner before rc is checked, because SQLite usually gives one even when
  // opening fails and it must still be closed.
  auto db = std::make_unique<DB>(h);
  if (rc != SQLITE_OK) {
    // Without a handle there is no connection to ask for a message, so the text comes from the
    // code alone.
    if (h == nullptr) return base::NewError(sqlite3_errstr(rc));
    return SQLiteError(h);
  }
  // From here on a database locked by another connection is waited for, up to 5000 ms, instead of
  // failing at once.
  sqlite3_busy_timeout(h, kBusyTimeoutMs);
  if (auto e = base::EnableSQLiteWAL(h, std::chrono::milliseconds(kBusyTimeoutMs))) return e;
  return db;
}

base::Err InitSchema(DB& db) { return base::ExecSQLite(db.handle(), kSchema); }

base::Expected<std::unique_ptr<DB>> InitDB(const std::string& path) {
  auto db = Open(path);
  if (!db) return db.error();
  // On failure `db` goes out of scope, which closes the connection.
  if (auto e = InitSchema(**db)) return e;
  return db;
}

base::Expected<int64_t> InsertContent(DB& db, const ContentSchedule& row) {
  Stmt s(db.handle(),
         "INSERT INTO content_schedule (matrix_id, title, channel, content_type, writing_approach, keywords, "
         "audience, reference_source, target_region, source_file, publish_date, target_timezone, publish_date_utc, "
         "language, reuse_from, enterprise, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // The values follow the column list above one for one, 17 of each. id, created_at and updated_at
  // are left to the schema, and published_at starts as NULL. Language and status are always bound,
  // so their schema defaults do not apply to a row inserted here.
  if (auto e = s.Run({row.matrix_id, row.title, row.channel, row.content_type, row.writing_approach, row.keywords,
                       row.audience, row.reference_source, row.target_region, row.source_file, Opt(row.publish_date),
                       Opt(row.target_timezone), Opt(row.publish_date_utc), row.language, Opt(row.reuse_from),
                       Opt(row.enterprise), row.status})) {
    return e;
  }
  // id is an INTEGER PRIMARY KEY and therefore the rowid. The value belongs to the connection, so
  // it is read before another insert can run on it.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db.handle()));
}

// Removes a file's schedule rows and their history with two statements and no transaction of its
// own. A caller that needs both or neither must open one, as ImportFromJSON does.
base::Expected<int64_t> DeleteBySourceFile(DB& db, const std::string& source_file) {
  {
    // History goes first: the subquery finds it through the schedule rows, which must still exist.
    Stmt s(db.handle(),
           "DELETE FROM publish_history WHERE schedule_id IN (SELECT id FROM content_schedule WHERE source_file = ?)");
    if (auto e = s.Run({source_file})) return e;
  }
  Stmt s(db.handle(), "DELETE FROM content_schedule WHERE source_file = ?");
  if (auto e = s.Run({source_file})) return e;
  // Counts the last statement only, so removed history rows are not in the number.
  return static_cast<int64_t>(sqlite3_changes(db.handle()));
}

base::Expected<std::vector<ContentSchedule>> QueryContent(DB& db, const QueryOptions& opts) {
  // The constant condition lets each filter add " AND ..." without knowing whether it is the
  // first.
  std::string sql = std::string("SELECT ") + kColumns + " FROM content_schedule WHERE 1=1";
  std::vector<Value> args;
  auto equal = [&](const char* column, const std::string& value) {
    // An empty filter means no condition, so rows whose column is empty cannot be asked for this
    // way.
    if (value.empty()) return;
    sql += std::string(" AND ") + column + " = ?";
    args.emplace_back(value);
  };
  equal("channel", opts.channel);
  equal("status", opts.status);
  equal("target_region", opts.target_region);
  equal("enterprise", opts.enterprise);
  equal("source_file", opts.source_file);
  // Dates are compared as text, which follows time order because the form runs from year to minute
  // with padded numbers. A row with no publish_date meets no bound and drops out.
  auto bound = [&](const char* op, const std::string& value) {
    sql += std::string(" AND publish_date ") + op + " ?";
    args.emplace_back(value);
  };
  // The time range wins over the other date filters, even when both its ends are empty; an exact
  // date in turn wins over date_from and date_to.
  if (opts.use_time_range) {
    if (!opts.time_from.empty()) bound(">=", opts.time_from);
    if (!opts.time_to.empty()) bound("<=", opts.time_to);
  } else if (!opts.date.empty()) {
    sql += " AND publish_date LIKE ? ESCAPE '\\'";
    // A prefix match, so "2026-04-01" finds every time on that day and "2026-04" the whole month.
    args.emplace_back(EscapeLike(opts.date) + "%");
  } else {
    if (!opts.date_from.empty()) bound(">=", opts.date_from);
    // The day's last minute is added because the bare "2026-04-30" sorts before "2026-04-30 18:00"
    // and would shut that row out.
    if (!opts.date_to.empty()) bound("<=", opts.date_to + " 23:59");
  }
  // SQLite sorts NULL lowest, so rows without a date come first and are the first to fill a limit.
  sql += " ORDER BY publish_date ASC";
  // Zero or a negative limit means no limit.
  if (opts.limit > 0) {
    sql += " LIMIT ?";
    args.emplace_back(opts.limit);
  }
  Stmt s(db.handle(), sql);
  if (auto e = s.Bind(args)) return e;
  std::vector<ContentSchedule> rows;
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) rows.push_back(ReadRow(s));
  if (rc != SQLITE_DONE) return s.Error();
  return rows;
}

base::Expected<ContentSchedule> GetContentByID(DB& db, int64_t id) {
  Stmt s(db.handle(), std::string("SELECT ") + kColumns + " FROM content_schedule WHERE id = ?");
  if (auto e = s.Bind({id})) return e;
  const int rc = s.Step();
  if (rc == SQLITE_ROW) return ReadRow(s);
  // The tag lets a caller tell a missing id from a database failure without reading the message.
  if (rc == SQLITE_DONE) return base::NewTaggedError("sql: no rows in result set", "no_rows");
  return s.Error();
}

base::Err UpdateStatus(DB& db, int64_t id, const std::string& status) {
  Stmt s(db.handle(), "UPDATE content_schedule SET status = ?, updated_at = datetime('now') WHERE id = ?");
  if (auto e = s.Run({status, id})) return e;
  // SQLite counts matched rows even if the status was already the same, so zero means there is no
  // such id.
  if (sqlite3_changes(db.handle()) == 0) {
    return base::NewTaggedError("未找到 ID=" + std::to_string(id) + " 的记录", "no_rows");
  }
  return nullptr;
}

base::Expected<Stats> GetStats(DB& db, const std::string& enterprise) {
  const std::string where = enterprise.empty() ? "" : " WHERE enterprise = ?";
  std::vector<Value> args;
  // Holds a value exactly when `where` has its placeholder; the two must stay in step. Both
  // groupings use the same pair.
  if (!enterprise.empty()) args.emplace_back(enterprise);
  Stats stats;
  auto total = GetCount(db, enterprise);
  if (!total) return total.error();
  stats.total = *total;
  auto by_channel = GroupCounts(
      db, "SELECT channel, status, COUNT(*) FROM content_schedule" + where + " GROUP BY channel, status", args, true);
  if (!by_channel) return by_channel.error();
  stats.by_channel = std::move(*by_channel);
  auto by_status =
      GroupCounts(db, "SELECT status, COUNT(*) FROM content_schedule" + where + " GROUP BY status", args, false);
  if (!by_status) return by_status.error();
  stats.by_status = std::move(*by_status);
  return stats;
}

base::Expected<int64_t> GetCount(DB& db, const std::string& enterprise) {
  std::vector<Value> args;
  std::string sql = "SELECT COUNT(*) FROM content_schedule";
  if (!enterprise.empty()) {
    sql += " WHERE enterprise = ?";
    args.emplace_back(enterprise);
  }
  Stmt s(db.handle(), sql);
  if (auto e = s.Bind(args)) return e;
  // COUNT(*) without grouping gives one row even for an empty table, so anything else is a
  // failure.
  if (s.Step() != SQLITE_ROW) return s.Error();
  return s.Int(0);
}

}  // namespace vantelo::scheduler
