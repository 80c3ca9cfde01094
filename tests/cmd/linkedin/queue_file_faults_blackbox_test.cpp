// The built program's LinkedIn queue commands when a queue file cannot be written at a chosen
// step, or was cut short, against the scripted playwright-cli of tests/fakes/playwright and the
// AdsPower stand-in. A write fails through a file-size limit the command runs under (root passes
// every permission check): the one file made larger than the limit cannot be written, every other
// one can. Whatever failed, each queued task reaches the mirror once, the queue file keeps one row
// for each pending task and none for another, and a task that lost its row is named and filed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_linkedin_box.h"

namespace vantelo::testing {
namespace {

using nlohmann::json;

const char kAna[] = "8ac4190a70cc606af004940cd1afefc959e3a1cf";
const char kAda[] = "082fb883297f787b74ca269573574e5346f0ad17";

// Files may grow to 40 KiB under the limit (80 blocks of 512 bytes, as dash counts them); every
// queue file stays far below that unless a test makes it larger.
const char kLimitBlocks[] = "80";
const std::string kLarge(100000, 'x');

// One queue as the tests drive it.
struct QueueKind {
  const char* group;  // "comments", "messages"
  const char* root;   // below HOME
  size_t scanned;     // tasks the scan's page queues
  // The pages of a scan, and of a consume that leases the first task.
  std::function<void(ScriptedLinkedInBoxTest&)> scan_pages, consume_pages;
};

class QueueFileFaultsBlackBoxTest : public ScriptedLinkedInBoxTest, public ::testing::WithParamInterface<int> {
 protected:
  /// The queue this instance of the test drives.
  QueueKind Kind() const { return Kinds()[GetParam()]; }

  static std::vector<QueueKind> Kinds() {
    return {
        {"comments", ".zorvik-agent/social-media/linkedin/comments", 4,
         [](ScriptedLinkedInBoxTest& t) { Call(t, {}, "notifications.txt"); },
         [](ScriptedLinkedInBoxTest& t) { Call(t, {}, "post_newer_box_open.txt"); }},
        {"messages", ".zorvik-agent/social-media/linkedin/messages", 2,
         [](ScriptedLinkedInBoxTest& t) { Call(t, {{2, "messaging_inbox_focused.txt"}}, "messaging_inbox_unread.txt"); },
         [](ScriptedLinkedInBoxTest& t) {
           Call(t, {{2, "messaging_inbox_focused.txt"}, {3, "messaging_inbox_unread.txt"}}, "messaging_thread_ada.txt");
         }},
    };
  }
  // Pages() of a fixture handed around as its base class.
  static void Call(ScriptedLinkedInBoxTest& t, const std::map<int, std::string>& snapshots, const std::string& rest) {
    static_cast<QueueFileFaultsBlackBoxTest&>(t).Pages(snapshots, rest);
  }

  /// `browser linkedin <group> args...`, under the file-size limit when `limited`.
  RunResult Run(const QueueKind& q, const std::vector<std::string>& args, bool limited = false) {
    if (!limited) return Queue(q.group, args);
    std::vector<std::string> all = {"-c", std::string("trap '' XFSZ; ulimit -f ") + kLimitBlocks + "; exec \"$0\" \"$@\"",
                                    BlackBox::Binary(), "browser", "linkedin", q.group};
    all.insert(all.end(), args.begin(), args.end());
    BlackBox::Options o;
    o.program = "/bin/sh";
    o.timeout = std::chrono::seconds(90);
    return box_.Run(all, o);
  }

  std::string File(const QueueKind& q, const std::string& rel) const { return std::string(q.root) + "/" + rel; }
  json Index(const QueueKind& q) const { return json::parse(box_.ReadFile(File(q, "state/index.json"))); }
  json Meta(const QueueKind& q) const { return json::parse(box_.ReadFile(File(q, "state/meta.json"))); }
  /// The rows of queue/pending.jsonl, in order.
  std::vector<json> Rows(const QueueKind& q) const {
    std::vector<json> rows;
    if (!box_.Exists(File(q, "queue/pending.jsonl"))) return rows;
    std::istringstream lines(box_.ReadFile(File(q, "queue/pending.jsonl")));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) rows.push_back(json::parse(line));
    }
    return rows;
  }
  void WriteRows(const QueueKind& q, const std::vector<json>& rows) const {
    std::string text;
    for (const auto& r : rows) text += r.dump() + "\n";
    box_.WriteFile(File(q, "queue/pending.jsonl"), text, 0600);
  }
  std::vector<std::string> Pending(const QueueKind& q) const {
    if (!box_.Exists(File(q, "state/index.json"))) return {};
    return Index(q)["pending_ids"];
  }

  /// Each task the index has pending has one row, and no other task has one.
  void ExpectRowsAgree(const QueueKind& q) const {
    std::map<std::string, int> rows, pending;
    for (const auto& r : Rows(q)) ++rows[r["task_id"].get<std::string>()];
    for (const auto& id : Pending(q)) pending[id] = 1;
    EXPECT_EQ(rows, pending) << "the rows by task, and the index's pending tasks";
  }

