/*
 * Checks the readers that turn a filtered page snapshot into inbox rows, pending tasks, thread
 * turns and a verdict on whether a reply went out. Recorded pages cover whole screens, and small
 * hand-built snapshots isolate one edge case at a time. Rows lead on to BuildPendingMessageTask
 * and MatchMessageTargetRow, while turns lead on to the unread streak and the sent check. The sent
 * check needs an order of calls: own turns are counted on the page before the reply, and that
 * count is passed in with the page after it.
 */
#include "browser/platform/linkedin/message_inbox.h"

#include <gtest/gtest.h>

#include "browser/core/core.h"
#include "browser/core/snapshot.h"
#include "browser/platform/linkedin/message_reply.h"
#include "support/linkedin_messaging_pages.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using testing::MessagingSnapshot;

// The refs and line shapes expected in the tests are those left after the snapshot filter, so a
// change in the filter can fail these tests although the readers are unchanged.
std::string Filtered(const std::string& name) { return core::FilterSnapshotOutput(MessagingSnapshot(name)); }

std::vector<std::string> Names(const std::vector<MessageConversationRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.conversation_name);
  return out;
}

// A limit of 0 reads the whole inbox and a positive one cuts the list in page order: the same page
// gives three rows for 0 and the first two for 2.
TEST(MessageInboxRowsTest, ReadsEveryRowOfTheRecordedInbox) {
  const auto focused = ExtractMessageConversationRowsFromSnapshot(Filtered("messaging_inbox_focused"), 0);
  // Has to be an ASSERT, because the lines below index up to focused[2] and would read past the
  // end of a shorter vector.
  ASSERT_EQ(focused.size(), 3u);
  EXPECT_EQ(focused[0].conversation_name, "Ada Lovelace");
  EXPECT_EQ(focused[0].row_ref, "f7e13");
  EXPECT_EQ(focused[0].preview, "Also, could you share the slides?");
  EXPECT_EQ(focused[0].timestamp, "10:42 AM");
  EXPECT_EQ(focused[0].unread_badge, 2);
  EXPECT_EQ(focused[1].conversation_name, "Alan Turing");
  EXPECT_EQ(focused[1].unread_badge, 1);
  EXPECT_EQ(focused[1].timestamp, "Dec 14");
  // A read row shows no badge and keeps 1; its quoted preview loses its quotes.
  EXPECT_EQ(focused[2].conversation_name, "Grace Hopper");
  EXPECT_EQ(focused[2].preview, "You: See you then.");
  EXPECT_EQ(focused[2].unread_badge, 1);

  const auto unread = ExtractMessageConversationRowsFromSnapshot(Filtered("messaging_inbox_unread"), 0);
  EXPECT_EQ(Names(unread), (std::vector<std::string>{"Ada Lovelace", "Alan Turing"}));
  EXPECT_EQ(Names(ExtractMessageConversationRowsFromSnapshot(Filtered("messaging_inbox_focused"), 2)),
            (std::vector<std::string>{"Ada Lovelace", "Alan Turing"}));
  EXPECT_TRUE(ExtractMessageConversationRowsFromSnapshot("  \n", 0).empty());
}

// One row in the recorded shape, with parts left out or changed.
std::string Row(const std::string& ref, const std::string& name, const std::string& extra_lines,
                bool selectable = true) {
  // The plain ref goes on the clickable container, while the checkbox and the heading get it with
  // a suffix: "e1" gives e1, e1c and e1h. Lines passed as extra_lines need four blanks of indent
  // and a closing line feed, or they no longer sit beside the heading inside the row.
  std::string s = "  - generic [ref=" + ref + "] [cursor=pointer]:\n";
  if (selectable) s += "    - checkbox \"Select conversation with " + name + "\" [ref=" + ref + "c]\n";
  s += "    - heading \"" + name + "\" [level=3] [ref=" + ref + "h]\n";
  s += extra_lines;
  return s;
}

