/*
 * Tests the schedule database from its schema through import, queries, status changes and
 * statistics, and also the search for the newest matrix file. Rows enter mostly through
 * ImportFromJSON, which reads a JSON file that the test writes first. Results are checked through
 * the library's own calls and through the sqlite3 command-line tool, which opens the same file as
 * a second reader. Each fixture test has its own folder and database, so row ids start at 1 and
 * can be named directly.
 */
#include "scheduler/schedule_db.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "scheduler/import.h"
#include "scheduler/matrix_files.h"
#include "support/blackbox.h"

namespace vantelo::scheduler {
namespace {

namespace fs = std::filesystem;

// Collects the command's standard output until end of file. The exit status is not looked at, so a
// command that fails without output gives "" and shows up as a mismatch in the caller's
// comparison.
std::string RunShell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

class ScheduleDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-sched-");
    // The data folder is not created here, so InitDB has to make it before it can open the file.
    db_path_ = dir_ + "/data/social.sqlite";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<DB> OpenDB() {
    auto db = InitDB(db_path_);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error()->message());
    return std::move(*db);
  }
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path) << content;
    return path;
  }
  // The statement sits inside double quotes on a shell command line, so SQL text passed here uses
  // single quotes for its literals and must not contain characters the shell expands there, such
  // as $ or a backquote. Being a separate connection, it sees committed data only.
  std::string Sql(const std::string& sql) { return RunShell("sqlite3 '" + db_path_ + "' \"" + sql + "\""); }

  std::string dir_;
  std::string db_path_;
};

TEST_F(ScheduleDBTest, SchemaAsSQLiteSeesItWalAndIdsNeverReused) {
  auto db = OpenDB();
  ASSERT_TRUE(db);
  EXPECT_EQ(Sql("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name;"),
            "idx_history_channel\nidx_history_publish_time\nidx_history_schedule_id\nidx_history_status\n"
            "idx_schedule_channel\nidx_schedule_matrix_id\nidx_schedule_publish_date\n"
            "idx_schedule_publish_date_utc\nidx_schedule_source_file\nidx_schedule_status\n"
            "idx_schedule_target_region\n");
  EXPECT_EQ(Sql("SELECT group_concat(name, ',') FROM pragma_table_info('content_schedule');"),
            "id,matrix_id,title,channel,content_type,writing_approach,keywords,audience,reference_source,"
            "target_region,language,reuse_from,publish_date,target_timezone,publish_date_utc,status,source_file,"
            "enterprise,created_at,updated_at,published_at\n");
  EXPECT_EQ(Sql("SELECT group_concat(name, ',') FROM pragma_table_info('publish_history');"),
            "id,schedule_id,channel,publish_time,publish_status,post_url,error_message,operator,created_at\n");
  // Column order matters in an index: with matrix_id first, it serves lookups by matrix_id alone
  // as well as by both columns.
  EXPECT_EQ(Sql("SELECT group_concat(name, ',') FROM pragma_index_info('idx_schedule_matrix_id');"),
            "matrix_id,source_file\n");
  EXPECT_EQ(Sql("PRAGMA journal_mode;"), "wal\n");

  ContentSchedule row;
  row.matrix_id = 1;
  row.title = "t";
  row.channel = "Linkedin";
  row.source_file = "/x.json";
  row.status = "pending";
  row.language = "EN";
  auto a = InsertContent(*db, row);
  auto b = InsertContent(*db, row);
  ASSERT_TRUE(a.ok() && b.ok());
  // This empties the table. A plain SQLite rowid would then start again at 1, so the greater id
  // checked below needs a schema that remembers the highest id ever given out.
  ASSERT_TRUE(DeleteBySourceFile(*db, "/x.json").ok());
  auto c = InsertContent(*db, row);
  ASSERT_TRUE(c.ok());
  EXPECT_GT(*c, *b) << "a deleted id came back";
  // Defaults the database fills in.
  EXPECT_EQ(Sql("SELECT language || '|' || status || '|' || length(created_at) || '|' || "
                "coalesce(published_at, 'NULL') FROM content_schedule;"),
            "EN|pending|19|NULL\n");
  // A second InitSchema keeps the data.
  ASSERT_EQ(InitSchema(*db), nullptr);
  // InitSchema has run twice by now, in InitDB and just above, and the row inserted between the
  // two runs must still be there.
  EXPECT_EQ(Sql("SELECT count(*) FROM content_schedule;"), "1\n");
}

