#pragma once
// A black-box HOME for the built program's LinkedIn queue commands against the scripted
// playwright-cli of tests/fakes/playwright (pages replayed from the recorded snapshots) and the
// AdsPower stand-in, as the comment and message act tests use it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "fakes/fake_adspower.h"
#include "support/blackbox.h"

namespace vantelo::testing {

/// The two queues below the HOME.
inline constexpr char kComments[] = ".zorvik-agent/social-media/linkedin/comments";
inline constexpr char kMessages[] = ".zorvik-agent/social-media/linkedin/messages";
/// The tasks the recorded pages give: Ana's comment, and Ada's conversation.
inline constexpr char kAna[] = "8ac4190a70cc606af004940cd1afefc959e3a1cf";
inline constexpr char kAda[] = "082fb883297f787b74ca269573574e5346f0ad17";

/// A recorded LinkedIn page (tests/browser/platform/linkedin/snapshots/<name>).
inline std::string LinkedInSnapshot(const std::string& name) {
  auto text = base::ReadFile(std::string(VANTELO_SOURCE_DIR) + "/tests/browser/platform/linkedin/snapshots/" + name);
  EXPECT_TRUE(text.ok()) << name;
  return text.ok() ? *text : "";
}

class ScriptedLinkedInBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ads_.SetEndpoint("ws://127.0.0.1:9/devtools/browser/blackbox");
    box_.PrependPath(FakesDir() + "/playwright");
    tool_ = box_.Path("fake-tool");
    box_.Setenv("FAKE_PLAYWRIGHT_DIR", tool_);
    box_.Setenv("NO_COLOR", "1");
    box_.Setenv("LINKEDIN_PROFILE_ID", "fixture-member");
    Settings("");
  }

  /// settings.json on the AdsPower stand-in, with `browser_members` (", ..." JSON members of
  /// "browser") added.
  void Settings(const std::string& browser_members) {
    box_.WriteFile(BlackBox::kSettingsRel, R"J({"browser": {"provider": "adspower", "adspower": {"api_base": ")J" +
                                               ads_.BaseURL() + R"J(", "user_id": "blackbox"})J" + browser_members +
                                               "}}");
  }

  /// The tool's answers afresh: the session is open on the feed, whose snapshot is the first;
  /// `snapshots[N]` answers the N-th snapshot run, `rest` every later one.
  void Pages(const std::map<int, std::string>& snapshots, const std::string& rest) {
    std::filesystem::remove_all(tool_);
    std::filesystem::create_directories(tool_);
    Reply("tab-list.out", "### Result\n- 0: (current) [Feed | LinkedIn](https://www.linkedin.com/feed/)\n");
    Reply("snapshot.1.out", LinkedInSnapshot("feed.txt"));
    for (const auto& [n, file] : snapshots) Reply("snapshot." + std::to_string(n) + ".out", LinkedInSnapshot(file));
    Reply("snapshot.out", LinkedInSnapshot(rest));
  }
  /// One answer file (or `<action>.sh`, run before the tool answers) of the scripted tool.
  void Reply(const std::string& name, const std::string& text) const {
    ASSERT_FALSE(base::WriteFileInPlace(tool_ + "/" + name, text, 0644));
  }
  /// The actions the tool was asked to run, in order.
  std::vector<std::string> ToolActions() const {
    std::vector<std::string> actions;
    auto log = base::ReadFile(tool_ + "/log");
    if (!log.ok()) return actions;
    std::istringstream in(*log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("run ", 0) == 0) actions.push_back(line.substr(4));
    }
    return actions;
  }
  /// Whether any of the actions types or presses into the page.
  static bool Typed(const std::vector<std::string>& actions) {
    for (const auto& a : actions) {
      if (a == "fill" || a == "type" || a == "run-code" || a == "press") return true;
    }
    return false;
  }

  /// `browser linkedin <group> args...`.
  RunResult Queue(const std::string& group, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"browser", "linkedin", group};
    all.insert(all.end(), args.begin(), args.end());
    BlackBox::Options o;
    o.timeout = std::chrono::seconds(90);
    return box_.Run(all, o);
  }

  /// The index of a queue (kComments, kMessages) as written.
  nlohmann::json Index(const std::string& queue) const {
    return nlohmann::json::parse(box_.ReadFile(queue + "/state/index.json"));
  }
  /// How many of the index's places hold the task.
  int Places(const std::string& queue, const std::string& id) const {
    const nlohmann::json index = Index(queue);
    int places = 0;
    for (const char* place : {"processed_ids", "failed_ids", "processing_ids"}) places += index[place].count(id);
    for (const auto& pending : index["pending_ids"]) places += pending == id;
    return places;
  }

  /// Scans and leases Ana's comment from the recorded pages.
  void LeaseAna() {
    Pages({}, "notifications.txt");
    ASSERT_EQ(Queue("comments", {"scan"}).exit_code, 0);
    Pages({}, "post_newer_box_open.txt");
    ASSERT_EQ(Queue("comments", {"consume"}).exit_code, 0);
    ASSERT_EQ(Index(kComments)["processing_ids"].count(kAna), 1u);
  }
  /// Scans and leases Ada's conversation, as the golden sequence does.
  void LeaseAda() {
    Pages({{2, "messaging_inbox_focused.txt"}}, "messaging_inbox_unread.txt");
    ASSERT_EQ(Queue("messages", {"scan"}).exit_code, 0);
    Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_inbox_unread.txt"}}, "messaging_thread_ada.txt");
    ASSERT_EQ(Queue("messages", {"consume"}).exit_code, 0);
    ASSERT_EQ(Index(kMessages)["processing_ids"].count(kAda), 1u);
  }

  FakeAdsPower ads_;
  BlackBox box_;
  std::string tool_;
};

}  // namespace vantelo::testing
