// The built program's `browser linkedin messages act` against the scripted playwright-cli of
// tests/fakes/playwright (pages replayed from the recorded snapshots) and the AdsPower stand-in:
// the act types only while its claim holds the lease, a short retry or a skip over an earlier act's
// claim is settled from the conversation before any rule files it, a send swept meanwhile is filed
// in its one place through compaction, and any action word that replies mirrors its text.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/platform/linkedin/queue/queue_files.h"
#include "support/scripted_linkedin_box.h"

namespace vantelo::testing {
namespace {

class MessageActBlackBoxTest : public ScriptedLinkedInBoxTest {
 protected:
  RunResult Messages(const std::vector<std::string>& args) { return Queue("messages", args); }
  void SaveIndex(const nlohmann::json& index) const {
    box_.WriteFile(std::string(kMessages) + "/state/index.json", index.dump(2));
  }
};

TEST_F(MessageActBlackBoxTest, TheLeaseEndedAfterTheClaimTypesNothing) {
  LeaseAda();
  // As the act reads the thread (its lease claimed by then), a sweep elsewhere ends the lease.
  nlohmann::json swept = Index(kMessages);
  swept["processing_ids"].erase(kAda);
  swept["failed_ids"][kAda] = "stale_processing_lock";
  box_.WriteFile("swept-index.json", swept.dump(2));
  Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada.txt"}}, "messaging_thread_ada_typed.txt");
  Reply("snapshot.3.sh", "cp \"" + box_.Path("swept-index.json") + "\" \"" + box_.Path(kMessages) + "/state/index.json\"\n");
  auto r = Messages({"act", "--task-id", kAda, "--action", "reply", "--text",
                     "Thanks Ada, next week works. Slides are attached."});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["error"]["reason"], "task_not_processing") << r.out;
  EXPECT_FALSE(out.contains("task")) << r.out;
  EXPECT_FALSE(Typed(ToolActions())) << "nothing may be typed for a lease the claim no longer holds";
  EXPECT_EQ(Places(kMessages, kAda), 1) << box_.ReadFile(std::string(kMessages) + "/state/index.json");
  EXPECT_EQ(Index(kMessages)["failed_ids"][kAda], "stale_processing_lock") << "left where the sweep left it";
}

TEST_F(MessageActBlackBoxTest, AShortReplyOverAnEarlierActsClaimIsSettledFromTheConversation) {
  LeaseAda();
  // An earlier act claimed the lease and pressed Send over two minutes ago, then died; the
  // conversation's newest turn is ours, after Ada's streak of two.
  nlohmann::json index = Index(kMessages);
  auto& lease = index["processing_ids"][kAda];
  const auto now = std::chrono::system_clock::now();
  lease["lock_owner"] = "messages-cli:4242:act";
  lease["lock_at"] = browser::platform::linkedin::FormatUTCISO(now - std::chrono::minutes(3));
  lease["act_phase"] = "submit";
  lease["act_typing_ends_by"] = browser::platform::linkedin::FormatUTCISO(now - std::chrono::minutes(2));
  SaveIndex(index);
  Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada_sent.txt"}}, "messaging_thread_ada_sent.txt");
  auto r = Messages({"act", "--task-id", kAda, "--action", "reply", "--text", "ok thanks"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["task"]["status"], "replied") << r.out;
  EXPECT_EQ(out["task"]["result"], "already_answered") << r.out;
  EXPECT_FALSE(Typed(ToolActions())) << "the reply went out: nothing is typed again";
  EXPECT_EQ(Places(kMessages, kAda), 1);
  EXPECT_EQ(Index(kMessages)["processed_ids"][kAda], "replied");
}

// An earlier act claimed the lease, recorded the reply's start and pressed Send over two minutes
// ago, then died; the conversation shows our reply after Ada's streak. A skip does not hide it:
// the task ends replied, as the reply's retry would end it, and nothing is typed.
TEST_F(MessageActBlackBoxTest, ASkipOverAnEarlierActsClaimWithOurReplyShownEndsItReplied) {
  LeaseAda();
  nlohmann::json index = Index(kMessages);
  auto& lease = index["processing_ids"][kAda];
  const auto now = std::chrono::system_clock::now();
  lease["lock_owner"] = "messages-cli:4242:00000000deadbeef:act";
  lease["lock_at"] = browser::platform::linkedin::FormatUTCISO(now - std::chrono::minutes(3));
  lease["act_phase"] = "submit";
  lease["act_typing_ends_by"] = browser::platform::linkedin::FormatUTCISO(now - std::chrono::minutes(2));
  lease["act_reply_start"] = "Thanks Ada, next week works. Slides are attached.";
  SaveIndex(index);
  Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada_sent.txt"}}, "messaging_thread_ada_sent.txt");
  auto r = Messages({"act", "--task-id", kAda, "--action", "skip_permanent"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["task"]["status"], "replied") << r.out;
  EXPECT_EQ(out["task"]["result"], "reply_submitted") << r.out;
  EXPECT_EQ(out["sync_task"]["task"]["status"], "replied") << r.out;
  EXPECT_FALSE(Typed(ToolActions())) << "a skip types nothing";
  EXPECT_EQ(Places(kMessages, kAda), 1);
  EXPECT_EQ(Index(kMessages)["processed_ids"][kAda], "replied");
}

// An earlier act claimed the lease, recorded its reply and pressed Send over two minutes ago, then
// died; the conversation shows that reply after Ada's streak, labelled with the account's name,
// which this command cannot know (LINKEDIN_PROFILE_NAME unset, the feed and the queue's identity
// showing none). A retry with other words knows the reply by what the claim recorded: it types
// nothing, ends the task replied, and mirrors the reply that went out, not its own words.
TEST_F(MessageActBlackBoxTest, ARetryWithOtherWordsOverASentReplyWithoutAnyOwnNameTypesNothing) {
  LeaseAda();
  const std::string meta_file = std::string(kMessages) + "/state/meta.json";
  nlohmann::json meta = nlohmann::json::parse(box_.ReadFile(meta_file));
  meta["identity"].erase("profile_name");
  box_.WriteFile(meta_file, meta.dump(2));
  nlohmann::json index = Index(kMessages);
  auto& lease = index["processing_ids"][kAda];
  const auto now = std::chrono::system_clock::now();
  const std::string sent = "Thanks Ada, next week works. Slides are attached.";
  lease["lock_owner"] = "messages-cli:4242:00000000deadbeef:act";
  lease["lock_at"] = browser::platform::linkedin::FormatUTCISO(now - std::chrono::minutes(3));
  lease["act_phase"] = "submit";
  lease["act_typing_ends_by"] = browser::platform::linkedin::FormatUTCISO(now - std::chrono::minutes(2));
  lease["act_reply_start"] = sent;
  lease["act_reply_text"] = sent;
  SaveIndex(index);
  // The inbox beside the thread not redrawn yet: only the thread shows the reply.
  Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada_sent_list_kept.txt"}},
        "messaging_thread_ada_sent_list_kept.txt");
  Reply("snapshot.1.out", LinkedInSnapshot("feed_no_own_name.txt"));
  auto r = Messages({"act", "--task-id", kAda, "--action", "reply", "--text", "Sorry, I will come back to you on Monday."});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["task"]["status"], "replied") << r.out;
  EXPECT_EQ(out["task"]["result"], "reply_submitted") << r.out;
  EXPECT_EQ(out["sync_task"]["task"]["reply_text"], sent) << r.out;
  EXPECT_FALSE(Typed(ToolActions())) << "the reply went out: nothing is typed again";
  EXPECT_EQ(Places(kMessages, kAda), 1);
  EXPECT_EQ(Index(kMessages)["processed_ids"][kAda], "replied");
}

// A sweep elsewhere ends the lease right after the act pressed Send (its failed row written as a
// sweep writes it). The act files what it knows over it: the task is in processed_ids alone, its
// handled row and mirror carry the lease's conversation, and compact and stats count it once.
TEST_F(MessageActBlackBoxTest, AMessageSweptAfterItsSendStaysInOnePlaceThroughCompactAndStats) {
  LeaseAda();
  nlohmann::json swept = Index(kMessages);
  swept["processing_ids"].erase(kAda);
  swept["failed_ids"][kAda] = "stale_processing_lock";
  box_.WriteFile("swept-index.json", swept.dump(2));
  const std::string state = box_.Path(kMessages) + "/state";
  const std::string row = std::string(R"({"conversation_name":"Ada Lovelace","failed_at":"2026-01-01T00:00:00Z",)") +
                          R"("reason":"stale_processing_lock","status":"failed","task_id":")" + kAda +
                          R"(","thread_url":""})";
  box_.WriteFile("swept-row.jsonl", row + "\n");
  Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada.txt"}, {4, "messaging_thread_ada_typed.txt"}},
        "messaging_thread_ada_sent.txt");
  // The third click is Send's (after the conversation's row and the box).
  Reply("click.3.sh", "cp \"" + box_.Path("swept-index.json") + "\" \"" + state + "/index.json\"\n" +
                          "cat \"" + box_.Path("swept-row.jsonl") + "\" >> \"" + state + "/failed/$(date -u +%Y-%m-%d).jsonl\"\n");
  const std::string text = "Thanks Ada, next week works. Slides are attached.";
  auto r = Messages({"act", "--task-id", kAda, "--action", "reply", "--text", text});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["task"]["result"], "reply_submitted") << r.out;
  EXPECT_EQ(out["sync_task"]["task"]["conversation_name"], "Ada Lovelace") << r.out;
  EXPECT_EQ(out["sync_task"]["task"]["unread_streak_count"], 2) << r.out;
  EXPECT_EQ(out["sync_task"]["task"]["reply_text"], text) << r.out;
  EXPECT_EQ(Places(kMessages, kAda), 1) << box_.ReadFile(std::string(kMessages) + "/state/index.json");
  EXPECT_EQ(Index(kMessages)["processed_ids"][kAda], "replied");
  std::string handled;
  for (const auto& e : std::filesystem::directory_iterator(state + "/handled")) handled += box_.ReadFile(
      std::string(kMessages) + "/state/handled/" + e.path().filename().string());
  EXPECT_NE(handled.find(R"("conversation_name":"Ada Lovelace")"), std::string::npos) << handled;
  EXPECT_NE(handled.find(R"("unread_streak_count":2)"), std::string::npos) << handled;
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(state + "/failed"), std::filesystem::directory_iterator()), 1)
      << "the sweep ran while the act sent";

  auto compact = Messages({"compact"});
  ASSERT_EQ(compact.exit_code, 0) << compact.err;
  EXPECT_EQ(Places(kMessages, kAda), 1) << box_.ReadFile(std::string(kMessages) + "/state/index.json");
  EXPECT_EQ(Index(kMessages)["processed_ids"][kAda], "replied");
  EXPECT_EQ(nlohmann::json::parse(compact.out)["summary"]["failed_total"], 0) << compact.out;
  auto stats = Messages({"stats"});
  ASSERT_EQ(stats.exit_code, 0) << stats.err;
  const auto summary = nlohmann::json::parse(stats.out)["summary"];
  EXPECT_EQ(summary["processed_total"], 1) << stats.out;
  EXPECT_EQ(summary["failed_total"], 0) << stats.out;
}