TEST_F(ScheduleDBTest, OpenNeverReadsAPathAsAUri) {
  // The name under test is relative, so the process moves into the temporary folder for the call.
  // It moves back before the assertion, because a failed ASSERT leaves the test at once.
  const std::string cwd = fs::current_path();
  fs::current_path(dir_);
  auto db = InitDB("file:plain.db?mode=ro");
  fs::current_path(cwd);
  ASSERT_TRUE(db.ok()) << db.error()->message();
  // Read as a URI, the name would mean plain.db opened read-only, which fails for a file that
  // doesn't exist. A file carrying the full text as its name shows that it was taken literally.
  EXPECT_TRUE(fs::exists(dir_ + "/file:plain.db?mode=ro"));
}

// Item 1 has an empty title, so the Chinese key supplies it, and a lower-case time zone. Item 2
// mixes the case of its keys, pads the channel with spaces and names a zone that isn't converted.
// Item 3 has a date but no zone. Item 4 lacks title and channel and must be refused alone. Item 5
// has a null date and an unknown member to ignore.
const char* kMatrix = R"([
  {"id": 1, "title": "", "标题": "中文标题", "发布平台": "LinkedIn", "publish_date": "2026-04-01 09:30",
   "target_timezone": "cet", "content_type": "post", "reuse_from": 7},
  {"id": 2, "Title": "Second", "CHANNEL": " youtube ", "publish_date": "2026-04-01 09:30", "target_timezone": "PST",
   "language": "DE"},
  {"id": 3, "title": "Third", "channel": "facebook", "发布计划日期": "2026-04-02 10:00"},
  {"id": 4, "content_type": "nothing else"},
  {"id": 5, "title": "Fifth", "channel": "reddit", "publish_date": null, "unknown": {"deep": [1, 2]}}
])";

TEST_F(ScheduleDBTest, ImportRulesAndBothModes) {
  auto db = OpenDB();
  const std::string file = WriteFile("acme_2026-04.json", kMatrix);
  // The empty enterprise makes the import take it from the file name, here "acme". The last
  // argument selects replacing the rows of this source file (true) or adding to them (false).
  auto r = ImportFromJSON(*db, file, "", true);
  ASSERT_TRUE(r.ok()) << r.error()->message();
  EXPECT_EQ(r->success, 4);
  // A bad item is reported by its matrix id and doesn't stop the import, so the other four still
  // go in.
  EXPECT_EQ(r->errors, std::vector<std::string>{"ID 4: missing required fields"});
  EXPECT_EQ(r->enterprise, "acme");
  EXPECT_EQ(r->source_file, file);

  // CET counts as a fixed UTC+1 even in April, so 09:30 becomes 08:30. The UTC column tells two
  // cases apart: an unsupported zone such as PST stores an empty string, while a missing zone or
  // date stores NULL. A missing language becomes EN.
  EXPECT_EQ(Sql("SELECT matrix_id, title, channel, coalesce(publish_date,'NULL'), coalesce(target_timezone,'NULL'), "
                "coalesce(publish_date_utc,'NULL'), language, coalesce(reuse_from,'NULL'), enterprise, status "
                "FROM content_schedule ORDER BY matrix_id;"),
            "1|中文标题|Linkedin|2026-04-01 09:30|cet|2026-04-01 08:30:00|EN|7|acme|pending\n"
            "2|Second|Youtube|2026-04-01 09:30|PST||DE|NULL|acme|pending\n"
            "3|Third|Facebook|2026-04-02 10:00|NULL|NULL|EN|NULL|acme|pending\n"
            "5|Fifth|Reddit|NULL|NULL|NULL|EN|NULL|acme|pending\n");

  ASSERT_TRUE(ImportFromJSON(*db, file, "", true).ok());
  EXPECT_EQ(*GetCount(*db, ""), 4) << "replace leaves one copy";
  // Appending leaves the earlier rows alone although they have the same source file, so 4 rows
  // become 8, and the new ones carry the enterprise passed in.
  ASSERT_TRUE(ImportFromJSON(*db, file, "other", false).ok());
  EXPECT_EQ(*GetCount(*db, ""), 8) << "append adds a second copy";
  EXPECT_EQ(*GetCount(*db, "other"), 4);
}

