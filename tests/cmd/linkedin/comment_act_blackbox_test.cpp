// The built program's `browser linkedin comments act` against the scripted playwright-cli of
// tests/fakes/playwright (pages replayed from the recorded snapshots) and the AdsPower stand-in:
// an action word other than "reply" replies all the same, and mirrors its text; a tool-run limit
// beyond the lease is refused before anything is typed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace vantelo::testing
