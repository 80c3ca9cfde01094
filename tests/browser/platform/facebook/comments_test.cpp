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

TEST(FacebookCommentsTest, ACommentWithoutItsOwnReplyButtonNeverGetsTheNextOnes) {
  // Dan's comment takes no replies; Eve's Reply button follows a few lines below it.
  const std::string page = Recorded("post_no_own_reply.txt");
  const auto buttons = ParseReplyButtons(page);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].ReplyRef, RefOnLine(page, "button \"Reply\""));
  EXPECT_EQ(buttons[1].Info, "Commenter: Dan Roe 2h");
  EXPECT_EQ(buttons[1].Text, "Great colours.");
  EXPECT_EQ(buttons[1].ReplyRef, "");
  EXPECT_EQ(buttons[2].ReplyRef, "f2e21");
  EXPECT_EQ(ToJson(buttons[1]).dump(), "{\"article_ref\":\"f2e15\",\"info\":\"Commenter: Dan Roe 2h\",\"text\":\"Great colours.\"}");

  ScriptedCore core;
  core.Then(page);
  EXPECT_FALSE(ReplyToComment(kCtx, &core, {"2", "Thanks Dan!", ""}, kNoPause).first);
  EXPECT_TRUE(core.Calls("click").empty());
  ScriptedCore eve;
  eve.Then(page);
  ReplyToComment(kCtx, &eve, {"3", "Next week.", ""}, kNoPause);
  EXPECT_EQ(eve.Calls("click").front(), "click f2e21 x3");

  // Nor does a comment without text take the next comment's.
  std::string textless = page;
  textless.erase(textless.find("        - text: Great colours.\n"), std::string("        - text: Great colours.\n").size());
  EXPECT_EQ(ParseReplyButtons(textless).at(1).Text, "");
}

