// The built program's `browser linkedin comments act` against the scripted playwright-cli of
// tests/fakes/playwright (pages replayed from the recorded snapshots) and the AdsPower stand-in:
// an action word other than "reply" replies all the same, and mirrors its text; a tool-run limit
// beyond the lease is refused before anything is typed; a submit happens once, whatever the tool
// or the page does after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fileio.h"
#include "base/process.h"

#include "support/scripted_linkedin_box.h"

namespace vantelo::testing {
namespace {

const char kRoot[] = ".zorvik-agent/social-media/linkedin/comments";
const char kAna[] = "8ac4190a70cc606af004940cd1afefc959e3a1cf";

class CommentActBlackBoxTest : public ScriptedLinkedInBoxTest {
 protected:
  RunResult Comments(const std::vector<std::string>& args) { return Queue("comments", args); }

  nlohmann::json Index() const {
    return nlohmann::json::parse(box_.ReadFile(std::string(kRoot) + "/state/index.json"));
  }
};

TEST_F(CommentActBlackBoxTest, AnotherActionWordRepliesAndMirrorsItsText) {
  Pages({}, "notifications.txt");
  ASSERT_EQ(Comments({"scan"}).exit_code, 0);
  Pages({}, "post_newer_box_open.txt");
  ASSERT_EQ(Comments({"consume"}).exit_code, 0);
  ASSERT_EQ(Index()["processing_ids"].count(kAna), 1u);
  Pages({{2, "post_newer_box_open.txt"}}, "post_newer_reply_sent.txt");
  const std::string text = "Thanks Ana! We will share the slides.";
  auto r = Comments({"act", "--task-id", kAna, "--action", "replay", "--text", " " + text + "  "});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["task"]["status"], "replied") << r.out;
  EXPECT_EQ(out["sync_task"]["task"]["reply_text"], text) << r.out;
  EXPECT_EQ(Index()["processed_ids"][kAna], "replied");
}

// A tool-run limit longer than a lease can hold a typing run for is refused before the act
// touches the page: nothing is typed, and the task keeps its lease.
TEST_F(CommentActBlackBoxTest, ARunLimitBeyondTheLeaseIsRefusedBeforeAnythingIsTyped) {
  Pages({}, "notifications.txt");
  ASSERT_EQ(Comments({"scan"}).exit_code, 0);
  Pages({}, "post_newer_box_open.txt");
  ASSERT_EQ(Comments({"consume"}).exit_code, 0);
  Settings(R"J(, "playwright_cli": {"timeout_sec": 841})J");
  Pages({{2, "post_newer_box_open.txt"}}, "post_newer_reply_sent.txt");
  auto r = Comments({"act", "--task-id", kAna, "--action", "reply", "--text", "Thanks Ana! We will share the slides."});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: browser.playwright_cli.timeout_sec 841 is too long for a reply: one tool run must end "
                   "within the lease's 900 s, so at most 840\n");
  EXPECT_FALSE(Typed(ToolActions()));
  EXPECT_EQ(Index()["processing_ids"].count(kAna), 1u);
}

// The runs of the tool that may submit a reply, from the scripted tool's log: a typing run (its
// closing Enter), an Enter or a click on the Reply button (f3e22 on the recorded post; a click on
// the box only focuses it). The scripted page does not react to keys: what counts is what was
// asked of it.
int SubmitRuns(const std::string& log) {
  int runs = 0;
  std::istringstream in(log);
  std::string action;
  bool on_button = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("run ", 0) == 0) {
      action = line.substr(4);
      on_button = false;
    } else if (line == "arg f3e22") {
      on_button = true;
    } else if (line == "end") {
      runs += action == "run-code" || action == "type" || action == "press" || (action == "click" && on_button);
    }
  }
  return runs;
}

// The box and its button gone from the recorded post, no reply shown: a page that re-renders on a
// submit.
std::string BoxGone() {
  std::string page;
  std::istringstream in(LinkedInSnapshot("post_newer_box_open.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.find("[ref=f3e20]") == std::string::npos && line.find("[ref=f3e21]") == std::string::npos &&
        line.find("[ref=f3e22]") == std::string::npos) {
      page += line + "\n";
    }
  }
  return page;
}

// The typing run presses its Enter, the page re-renders and the tool's script loses its context:
// the run exits 1. Nothing is typed or pressed after it: the page, once the submit has had its
// window, shows the reply, and the act says so.
TEST_F(CommentActBlackBoxTest, ATypingRunThatFailsAfterItsEnterIsNeverFollowedByAnotherSubmit) {
  LeaseAna();
  Pages({{2, "post_newer_box_open.txt"}}, "post_newer_reply_sent.txt");
  Reply("run-code.err", "Error: page.keyboard.press: Execution context was destroyed, most likely because of a "
                        "navigation\n");
  Reply("run-code.exit", "1");
  auto r = Comments({"act", "--task-id", kAna, "--action", "reply", "--text", "Thanks Ana! We will share the slides."});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["task"]["status"], "replied") << r.out;
  const std::vector<std::string> actions = ToolActions();
  EXPECT_EQ(SubmitRuns(box_.ReadFile("fake-tool/log")), 1) << ::testing::PrintToString(actions);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "run-code"), 1);
  EXPECT_EQ(Places(kComments, kAna), 1);
  EXPECT_EQ(Index()["processed_ids"][kAna], "replied");
}

