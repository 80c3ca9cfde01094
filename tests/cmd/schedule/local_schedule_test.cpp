/*
 * Runs the local schedule commands import, query, stats and update inside the test process and
 * compares the text they print, mostly character by character. Each run builds a new command tree,
 * so the only thing passed from one run to the next is the database named by SOCIAL_MEDIA_DB_PATH.
 * A test therefore writes a JSON file, imports it, and only then queries or updates. Every test of
 * the fixture starts with a new temporary folder and so with no records. The last test calls the
 * column helpers directly.
 */
#include "cmd/schedule/local_schedule.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/columns.h"
#include "base/json.h"
#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

namespace fs = std::filesystem;

// What one command run left behind: the two output texts and the returned error, which is null on
// success.
struct TreeRun {
  std::string out;
  std::string err;
  base::Err error;
};

// The local group is reached by no command line of the program, so the tests build a root of
// their own and attach it there.
class LocalScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-localsched-");
    // The db folder does not exist yet, so the commands have to create it themselves.
    setenv("SOCIAL_MEDIA_DB_PATH", (dir_ + "/db/s.sqlite").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SOCIAL_MEDIA_DB_PATH");
    fs::remove_all(dir_);
  }
  // The streams are local to the call, so their text is copied into the result before they go out
  // of scope.
  TreeRun Exec(const std::vector<std::string>& args) {
    cli::Command root("vantelo", "");
    AddLocalScheduleCommands(root);
    std::ostringstream out, err;
    root.SetIO({&out, &err, nullptr});
    TreeRun r;
    r.error = cli::Execute(root, args);
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    // The unnamed stream closes at the end of this statement, so the content is in the file before
    // a command opens it.
    std::ofstream(path) << content;
    return path;
  }
  std::string dir_;
};

// The rows mix Chinese and English keys and differ in their dates: one has minutes, one has
// seconds, one has no date at all.
const char* kMatrix = R"([
  {"id": 1, "标题": "领英上的第一篇中文标题", "发布平台": "LinkedIn", "publish_date": "2026-04-01 09:30",
   "target_timezone": "CET", "content_type": "文章", "writing_approach": "讲故事", "keywords": "AI",
   "audience": "CTO", "reference_source": "新闻", "target_region": "DE", "reuse_from": 3},
  {"id": 2, "title": "An English title that is long enough to be cut at fifty bytes for sure", "channel": "facebook",
   "publish_date": "2026-04-02 18:00:00"},
  {"id": 3, "title": "这是一个非常长的中文标题用来检查截断不会落在字符中间的位置", "channel": "youtube"}
])";