// A line break that fails stops the reply as a failed line does: the next line would otherwise be
// typed onto the line before it, and the reply would go out with its lines merged.
TEST(FacebookRepliesTest, AFailedLineBreakFailsTheReplyAsAFailedLineDoes) {
  struct Case {
    std::string name;
    bool conversation;
    std::string failing;  // "type" or "press"
    std::vector<std::string> typed;
  };
  const std::vector<Case> cases = {
      {"comment reply, typing fails", false, "type", {"type-text BOX Yes, as a PDF."}},
      {"comment reply, Shift+Enter fails", false, "press", {"type-text BOX Yes, as a PDF.", "run press Shift+Enter"}},
      {"conversation reply, typing fails", true, "type", {"type-text BOX Friday works."}},
      {"conversation reply, Shift+Enter fails", true, "press",
       {"type-text BOX Friday works.", "run press Shift+Enter"}},
  };
  for (const auto& c : cases) {
    ScriptedCore core;
    const base::Err failure = base::NewError("命令执行失败，退出码 1: Error: keyboard gone");
    if (c.failing == "type") core.type_err = failure;
    if (c.failing == "press") core.command_errs["press"] = failure;
    std::pair<bool, base::Err> got;
    std::string box;
    if (c.conversation) {
      for (const auto& s : {Recorded("messages.txt"), Recorded("messages_open.txt"), Recorded("messages_sent.txt")}) {
        core.Then(s);
      }
      box = RefOnLine(Recorded("messages_open.txt"), "textbox");
      got = ReplyToConversation(kCtx, &core, {"linus", "Friday works.\n10:00 at the shop?"}, kNoPause);
    } else {
      const std::string open = Recorded("post_reply_open.txt");
      for (const auto& s : {Recorded("post.txt"), open, Recorded("post_reply_typed.txt"),
                            Recorded("post_reply_submitted.txt")}) {
        core.Then(s);
      }
      box = RefOnLine(open, "textbox \"Reply as");
      got = ReplyToComment(kCtx, &core, {"3", "Yes, as a PDF.\nLink below.", ""}, kNoPause);
    }
    EXPECT_FALSE(got.first) << c.name;
    ASSERT_TRUE(got.second) << c.name;
    EXPECT_EQ(got.second->message(), failure->message()) << c.name;
    std::vector<std::string> typed;
    for (const auto& t : core.trace) {
      if (t.rfind("type-text", 0) == 0 || t.rfind("run press", 0) == 0) typed.push_back(t);
    }
    std::vector<std::string> want;
    for (const std::string& t : c.typed) {
      want.push_back(t.rfind("type-text BOX ", 0) == 0 ? "type-text " + box + t.substr(13) : t);
    }
    // Nothing typed after the failure, and nothing submitted: no Enter, no second click.
    EXPECT_EQ(typed, want) << c.name;
    EXPECT_EQ(core.Calls("click").size(), 1u) << c.name;
  }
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
  // The chat's preview read "You: see you then" before; after the send it reads "You: Friday
  // works. ..." (our turns in the thread carry no name): as many "You:" as before, and sent.
  ScriptedCore core;
  for (const auto& s : {Recorded("messages.txt"), Recorded("messages_open.txt"), Recorded("messages_sent.txt")}) core.Then(s);
  auto [ok, err] = ReplyToConversation(kCtx, &core, {"linus", "Friday works.\n10:00 at the shop?"}, kNoPause);
  ASSERT_FALSE(err);
  EXPECT_TRUE(ok);
  EXPECT_EQ(CountSentMarkers(Recorded("messages_sent.txt")), CountSentMarkers(Recorded("messages_open.txt")));
  EXPECT_EQ(core.Calls("run press"),
            (std::vector<std::string>{"run press Shift+Enter", "run press Enter"}));
  // The same words as our last turn: the preview changed.
  ScriptedCore again;
  for (const auto& s : {Recorded("messages.txt"), Recorded("messages_open.txt"), Recorded("messages_sent_again.txt")}) again.Then(s);
  EXPECT_TRUE(ReplyToConversation(kCtx, &again, {"linus", "see you then"}, kNoPause).first);
  // The page already showed "You:" turns; without a new one the send is not confirmed.
  ScriptedCore unsent;
  for (const auto& s : {Recorded("messages.txt"), Recorded("messages_open.txt")}) unsent.Then(s);
  EXPECT_FALSE(ReplyToConversation(kCtx, &unsent, {"linus", "hello"}, kNoPause).first);
  auto [unread, snap, lerr] = ListConversations(kCtx, &unsent, true, kNoPause);
  EXPECT_EQ(unread.size(), 2u);  // the open chat still lists its rows: two unread
}

TEST(FacebookConversationsTest, OnlyANewTurnWithTheMessagesWordsCounts) {
  const std::string open = Recorded("messages_open.txt"), sent = Recorded("messages_sent.txt");
  struct Case {
    const char* name;
    std::string before, after, text;
    bool sent;
  } cases[] = {
      {"recorded send", open, sent, "Friday works.\n10:00 at the shop?", true},
      {"blank first line", open, sent, "\n  Friday works.", true},
      // A long message: the preview may cut it; its first 20 characters decide.
      {"long message", open, sent, "Friday works. 10:00 at the shop? And bring the catalogue.", true},
      {"nothing changed", open, open, "Friday works.", false},
      {"another text became the preview", open, sent, "Saturday then", false},
      {"the old preview's words", open, open, "see you then", false},
      // The tool quotes and escapes a name with quotes; the page collapses white space.
      {"quotes and spaces",
       "- row \"Ann · Thanks · 1d\" [ref=e1]",
       "- 'row \"Ann · You: it''s \\\"ok\\\" now · Just now\" [ref=e1]'", "it's  \"ok\" now", true},
      {"Chinese marker", "- row \"王芳 · 好的 · 1天\" [ref=e1]", "- row \"王芳 · 你: 周五见 · 刚刚\" [ref=e1]", "周五见", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowsNewOwnTurn(c.before, c.after, c.text), c.sent) << c.name;
}

}  // namespace
}  // namespace vantelo::browser::platform::facebook
