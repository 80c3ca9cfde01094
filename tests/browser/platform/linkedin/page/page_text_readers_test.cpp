// The LinkedIn readers that compare our words with page text, on lines printed the way the real
// tool prints them (support/tool_yaml.h): texts with runs of blanks, ": ", quotes and backslashes
// are read as the page holds them, in the reply box, in a message thread and its row preview, and
// in names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/platform/linkedin/comments/comment_reply_checks.h"
#include "browser/platform/linkedin/messages/message_inbox.h"
#include "browser/platform/linkedin/messages/message_reply.h"
#include "browser/platform/linkedin/page/own_profile_name.h"
#include "browser/platform/linkedin/page/snapshot_text.h"
#include "browser/platform/linkedin/page/textbox_draft.h"
#include "support/tool_yaml.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using testing::ToolYamlLine;

// Each reply but the plain one holds something that printing may change: a double blank, ": "
// before quotes, a backslash, a leading "- " with a closing colon, or a line break. A new entry
// must be longer than nine characters, because the cut-off check takes the first nine and needs
// them to be less than the whole.
const std::vector<std::string>& Replies() {
  static const std::vector<std::string> r = {
      "Thanks Ana!  We will share the slides.",
      "Thanks Ana: \"slides\" follow.",
      "Ana: the \"slides\"  are\\ here.",
      "- a list, \\ and a #tag:",
      "Thanks Ana!\nThe slides follow tomorrow.",
      "plain words",
  };
  return r;
}

// Takes each reply through four pages: whole in the box, cut off in the box, sent with the box
// left empty, and sent with the box gone. Only the first may count as a box that holds the reply.
TEST(PageTextReadersTest, TheReplyBoxHoldsOurWordsAsTheToolShowsThem) {
  for (const std::string& reply : Replies()) {
    SCOPED_TRACE(reply);
    const std::string box = ToolYamlLine(4, "textbox", "Add a reply…", " [active] [ref=e21]", reply);
    const std::string page = "- main [ref=e1]:\n" + box + "\n        - button \"Reply\" [ref=e22]\n";
    EXPECT_TRUE(SnapshotTextboxContainsText(page, "e21", reply)) << page;
    const auto is_box = [](std::string_view line) { return line.find("[ref=e21]") != std::string_view::npos; };
    EXPECT_EQ(ReadTextboxAgainst(page, is_box, reply), TextboxHolds::kWholeReply) << page;
    // The first words only: a typing cut off.
    const std::string start = reply.substr(0, 9);
    // Nine characters of "Thanks Ana: ..." give "Thanks An", and those of "Ana: the ..." give
    // "Ana: the " with a blank at the end, so a start has to be recognised even when it stops at a
    // space.
    const std::string cut = "- main [ref=e1]:\n" + ToolYamlLine(4, "textbox", "Add a reply…", " [ref=e21]", start) + "\n";
    EXPECT_EQ(ReadTextboxAgainst(cut, is_box, reply), TextboxHolds::kStartOfReply) << cut;
    // Sent: the box is empty and the reply shows in the thread.
    const std::string sent = "- main [ref=e1]:\n" + ToolYamlLine(4, "paragraph", "", " [ref=e43]", reply) + "\n" +
                             ToolYamlLine(4, "textbox", "Add a reply…", " [ref=e21]", "") + "\n";
    // The same words stand under e43 on this page, so a search of the whole snapshot would answer
    // true; only the text of e21 may count.
    EXPECT_FALSE(SnapshotTextboxContainsText(sent, "e21", reply)) << sent;
    // The box gone and the reply shown elsewhere: it went out.
    const std::string gone = "- main [ref=e1]:\n" + ToolYamlLine(4, "paragraph", "", " [ref=e43]", reply) + "\n";
    EXPECT_FALSE(SnapshotTextboxContainsText(gone, "e21", reply)) << gone;
    // The thread's text holds the reply's start.
    EXPECT_TRUE(TextHoldsReplyStart(ExtractCommentContentText(ToolYamlLine(5, "paragraph", "", " [ref=e43]", reply)), reply));
  }
}