TEST_F(LocalScheduleTest, ImportThenQueryAsTableDetailAndJson) {
  // No company is passed on the command line; the expected "acme" is the part of the file name
  // before the underscore.
  const std::string file = Write("acme_plan.json", kMatrix);
  TreeRun imp = Exec({"schedule", "import", "--file", file});
  ASSERT_EQ(imp.error, nullptr) << imp.err;
  EXPECT_EQ(imp.out,
            "\n导入结果:\n   成功: 3 条\n   企业: acme\n\n验证导入结果...\n   验证通过: 企业 3 条, 数据库总计 3 条\n");

  // The row without a date comes first, then the others by date, hence 3, 1, 2. Titles are cut at
  // 50 bytes but never inside a character: the Chinese one keeps 16 characters, or 48 bytes, since
  // a 17th would need 51.
  TreeRun table = Exec({"schedule", "query"});
  ASSERT_EQ(table.error, nullptr) << table.err;
  // Widths count characters: "平台" pads to 8 characters, not 8 bytes.
  EXPECT_EQ(table.out,
            "\n  ID | 平台       | 状态         | 发布时间         | 标题\n" + std::string(80, '-') +
                "\n"
                "   3 | Youtube  | pending    | -            | 这是一个非常长的中文标题用来检查...\n"
                "   1 | Linkedin | pending    | 04-01 09:30  | 领英上的第一篇中文标题\n"
                "   2 | Facebook | pending    | 04-02 18:00  | An English title that is long enough to be cut at ...\n"
                "\n共 3 条记录\n");

  // An unknown --orderby value is accepted. Row 3 has no date and so drops out under --from, and
  // the platform filter then leaves row 1.
  TreeRun filtered = Exec({"schedule", "query", "--from", "2026-04-01", "-p", "LINKEDIN", "-e", "acme", "--orderby", "x"});
  ASSERT_EQ(filtered.error, nullptr);
  EXPECT_EQ(filtered.out.substr(0, filtered.out.find("\n  ID")),
            "\n时间: 2026-04-01 00:00 ~ \n过滤: 平台=Linkedin, 企业=acme\n");
  EXPECT_NE(filtered.out.find("共 1 条记录"), std::string::npos);

  // With --id the other filters are ignored: the platform given here fits no row, yet the record
  // is found. CET counts as +01:00 on this April date, so 09:30 becomes 08:30 UTC.
  TreeRun detail = Exec({"schedule", "query", "--id", "1", "--platform", "nothing"});
  ASSERT_EQ(detail.error, nullptr);
  const std::string rule(60, '=');
  EXPECT_EQ(detail.out, "\n" + rule + "\nID: 1 | Matrix ID: 1\n" + rule +
                            "\n标题: 领英上的第一篇中文标题\n平台: Linkedin | 类型: 文章\n状态: pending\n"
                            "发布时间: 2026-04-01 09:30 (CET)\n   UTC 时间: 2026-04-01 08:30:00\n目标区域: DE\n"
                            "受众: CTO\n关键词: AI\n\n写作方法:\n   讲故事\n\n来源: 新闻\n复用自: #3\n文件: " +
                            file + "\n" + rule + "\n");
  TreeRun none = Exec({"schedule", "query", "--id", "42"});
  ASSERT_NE(none.error, nullptr);
  EXPECT_EQ(none.error->message(), "未找到 ID=42 的记录");
  EXPECT_NE(none.err.find("Error: 未找到 ID=42 的记录"), std::string::npos);
  EXPECT_NE(none.err.find("Usage:"), std::string::npos);

  // A --to date includes that whole day, so the 09:30 row stays, and a limit of 0 does not mean
  // zero rows. The JSON form leaves out the writing approach, the source and the reuse id that the
  // detail view shows.
  TreeRun json = Exec({"schedule", "query", "--json", "--to", "2026-04-01", "-n", "0"});
  ASSERT_EQ(json.error, nullptr);
  EXPECT_EQ(json.out,
            "[\n  {\n    \"audience\": \"CTO\",\n    \"channel\": \"Linkedin\",\n    \"content_type\": \"文章\",\n"
            "    \"id\": 1,\n    \"keywords\": \"AI\",\n    \"matrix_id\": 1,\n"
            "    \"publish_date\": \"2026-04-01 09:30\",\n    \"publish_date_utc\": \"2026-04-01 08:30:00\",\n"
            "    \"status\": \"pending\",\n    \"target_region\": \"DE\",\n    \"target_timezone\": \"CET\",\n"
            "    \"title\": \"领英上的第一篇中文标题\"\n  }\n]\n");
  TreeRun empty_json = Exec({"schedule", "query", "--json", "--status", "cancelled"});
  // An empty result stays valid JSON, unlike the sentence the table form prints.
  EXPECT_EQ(empty_json.out, "[]\n");
  TreeRun empty_table = Exec({"schedule", "query", "--status", "cancelled"});
  EXPECT_EQ(empty_table.out, "\n没有找到符合条件的记录\n");
  TreeRun limited = Exec({"schedule", "query", "--limit", "1"});
  EXPECT_NE(limited.out.find("共 1 条记录"), std::string::npos);
}