// An action word other than "reply" replies all the same, and its text is mirrored.
TEST_F(MessageActBlackBoxTest, AnotherActionWordRepliesAndMirrorsItsText) {
  LeaseAda();
  Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada.txt"}, {4, "messaging_thread_ada_typed.txt"}},
        "messaging_thread_ada_sent.txt");
  const std::string text = "Thanks Ada, next week works. Slides are attached.";
  auto r = Messages({"act", "--task-id", kAda, "--action", "replay", "--text", "  " + text + " "});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["task"]["status"], "replied") << r.out;
  EXPECT_EQ(out["sync_task"]["task"]["reply_text"], text) << r.out;
}

// A tool-run limit longer than a lease can hold a typing run for is refused before the act
// touches the page: nothing is typed, and the task keeps its lease for an act with a shorter limit.
TEST_F(MessageActBlackBoxTest, ARunLimitBeyondTheLeaseIsRefusedBeforeAnythingIsTyped) {
  LeaseAda();
  Settings(R"J(, "playwright_cli": {"timeout_sec": 900})J");
  Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_thread_ada.txt"}}, "messaging_thread_ada_typed.txt");
  auto r = Messages({"act", "--task-id", kAda, "--action", "reply", "--text",
                     "Thanks Ada, next week works. Slides are attached."});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: browser.playwright_cli.timeout_sec 900 is too long for a reply: one tool run must end "
                   "within the lease's 900 s, so at most 840\n");
  EXPECT_FALSE(Typed(ToolActions()));
  EXPECT_EQ(Index(kMessages)["processing_ids"].count(kAda), 1u);
}

}  // namespace
}  // namespace vantelo::testing