TEST(MessageInboxRowsTest, RowEdgeCases) {
  struct Case {
    const char* what;
    std::string snapshot;
    std::vector<std::string> names;
    std::string preview;
    std::string timestamp;
    int64_t badge;
  };
  // The 24 filler lines put the badge on the 25th line after the heading. The row has to keep 1
  // and not 5, so the search for a badge must have ended by then.
  std::string far_badge;
  for (int i = 0; i < 24; ++i) far_badge += "    - generic [ref=x" + std::to_string(i) + "]\n";
  far_badge += "    - generic \"5 unread messages\" [ref=z]: \"5\"\n";
  // A listed row falls back to a blank preview, the time "recently" and badge 1 when the page
  // shows nothing usable. In "badge without a number" the first unread label settles it: it holds
  // no number, so the row keeps 1 and the 4 on the next line is not used.
  const std::vector<Case> cases = {
      {"no selection control", Row("e1", "Ada Lovelace", "", false), {}, "", "", 0},
      {"one-byte name", Row("e1", "A", ""), {}, "", "", 0},
      {"placeholder preview", Row("e1", "Ada Lovelace", "    - paragraph [ref=p]: No Messages…yet!\n"),
       {"Ada Lovelace"}, "", "recently", 1},
      {"clock time keeps its colons", Row("e1", "Ada Lovelace", "    - time [ref=t]:   10:42   AM\n"),
       {"Ada Lovelace"}, "", "10:42 AM", 1},
      {"badge 3", Row("e1", "Ada Lovelace", "    - generic \"3 unread messages\" [ref=b]: \"3\"\n"),
       {"Ada Lovelace"}, "", "recently", 3},
      {"badge without a number", Row("e1", "Ada Lovelace", "    - generic \"Unread message\" [ref=b]\n"
                                                            "    - generic \"4 unread messages\" [ref=c]\n"),
       {"Ada Lovelace"}, "", "recently", 1},
      {"badge too far below", Row("e1", "Ada Lovelace", far_badge), {"Ada Lovelace"}, "", "recently", 1},
      {"a read row never takes the next row's badge",
       Row("e1", "Grace Hopper", "    - paragraph [ref=p1]: See you.\n") +
           Row("e2", "Alan Turing", "    - generic \"4 unread messages\" [ref=b]: \"4\"\n"),
       {"Grace Hopper", "Alan Turing"}, "See you.", "recently", 1},
      {"the same row twice counts once", Row("e1", "Ada Lovelace", "") + Row("e1", "Ada Lovelace", ""),
       {"Ada Lovelace"}, "", "recently", 1},
      {"the same person in two rows", Row("e1", "Ada Lovelace", "") + Row("e2", "Ada Lovelace", ""),
       {"Ada Lovelace", "Ada Lovelace"}, "", "recently", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rows = ExtractMessageConversationRowsFromSnapshot(c.snapshot, 0);
    // Names are compared for the whole list, so count and order matter, but preview, time and
    // badge are compared for the first row alone. A case about two rows therefore puts the row
    // under test first.
    EXPECT_EQ(Names(rows), c.names);
    if (rows.empty()) continue;
    EXPECT_EQ(rows[0].preview, c.preview);
    EXPECT_EQ(rows[0].timestamp, c.timestamp);
    EXPECT_EQ(rows[0].unread_badge, c.badge);
  }
}

TEST(MessageInboxRowsTest, TaskIdsAndFindingARowAgain) {
  const auto rows = ExtractMessageConversationRowsFromSnapshot(Filtered("messaging_inbox_focused"), 0);
  // A fixed UTC time makes created_at predictable, so it can be compared as a text.
  const QueueTime now = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 31} + std::chrono::hours{10});
  const MessagePendingTask task = BuildPendingMessageTask("fixture-member", now, rows[0]);
  // The id is built from the account, name, preview, time and badge. The listing time is not among
  // them, so an unchanged row gets the same id when it is listed again later.
  EXPECT_EQ(task.task_id, BuildMessageTaskID("fixture-member", "Ada Lovelace", "Also, could you share the slides?",
                                             "10:42 AM", 2));
  EXPECT_EQ(task.status, "pending");
  EXPECT_EQ(task.created_at, "2026-03-31T10:00:00Z");
  EXPECT_EQ(task.unread_badge, 2);

  // By id first; a preview that changed since is found again by the name.
  EXPECT_EQ(MatchMessageTargetRow(rows, task)->row_ref, "f7e13");
  MessagePendingTask moved = task;
  // An id that fits no row forces the search on to the name.
  moved.task_id = "0000";
  EXPECT_EQ(MatchMessageTargetRow(rows, moved)->conversation_name, "Ada Lovelace");
  // With the id and the name both useless the result has to be empty, not simply the first row.
  moved.conversation_name = "  ";
  EXPECT_FALSE(MatchMessageTargetRow(rows, moved));
}