TEST_F(ScheduleDBTest, FailedReplaceKeepsTheOldRows) {
  auto db = OpenDB();
  const std::string file = WriteFile("m.json", R"([{"id":1,"title":"old","channel":"x"}])");
  ASSERT_TRUE(ImportFromJSON(*db, file, "", true).ok());
  // The database itself aborts the transaction when the second new row goes in.
  Sql("CREATE TRIGGER boom BEFORE INSERT ON content_schedule WHEN NEW.title = 'boom' "
      "BEGIN SELECT RAISE(ROLLBACK, 'disk went away'); END;");
  // The third row catches an import that carries on. RAISE(ROLLBACK) ends the transaction, so a
  // later insert on that connection would be committed by itself and leave "after" beside "old".
  WriteFile("m.json", R"([{"id":1,"title":"new","channel":"x"},{"id":2,"title":"boom","channel":"x"},
                          {"id":3,"title":"after","channel":"x"}])");
  auto r = ImportFromJSON(*db, file, "", true);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error()->message().find("disk went away"), std::string::npos);
  // The deletion of the old row belonged to the same transaction, so the rollback brings it back.
  EXPECT_EQ(Sql("SELECT group_concat(title) FROM content_schedule;"), "old\n");
}

TEST_F(ScheduleDBTest, ImportReadAndDecodeErrors) {
  auto db = OpenDB();
  struct Case {
    std::string content;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"", "failed to parse JSON: "},
      {"{\"id\":1}", "failed to parse JSON: json: cannot unmarshal object"},
      {"[{\"id\":\"1\"}]", "failed to parse JSON: json: cannot unmarshal string into field id of type int"},
      {"[{\"id\":1.5}]", "failed to parse JSON: json: cannot unmarshal number 1.5 into field id of type int"},
      {"[{\"id\":1,\"title\":3}]", "failed to parse JSON: json: cannot unmarshal number into field title"},
  };
  // Only the start of each message is compared, which keeps the JSON parser's own wording for the
  // empty file out of the test.
  for (const auto& c : cases) {
    auto r = ImportFromJSON(*db, WriteFile("bad.json", c.content), "", true);
    ASSERT_FALSE(r.ok()) << c.content;
    EXPECT_EQ(r.error()->message().rfind(c.want_prefix, 0), 0u) << r.error()->message();
  }
  auto missing = ImportFromJSON(*db, dir_ + "/nope.json", "", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error()->message().rfind("failed to read file: ", 0), 0u);
}

TEST(ScheduleTextTest, ConvertToUTCAndNames) {
  // Offsets are fixed per code, without daylight saving: est is UTC-5, so 09:30 gives 14:30, and
  // AEST is UTC+10, so 05:00 falls on the previous day. BRT at UTC-3 crosses into the next year,
  // and the GST row lies before 1970, where the time value is negative. Unknown codes, a one-digit
  // hour, 30 February and a time with seconds give an empty string.
  const std::array<std::array<const char*, 3>, 9> utc = {{
      {"2026-04-01 09:30", "CET", "2026-04-01 08:30:00"},
      {"2026-04-01 09:30", "est", "2026-04-01 14:30:00"},
      {"2026-04-01 05:00", "AEST", "2026-03-31 19:00:00"},
      {"2026-12-31 23:30", "BRT", "2027-01-01 02:30:00"},
      {"2026-04-01 09:30", "PST", ""},
      {"2026-04-01 9:30", "UTC", ""},
      {"2026-02-30 09:30", "UTC", ""},
      {"2026-04-01 09:30:00", "UTC", ""},
      {"1969-12-31 23:00", "GST", "1969-12-31 19:00:00"},
  }};
  for (const auto& [t, code, want] : utc) EXPECT_EQ(ConvertToUTC(t, code), want) << t << " " << code;

  // Surrounding spaces go, the first letter becomes upper case and the rest lower case, so YouTube
  // is stored as Youtube.
  EXPECT_EQ(NormalizePlatform(" linkedin "), "Linkedin");
  EXPECT_EQ(NormalizePlatform("YouTube"), "Youtube");
  EXPECT_EQ(NormalizePlatform(""), "");
  // The enterprise is the text before the first underscore, or the name without its extension if
  // there is none. An underscore in first place doesn't split, since that would leave an empty
  // enterprise.
  EXPECT_EQ(EnterpriseFromFileName("/a/acme_2026-04.json"), "acme");
  EXPECT_EQ(EnterpriseFromFileName("matrix.json"), "matrix");
  EXPECT_EQ(EnterpriseFromFileName("_x.json"), "_x");
  EXPECT_EQ(EnterpriseFromFileName("a_b_c.tar.json"), "a");
}

