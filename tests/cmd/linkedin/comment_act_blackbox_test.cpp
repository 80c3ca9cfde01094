// The built program's `browser linkedin comments act` against the scripted playwright-cli of
// tests/fakes/playwright (pages replayed from the recorded snapshots) and the AdsPower stand-in:
// an action word other than "reply" replies all the same, and mirrors its text.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fileio.h"
#include "fakes/fake_adspower.h"
#include "support/blackbox.h"

namespace vantelo::testing {
namespace {

const char kRoot[] = ".zorvik-agent/social-media/linkedin/comments";
const char kAna[] = "8ac4190a70cc606af004940cd1afefc959e3a1cf";

std::string Snapshot(const std::string& name) {
  auto text = base::ReadFile(std::string(VANTELO_SOURCE_DIR) + "/tests/browser/platform/linkedin/snapshots/" + name);
  EXPECT_TRUE(text.ok()) << name;
  return text.ok() ? *text : "";
}

class CommentActBlackBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ads_.SetEndpoint("ws://127.0.0.1:9/devtools/browser/blackbox");
    box_.PrependPath(FakesDir() + "/playwright");
    tool_ = box_.Path("fake-tool");
    box_.Setenv("FAKE_PLAYWRIGHT_DIR", tool_);
    box_.Setenv("NO_COLOR", "1");
    box_.Setenv("LINKEDIN_PROFILE_ID", "fixture-member");
    box_.WriteFile(BlackBox::kSettingsRel, R"J({"browser": {"provider": "adspower", "adspower": {"api_base": ")J" +
                                               ads_.BaseURL() + R"J(", "user_id": "blackbox"}}})J");
  }

  /// The tool's answers afresh: the session is open on the feed, whose snapshot is the first;
  /// `snapshots[N]` answers the N-th snapshot run, `rest` every later one.
  void Pages(const std::map<int, std::string>& snapshots, const std::string& rest) {
    std::filesystem::remove_all(tool_);
    std::filesystem::create_directories(tool_);
    Reply("tab-list.out", "### Result\n- 0: (current) [Feed | LinkedIn](https://www.linkedin.com/feed/)\n");
    Reply("snapshot.1.out", Snapshot("feed.txt"));
    for (const auto& [n, file] : snapshots) Reply("snapshot." + std::to_string(n) + ".out", Snapshot(file));
    Reply("snapshot.out", Snapshot(rest));
  }
  void Reply(const std::string& name, const std::string& text) const {
    ASSERT_FALSE(base::WriteFileInPlace(tool_ + "/" + name, text, 0644));
  }

  RunResult Comments(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"browser", "linkedin", "comments"};
    all.insert(all.end(), args.begin(), args.end());
    BlackBox::Options o;
    o.timeout = std::chrono::seconds(90);
    return box_.Run(all, o);
  }

  nlohmann::json Index() const {
    return nlohmann::json::parse(box_.ReadFile(std::string(kRoot) + "/state/index.json"));
  }

  FakeAdsPower ads_;
  BlackBox box_;
  std::string tool_;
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
  box_.WriteFile(BlackBox::kSettingsRel, R"J({"browser": {"provider": "adspower", "adspower": {"api_base": ")J" +
                                             ads_.BaseURL() +
                                             R"J(", "user_id": "blackbox"}, "playwright_cli": {"timeout_sec": 841}}})J");
  Pages({{2, "post_newer_box_open.txt"}}, "post_newer_reply_sent.txt");
  auto r = Comments({"act", "--task-id", kAna, "--action", "reply", "--text", "Thanks Ana! We will share the slides."});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: browser.playwright_cli.timeout_sec 841 is too long for a reply: one tool run must end "
                   "within the lease's 900 s, so at most 840\n");
  const std::string log = box_.ReadFile("fake-tool/log");
  for (const char* typing : {"run fill", "run type", "run run-code", "run press"}) {
    EXPECT_EQ(log.find(typing), std::string::npos) << typing << "\n" << log;
  }
  EXPECT_EQ(Index()["processing_ids"].count(kAna), 1u);
}

}  // namespace
}  // namespace vantelo::testing