TEST(MessageInboxRowsTest, ConversationByName) {
  // Fields go in by position: name, ref, preview, time, badge. Names decide the search and the ref
  // tells which row was found.
  auto row = [](const std::string& name, const std::string& ref) { return MessageConversationRow{name, ref, "", "", 1}; };
  // "Ann" occurs in three of these names, so a search by containment alone would be ambiguous; the
  // exact match on "ann" settles it as e2.
  const std::vector<MessageConversationRow> rows = {row("Ann Lee", "e1"), row("ann", "e2"), row("Annabel Ng", "e3"),
                                                    row("Bob Stone", "e4")};
  struct Case {
    std::string target;
    std::string ref;  // empty: nothing found
  };
  const std::vector<Case> cases = {
      {"Ann", "e2"},         // an exact match (any case) wins over rows that contain it
      {" ANN LEE ", "e1"},   // exact, after trimming
      {"bob", "e4"},         // the only row that contains it
      {"nn", ""},            // several rows contain it and none is named so: refused, not guessed
      {"", ""},              // a blank name is refused
      {"   ", ""},
      {"Carol", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto found = FindMessageConversationByName(rows, c.target);
    EXPECT_EQ(found ? found->row_ref : "", c.ref);
  }
}

TEST(MessageThreadTest, TurnsAndTheUnreadStreak) {
  const auto turns = ParseMessageThread(Filtered("messaging_thread_ada"));
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(turns[0].sender, "Ada Lovelace");
  EXPECT_EQ(turns[0].text, "Hi Sam, I loved your post on compilers.");
  EXPECT_EQ(turns[0].timestamp, "9:01 AM");
  EXPECT_EQ(turns[1].sender, "Sam Carter");

  // The streak is what follows the last own turn, oldest first. Of the four turns Sam's is the
  // second, which leaves the last two.
  const auto streak = CollectMessageUnreadStreak(turns, "Sam Carter");
  ASSERT_EQ(streak.size(), 2u);
  EXPECT_EQ(streak[0].text, "Are you free for a call next week?");
  EXPECT_EQ(streak[1].text, "Also, could you share the slides?");
  // A part of the own name is enough; without one only "you" and "me" are the account.
  EXPECT_EQ(CollectMessageUnreadStreak(turns, "carter").size(), 2u);
  // Sam's turn is not recognised without the own name, so nothing ends the streak and all four
  // turns are in it.
  EXPECT_EQ(CollectMessageUnreadStreak(turns, "").size(), 4u);
  EXPECT_TRUE(CollectMessageUnreadStreak(ParseMessageThread(Filtered("messaging_thread_grace")), "Sam Carter").empty());

  // The own name is given as "sam", so "Sam Carter" matches by a part of it in another case, while
  // " ME " matches only once it is trimmed.
  const std::vector<std::pair<std::string, bool>> senders = {{"You", true}, {" ME ", true}, {"Sam Carter", true},
                                                             {"Ada Lovelace", false}, {"", false}};
  for (const auto& [sender, own] : senders) EXPECT_EQ(IsMessageSelfSender(sender, "sam"), own) << sender;
  EXPECT_FALSE(IsMessageSelfSender("Sam Carter", ""));
}

// A sender line without a text of its own gives no turn, and does not take the next sender's.
TEST(MessageThreadTest, SenderWithoutATextGivesNoTurn) {
  // The one paragraph under Ada's line is the prompt of the message box, which is not a message.
  // Blanks around and inside the second text are folded, giving "Hello there".
  const std::string snapshot =
      "- generic [ref=e1]: Ada Lovelace sent the following messages at 9:01 AM\n"
      "- paragraph [ref=e2]: \"Write a message…\"\n"
      "- generic [ref=e3]: You sent the following message at 9:02 AM\n"
      "- paragraph [ref=e4]:   Hello   there  \n";
  const auto turns = ParseMessageThread(snapshot);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].sender, "You");
  EXPECT_EQ(turns[0].text, "Hello there");
}

TEST(MessageThreadTest, HeadingNamesTheConversation) {
  const std::string ada = Filtered("messaging_thread_ada");
  EXPECT_TRUE(MessageThreadShowsConversation(ada, "ada lovelace"));
  // Alan is only a row of the inbox beside the thread.
  EXPECT_FALSE(MessageThreadShowsConversation(ada, "Alan Turing"));
  // A part of the heading's name is not enough here, unlike in FindMessageConversationByName,
  // where "bob" finds Bob Stone.
  EXPECT_FALSE(MessageThreadShowsConversation(ada, "Ada"));
  EXPECT_FALSE(MessageThreadShowsConversation(ada, ""));
}