  /// The tasks of a scan's sync_tasks, and of the mirror's lines on standard error (the mirror is
  /// not set up here: each payload handed to it gives one warning line naming its task).
  static std::vector<std::string> SyncTasks(const RunResult& r) {
    std::vector<std::string> ids;
    const json out = json::parse(r.out);
    if (out.contains("sync_tasks")) {
      for (const auto& p : out["sync_tasks"]) ids.push_back(p["task"]["task_id"]);
    }
    return ids;
  }
  static std::vector<std::string> Mirrored(const RunResult& r) {
    std::vector<std::string> ids;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      const std::string mark = " event=scan task_id=";
      auto at = line.find(mark);
      if (line.rfind("dingtalk sync warning: ", 0) == 0 && at != std::string::npos) {
        ids.push_back(line.substr(at + mark.size(), 40));
      }
    }
    return ids;
  }
  /// Each of `ids` once, nothing else: what reached the mirror over the runs.
  static void ExpectEachOnce(std::vector<std::string> seen, const std::vector<std::string>& ids) {
    std::vector<std::string> want = ids;
    std::sort(seen.begin(), seen.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);
  }
};

// The comment scan cannot write the meta file that says what it has to hand out: it queues
// nothing and says so. The message scan writes that, its rows and its index, and cannot write the
// meta file it ends with (the account's name in it outgrows the limit): its tasks are queued, and
// it says how many. Either way the next scan hands each task's payload to the mirror, once.
TEST_P(QueueFileFaultsBlackBoxTest, AScanWhoseMetaWriteFailsLeavesItsTasksToTheNextScan) {
  {
    const QueueKind q = Kind();
    const bool comments = std::string(q.group) == "comments";
    if (comments) {
      box_.WriteFile(File(q, "state/meta.json"),
                     "{\n  \"latest_seen_task_id\": null,\n  \"last_compacted_at\": \"" + kLarge + "\"\n}\n", 0600);
    } else {
      box_.Setenv("LINKEDIN_PROFILE_NAME", kLarge);
    }
    q.scan_pages(*this);
    auto failed = Run(q, {"scan"}, true);
    EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
    EXPECT_EQ(failed.out, "");
    const std::string said = comments ? "ERROR: the scan queued no task: "
                                      : "ERROR: the scan queued 2 tasks, whose mirror payloads the next scan hands out: ";
    EXPECT_EQ(failed.err.rfind(said, 0), 0u) << failed.err;
    EXPECT_TRUE(Mirrored(failed).empty()) << failed.err;
    EXPECT_EQ(Pending(q).size(), comments ? 0u : q.scanned);
    ExpectRowsAgree(q);

    q.scan_pages(*this);
    auto next = Run(q, {"scan"});
    ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
    std::vector<std::string> queued = Pending(q);
    ASSERT_EQ(queued.size(), q.scanned);
    EXPECT_EQ(json::parse(next.out)["summary"]["enqueued_count"], comments ? 4 : 0) << next.out;
    ExpectEachOnce(SyncTasks(next), queued);
    ExpectEachOnce(Mirrored(next), queued);
    EXPECT_FALSE(Meta(q).contains("unmirrored_sync_tasks")) << box_.ReadFile(File(q, "state/meta.json"));
    ExpectRowsAgree(q);

    // Handed out once: a scan after it hands out nothing.
    q.scan_pages(*this);
    auto third = Run(q, {"scan"});
    ASSERT_EQ(third.exit_code, 0) << third.err;
    EXPECT_TRUE(SyncTasks(third).empty()) << third.out;
    EXPECT_TRUE(Mirrored(third).empty()) << third.err;
  }
}

// An index too large to be written: three scans write their rows and fail, the fourth, without
// the limit, queues each task with one row.
TEST_P(QueueFileFaultsBlackBoxTest, ScansRetriedAfterAFailedIndexWriteLeaveOneRowPerTask) {
  {
    const QueueKind q = Kind();
    json index = {{"processed_ids", json::object()}, {"failed_ids", json::object()}, {"pending_ids", json::array()},
                  {"processing_ids", json::object()}};
    for (int i = 0; i < 2000; ++i) index["processed_ids"]["done-" + std::to_string(i)] = "replied";
    box_.WriteFile(File(q, "state/index.json"), index.dump(2) + "\n", 0600);
    for (int attempt = 1; attempt <= 3; ++attempt) {
      SCOPED_TRACE(attempt);
      q.scan_pages(*this);
      auto failed = Run(q, {"scan"}, true);
      EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
      EXPECT_EQ(failed.err.rfind("ERROR: the scan queued no task: ", 0), 0u) << failed.err;
      EXPECT_EQ(Rows(q).size(), q.scanned) << box_.ReadFile(File(q, "queue/pending.jsonl"));
    }
    q.scan_pages(*this);
    auto next = Run(q, {"scan"});
    ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
    const std::vector<std::string> queued = Pending(q);
    EXPECT_EQ(queued.size(), q.scanned);
    ExpectRowsAgree(q);
    ExpectEachOnce(SyncTasks(next), queued);
    ExpectEachOnce(Mirrored(next), queued);
  }
}