TEST_F(ScheduleDBTest, QueryFiltersAndTimeForms) {
  auto db = OpenDB();
  const std::string file = WriteFile("q.json", R"([
    {"id":1,"title":"a","channel":"linkedin","publish_date":"2026-04-30 23:59","target_region":"DE"},
    {"id":2,"title":"b","channel":"linkedin","publish_date":"2026-04-01 08:00","target_region":"US"},
    {"id":3,"title":"c","channel":"facebook","publish_date":"2026-05-01 00:00","target_region":"DE"},
    {"id":4,"title":"d","channel":"facebook"},
    {"id":5,"title":"e","channel":"reddit","publish_date":"2026_04-15 10:00"}
  ])");
  ASSERT_TRUE(ImportFromJSON(*db, file, "acme", true).ok());
  // UpdateStatus takes the database id, not the matrix id. In a fresh database filled from this
  // one file, both are 3 for item c.
  ASSERT_EQ(UpdateStatus(*db, 3, "published"), nullptr);

  // Joins the titles in result order, so one string comparison checks both which rows match and
  // how they are sorted.
  auto titles = [&](const QueryOptions& q) {
    auto rows = QueryContent(*db, q);
    EXPECT_TRUE(rows.ok());
    std::string out;
    for (const auto& r : *rows) out += r.title;
    return out;
  };
  QueryOptions q;
  // d has no date and sorts first. e comes last because its date has "_" where the others have
  // "-", and "_" is the greater character in text order.
  EXPECT_EQ(titles(q), "dbace") << "by planned time as text, rows without one first";
  q = {}; q.channel = "Linkedin"; EXPECT_EQ(titles(q), "ba");
  q = {}; q.status = "published"; EXPECT_EQ(titles(q), "c");
  q = {}; q.target_region = "DE"; EXPECT_EQ(titles(q), "ac");
  q = {}; q.enterprise = "nobody"; EXPECT_EQ(titles(q), "");
  q = {}; q.source_file = file; q.limit = 2; EXPECT_EQ(titles(q), "db");
  // As plain text, "2026-04-30 23:59" is greater than "2026-04-30", so a direct comparison would
  // lose a. Row d, without a date, is left out by the bound.
  q = {}; q.date_to = "2026-04-30"; EXPECT_EQ(titles(q), "ba") << "the whole last day";
  // e passes the lower bound by text order as well: "2026_" sorts after "2026-".
  q = {}; q.date_from = "2026-04-02"; EXPECT_EQ(titles(q), "ace");
  q = {}; q.date = "2026-04"; EXPECT_EQ(titles(q), "ba");
  // Used as a LIKE pattern, "_" would match any character and bring in b, a and c too.
  q = {}; q.date = "2026_"; EXPECT_EQ(titles(q), "e") << "a LIKE wildcard in the date is literal";
  q = {}; q.date = "%"; EXPECT_EQ(titles(q), "");
  q = {}; q.use_time_range = true; q.time_from = "2026-04-30 00:00"; EXPECT_EQ(titles(q), "ace");
  // The upper bound is inclusive, since a is planned for exactly 23:59. q is deliberately not
  // reset here or on the next line, so the conditions build up.
  q.time_to = "2026-04-30 23:59"; EXPECT_EQ(titles(q), "a");
  q.date = "1999"; EXPECT_EQ(titles(q), "a") << "the time range wins over a date";
}

TEST_F(ScheduleDBTest, UpdateStatsAndLookup) {
  auto db = OpenDB();
  ASSERT_TRUE(ImportFromJSON(*db, WriteFile("acme_1.json", R"([{"id":1,"title":"a","channel":"linkedin"},
      {"id":2,"title":"b","channel":"linkedin"},{"id":3,"title":"c","channel":"facebook"}])"), "", true).ok());
  ASSERT_TRUE(ImportFromJSON(*db, WriteFile("beta_1.json", R"([{"id":1,"title":"z","channel":"reddit"}])"), "",
                             true).ok());
  // Ids run on across imports: the acme file took 1 to 3 and the beta file 4, so 2 is the row
  // titled "b".
  ASSERT_EQ(UpdateStatus(*db, 2, "published"), nullptr);
  // Equality is allowed because the insert and the update can fall within the same second.
  EXPECT_EQ(Sql("SELECT status, updated_at >= created_at FROM content_schedule WHERE id = 2;"), "published|1\n");
  auto missing = UpdateStatus(*db, 99, "published");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->message(), "未找到 ID=99 的记录");

  auto row = GetContentByID(*db, 2);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->title, "b");
  EXPECT_FALSE(row->publish_date.has_value());
  EXPECT_FALSE(GetContentByID(*db, 99).ok());

  auto all = GetStats(*db, "");
  ASSERT_TRUE(all.ok());
  // The exact text fixes the member order and the sorting of the groups, by channel and then
  // status. The 3 pending rows are a, c and z; b is the published one.
  EXPECT_EQ(base::EncodeJson(ToJson(*all), base::JsonForm::kCompact),
            R"({"total":4,"by_channel":[{"channel":"Facebook","status":"pending","count":1},)"
            R"({"channel":"Linkedin","status":"pending","count":1},{"channel":"Linkedin","status":"published","count":1},)"
            R"({"channel":"Reddit","status":"pending","count":1}],)"
            R"("by_status":[{"status":"pending","count":3},{"status":"published","count":1}]})");
  auto acme = GetStats(*db, "acme");
  ASSERT_TRUE(acme.ok());
  EXPECT_EQ(acme->total, 3);
  EXPECT_EQ(acme->by_status.size(), 2u);
}