TEST(PageTextReadersTest, NamesAreReadThroughTheirEscapes) {
  const std::string name = "Ana \"AJ\" Lima";
  EXPECT_EQ(ExtractCommentQuotedText(ToolYamlLine(3, "heading", name, " [level=3] [ref=e5]", "")), name);
  EXPECT_EQ(ExtractCommentQuotedText(ToolYamlLine(3, "button", "Reply to " + name + "’s comment", " [ref=e6]", "")),
            "Reply to " + name + "’s comment");
  EXPECT_EQ(ExtractCommentQuotedText(ToolYamlLine(3, "button", "Ana: the #1 fan's", " [ref=e7]", "")), "Ana: the #1 fan's");
  // The text has a colon of its own, so it must be cut at the separator after the ref; a cut at
  // the last colon would leave only the second word.
  EXPECT_EQ(ExtractCommentContentText(ToolYamlLine(3, "strong", "", " [ref=e8]", "Ana: Lima")), "Ana: Lima");

  const std::string feed = "### Page\n- Page URL: https://www.linkedin.com/feed/\n### Snapshot\n```yaml\n"
                           "- generic [ref=e1]:\n"
                           "  - navigation \"Primary\" [ref=e2]:\n"
                           "    - link \"Home\" [ref=e3] [cursor=pointer]:\n"
                           "      - /url: /feed/\n" +
                           ToolYamlLine(2, "link", "Sam \"SC\" Carter", " [ref=e4] [cursor=pointer]", "") + ":\n" +
                           "      - /url: /in/fixture-member/\n"
                           "  - main [ref=e8]:\n"
                           "    - heading \"Feed\" [level=1] [ref=e9]\n```\n";
  // The feed also has a link to /feed/, so the name has to come from the link whose /url child is
  // the member's own path, with its escaped quotes undone.
  EXPECT_EQ(ExtractOwnProfileName(feed, "fixture-member"), "Sam \"SC\" Carter") << feed;
}

TEST(PageTextReadersTest, TheMessageThreadAndItsRowPreviewShowOurReply) {
  for (const std::string& reply : Replies()) {
    SCOPED_TRACE(reply);
    const std::string own = "Sam \"SC\" Carter";
    std::string page = "- generic [ref=e1]:\n  - list \"Conversation List\" [ref=e11]:\n    - listitem [ref=e12]:\n"
                       "      - generic [ref=e13] [cursor=pointer]:\n" +
                       ToolYamlLine(4, "checkbox", "Select conversation with Ada \"Countess\" Lovelace", " [ref=e14]", "") +
                       "\n" + ToolYamlLine(4, "heading", "Ada \"Countess\" Lovelace", " [level=3] [ref=e15]", "") + "\n" +
                       "        - time [ref=e16]: 10:42 AM\n" +
                       ToolYamlLine(4, "paragraph", "", " [ref=e17]", "You: " + reply) + "\n" +
                       "  - generic [ref=e37]:\n    - list [ref=e39]:\n      - listitem [ref=e40]:\n" +
                       ToolYamlLine(4, "generic", "", " [ref=e41]", own + " sent the following message at 9:15 AM") +
                       "\n" + ToolYamlLine(4, "paragraph", "", " [ref=e42]", reply) + "\n";
    const auto rows = ExtractMessageConversationRowsFromSnapshot(page, 0);
    // One row out of two list items: e12 is a conversation, while e40 belongs to the open thread
    // and must not be counted. Stopping here also keeps rows[0] from being read out of an empty
    // list.
    ASSERT_EQ(rows.size(), 1u) << page;
    EXPECT_EQ(rows[0].conversation_name, "Ada \"Countess\" Lovelace");
    // The row prints "You: " in front of the reply, and some replies have a colon of their own, as
    // in "You: Thanks Ana: ...", which has to stay part of the words.
    EXPECT_TRUE(MessagePreviewShowsReply(rows[0].preview, reply)) << rows[0].preview;
    const auto turns = ParseMessageThread(page);
    ASSERT_EQ(turns.size(), 1u) << page;
    EXPECT_EQ(turns[0].sender, own);
    EXPECT_EQ(MessageRunsHoldingReply(turns, reply), std::vector<std::string>{own});
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