// A row too large to be written again: the consume leases the first task, cannot take its row out,
// answers all the same and says so in one line naming the file. The next consume's rewrite drops
// the row.
TEST_P(QueueFileFaultsBlackBoxTest, AConsumeWhoseRewriteFailsSaysSoAndTheNextDropsTheRow) {
  {
    const QueueKind q = Kind();
    q.scan_pages(*this);
    ASSERT_EQ(Run(q, {"scan"}).exit_code, 0);
    std::vector<json> rows = Rows(q);
    ASSERT_EQ(rows.size(), q.scanned);
    const std::string first = rows.front()["task_id"];
    ASSERT_EQ(first, std::string(q.group) == "comments" ? kAna : kAda);
    rows.back()[std::string(q.group) == "comments" ? "comment_preview" : "preview"] = kLarge;
    WriteRows(q, rows);

    q.consume_pages(*this);
    auto consumed = Run(q, {"consume"}, true);
    ASSERT_EQ(consumed.exit_code, 0) << consumed.out << consumed.err;
    const json out = json::parse(consumed.out);
    ASSERT_EQ(out["tasks"].size(), 1u) << consumed.out;
    EXPECT_EQ(out["tasks"][0]["task_id"], first);
    EXPECT_EQ(Index(q)["processing_ids"].count(first), 1u);
    const std::string warning = "WARNING: " + box_.Path(File(q, "queue/pending.jsonl")) + " was not rewritten: ";
    EXPECT_NE(consumed.err.find(warning), std::string::npos) << consumed.err;
    EXPECT_NE(consumed.err.find("; rows of tasks that are no longer pending stay in it until a later rewrite drops "
                                "them\n"),
              std::string::npos)
        << consumed.err;
    EXPECT_EQ(Rows(q).front()["task_id"], first) << "the row the rewrite could not drop";

    q.consume_pages(*this);
    auto next = Run(q, {"consume"});
    ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_EQ(next.err.find("WARNING:"), std::string::npos) << next.err;
    ExpectRowsAgree(q);
    for (const auto& r : Rows(q)) EXPECT_NE(r["task_id"], first);
  }
}

// queue/pending.jsonl cut after its first line: the consume leases the first task and files each
// task that lost its row failed "task_record_missing", naming it; stats then count as the files do.
// With the file lost whole, the consume files them all without starting a browser.
TEST_P(QueueFileFaultsBlackBoxTest, APendingTaskWithoutARowIsNamedAndFiledFailed) {
  const QueueKind q = Kind();
  namespace fs = std::filesystem;
  q.scan_pages(*this);
  ASSERT_EQ(Run(q, {"scan"}).exit_code, 0);
  const std::string scanned = box_.Path("scanned");
  fs::copy(box_.Path(q.root), scanned, fs::copy_options::recursive);
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "the file lost whole" : "the file cut short");
    fs::remove_all(box_.Path(q.root));
    fs::copy(scanned, box_.Path(q.root), fs::copy_options::recursive);
    std::vector<json> rows = Rows(q);
    ASSERT_EQ(rows.size(), q.scanned);
    std::vector<std::string> lost;
    for (size_t i = whole ? 0 : 1; i < rows.size(); ++i) lost.push_back(rows[i]["task_id"]);
    rows.resize(whole ? 0 : 1);
    WriteRows(q, rows);

    q.consume_pages(*this);
    auto consumed = Run(q, {"consume"});
    ASSERT_EQ(consumed.exit_code, 0) << consumed.out << consumed.err;
    const json out = json::parse(consumed.out);
    EXPECT_EQ(out["tasks"].size(), whole ? 0u : 1u) << consumed.out;
    if (whole) EXPECT_TRUE(ToolActions().empty()) << "no browser is started";
    const json index = Index(q);
    const std::string rows_path = box_.Path(File(q, "queue/pending.jsonl"));
    for (const auto& id : lost) {
      EXPECT_NE(consumed.err.find("WARNING: task " + id + " is pending but has no row in " + rows_path +
                                  ": filed failed task_record_missing\n"),
                std::string::npos)
          << consumed.err;
      EXPECT_EQ(index["failed_ids"][id], "task_record_missing");
    }
    EXPECT_TRUE(index["pending_ids"].empty()) << index.dump();
    ExpectRowsAgree(q);

    auto stats = Run(q, {"stats"});
    ASSERT_EQ(stats.exit_code, 0) << stats.err;
    json counts = json::parse(stats.out);
    if (counts.contains("summary")) counts = counts["summary"];
    EXPECT_EQ(counts["pending_total"], 0);
    EXPECT_EQ(counts["failed_total"], lost.size());
    EXPECT_EQ(counts["processing_total"], whole ? 0 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Queues, QueueFileFaultsBlackBoxTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "Comments" : "Messages");
                         });

}  // namespace
}  // namespace vantelo::testing