// Sets access and modification time to the same whole second. It returns void because ASSERT
// macros leave the function with a plain return.
void SetMTime(const std::string& path, time_t sec) {
  struct timeval tv[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

TEST_F(ScheduleDBTest, LatestMatrixFileStaysInItsFolder) {
  const std::string m = dir_ + "/matrix";
  for (const char* name : {"acme_a.json", "acme_b.json", "beta_c.json", "acme_old.json", "notes.txt"}) {
    WriteFile(std::string("matrix/") + name, "[]");
  }
  WriteFile("outside_x.json", "[]");
  WriteFile("matrix/sub/acme_z.json", "[]");
  // a and b share a time to force a tie. The text file and the one in sub keep their creation
  // time, far later than 3000, and outside_x.json gets 9000, so each would win if the search
  // wrongly took it in.
  SetMTime(m + "/acme_a.json", 2000);
  SetMTime(m + "/acme_b.json", 2000);
  SetMTime(m + "/acme_old.json", 1000);
  SetMTime(m + "/beta_c.json", 3000);
  SetMTime(dir_ + "/outside_x.json", 9000);

  EXPECT_EQ(*FindLatestMatrixFile(m, ""), m + "/beta_c.json");
  EXPECT_EQ(*FindLatestMatrixFile(m, "acme"), m + "/acme_a.json") << "equal times: first name wins";
  // Joined to the folder as a pattern, these would reach a parent or a subfolder; "../outside"
  // would hit outside_x.json. They get the same error as a search without matches.
  for (const char* hostile : {"../outside", "sub/acme", "../matrix/beta", "*/acme"}) {
    auto r = FindLatestMatrixFile(m, hostile);
    ASSERT_FALSE(r.ok()) << hostile;
    EXPECT_EQ(r.error()->message(), "no matrix files found") << hostile;
  }
  // An unclosed bracket is reported as a bad pattern, so the caller can tell it from a prefix that
  // matches nothing.
  auto bad = FindLatestMatrixFile(m, "[acme");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error()->message(), "syntax error in pattern");
  EXPECT_EQ(FindLatestMatrixFile(dir_ + "/missing", "").error()->message(), "no matrix files found");

  // A link whose target is gone is passed over.
  const std::string links = dir_ + "/links";
  fs::create_directories(links);
  fs::create_symlink(links + "/gone.json", links + "/dangling.json");
  auto only_dangling = FindLatestMatrixFile(links, "");
  ASSERT_TRUE(only_dangling.ok());
  // The link's name does match, so this is a success with an empty path and not the "no matrix
  // files found" error. Callers have to check for both.
  EXPECT_EQ(*only_dangling, "");

  // The default folders below the home folder.
  const char* old_home = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", dir_.c_str(), 1);
  WriteFile(".razereve/workspace/output/social-media/content-matrix/r.json", "[]");
  EXPECT_EQ(*FindLatestMatrixFile("", ""), dir_ + "/.razereve/workspace/output/social-media/content-matrix/r.json");
  WriteFile(".zorvik-agent/social-media/content-matrix/z.json", "[]");
  // Once the .zorvik-agent folder holds a file, the result comes from there and no longer from the
  // .razereve folder.
  EXPECT_EQ(*FindLatestMatrixFile("", ""), dir_ + "/.zorvik-agent/social-media/content-matrix/z.json");
  setenv("HOME", saved.c_str(), 1);

  EXPECT_TRUE(ValidNamePattern("a_*.json"));
  // After C++ escaping the pattern is [a-c]?\*: a character range, one arbitrary character and a
  // literal star. The refused patterns below end in a lone backslash, have an empty bracket, or
  // leave a range without its upper end.
  EXPECT_TRUE(ValidNamePattern("[a-c]?\\*"));
  EXPECT_FALSE(ValidNamePattern("a\\"));
  EXPECT_FALSE(ValidNamePattern("[]x"));
  EXPECT_FALSE(ValidNamePattern("[a-]"));
}

}  // namespace
}  // namespace vantelo::scheduler
