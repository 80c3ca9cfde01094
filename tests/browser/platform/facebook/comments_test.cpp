#include "browser/platform/facebook/comments.h"

#include <gtest/gtest.h>

#include "browser/platform/facebook/recorded.h"
#include "browser/platform/facebook/scripted_core.h"

namespace vantelo::browser::platform::facebook {
namespace {

using testdata::Recorded;
using testdata::RefOnLine;
using testdata::ScriptedCore;

const base::Context kCtx = base::Context::Background();
const PageOptions kNoPause{[](std::chrono::milliseconds) {}};

TEST(FacebookCommentsTest, ParsesTheRecordedPostPage) {
  const auto comments = ParseComments(Recorded("post.txt"));
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[0].Author, "Alice");
  EXPECT_EQ(comments[0].Text, "Can I pick one up on Saturday?");
  EXPECT_EQ(comments[1].Author, "王芳");
  EXPECT_EQ(comments[1].Text, "可以寄到上海吗？");
  const auto buttons = ParseReplyButtons(Recorded("post.txt"));
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[1].ReplyRef, RefOnLine(Recorded("post.txt"), "button \"回复\""));
  EXPECT_EQ(ParseComments("- article \"评论者：\" [ref=e1]:\n  - text: hi\n").at(0).Author, "Unknown");
}

TEST(FacebookCommentsTest, RepliesUnderTheNumberedCommentLineByLine) {
  const std::string page = Recorded("post.txt"), open = Recorded("post_reply_open.txt");
  ScriptedCore core;
  for (const auto& s : {page, open, Recorded("post_reply_typed.txt"), Recorded("post_reply_submitted.txt")}) core.Then(s);
  auto [ok, err] = ReplyToComment(kCtx, &core, {"3", "Yes, as a PDF.\n\nLink below.", ""}, kNoPause);
  ASSERT_FALSE(err);
  EXPECT_TRUE(ok);
  const std::string box = RefOnLine(open, "textbox \"Reply as");
  EXPECT_EQ(core.Calls("navigate"), (std::vector<std::string>{"navigate https://www.facebook.com/profile.php"}));
  EXPECT_EQ(core.Calls("click").front(), "click " + ParseReplyButtons(page)[2].ReplyRef + " x3");
  std::vector<std::string> typing;
  for (const auto& t : core.trace) {
    if (t.rfind("type-text", 0) == 0 || t.rfind("run press", 0) == 0) typing.push_back(t);
  }
  EXPECT_EQ(typing, (std::vector<std::string>{"type-text " + box + " Yes, as a PDF.", "run press Shift+Enter",
                                              "run press Shift+Enter", "type-text " + box + " Link below."}));
}

TEST(FacebookCommentsTest, CountsCommentsAsTheButtonsListShowsThem) {
  // A "Reply" of the post itself stands above the comments: comment 1 is still Alice's.
  std::string page = Recorded("post.txt");
  page.insert(page.find("    - region \"Comments\""), "    - button \"Reply\" [ref=x9]\n");
  for (const std::string id : {"0", "4", "abc", "", "-1", "1.5"}) {
    ScriptedCore core;
    core.Then(page);
    EXPECT_FALSE(ReplyToComment(kCtx, &core, {id, "hi", "u"}, kNoPause).first) << id;
    EXPECT_TRUE(core.Calls("click").empty()) << id;
  }
  ScriptedCore core;
  core.Then(page);
  ReplyToComment(kCtx, &core, {"1", "hi", ""}, kNoPause);
  EXPECT_EQ(core.Calls("click").front(), "click " + RefOnLine(page, "button \"Reply\" [ref=f") + " x3");
}

TEST(FacebookConversationsTest, ParsesAndPicksTheOnePersonMeant) {
  const auto items = ParseConversations(Recorded("messages.txt"));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].IsUnread);
  EXPECT_FALSE(items[1].IsUnread);
  EXPECT_EQ(items[1].Name, "Linus");
  EXPECT_EQ(items[1].Preview, "Linus Torvalds · You: see you then · 1d");
  const std::vector<std::pair<std::string, int>> cases = {
      {"2", 1}, {"linus", 1}, {"LINUS", 1}, {"mar", 3}, {"gra", -1}, {"grace", -1}, {"Grace Hopper", -1},
      {"", -1}, {"9", -1}, {"nobody", -1}};
  for (const auto& [id, want] : cases) EXPECT_EQ(FindConversationTarget(items, id), want) << id;
}

TEST(FacebookConversationsTest, SentMeansANewYouTurn) {
  ScriptedCore core;
  for (const auto& s : {Recorded("messages.txt"), Recorded("messages_open.txt"), Recorded("messages_sent.txt")}) core.Then(s);
  auto [ok, err] = ReplyToConversation(kCtx, &core, {"linus", "Friday works.\n10:00 at the shop?"}, kNoPause);
  ASSERT_FALSE(err);
  EXPECT_TRUE(ok);
  EXPECT_EQ(core.Calls("run press"),
            (std::vector<std::string>{"run press Shift+Enter", "run press Enter"}));
  // The page already showed "You:" turns; without a new one the send is not confirmed.
  ScriptedCore unsent;
  for (const auto& s : {Recorded("messages.txt"), Recorded("messages_open.txt")}) unsent.Then(s);
  EXPECT_FALSE(ReplyToConversation(kCtx, &unsent, {"linus", "hello"}, kNoPause).first);
  auto [unread, snap, lerr] = ListConversations(kCtx, &unsent, true, kNoPause);
  EXPECT_EQ(unread.size(), 2u);  // the open chat still lists its rows: two unread
}

}  // namespace
}  // namespace vantelo::browser::platform::facebook
