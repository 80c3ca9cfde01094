// The built program against the scripted playwright-cli of tests/fakes/playwright: a command whose
// text reaches a page refuses bytes that are not UTF-8 before the browser starts (they would reach
// the page as U+FFFD). Both LinkedIn acts (--task-id, --action and --text), `linkedin post`, the
// older `linkedin messages --reply`, `facebook post` and the Facebook replies: one clear error,
// exit 1, no tool run, and a leased task keeps its lease as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_linkedin_box.h"

namespace vantelo::testing {
namespace {

// "Thanks été" in Latin-1, as a terminal of another encoding passes it.
const char kLatin1[] = "Thanks \xe9t\xe9";

class TextNotUtf8BlackBoxTest : public ScriptedLinkedInBoxTest {
 protected:
  RunResult Browser(std::vector<std::string> args) {
    args.insert(args.begin(), "browser");
    return box_.Run(args);
  }
  std::string IndexText(const char* queue) const { return box_.ReadFile(std::string(queue) + "/state/index.json"); }
};

TEST_F(TextNotUtf8BlackBoxTest, BothActsRefuseEachFlagOfOtherBytesAndKeepTheLease) {
  Pages({}, "notifications.txt");
  ASSERT_EQ(Queue("comments", {"scan"}).exit_code, 0);
  Pages({}, "post_newer_box_open.txt");
  ASSERT_EQ(Queue("comments", {"consume"}).exit_code, 0);
  Pages({{2, "messaging_inbox_focused.txt"}}, "messaging_inbox_unread.txt");
  ASSERT_EQ(Queue("messages", {"scan"}).exit_code, 0);
  Pages({{2, "messaging_inbox_focused.txt"}, {3, "messaging_inbox_unread.txt"}}, "messaging_thread_ada.txt");
  ASSERT_EQ(Queue("messages", {"consume"}).exit_code, 0);
  const std::string comments_before = IndexText(kComments);
  const std::string messages_before = IndexText(kMessages);
  ASSERT_NE(comments_before.find(std::string("\"processing_ids\": {\n    \"") + kAna), std::string::npos);
  ASSERT_NE(messages_before.find(std::string("\"processing_ids\": {\n    \"") + kAda), std::string::npos);

  struct Row {
    const char* flag;
    std::string task_id_suffix, action, text;
  };
  const std::vector<Row> rows = {
      {"--text", "", "reply", kLatin1},
      {"--task-id", "\xff", "reply", "Thanks, the slides follow."},
      {"--action", "", "reply\xc3", "Thanks, the slides follow."},
      {"--text", "", "skip_permanent", kLatin1},
  };
  for (const auto& row : rows) {
    for (const char* queue : {"comments", "messages"}) {
      SCOPED_TRACE(std::string(queue) + " " + row.flag + " " + row.action);
      const bool comments = std::string(queue) == "comments";
      const std::string id = std::string(comments ? kAna : kAda) + row.task_id_suffix;
      Pages({}, comments ? "post_newer_box_open.txt" : "messaging_thread_ada.txt");
      auto r = Queue(queue, {"act", "--task-id", id, "--action", row.action, "--text", row.text});
      EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
      if (comments) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("ERROR: ") + row.flag + " is not valid UTF-8\n");
      } else {
        // The message act's refusal before anything was typed: its JSON error, the task id as the
        // encoder writes text that is not UTF-8.
        EXPECT_EQ(r.err, "");
        const auto out = nlohmann::json::parse(r.out);
        EXPECT_EQ(out["command"], "act") << r.out;
        EXPECT_EQ(out["error"]["reason"], "input_not_utf8") << r.out;
        EXPECT_EQ(out["error"]["task_id"], std::string(kAda) + (row.task_id_suffix.empty() ? "" : "\xef\xbf\xbd"));
        EXPECT_FALSE(out.contains("task")) << r.out;
      }
      EXPECT_TRUE(ToolActions().empty()) << "no tool run: nothing typed";
      EXPECT_EQ(IndexText(kComments), comments_before) << "the lease is kept as it was";
      EXPECT_EQ(IndexText(kMessages), messages_before) << "the lease is kept as it was";
    }
  }
}

TEST_F(TextNotUtf8BlackBoxTest, TheOtherCommandsWhoseTextReachesAPageRefuseIt) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"linkedin", "post", "--text", kLatin1}, "ERROR: --text is not valid UTF-8\n"},
      {{"linkedin", "messages", "--reply", "--conversation-id", "Ada Lovelace", "--text", kLatin1},
       "ERROR: --text is not valid UTF-8\n"},
      {{"facebook", "post", "--text", kLatin1}, "ERROR: --text is not valid UTF-8\n"},
      {{"facebook", "comments", "reply", "1", kLatin1}, "ERROR: reply text is not valid UTF-8\n"},
      {{"facebook", "messages", "reply", "Ada Lovelace", kLatin1}, "ERROR: reply text is not valid UTF-8\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    Pages({}, "feed.txt");
    auto r = Browser(row.args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    EXPECT_TRUE(ToolActions().empty()) << "refused before the browser starts";
  }
}

}  // namespace
}  // namespace vantelo::testing
