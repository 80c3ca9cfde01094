// `vantelo browser linkedin comments|messages compact|stats` run as a user runs them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "support/blackbox.h"

namespace vantelo::testing {
namespace {

namespace fs = std::filesystem;

// Taken relative to the box's HOME. The same two folders are expected when --state-root is absent,
// empty or blank, as StateRootForms checks.
const char kCommentRoot[] = ".zorvik-agent/social-media/linkedin/comments";
const char kMessageRoot[] = ".zorvik-agent/social-media/linkedin/messages";

// The output is compared as a whole string, so key order, two-space indentation and the closing
// newline are all part of what is checked. The comments command puts the totals at the top level,
// while messages nests them under "summary".
const char kZeroStats[] =
    "{\n  \"command\": \"stats\",\n  \"processed_total\": 0,\n  \"failed_total\": 0,\n  \"pending_total\": 0,\n"
    "  \"processing_total\": 0\n}\n";

using Day = std::chrono::sys_days;

// system_clock counts from the Unix epoch in UTC, so flooring to days gives the UTC date whatever
// the machine's time zone is.
Day UTCToday() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

/// The UTC date `days_ago` days before `today`, as a partition name.
std::string DayName(Day today, int days_ago) {
  // Subtracting on the day count, before splitting into year, month and day, carries over month
  // and year ends: one day before 2026-03-01 comes out as 2026-02-28.jsonl. The zero padding gives
  // every name the same width.
  std::chrono::year_month_day ymd{today - std::chrono::days{days_ago}};
  return fmt::format("{:04d}-{:02d}-{:02d}.jsonl", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// Runs the maintenance commands in a box whose PATH starts with fake browsers, so a command that
// wrongly starts one is noticed instead of opening a real window. The fakes are in place before
// the first Run.
class QueueMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stand-ins for every browser the program could start; any run of one leaves a mark.
    const std::string bin = box_.Path("fake-bin");
    fs::create_directories(bin);
    for (const char* tool : {"playwright-cli", "google-chrome", "chromium", "chrome"}) {
      // Mode 0755 matters: a PATH lookup passes over a file that can't be executed and could go on
      // to a real browser. The mark lands in HOME, where ExpectNoBrowser looks for it.
      box_.WriteFile(std::string("fake-bin/") + tool, "#!/bin/sh\ntouch \"$HOME/browser-was-started\"\n", 0755);
    }
    box_.PrependPath(bin);
  }

  // Tells only about commands that have already run, so it belongs after the Run it is meant to
  // check.
  void ExpectNoBrowser() { EXPECT_FALSE(box_.Exists("browser-was-started")); }

  /// A compaction keeps or removes partitions by the program's own UTC day. Lays out the queue
  /// folder `root` for today, runs the command, and lays it out afresh and runs again should the
  /// day have turned meanwhile, so that the files are named by the day the program saw; gives
  /// the run that counts and that day.
  std::pair<RunResult, Day> RunOnOneDay(const std::string& root, const std::function<void(Day)>& lay_out,
                                        const std::vector<std::string>& args) {
    for (int attempt = 1;; ++attempt) {
      // Each attempt starts from nothing. Partitions named for the earlier day, or an index the
      // earlier run already compacted, would otherwise change the counts.
      fs::remove_all(box_.Path(root));
      // Read before the layout, so that a day change while the files are being written is caught
      // as well as one during the run.
      const Day today = UTCToday();
      lay_out(today);
      RunResult r = box_.Run(args);
      // If the layout used the 10th and the clock says the 11th after the run, the result is
      // dropped and everything is laid out again for the 11th. The third attempt is returned
      // whatever the clock says, which bounds the loop.
      if (UTCToday() == today || attempt == 3) return {r, today};
    }
  }

  BlackBox box_;
};

TEST_F(QueueMaintenanceTest, CommentStatsOnANewRootCreatesTheFoldersOnly) {
  auto r = box_.Run({"browser", "linkedin", "comments", "stats"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kZeroStats);
  EXPECT_EQ(r.err, "");
  // Even a command that only counts creates the whole folder tree, but it must not write an index,
  // which the check on index.json below makes sure of.
  for (const char* dir : {"queue", "state", "state/handled", "state/failed"}) {
    EXPECT_TRUE(fs::is_directory(box_.Path(std::string(kCommentRoot) + "/" + dir))) << dir;
  }
  EXPECT_FALSE(box_.Exists(std::string(kCommentRoot) + "/state/index.json"));
  ExpectNoBrowser();

  auto m = box_.Run({"browser", "linkedin", "messages", "stats"});
  EXPECT_EQ(m.exit_code, 0) << m.err;
  // Same four zeros as the comments command, but under "summary" and with the keys in alphabetical
  // order.
  EXPECT_EQ(m.out,
            "{\n  \"command\": \"stats\",\n  \"summary\": {\n    \"failed_total\": 0,\n    \"pending_total\": 0,\n"
            "    \"processed_total\": 0,\n    \"processing_total\": 0\n  }\n}\n");
  EXPECT_TRUE(fs::is_directory(box_.Path(std::string(kMessageRoot) + "/state/failed")));
  ExpectNoBrowser();
}

// No retention flag is passed, so the default applies: a partition 30 days old stays and one 31
// days old goes.
TEST_F(QueueMaintenanceTest, CommentCompactRemovesOnlyOldDatedPartitions) {
  const std::string root = std::string(kCommentRoot) + "/";
  auto [r, day] = RunOnOneDay(
      kCommentRoot,
      [&](Day today) {
        // The pending list is deliberately untidy. " t4 " and "t4" are one id once trimmed, "t1"
        // is already in processed_ids, and the empty string is no id, so four entries come down to
        // the single "t4" expected below.
        box_.WriteFile(root + "state/index.json",
                       R"({"processing_ids": {"t3": {"status": "processing", "lock_owner": "comments-cli:7",)"
                       R"( "lock_at": "2026-01-01T00:00:00Z", "detail_url": "https://x/?a=1&b=2"}},)"
                       R"( "pending_ids": [" t4 ", "t4", "t1", ""], "failed_ids": {"t2": "reply_not_submitted"},)"
                       R"( "processed_ids": {"t1": "replied"}})");
        box_.WriteFile(root + "state/meta.json", R"({"latest_seen_task_id": "t9"})");
        // Both sides of the 30-day limit, today's file, and a name that is not a date. The last
        // one has no age to judge by and must survive.
        for (const auto& name : {DayName(today, 31), DayName(today, 30), DayName(today, 0), std::string("notes.jsonl")}) {
          box_.WriteFile(root + "state/handled/" + name, "{\"task_id\":\"t1\"}\n");
        }
        box_.WriteFile(root + "state/failed/" + DayName(today, 31), "{\"task_id\":\"t2\"}\n");
        box_.WriteFile(root + "state/failed/" + DayName(today, 400), "{\"task_id\":\"t2\"}\n");
      },
      {"browser", "linkedin", "comments", "compact"});
  // Built from the day RunOnOneDay returned, not from a new clock reading, so the names match the
  // files of the run that counted.
  const std::string old_day = DayName(day, 31), kept_day = DayName(day, 30), today = DayName(day, 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The two failed partitions are 31 and 400 days old, so both go; of the handled ones only the
  // 31-day file does. failed_total is still 1 because t2 stays in the index after its partitions
  // are deleted: for comments, compaction doesn't drop ids along with old files.
  EXPECT_EQ(r.out,
            "{\n  \"command\": \"compact\",\n  \"summary\": {\n    \"failed_compacted\": 2,\n    \"failed_total\": 1,\n"
            "    \"handled_compacted\": 1,\n    \"pending_total\": 1,\n    \"processed_total\": 1,\n"
            "    \"processing_total\": 1\n  }\n}\n");
  EXPECT_EQ(box_.ReadFile(root + "state/index.json"),
            "{\n"
            "  \"processed_ids\": {\n    \"t1\": \"replied\"\n  },\n"
            "  \"failed_ids\": {\n    \"t2\": \"reply_not_submitted\"\n  },\n"
            "  \"pending_ids\": [\n    \"t4\"\n  ],\n"
            "  \"processing_ids\": {\n    \"t3\": {\n      \"status\": \"processing\",\n"
            "      \"lock_owner\": \"comments-cli:7\",\n      \"lock_at\": \"2026-01-01T00:00:00Z\",\n"
            "      \"detail_url\": \"https://x/?a=1\\u0026b=2\"\n    }\n  }\n"
            "}\n");
  EXPECT_EQ(box_.Mode(root + "state/index.json"), 0600u);
  EXPECT_EQ(box_.Mode(root + "state/meta.json"), 0600u);
  EXPECT_FALSE(box_.Exists(root + "state/handled/" + old_day));
  EXPECT_TRUE(box_.Exists(root + "state/handled/" + kept_day));
  EXPECT_TRUE(box_.Exists(root + "state/handled/" + today));
  EXPECT_TRUE(box_.Exists(root + "state/handled/notes.jsonl"));
  // The partitions are deleted but the folder itself stays.
  EXPECT_TRUE(fs::is_empty(box_.Path(root + "state/failed")));
  const std::string meta = box_.ReadFile(root + "state/meta.json");
  // The time of compaction differs on each run, so only the start is compared, up to the "20" of
  // the year. rfind with position 0 can match only at the beginning, which makes it a starts-with
  // test. The key already in the file must survive, ahead of the new one.
  EXPECT_EQ(meta.rfind("{\n  \"latest_seen_task_id\": \"t9\",\n  \"last_compacted_at\": \"20", 0), 0u) << meta;
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(box_.Path(root + "state"))) {
    EXPECT_EQ(e.path().filename().string().rfind(".tmp.", 0), std::string::npos) << e.path();
  }
  ExpectNoBrowser();
}

// Unlike the comments queue, here the ids are reconciled with the partitions that remain, so an id
// can leave or enter the index during compaction.
TEST_F(QueueMaintenanceTest, MessageCompactRebuildsTheIndexAndReportsTheRetention) {
  const std::string root = std::string(kMessageRoot) + "/";
  auto [r, day] = RunOnOneDay(
      kMessageRoot,
      [&](Day today) {
        // With 7 days kept, the only record of "gone" is 8 days old, so the id disappears from
        // both processed_ids and pending_ids. "kept" has a record exactly 7 days old and stays,
        // and "p1" stays pending without any record. "f1" is missing from this index and is picked
        // up from the failed partition with its reason.
        box_.WriteFile(root + "state/index.json",
                       R"({"processed_ids": {"gone": "replied", "kept": "replied"}, "failed_ids": {},)"
                       R"( "pending_ids": ["gone", "p1"], "processing_ids": {}})");
        box_.WriteFile(root + "state/handled/" + DayName(today, 8),
                       "{\"task_id\":\"gone\",\"status\":\"replied\"}\n");
        box_.WriteFile(root + "state/handled/" + DayName(today, 7), "{\"task_id\":\"kept\"}\n");
        box_.WriteFile(root + "state/failed/" + DayName(today, 1),
                       "{\"task_id\":\"f1\",\"reason\":\"coverage_incomplete\"}\n");
      },
      {"browser", "linkedin", "messages", "compact", "--retention-days", "7"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // One handled file is past the limit and the failed one, a day old, is not, hence 1 and 0. The
  // messages summary also repeats the retention in use, which the comments summary doesn't.
  EXPECT_EQ(r.out,
            "{\n  \"command\": \"compact\",\n  \"summary\": {\n    \"failed_compacted\": 0,\n    \"failed_total\": 1,\n"
            "    \"handled_compacted\": 1,\n    \"pending_total\": 1,\n    \"processed_total\": 1,\n"
            "    \"processing_total\": 0,\n    \"retention_days\": 7\n  }\n}\n");
  EXPECT_EQ(box_.ReadFile(root + "state/index.json"),
            "{\n  \"processed_ids\": {\n    \"kept\": \"replied\"\n  },\n"
            "  \"failed_ids\": {\n    \"f1\": \"coverage_incomplete\"\n  },\n"
            "  \"pending_ids\": [\n    \"p1\"\n  ],\n  \"processing_ids\": {}\n}\n");
  EXPECT_EQ(box_.Mode(root + "state/index.json"), 0600u);
  EXPECT_FALSE(box_.Exists(root + "state/handled/" + DayName(day, 8)));
  EXPECT_TRUE(box_.Exists(root + "state/handled/" + DayName(day, 7)));
  ExpectNoBrowser();
}

// Runs every case from a folder below HOME, so that a path resolved against the working directory
// can be told apart from one resolved against HOME.
TEST_F(QueueMaintenanceTest, StateRootForms) {
  fs::create_directories(box_.Path("work"));
  BlackBox::Options in_work;
  in_work.cwd = box_.Path("work");
  // A leading "~" stands for HOME even with no slash after it, so "~x" ends up as HOME/x. A
  // relative path is taken from the working directory, and a blank or empty value falls back to
  // the default root. The second case puts the flag before the verb, which must work too.
  struct Case {
    std::vector<std::string> args;
    std::string where;  // below HOME
  } cases[] = {
      {{"browser", "linkedin", "comments", "stats", "--state-root", "~x"}, "x"},
      {{"browser", "linkedin", "comments", "--state-root", "~/y/", "stats"}, "y"},
      {{"browser", "linkedin", "comments", "stats", "--state-root", "rel/q"}, "work/rel/q"},
      {{"browser", "linkedin", "comments", "stats", "--state-root", "   "}, kCommentRoot},
      {{"browser", "linkedin", "messages", "stats", "--state-root", "~m"}, "m"},
      {{"browser", "linkedin", "messages", "stats", "--state-root", ""}, kMessageRoot},
  };
  for (const auto& c : cases) {
    // Names the expected folder in a failure message, since the checks in the loop share the same
    // source lines.
    SCOPED_TRACE(c.where);
    auto r = box_.Run(c.args, in_work);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(box_.Path(c.where + "/state/handled")));
  }
  // A shell would leave a literal "~x" folder if the program took the name as it stands; neither
  // HOME nor the working directory may hold one.
  EXPECT_FALSE(box_.Exists("~x"));
  EXPECT_FALSE(box_.Exists("work/~x"));
}

TEST_F(QueueMaintenanceTest, FailuresArePrintedAsErrorLinesWithExitCode1) {
  const std::string index = std::string(kCommentRoot) + "/state/index.json";
  // A file of zero bytes is not valid JSON and must count as damage, not as an empty queue. A
  // missing index, by contrast, gives zero totals.
  box_.WriteFile(index, "");
  for (const char* verb : {"stats", "compact"}) {
    auto r = box_.Run({"browser", "linkedin", "comments", verb});
    EXPECT_EQ(r.exit_code, 1) << verb;
    EXPECT_EQ(r.out, "") << verb;
    // Compared only up to the path, since the rest is the decoder's own wording. The newline count
    // below still holds the whole message to one line.
    EXPECT_EQ(r.err.rfind("ERROR: decode " + box_.Path(index) + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(box_.ReadFile(index), "");  // a damaged index is never replaced

  auto m = box_.Run({"browser", "linkedin", "messages", "compact", "--retention-days", "0"});
  EXPECT_EQ(m.exit_code, 1);
  EXPECT_EQ(m.out, "");
  EXPECT_EQ(m.err, "ERROR: retention_days 必须 >= 1\n");
  // The folders exist although the retention value was refused, so a rejected compaction still
  // sets up the queue root.
  EXPECT_TRUE(fs::is_directory(box_.Path(std::string(kMessageRoot) + "/state/failed")));
  ExpectNoBrowser();
}

}  // namespace
}  // namespace vantelo::testing
