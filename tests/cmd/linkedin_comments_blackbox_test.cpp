// `browser linkedin comments scan|consume|act` run as a user runs them: the program starts
// chromium itself (through the test wrapper), works the fixture site's LinkedIn pages, and the
// fixture server says which reply arrived under which comment. The mirror goes to the `dws`
// stand-in.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "support/blackbox.h"
#include "support/chromium.h"
#include "support/fixture_site.h"
#include "support/linkedin_comment_pages.h"
#include "support/local_chrome_processes.h"

namespace vantelo::cmd {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ChromiumPids;

// The zeroed address leaves the port at 0, which asks the kernel to pick an unused one;
// getsockname then reads back which it chose. The socket is closed before returning so that the
// browser can bind the port itself.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A closed browser may take a moment to go away after the command returns.
bool ChromiumGone(const std::string& profile) {
  // 150 tries with 100 ms between them wait about 15 seconds at most, and return as soon as no
  // process is left for the profile.
  for (int i = 0; i < 150; ++i) {
    if (ChromiumPids(profile).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Standard error without the browser start's own warnings (a missing source profile to copy).
std::string WithoutWarnings(const std::string& err) {
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    // Moves past the newline so that a kept line keeps its ending; a last line without one runs to
    // the end of the text.
    end = end == std::string::npos ? err.size() : end + 1;
    // "WARNING: " is 9 characters long and must open the line. "WARNING: a\nERROR: b\n" leaves
    // "ERROR: b\n". The match is case-sensitive, so the mirror's lower-case warnings are not
    // removed and the scan test can look for them.
    if (err.compare(pos, 9, "WARNING: ") != 0) out.append(err, pos, end - pos);
    pos = end;
  }
  return out;
}

// Each test gets its own fixture site, box and browser profile. The profile path also serves to
// find the Chromium processes that belong to the test.
class LinkedInCommentsBlackBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::BrowserToolsAvailable()) GTEST_SKIP() << "chromium or playwright-cli not installed";
    profile_ = bb_.Path("chrome-profile");
    testing::UseProgramChromium(bb_, site_, profile_, FreePort());
  }
  void TearDown() override {
    // A failed ASSERT_ can end a test while its browser is still up, so whatever remains on this
    // profile is killed here.
    for (int pid : ChromiumPids(profile_)) ::kill(pid, SIGKILL);
  }

  testing::RunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"browser", "linkedin", "comments"};
    full.insert(full.end(), args.begin(), args.end());
    return bb_.Run(full, {std::nullopt, "", std::chrono::seconds(240)});
  }
  // parse throws on anything that isn't JSON, so the tests assert the exit code first and print
  // the output if it is wrong.
  Json Out(const testing::RunResult& r) { return Json::parse(r.out); }

  testing::FixtureSite site_;
  // Built from site_, so it has to be declared after it: members are constructed in declaration
  // order.
  testing::LinkedInCommentPages pages_{site_};
  testing::BlackBox bb_;
  std::string profile_;
};