// Where Enter submits, a line break typed as Enter would post the reply line by line: the typing
// run types it as Shift+Enter, and the act's only Enter is the one that ends the typing.
TEST_F(CommentActBlackBoxTest, AReplyWithALineBreakIsSubmittedOnce) {
  if (base::LookPath("node").empty()) GTEST_SKIP() << "node not installed";
  LeaseAna();
  Pages({{2, "post_newer_box_open.txt"}}, "post_newer_reply_sent.txt");
  auto r = Comments({"act", "--task-id", kAna, "--action", "reply", "--text",
                     "Thanks Ana! We will share the slides.\nThe deck follows tomorrow."});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> actions = ToolActions();
  ASSERT_EQ(SubmitRuns(box_.ReadFile("fake-tool/log")), 1) << ::testing::PrintToString(actions);
  ASSERT_EQ(std::count(actions.begin(), actions.end(), "run-code"), 1);
  // The typing run's script, as the tool was given it, run against a page that records its keys.
  auto log = base::ReadFile(tool_ + "/log");
  ASSERT_TRUE(log.ok());
  const size_t from = log->find("arg async (page) => {");
  ASSERT_NE(from, std::string::npos);
  const std::string script = log->substr(from + 4, log->find("\nend\n", from) - from - 4);
  const std::string dir = MakeTempDir("vantelo-keys-");
  ASSERT_FALSE(base::WriteFileInPlace(dir + "/script.js", script, 0644));
  ASSERT_FALSE(base::WriteFileInPlace(
      dir + "/run.js",
      "const fs = require('fs');\n"
      "const fn = eval(fs.readFileSync(process.argv[2], 'utf8'));\n"
      "const keys = [];\n"
      "const page = { keyboard: { type: async (t) => keys.push(t), press: async (k) => keys.push('<' + k + '>') } };\n"
      "fn(page).then(() => process.stdout.write(keys.join('')));\n",
      0644));
  base::ProcessRequest req;
  req.program = "node";
  req.args = {dir + "/run.js", dir + "/script.js"};
  req.timeout = std::chrono::seconds(60);
  const auto keys = base::RunProcess(req);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(keys.exit_code, 0) << keys.err;
  EXPECT_EQ(keys.out, "Thanks Ana! We will share the slides.<Shift+Enter>The deck follows tomorrow.<Enter>");
}

// The reply box leaves the page with the Enter, and the reply shows a few seconds later: the act
// reads the thread once the submit has had its window, finds the reply, and never files a failure.
TEST_F(CommentActBlackBoxTest, ABoxGoneOnSubmitWithTheReplyLateIsReadFromTheThread) {
  LeaseAna();
  Pages({{2, "post_newer_box_open.txt"}}, "post_newer_box_open.txt");
  Reply("gone.txt", BoxGone());
  Reply("sent.txt", LinkedInSnapshot("post_newer_reply_sent.txt"));
  // The Enter takes the box away; the reply shows 6 s after it.
  Reply("run-code.sh", "date +%s > \"$FAKE_PLAYWRIGHT_DIR/entered\"; cp \"$FAKE_PLAYWRIGHT_DIR/gone.txt\" \"$FAKE_PLAYWRIGHT_DIR/snapshot.out\"\n");
  Reply("snapshot.sh",
        "if [ -f \"$FAKE_PLAYWRIGHT_DIR/entered\" ] && [ $(( $(date +%s) - $(cat \"$FAKE_PLAYWRIGHT_DIR/entered\") )) -ge 6 ]; then "
        "cp \"$FAKE_PLAYWRIGHT_DIR/sent.txt\" \"$FAKE_PLAYWRIGHT_DIR/snapshot.out\"; fi\n");
  auto r = Comments({"act", "--task-id", kAna, "--action", "reply", "--text", "Thanks Ana! We will share the slides."});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["task"]["status"], "replied") << r.out;
  EXPECT_EQ(SubmitRuns(box_.ReadFile("fake-tool/log")), 1) << ::testing::PrintToString(ToolActions());
  EXPECT_EQ(Places(kComments, kAna), 1);
  EXPECT_EQ(Index()["failed_ids"].count(kAna), 0u);
}

}  // namespace
}  // namespace vantelo::testing
