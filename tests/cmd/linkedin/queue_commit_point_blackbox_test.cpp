// The built program's LinkedIn queues, against the scripted playwright-cli of tests/fakes/playwright,
// where the files tell less than the truth: the index lost while the other files hold tasks, a
// run that died between its outcome row and its index save, a write past the file-size limit
// (`ulimit -f` with the signal's default action, as a shell gives it), the rows file cut inside its
// last row, and a consume meeting the old lease of an act that may still be at work. No task is
// lost, and every task ends with one story: one outcome row, and the index saying the same.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_lock.h"
#include "browser/platform/linkedin/queue/queue_files.h"
#include "support/scripted_linkedin_box.h"

namespace vantelo::testing {
namespace {

namespace fs = std::filesystem;
using browser::platform::linkedin::FormatUTCISO;
using nlohmann::json;

const char kAna[] = "8ac4190a70cc606af004940cd1afefc959e3a1cf";
const char kAda[] = "082fb883297f787b74ca269573574e5346f0ad17";
const char kToken[] = "4242:00000000deadbeef";
// Files may grow to 40 KiB under the limit (80 blocks of 512 bytes); an index of 2000 ended tasks
// is larger, every other queue file far smaller.
const char kLimitBlocks[] = "80";

struct QueueKind {
  const char* group;  // "comments", "messages"
  const char* root;   // below HOME
  const char* first;  // the task the first consume leases
  std::function<void(ScriptedLinkedInBoxTest&)> scan_pages, consume_pages, reply_shown_pages;
};

class QueueCommitPointBlackBoxTest : public ScriptedLinkedInBoxTest, public ::testing::WithParamInterface<int> {
 protected:
  static void Call(ScriptedLinkedInBoxTest& t, const std::map<int, std::string>& snapshots, const std::string& rest) {
    static_cast<QueueCommitPointBlackBoxTest&>(t).Pages(snapshots, rest);
  }
  QueueKind Kind() const {
    static const std::vector<QueueKind> kinds = {
        {"comments", kComments, kAna, [](ScriptedLinkedInBoxTest& t) { Call(t, {}, "notifications.txt"); },
         [](ScriptedLinkedInBoxTest& t) { Call(t, {}, "post_newer_box_open.txt"); },
         [](ScriptedLinkedInBoxTest& t) { Call(t, {}, "post_newer_reply_sent.txt"); }},
        {"messages", kMessages, kAda,
         [](ScriptedLinkedInBoxTest& t) { Call(t, {{2, "messaging_inbox_focused.txt"}}, "messaging_inbox_unread.txt"); },
         [](ScriptedLinkedInBoxTest& t) {
           Call(t, {{2, "messaging_inbox_focused.txt"}, {3, "messaging_inbox_unread.txt"}}, "messaging_thread_ada.txt");
         },
         [](ScriptedLinkedInBoxTest& t) {
           Call(t, {{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada_sent.txt"}},
                "messaging_thread_ada_sent.txt");
         }},
    };
    return kinds[GetParam()];
  }
  bool Comments() const { return std::string(Kind().group) == "comments"; }

  /// `browser linkedin <group> args...`; under the file-size limit when `limited`, the signal left
  /// at its default action (a write past the limit would kill a program that does not ignore it).
  RunResult Run(const std::vector<std::string>& args, bool limited = false) {
    if (!limited) return Queue(Kind().group, args);
    std::vector<std::string> all = {"-c", std::string("ulimit -f ") + kLimitBlocks + "; exec \"$0\" \"$@\"",
                                    BlackBox::Binary(), "browser", "linkedin", Kind().group};
    all.insert(all.end(), args.begin(), args.end());
    BlackBox::Options o;
    o.program = "/bin/sh";
    o.timeout = std::chrono::seconds(90);
    return box_.Run(all, o);
  }
  RunResult Act(const std::string& id, bool limited = false) {
    return Run({"act", "--task-id", id, "--action", "skip_permanent"}, limited);
  }

  std::string File(const std::string& rel) const { return std::string(Kind().root) + "/" + rel; }
  std::string Abs(const std::string& rel) const { return box_.Path(File(rel)); }
  json IndexNow() const { return json::parse(box_.ReadFile(File("state/index.json"))); }
  void SaveIndex(const json& index) const { box_.WriteFile(File("state/index.json"), index.dump(2) + "\n", 0600); }
  json Stats() {
    auto r = Run({"stats"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    json counts = json::parse(r.out);
    return counts.contains("summary") ? counts["summary"] : counts;
  }

  /// The outcome rows of the task in every partition.
  std::vector<json> OutcomeRows(const std::string& id) const {
    std::vector<json> rows;
    for (const char* kind : {"handled", "failed"}) {
      const fs::path dir = Abs(std::string("state/") + kind);
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        std::istringstream lines(box_.ReadFile(File(std::string("state/") + kind + "/" +
                                                    entry.path().filename().string())));
        for (std::string line; std::getline(lines, line);) {
          if (line.empty()) continue;
          json row = json::parse(line);
          if (row["task_id"] == id) rows.push_back(row);
        }
      }
    }
    return rows;
  }
  /// The temporary files of atomic writes left in the queue's folders.
  std::vector<std::string> SwapFiles() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(box_.Path(Kind().root))) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".tmp.", 0) == 0) left.push_back(entry.path().string());
    }
    return left;
  }
  /// Every file of the queue and its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(box_.Path(Kind().root))) {
      if (!entry.is_regular_file() || entry.path().filename() == "queue.lock") continue;
      files[entry.path().string()] = *base::ReadFile(entry.path().string());
    }
    return files;
  }

  /// Scans, and leases the first task.
  void ScanAndLease() {
    const QueueKind q = Kind();
    q.scan_pages(*this);
    ASSERT_EQ(Run({"scan"}).exit_code, 0);
    q.consume_pages(*this);
    auto r = Run({"consume"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(IndexNow()["processing_ids"].count(q.first), 1u) << r.out;
  }
  /// An index of 2000 more ended tasks, too large to be written under the limit.
  void GrowIndex() const {
    json index = IndexNow();
    for (int i = 0; i < 2000; ++i) index["processed_ids"]["done-" + std::to_string(i)] = "replied";
    SaveIndex(index);
  }
};

// The index removed while the rows, meta, a partition and leases were there: every command of the
// queue refuses in one line naming the file and what to do, and writes nothing; put back, it goes on.
TEST_P(QueueCommitPointBlackBoxTest, ALostIndexIsRefusedWhileTheOtherFilesHoldTasks) {
  const QueueKind q = Kind();
  ScanAndLease();
  const json lease = IndexNow()["processing_ids"][q.first];
  q.consume_pages(*this);
  auto skipped = Act(q.first);
  ASSERT_EQ(skipped.exit_code, 0) << skipped.out << skipped.err;
  // A second lease, of a task with no row left: the index alone holds it.
  json index = IndexNow();
  const std::string other = std::string(40, 'f');
  index["processing_ids"][other] = lease;
  SaveIndex(index);
  const std::string saved = box_.ReadFile(File("state/index.json"));
  fs::remove(Abs("state/index.json"));
  const auto before = Files();

  const std::string head = "ERROR: " + Abs("state/index.json") + " is missing while the queue's other files hold its tasks (";
  const std::string tail = "): nothing of this queue is read or written without it; put it back from a backup, or move " +
                           box_.Path(q.root) + " aside to start an empty queue\n";
  const std::vector<std::vector<std::string>> commands = {
      {"scan"}, {"consume"}, {"act", "--task-id", other, "--action", "skip_permanent"}, {"stats"}, {"compact"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    args.front() == "scan" ? q.scan_pages(*this) : q.consume_pages(*this);
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find("state/meta.json holds a latest-seen id"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("state/handled holds outcome rows"), std::string::npos) << r.err;
    EXPECT_EQ(Files(), before) << "nothing written, no index made up";
  }

  box_.WriteFile(File("state/index.json"), saved, 0600);
  const json counts = Stats();
  EXPECT_EQ(counts["processing_total"], 1);
  EXPECT_EQ(counts["processed_total"], 1);
}

// An act that died once its row was written and before its index save (the state a kill in that
// window leaves: the row in the partition, the lease in the index), then run again: it adopts the
// row, writes none of its own and saves the index; readers and stats agree.
TEST_P(QueueCommitPointBlackBoxTest, ARetryAfterADeathBetweenTheRowAndTheIndexFilesOneRow) {
  const QueueKind q = Kind();
  ScanAndLease();
  const std::string leased = box_.Path("leased");
  fs::copy(box_.Path(q.root), leased, fs::copy_options::recursive);
  q.consume_pages(*this);
  ASSERT_EQ(Act(q.first).exit_code, 0);
  const std::string handled = box_.Path("handled");
  fs::copy(Abs("state/handled"), handled, fs::copy_options::recursive);
  // The files as the dead act left them.
  fs::remove_all(box_.Path(q.root));
  fs::copy(leased, box_.Path(q.root), fs::copy_options::recursive);
  fs::remove_all(Abs("state/handled"));
  fs::copy(handled, Abs("state/handled"), fs::copy_options::recursive);
  ASSERT_EQ(OutcomeRows(q.first).size(), 1u);
  ASSERT_EQ(IndexNow()["processing_ids"].count(q.first), 1u);
  const json row = OutcomeRows(q.first).front();

  q.consume_pages(*this);
  auto retry = Act(q.first);
  ASSERT_EQ(retry.exit_code, 0) << retry.out << retry.err;
  const json out = json::parse(retry.out);
  EXPECT_EQ(out["task"]["status"], "skipped_permanent") << retry.out;
  EXPECT_EQ(out["task"]["handled_at"], row["handled_at"]) << "the row's outcome, as filed";
  const auto rows = OutcomeRows(q.first);
  ASSERT_EQ(rows.size(), 1u) << "no second row";
  EXPECT_EQ(rows.front(), row);
  const json index = IndexNow();
  EXPECT_EQ(index["processed_ids"][q.first], "skipped_permanent");
  EXPECT_EQ(index["processing_ids"].count(q.first), 0u);
  const json counts = Stats();
  EXPECT_EQ(counts["processed_total"], 1);
  EXPECT_EQ(counts["processing_total"], 0);
}

// Under `ulimit -f`, with an index too large to be written: scan, consume and act each fail with
// their ERROR line instead of being killed, leave no temporary file, and file nothing (the act's
// row is taken back); without the limit the act then files its one row.
TEST_P(QueueCommitPointBlackBoxTest, AWritePastTheFileSizeLimitIsAnErrorAndLeavesNoSwapFile) {
  const QueueKind q = Kind();
  ScanAndLease();
  GrowIndex();
  const std::string index_before = box_.ReadFile(File("state/index.json"));
  for (const std::string command : {"scan", "consume", "act"}) {
    SCOPED_TRACE(command);
    command == "scan" ? q.scan_pages(*this) : q.consume_pages(*this);
    if (command == "consume") {
      // A task for the consume to lease: the lease's save is the write that fails.
      const auto index = IndexNow();
      ASSERT_FALSE(index["pending_ids"].empty()) << index["pending_ids"].dump();
    }
    auto r = command == "act" ? Act(q.first, true) : Run({command}, true);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("file too large"), std::string::npos) << r.err;
    EXPECT_TRUE(SwapFiles().empty()) << SwapFiles().front();
    EXPECT_EQ(box_.ReadFile(File("state/index.json")), index_before);
    EXPECT_TRUE(OutcomeRows(q.first).empty());
  }
  q.consume_pages(*this);
  auto act = Act(q.first);
  ASSERT_EQ(act.exit_code, 0) << act.out << act.err;
  EXPECT_EQ(OutcomeRows(q.first).size(), 1u);
  EXPECT_EQ(IndexNow()["processed_ids"][q.first], "skipped_permanent");
}

// queue/pending.jsonl cut inside its last row: that row is lost, its task is filed
// task_record_missing and named, and the consume goes on with the rows before it. A line that does
// not parse elsewhere is refused as damage.
TEST_P(QueueCommitPointBlackBoxTest, ATornLastRowIsALostRowAndTheQueueGoesOn) {
  const QueueKind q = Kind();
  q.scan_pages(*this);
  ASSERT_EQ(Run({"scan"}).exit_code, 0);
  const std::string scanned = box_.ReadFile(File("queue/pending.jsonl"));
  std::vector<std::string> lines;
  std::istringstream in(scanned);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  const std::string torn = json::parse(lines.back())["task_id"];
  box_.WriteFile(File("queue/pending.jsonl"), scanned.substr(0, scanned.size() - 1 - lines.back().size() / 2), 0600);

  q.consume_pages(*this);
  auto consumed = Run({"consume"});
  ASSERT_EQ(consumed.exit_code, 0) << consumed.out << consumed.err;
  EXPECT_EQ(json::parse(consumed.out)["tasks"].size(), 1u) << consumed.out;
  EXPECT_NE(consumed.err.find("WARNING: task " + torn + " is pending but has no row in " +
                              Abs("queue/pending.jsonl") + ": filed failed task_record_missing\n"),
            std::string::npos)
      << consumed.err;
  const json index = IndexNow();
  EXPECT_EQ(index["failed_ids"][torn], "task_record_missing");
  EXPECT_EQ(index["processing_ids"].count(q.first), 1u);
  ASSERT_EQ(OutcomeRows(torn).size(), 1u);
  q.scan_pages(*this);
  EXPECT_EQ(Run({"scan"}).exit_code, 0) << "the queue goes on";

  // The same cut in the first line, its line feed kept: damage, refused as before.
  const std::string rows = box_.ReadFile(File("queue/pending.jsonl"));
  if (rows.empty()) return;
  box_.WriteFile(File("queue/pending.jsonl"), rows.substr(0, 20) + "\n" + rows, 0600);
  q.consume_pages(*this);
  auto refused = Run({"consume"});
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_EQ(refused.err.rfind("ERROR: decode " + Abs("queue/pending.jsonl") + ": line 1: ", 0), 0u) << refused.err;
}

// A lease whose time went stale while its act was still at work: a consume (nothing pending, so no
// browser and no wait for the session) leaves it standing while the act's claim records a typing
// that may still run, and while another command holds the browser session; the act then files its
// one outcome.
TEST_P(QueueCommitPointBlackBoxTest, AConsumeLeavesTheStaleLeaseOfAnActAtWork) {
  const QueueKind q = Kind();
  ScanAndLease();
  const auto now = std::chrono::system_clock::now();
  const std::string stale_at = FormatUTCISO(now - std::chrono::minutes(20));
  const std::string reply = Comments() ? "Thanks Ana! We will share the slides."
                                       : "Thanks Ada, next week works. Slides are attached.";
  // The claim as an act that is typing records it; `typing_ends_by` says until when.
  const auto claim = [&](const std::string& phase, std::chrono::system_clock::time_point ends_by,
                         const std::string& lease_at) {
    json index = IndexNow();
    index["pending_ids"] = json::array();  // nothing to hand out
    json& lease = index["processing_ids"][q.first];
    lease["lock_at"] = lease_at;
    if (Comments()) {
      lease["act_claim"] = kToken;
      json claims = {{q.first, lease_at}};
      claims["attempts"][q.first] = {{"phase", phase},
                                     {"typing_ends_by", FormatUTCISO(ends_by)},
                                     {"reply_start", reply},
                                     {"token", kToken}};
      box_.WriteFile(File("state/act_claims.json"), claims.dump(2) + "\n", 0600);
    } else {
      lease["lock_owner"] = std::string("messages-cli:") + kToken + ":act";
      lease["act_phase"] = phase;
      lease["act_typing_ends_by"] = FormatUTCISO(ends_by);
      lease["act_reply_start"] = reply;
    }
    SaveIndex(index);
    box_.WriteFile(File("queue/pending.jsonl"), "", 0600);
  };
  const auto expect_standing = [&](const RunResult& r) {
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(ToolActions().empty()) << "no browser";
    const json index = IndexNow();
    EXPECT_EQ(index["processing_ids"].count(q.first), 1u) << r.out;
    EXPECT_EQ(index["failed_ids"].count(q.first), 0u) << r.out;
    EXPECT_TRUE(OutcomeRows(q.first).empty());
  };
  {
    SCOPED_TRACE("its claim records a typing that may still run");
    claim("typing", now + std::chrono::minutes(5), stale_at);
    q.consume_pages(*this);
    expect_standing(Run({"consume"}));
  }
  {
    SCOPED_TRACE("its typing is over and the act holds the browser session");
    claim("submit", now - std::chrono::minutes(1), stale_at);
    const std::string lock = box_.Path(".zorvik-agent/browser/workspace/social-browser.session.lock");
    fs::create_directories(fs::path(lock).parent_path());
    auto held = base::FileLock::Acquire(lock);
    ASSERT_TRUE(held.ok());
    ASSERT_FALSE(held->Write(std::to_string(::getpid()) + "\n", lock));
    q.consume_pages(*this);
    expect_standing(Run({"consume"}));
  }
  // The act presses its submit, which renews the lease (as every record of its typing does), and
  // files what it did: one row, the index agreeing.
  claim("submit", now - std::chrono::seconds(30), FormatUTCISO(now - std::chrono::seconds(30)));
  q.reply_shown_pages(*this);
  auto act = Act(q.first);
  ASSERT_EQ(act.exit_code, 0) << act.out << act.err;
  EXPECT_EQ(json::parse(act.out)["task"]["status"], "replied") << act.out;
  const auto rows = OutcomeRows(q.first);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front()["status"], "replied");
  EXPECT_EQ(IndexNow()["processed_ids"][q.first], "replied");
  EXPECT_EQ(IndexNow()["failed_ids"].count(q.first), 0u);
}

INSTANTIATE_TEST_SUITE_P(Queues, QueueCommitPointBlackBoxTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "Comments" : "Messages");
                         });

}  // namespace
}  // namespace vantelo::testing