// Follows one task through the whole queue: the scan finds four, consume leases one, act answers
// it, and stats and a second scan confirm what is left. Each command is a separate process, so the
// state passes between them only through the files under the root.
TEST_F(LinkedInCommentsBlackBoxTest, ScanConsumeAndReplyUnderTheRightComment) {
  const std::string root = bb_.Path("queue");
  auto scan = Run({"--state-root", root, "scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  // Mirror failures don't change the exit code and show up only as a warning line, so the text has
  // to be searched for one.
  EXPECT_EQ(WithoutWarnings(scan.err).find("warning"), std::string::npos) << scan.err;
  Json s = Out(scan);
  EXPECT_EQ(s["command"], "scan");
  EXPECT_EQ(s["summary"]["enqueued_count"], 4);
  EXPECT_EQ(s["summary"]["stopped_by"], "exhausted");
  EXPECT_EQ(s["sync_tasks"].size(), 4u);
  EXPECT_EQ(s["sync_tasks"][0]["account"]["profile_id"], "fixture-member");

  auto consume = Run({"consume", "--state-root", root});
  ASSERT_EQ(consume.exit_code, 0) << consume.out << consume.err;
  Json c = Out(consume);
  ASSERT_EQ(c["tasks"].size(), 1u);
  // The id is taken from the lease because act accepts only a task in processing state.
  const std::string id = c["tasks"][0]["task_id"];
  EXPECT_EQ(c["tasks"][0]["context_payload"]["target_comment"]["author"], "Ana Lima");
  EXPECT_NE(c["tasks"][0]["context_payload"]["reply_entry"]["textbox_ref"], "");

  // The line break in the middle matters. Since Enter submits, a break typed as a plain Enter
  // would send the first line alone; the checks for one reply with the full text rule that out.
  const std::string text = "Thanks Ana!\nWe will share the slides.";
  auto act = Run({"act", "--state-root", root, "--task-id", id, "--action", "reply", "--text", text});
  ASSERT_EQ(act.exit_code, 0) << act.out << act.err;
  Json a = Out(act);
  EXPECT_EQ(a["task"]["status"], "replied") << act.out;
  EXPECT_EQ(a["task"]["result"], "replied") << act.out;
  EXPECT_EQ(a["sync_task"]["task"]["reply_text"], text);
  EXPECT_EQ(a["processed_total"], 1);

  // The server, not the program, says what arrived: one reply, under Ana's comment.
  const auto replies = pages_.Replies();
  // Asserted, not just expected, because the next lines index into the list.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].parent, testing::CommentURN(testing::kNewerLayoutActivity, "7100000000000000101"));
  // The typing ends with the Enter that submits; the fixture's plain text area keeps it as a
  // final line break.
  std::string arrived = replies[0].text;
  while (!arrived.empty() && arrived.back() == '\n') arrived.pop_back();
  EXPECT_EQ(arrived, text);

  // Read from disk, not from the command's output: the id must have moved from processing_ids to
  // processed_ids, leaving no lease behind.
  const Json index = Json::parse(bb_.ReadFile("queue/state/index.json"));
  EXPECT_EQ(index["processed_ids"][id], "replied");
  EXPECT_TRUE(index["processing_ids"].empty());
  std::string handled;
  // Partitions are named by date, so the folder is walked instead of working out the file name.
  for (const auto& e : fs::directory_iterator(root + "/state/handled")) {
    std::ifstream in(e.path());
    handled.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(handled.find("\"task_id\":\"" + id + "\""), std::string::npos) << handled;

  auto stats = Run({"stats", "--state-root", root});
  ASSERT_EQ(stats.exit_code, 0) << stats.err;
  EXPECT_EQ(Out(stats)["processed_total"], 1);
  // Four were queued and one was answered, which leaves three.
  EXPECT_EQ(Out(stats)["pending_total"], 3);

  auto again = Run({"scan", "--state-root", root});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  Json s2 = Out(again);
  // Nothing new has appeared since the first scan, so the reason for stopping changes from
  // "exhausted" to "sentinel", and sync_tasks is left out altogether instead of being an empty
  // list.
  EXPECT_EQ(s2["summary"]["stopped_by"], "sentinel");
  EXPECT_EQ(s2["summary"]["enqueued_count"], 0);
  EXPECT_FALSE(s2.contains("sync_tasks"));

  // The mirror: one row per task, the acted one marked as answered.
  const Json dws = Json::parse(bb_.ReadFile("dws-state.json"));
  Json rows = Json::array();
  for (const auto& base : dws["bases"]) {
    for (const auto& table : base["tables"]) {
      if (table["tableName"] != "评论回复") continue;
      // Cells are keyed by field id. The map turns each id into its column name, so the checks
      // below can use the names.
      std::map<std::string, std::string> names;
      for (const auto& f : table["fields"]) names[f["fieldId"]] = f["fieldName"];
      for (const auto& rec : table["records"]) {
        Json row = Json::object();
        for (auto it = rec["cells"].begin(); it != rec["cells"].end(); ++it) row[names[it.key()]] = it.value();
        rows.push_back(row);
      }
    }
  }
  // Still four rows after the reply and the second scan, so the reply updated its task's row and
  // did not add a fifth.
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  int answered = 0;
  for (const auto& row : rows) {
    if (row["本地任务ID"] != id) continue;
    ++answered;
    EXPECT_EQ(row["回复状态"], "已回复") << row.dump();
    EXPECT_EQ(row["回复内容"], text);
  }
  // Without this count the loop would pass even if no row carried the task's id.
  EXPECT_EQ(answered, 1);
  EXPECT_TRUE(ChromiumGone(profile_)) << "the browser was left running";
}

TEST_F(LinkedInCommentsBlackBoxTest, TheLoginWallStopsTheScanBeforeAnyQueueFolderIsMade) {
  site_.SetLoginState("linkedin", testing::FixtureSite::LoginState::kLoginWall);
  // No --state-root is given, so a queue made too early would appear in the default folder checked
  // below.
  auto r = Run({"scan"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(WithoutWarnings(r.err),
            "ERROR: 检测到 LinkedIn 当前 profile 未登录，请先执行 \"vantelo browser linkedin login\" "
            "打开登录页面完成登录后重试。 当前页面: https://www.linkedin.com/feed/\n");
  EXPECT_FALSE(bb_.Exists(".zorvik-agent/social-media/linkedin/comments"));
  EXPECT_TRUE(ChromiumGone(profile_)) << "the session and its browser were not closed";
  EXPECT_TRUE(pages_.Replies().empty());
}

// Both failures exit with 1 and leave standard output empty, but differ on standard error: the
// missing flag gives no message of its own, while the queue's refusal is one ERROR line.
TEST_F(LinkedInCommentsBlackBoxTest, FlagAndLeaseErrorsAreReportedWithoutTheParsersText) {
  // A missing required flag: the parser's error is silenced; exit 1; no browser.
  auto missing = Run({"act", "--task-id", "t1"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(WithoutWarnings(missing.err), "");
  EXPECT_TRUE(ChromiumGone(profile_));
  // A task that was never leased.
  auto unleased = Run({"act", "--state-root", bb_.Path("q"), "--task-id", "t1", "--action", "reply", "--text", "x"});
  EXPECT_EQ(unleased.exit_code, 1);
  EXPECT_EQ(unleased.out, "");
  EXPECT_EQ(WithoutWarnings(unleased.err), "ERROR: task is not in processing state\n");
}

}  // namespace
}  // namespace vantelo::cmd