TEST_F(LocalScheduleTest, ImportReportsRowErrorsAfterTheReport) {
  std::string rows = "[";
  // Seven rows with an id and nothing else must each fail; the valid eighth row added below must
  // still be stored.
  for (int i = 1; i <= 7; ++i) rows += std::string(i > 1 ? "," : "") + "{\"id\":" + std::to_string(i) + "}";
  rows += ",{\"id\":8,\"title\":\"ok\",\"channel\":\"x\"}]";
  const std::string file = Write("m/beta_1.json", rows);
  TreeRun r = Exec({"schedule", "import", "-l", "-d", dir_ + "/m", "-e", "beta"});
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->message(), "导入有错误");
  // The report lists the first five errors and counts the others, 7 - 5 = 2. It is printed in full
  // although the command then returns an error.
  EXPECT_EQ(r.out,
            "\n导入结果:\n   成功: 1 条\n   错误: 7 条\n      - ID 1: missing required fields\n"
            "      - ID 2: missing required fields\n      - ID 3: missing required fields\n"
            "      - ID 4: missing required fields\n      - ID 5: missing required fields\n"
            "      ... 还有 2 个错误\n   企业: beta\n\n验证导入结果...\n   验证通过: 企业 1 条, 数据库总计 1 条\n");

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"schedule", "import"}, "请指定 --latest 或 --file 参数"},
      {{"schedule", "import", "-f", dir_ + "/nope.json"}, "文件不存在: " + dir_ + "/nope.json"},
      {{"schedule", "import", "--latest", "--dir", dir_ + "/m", "-e", "gamma"}, "未找到选题矩阵文件"},
      {{"schedule", "import", "-f", Write("broken.json", "[{")}, ""},
  };
  for (const auto& c : cases) {
    TreeRun e = Exec(c.args);
    ASSERT_NE(e.error, nullptr) << c.args.back();
    // An empty message marks the case whose text ends with the parser's own words; there the fixed
    // beginning alone is compared.
    if (c.message.empty()) {
      EXPECT_EQ(e.error->message().rfind("导入失败: failed to parse JSON: ", 0), 0u) << e.error->message();
    } else {
      EXPECT_EQ(e.error->message(), c.message);
    }
  }
  // A replacing import (the default) of the same file keeps one copy; --append adds one.
  ASSERT_EQ(Exec({"schedule", "import", "-f", file, "-e", "beta"}).error->message(), "导入有错误");
  // The table holds one row after the replacing import, and appending makes it two. Both runs
  // return the row error again, since the same seven rows are still bad.
  ASSERT_EQ(Exec({"schedule", "import", "-f", file, "-e", "beta", "--append"}).error->message(), "导入有错误");
  EXPECT_NE(Exec({"schedule", "query"}).out.find("共 2 条记录"), std::string::npos);
}

TEST_F(LocalScheduleTest, PlatformsTakeUnicodeLetterCase) {
  const std::string file = Write("u_plan.json", R"([
    {"id": 1, "title": "a", "发布平台": " ΣΟΦΊΑ "},
    {"id": 2, "title": "b", "channel": "éCOLE"},
    {"id": 3, "title": "c", "channel": "ÄPFEL"},
    {"id": 4, "title": "d", "channel": "领英"}
  ])");
  ASSERT_EQ(Exec({"schedule", "import", "--file", file}).error, nullptr);
  struct Case {
    std::string platform;  // the filter as typed
    std::string stored;    // the one channel it finds
  };
  // The stored channel and the typed filter go through the same change of case, so either spelling
  // finds the row: " ΣΟΦΊΑ " is trimmed and stored as "Σοφία", with the accent kept.
  const Case cases[] = {{"σοφία", "Σοφία"}, {"ΣΟΦΊΑ", "Σοφία"}, {"École", "École"}, {"ÉCOLE", "École"},
                        {"äpfel", "Äpfel"}, {"领英", "领英"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    TreeRun r = Exec({"schedule", "query", "--json", "--platform", c.platform});
    ASSERT_EQ(r.error, nullptr) << r.err;
    auto rows = base::ParseJson(r.out);
    ASSERT_TRUE(rows.ok()) << r.out;
    ASSERT_EQ(rows->size(), 1u) << r.out;
    EXPECT_EQ((*rows)[0]["channel"], c.stored);
  }
}