TEST(MessageSentCheckTest, OnlyANewTurnOfOurOwnCounts) {
  const std::string reply = "Thanks Ada, next week works.\nSlides are attached.";
  // The box is stripped before counting so that text waiting in it cannot raise the count. This
  // number is the baseline the sent check compares the later page with.
  const int before = CountMessageSelfTurns(ParseMessageThread(StripMessageBox(Filtered("messaging_thread_ada"))),
                                           "Sam Carter");
  ASSERT_EQ(before, 1);
  struct Case {
    const char* page;
    std::string own_name;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"messaging_thread_ada_sent", "Sam Carter", true},
      // The reply still sits in the box; the page's "You: ..." preview is another conversation's.
      {"messaging_thread_ada_typed", "Sam Carter", false},
      {"messaging_thread_ada_unsent", "Sam Carter", false},
      // Without the own name the new turn is not recognisably ours.
      {"messaging_thread_ada_sent", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(VerifyMessageReplySubmitted(reply, Filtered(c.page), c.own_name, before), c.sent);
  }
  // The same text as an old own turn is not a new one.
  EXPECT_FALSE(VerifyMessageReplySubmitted("Thank you, Ada!", Filtered("messaging_thread_ada"), "Sam Carter", 1));
  // The page is the same as in the check above; with a baseline of 0 Sam's old turn lies beyond it
  // and counts as new. A baseline taken too low thus turns an old message into a false success.
  EXPECT_TRUE(VerifyMessageReplySubmitted("Thank you, Ada!", Filtered("messaging_thread_ada"), "Sam Carter", 0));
  EXPECT_FALSE(VerifyMessageReplySubmitted("   ", Filtered("messaging_thread_ada_sent"), "Sam Carter", 0));
}

TEST(MessageSentCheckTest, StripMessageBoxDropsTheBoxAndWhatItHolds) {
  // Indentation decides what belongs to the box: the paragraph at four blanks is inside the
  // textbox at two and goes with it, while the button at two blanks is its sibling and stays.
  const std::string snapshot =
      "- generic [ref=e1]:\n"
      "  - textbox \"Write a message…\" [ref=e2]:\n"
      "    - paragraph [ref=e3]: typed text\n"
      "  - button \"Send\" [ref=e4]\n";
  EXPECT_EQ(StripMessageBox(snapshot), "- generic [ref=e1]:\n  - button \"Send\" [ref=e4]\n");
}

TEST(MessageValueReadersTest, IntsTextsAndPendingIds) {
  // Texts are trimmed and must be a number as a whole, so " 7 " gives 7 and "7x" gives 0.
  // Fractions are cut toward zero, and values of other kinds, such as true or an array, give 0.
  const std::vector<std::pair<base::Json, int64_t>> ints = {
      {base::Json(" 7 "), 7}, {base::Json(2.9), 2}, {base::Json(-2.9), -2}, {base::Json(true), 0},
      {base::Json("7x"), 0},  {base::Json(42), 42}, {base::Json::array(), 0}};
  for (const auto& [v, want] : ints) EXPECT_EQ(MessageInt(&v), want) << v.dump();
  EXPECT_EQ(MessageInt(nullptr), 0);

  base::Json payload = base::Json::object();
  // The number 3 stands in for a malformed entry: it is skipped without an error, and the texts
  // around it are still read, trimmed and in order.
  payload["unread_streak"] = base::Json::array({base::Json{{"text", " one "}}, base::Json(3), base::Json{{"text", ""}},
                                                base::Json{{"text", "two"}}});
  EXPECT_EQ(MessageUnreadTexts(payload), (std::vector<std::string>{"one", "two"}));

  // Ids are trimmed before they are compared, so " a" and "a" are one. "b" is in both sets and is
  // dropped, which means exclusion wins over permission; a null set, as in the second call,
  // filters nothing.
  const std::set<std::string> allowed = {"a", "b"};
  const std::set<std::string> excluded = {"b"};
  EXPECT_EQ(FilterMessagePending({" a", "a", "b", ""}, &allowed, &excluded), (std::vector<std::string>{"a"}));
  EXPECT_EQ(FilterMessagePending({"c", " c ", "d"}, nullptr, nullptr), (std::vector<std::string>{"c", "d"}));
}

TEST(MessageReplyLinesTest, SplitsAtLineFeeds) {
  EXPECT_EQ(MessageReplyLines("one"), (std::vector<std::string>{"one"}));
  // The carriage return goes with its line feed, and the blank line stays as an entry of its own,
  // so a paragraph break in a reply is kept.
  EXPECT_EQ(MessageReplyLines("one\r\ntwo\n\nthree"), (std::vector<std::string>{"one", "two", "", "three"}));
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