TEST_F(LocalScheduleTest, ImportRefusesWhatIsNotARegularFile) {
  // Opening a pipe that has no writer normally blocks, and /dev/zero never ends, so an import that
  // simply read them would hang the test. The link shows that the kind reported is that of its
  // target.
  ASSERT_EQ(::mkfifo((dir_ + "/pipe.json").c_str(), 0600), 0);
  fs::create_symlink(dir_ + "/pipe.json", dir_ + "/link.json");
  struct Case {
    std::string path, kind;
  };
  const Case cases[] = {{dir_ + "/pipe.json", "named pipe"}, {dir_ + "/link.json", "named pipe"},
                        {"/dev/zero", "character device"}, {dir_, "folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TreeRun r = Exec({"schedule", "import", "--file", c.path});
    ASSERT_NE(r.error, nullptr);
    EXPECT_EQ(r.error->message(), "导入失败: failed to read file: open " + c.path + ": not a regular file (" + c.kind + ")");
    EXPECT_EQ(r.out, "");
  }
  // None of the refused files may have left a record.
  EXPECT_NE(Exec({"schedule", "query"}).out.find("没有找到符合条件的记录"), std::string::npos);
}

TEST_F(LocalScheduleTest, StatsAndUpdate) {
  Write("acme_p.json", kMatrix);
  ASSERT_EQ(Exec({"schedule", "import", "-f", dir_ + "/acme_p.json"}).error, nullptr);
  TreeRun up = Exec({"schedule", "update", "--id", "2", "-s", "published"});
  ASSERT_EQ(up.error, nullptr);
  EXPECT_EQ(up.out, "更新成功：ID 2 -> 状态 published\n");

  TreeRun stats = Exec({"schedule", "stats"});
  ASSERT_EQ(stats.error, nullptr);
  // The first table counts per pair of platform and status, the second per status alone, so the
  // update just made shows in both.
  EXPECT_EQ(stats.out,
            "\n数据库统计\n   总计: 3 条\n\n按平台统计:\n   平台         状态               数量\n   " +
                std::string(30, '-') +
                "\n   Facebook   published         1\n   Linkedin   pending           1\n"
                "   Youtube    pending           1\n\n按状态统计:\n   状态               数量\n   " +
                std::string(21, '-') + "\n   pending           2\n   published         1\n");
  // With a total of zero the two tables are left out altogether.
  TreeRun other = Exec({"schedule", "stats", "-e", "nobody"});
  EXPECT_EQ(other.out, "\n数据库统计\n   总计: 0 条\n\n");

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Status names are compared with their case, so "Published" is refused before anything changes.
  // A valid status for an id that does not exist is an error too, not a silent success.
  const Case cases[] = {
      {{"schedule", "update", "--id", "2", "--status", "Published"},
       "无效的状态: Published。有效状态: pending, scheduled, publishing, published, failed, cancelled"},
      {{"schedule", "update", "--id", "77", "--status", "failed"}, "更新状态失败: 未找到 ID=77 的记录"},
  };
  for (const auto& c : cases) {
    TreeRun e = Exec(c.args);
    ASSERT_NE(e.error, nullptr);
    EXPECT_EQ(e.error->message(), c.message);
    EXPECT_EQ(e.out, "");
  }
  TreeRun missing_flag = Exec({"schedule", "update", "--status", "failed"});
  ASSERT_NE(missing_flag.error, nullptr);
  EXPECT_NE(missing_flag.error->message().find("id"), std::string::npos);
}

TEST_F(LocalScheduleTest, UnopenableDatabaseAndGroupHelp) {
  Write("blocker", "not a folder");
  // Replaces the path set by SetUp. A regular file stands where the folder should be, so the
  // database cannot be opened; TearDown unsets the variable as usual.
  setenv("SOCIAL_MEDIA_DB_PATH", (dir_ + "/blocker/s.sqlite").c_str(), 1);
  TreeRun r = Exec({"schedule", "stats"});
  ASSERT_NE(r.error, nullptr);
  EXPECT_EQ(r.error->message().rfind("数据库初始化失败: ", 0), 0u) << r.error->message();

  // The group without a subcommand prints its help and counts as a success.
  TreeRun help = Exec({"schedule"});
  EXPECT_EQ(help.error, nullptr);
  EXPECT_NE(help.out.find("管理社交媒体内容发布排期。"), std::string::npos);
  EXPECT_NE(help.out.find("使用 \"vantelo schedule <command> --help\" 查看子命令的详细参数。"), std::string::npos);
}

TEST(ColumnsTest, WidthsCountCharactersAndCutsKeepWholeCharacters) {
  // Two characters are padded with six spaces, although they already take six bytes. A text longer
  // than the width is returned uncut.
  EXPECT_EQ(base::PadRight("平台", 8), "平台      ");
  EXPECT_EQ(base::PadLeft("ID", 4), "  ID");
  EXPECT_EQ(base::PadRight("longer than", 3), "longer than");
  // A byte that is not valid UTF-8 counts as one character, which makes three here.
  EXPECT_EQ(base::RuneCount("a中\xff"), 3u);
  // "ab中文" has 2 + 3 + 3 bytes. A limit of 4 falls inside 中 and moves back to 2, while 5 ends
  // exactly after it.
  EXPECT_EQ(base::CutAtRuneBoundary("ab中文", 4), "ab");
  EXPECT_EQ(base::CutAtRuneBoundary("ab中文", 5), "ab中");
  EXPECT_EQ(base::CutAtRuneBoundary("abc", 5), "abc");
}

}  // namespace
}  // namespace vantelo::cmd
