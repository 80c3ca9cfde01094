/*
 * Follows the message readers from page text to decision: a filtered snapshot becomes inbox rows
 * or thread turns, and those become task ids, an unread streak or a verdict on whether a reply
 * went out. Recorded pages give the whole layout, and hand-built snapshots or turns isolate single
 * rules. The sent check compares the page before the reply with the page after it, and takes
 * either a new turn in the right thread or a changed inbox row as proof. Much of what is checked
 * guards against mixing things up: one row's data with the next row's, a draft with a message, or
 * the contact's words with the account's.
 */
#include "browser/platform/linkedin/messages/message_inbox.h"

#include <gtest/gtest.h>

#include "browser/core/core.h"
#include "browser/core/snapshot.h"
#include "browser/platform/linkedin/messages/message_reply.h"
#include "support/linkedin_messaging_pages.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using testing::MessagingSnapshot;

// Expected refs and texts are those of the filtered snapshot, so a change in the filter can fail
// these tests while the readers are unchanged.
std::string Filtered(const std::string& name) { return core::FilterSnapshotOutput(MessagingSnapshot(name)); }

std::vector<std::string> Names(const std::vector<MessageConversationRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.conversation_name);
  return out;
}

// Grace's row stands right below Katherine's, which has no time, and Alan's badge of 1 stands
// below Ada's 2. The neighbours differ on purpose to the reader's cost: a value taken from the
// wrong row shows up as a wrong field.
TEST(MessageInboxRowsTest, ReadsEveryRowOfTheRecordedInbox) {
  const auto focused = ExtractMessageConversationRowsFromSnapshot(Filtered("messaging_inbox_focused"), 0);
  ASSERT_EQ(focused.size(), 4u);
  EXPECT_EQ(focused[0].conversation_name, "Ada Lovelace");
  EXPECT_EQ(focused[0].row_ref, "e13");
  EXPECT_EQ(focused[0].preview, "Also, could you share the slides?");
  EXPECT_EQ(focused[0].timestamp, "10:42 AM");
  EXPECT_EQ(focused[0].unread_badge, 2);
  EXPECT_EQ(focused[1].conversation_name, "Alan Turing");
  EXPECT_EQ(focused[1].unread_badge, 1);
  EXPECT_EQ(focused[1].timestamp, "Dec 14");
  // A row that shows no time does not take the next row's "Dec 12".
  EXPECT_EQ(focused[2].conversation_name, "Katherine Johnson");
  EXPECT_EQ(focused[2].timestamp, "recently");
  EXPECT_EQ(focused[2].preview, "Happy to connect.");
  // A read row shows no badge and keeps 1; its quoted preview loses its quotes.
  EXPECT_EQ(focused[3].conversation_name, "Grace Hopper");
  EXPECT_EQ(focused[3].timestamp, "Dec 12");
  EXPECT_EQ(focused[3].preview, "You: See you then.");
  EXPECT_EQ(focused[3].unread_badge, 1);

  const auto unread = ExtractMessageConversationRowsFromSnapshot(Filtered("messaging_inbox_unread"), 0);
  EXPECT_EQ(Names(unread), (std::vector<std::string>{"Ada Lovelace", "Alan Turing"}));
  // The limit counts rows from the top of the page, and the 0 used above means no limit.
  EXPECT_EQ(Names(ExtractMessageConversationRowsFromSnapshot(Filtered("messaging_inbox_focused"), 2)),
            (std::vector<std::string>{"Ada Lovelace", "Alan Turing"}));
  EXPECT_TRUE(ExtractMessageConversationRowsFromSnapshot("  \n", 0).empty());
}

// One row in the recorded shape, with parts left out or changed.
std::string Row(const std::string& ref, const std::string& name, const std::string& extra_lines,
                bool selectable = true) {
  // The container gets the plain ref, and the checkbox and heading get it with "c" or "h" added,
  // so e1 gives e1, e1c and e1h. Extra lines need four blanks of indent and a closing line feed to
  // stay inside the row.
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
  // With 24 filler lines the badge is the 25th line after the heading. The row has to keep 1 and
  // not 5, so the search must have ended before reaching it.
  std::string far_badge;
  for (int i = 0; i < 24; ++i) far_badge += "    - generic [ref=x" + std::to_string(i) + "]\n";
  far_badge += "    - generic \"5 unread messages\" [ref=z]: \"5\"\n";
  // A listed row falls back to a blank preview, "recently" and badge 1. The first unread label
  // settles the badge, so one without a number gives 1 even with "4 unread messages" right below.
  // In the case about the row above, the selection control comes after the heading and still makes
  // it a row, while "Dec 9", which stands before the row's container, is not taken. Duplicates are
  // told apart by ref: e1 twice is one row, but e1 and e2 with the same name are two.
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
      {"a row without a time never takes the next row's",
       Row("e1", "Katherine Johnson", "    - paragraph [ref=p1]: Hi.\n") +
           Row("e2", "Grace Hopper", "    - time [ref=t2]: Dec 12\n"),
       {"Katherine Johnson", "Grace Hopper"}, "Hi.", "recently", 1},
      {"nor the time of the row above",
       "  - generic [ref=e0] [cursor=pointer]:\n    - time [ref=t0]: Dec 9\n" +
           Row("e1", "Katherine Johnson", "", false) +
           "    - checkbox \"Select conversation with Katherine Johnson\" [ref=c1]\n",
       {"Katherine Johnson"}, "", "recently", 1},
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
    // The whole list of names is compared, but the other fields are compared for the first row
    // alone, so cases with two rows put the one under test on top. Cases that expect no row end at
    // the check for an empty list.
    EXPECT_EQ(Names(rows), c.names);
    if (rows.empty()) continue;
    EXPECT_EQ(rows[0].preview, c.preview);
    EXPECT_EQ(rows[0].timestamp, c.timestamp);
    EXPECT_EQ(rows[0].unread_badge, c.badge);
  }
}

TEST(MessageInboxRowsTest, TaskIdsAndFindingARowAgain) {
  const auto rows = ExtractMessageConversationRowsFromSnapshot(Filtered("messaging_inbox_focused"), 0);
  // A fixed UTC time makes the created_at text predictable.
  const QueueTime now = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 31} + std::chrono::hours{10});
  const MessagePendingTask task = BuildPendingMessageTask("fixture-member", now, rows[0]);
  // The id is built from the account, name, preview, time and badge, and not from the listing
  // time. Listing an unchanged row again gives the same id, while a new message usually changes
  // the preview, which is why a lookup by name is needed as well.
  EXPECT_EQ(task.task_id, BuildMessageTaskID("fixture-member", "Ada Lovelace", "Also, could you share the slides?",
                                             "10:42 AM", 2));
  EXPECT_EQ(task.status, "pending");
  EXPECT_EQ(task.created_at, "2026-03-31T10:00:00Z");
  EXPECT_EQ(task.unread_badge, 2);

  // By id first; a preview that changed since is found again by the name.
  EXPECT_EQ(MatchMessageTargetRow(rows, task)->row_ref, "e13");
  MessagePendingTask moved = task;
  // No row yields this id, so the match has to come from the name.
  moved.task_id = "0000";
  EXPECT_EQ(MatchMessageTargetRow(rows, moved)->conversation_name, "Ada Lovelace");
  // A blank name must not match by containment or default to the first row: with no usable id
  // either, the result is empty.
  moved.conversation_name = "  ";
  EXPECT_FALSE(MatchMessageTargetRow(rows, moved));
}

TEST(MessageInboxRowsTest, ConversationByName) {
  // The fields go in by position: name, ref, preview, time, badge. The search uses the name, and
  // the ref identifies the result.
  auto row = [](const std::string& name, const std::string& ref) { return MessageConversationRow{name, ref, "", "", 1}; };
  // "Ann" occurs in the first three names, so containment alone would be ambiguous, but "ann"
  // equals it once case is ignored. "nn" occurs in the same three and equals none, so the search
  // gives nothing.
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
    // An empty result is mapped to a blank ref, so one comparison covers both the found and the
    // refused targets.
    EXPECT_EQ(found ? found->row_ref : "", c.ref);
  }
}

TEST(MessageThreadTest, TurnsAndTheUnreadStreak) {
  // Ada's last two messages stand in one group under one sender line: each is a turn.
  const auto turns = ParseMessageThread(Filtered("messaging_thread_ada"));
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(turns[0].sender, "Ada Lovelace");
  EXPECT_EQ(turns[0].text, "Hi Sam, I loved your post on compilers.");
  EXPECT_EQ(turns[0].timestamp, "9:01 AM");
  EXPECT_EQ(turns[1].sender, "Sam Carter");
  EXPECT_EQ(turns[2].sender, "Ada Lovelace");
  // Both turns carry 10:42 AM because the time stands on the group's sender line and is handed on
  // to each message under it.
  EXPECT_EQ(turns[2].timestamp, "10:42 AM");
  EXPECT_EQ(turns[3].sender, "Ada Lovelace");
  EXPECT_EQ(turns[3].timestamp, "10:42 AM");

  // The streak is what follows the last own turn, oldest first: the turns are Ada, Sam, Ada, Ada,
  // so it holds the last two.
  const auto streak = CollectMessageUnreadStreak(turns, "Sam Carter");
  ASSERT_EQ(streak.size(), 2u);
  EXPECT_EQ(streak[0].text, "Are you free for a call next week?");
  EXPECT_EQ(streak[1].text, "Also, could you share the slides?");
  EXPECT_FALSE(MessageNewestTurnIsOwn(turns, "Sam Carter"));
  // A part of the own name is enough; without one only "you" and "me" are the account.
  EXPECT_EQ(CollectMessageUnreadStreak(turns, "carter").size(), 2u);
  // Sam's turn is not recognised without the own name, so nothing ends the streak and it takes in
  // all four turns.
  EXPECT_EQ(CollectMessageUnreadStreak(turns, "").size(), 4u);
  const auto grace = ParseMessageThread(Filtered("messaging_thread_grace"));
  EXPECT_TRUE(CollectMessageUnreadStreak(grace, "Sam Carter").empty());
  EXPECT_TRUE(MessageNewestTurnIsOwn(grace, "Sam Carter"));
  // An empty thread has no newest turn, and the answer is no instead of a read past the end.
  EXPECT_FALSE(MessageNewestTurnIsOwn({}, "Sam Carter"));

  // What the message box holds, a restored draft included, is never a turn.
  EXPECT_EQ(ParseMessageThread(Filtered("messaging_thread_ada_draft")).size(), 4u);
  EXPECT_EQ(ParseMessageThread(Filtered("messaging_thread_ada_typed")).size(), 4u);

  // The own name is given as "sam", so "Sam Carter" matches by a part of it in another case, and "
  // ME " matches once trimmed.
  const std::vector<std::pair<std::string, bool>> senders = {{"You", true}, {" ME ", true}, {"Sam Carter", true},
                                                             {"Ada Lovelace", false}, {"", false}};
  for (const auto& [sender, own] : senders) EXPECT_EQ(IsMessageSelfSender(sender, "sam"), own) << sender;
  EXPECT_FALSE(IsMessageSelfSender("Sam Carter", ""));
}

TEST(MessageThreadTest, EveryParagraphOfAGroupIsATurn) {
  struct Case {
    const char* what;
    std::string snapshot;
    std::vector<std::string> texts;  // "<sender>|<text>"
  };
  // The sender holds until its group ends, and the layout decides where that is. Inside a list a
  // later item without a sender line still belongs to the last sender, but text outside the list,
  // such as "Seen by Ada", belongs to nobody. Without a list the group ends at the first line
  // indented less than the sender line, here the footer at 0 against 2. A message box is skipped
  // with its content, and reading goes on after it, so "Two." is still Ada's.
  const std::vector<Case> cases = {
      {"three paragraphs, then the next sender",
       "- list [ref=l1]:\n"
       "  - listitem [ref=i1]:\n"
       "    - generic [ref=g1]: Ada Lovelace sent the following messages at 10:40 AM\n"
       "    - paragraph [ref=p1]: One.\n"
       "    - paragraph [ref=p2]: Two.\n"
       "    - paragraph [ref=p3]: Three.\n"
       "  - listitem [ref=i2]:\n"
       "    - generic [ref=g2]: Sam Carter sent the following message at 10:45 AM\n"
       "    - paragraph [ref=p4]: Four.\n",
       {"Ada Lovelace|One.", "Ada Lovelace|Two.", "Ada Lovelace|Three.", "Sam Carter|Four."}},
      {"later messages of a group in list items of their own",
       "- list [ref=l1]:\n"
       "  - listitem [ref=i1]:\n"
       "    - generic [ref=g1]: Ada Lovelace sent the following messages at 10:40 AM\n"
       "    - paragraph [ref=p1]: One.\n"
       "  - listitem [ref=i2]:\n"
       "    - paragraph [ref=p2]: Two.\n"
       "- generic [ref=b0]:\n"
       "  - paragraph [ref=p9]: Seen by Ada\n",
       {"Ada Lovelace|One.", "Ada Lovelace|Two."}},
      {"the box and a draft in it are not a message",
       "- list [ref=l1]:\n"
       "  - listitem [ref=i1]:\n"
       "    - generic [ref=g1]: Ada Lovelace sent the following messages at 10:40 AM\n"
       "    - paragraph [ref=p1]: One.\n"
       "    - textbox \"Write a message…\" [ref=t1]:\n"
       "      - paragraph [ref=p2]: an old draft\n"
       "    - paragraph [ref=p3]: Two.\n",
       {"Ada Lovelace|One.", "Ada Lovelace|Two."}},
      {"no list: the group ends with its own level",
       "- generic [ref=g0]:\n"
       "  - generic [ref=g1]: Ada Lovelace sent the following messages at 10:40 AM\n"
       "  - paragraph [ref=p1]: One.\n"
       "  - paragraph [ref=p2]: Two.\n"
       "- paragraph [ref=p3]: Footer text\n",
       {"Ada Lovelace|One.", "Ada Lovelace|Two."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const auto& t : ParseMessageThread(c.snapshot)) got.push_back(t.sender + "|" + t.text);
    EXPECT_EQ(got, c.texts);
  }
}

// A sender line without a text of its own (an attachment, a text the page shows blank) is one turn
// of that sender with no text, and does not take the next sender's: the newest turn stays the
// newest sender's.
TEST(MessageThreadTest, SenderWithoutATextGivesATurnOfNoText) {
  // The paragraph under Ada's line is the message box's prompt and does not count as her text. Her
  // line still gives a turn with its sender and time, so the thread has two turns and not one.
  const std::string snapshot =
      "- generic [ref=e1]: Ada Lovelace sent the following messages at 9:01 AM\n"
      "- paragraph [ref=e2]: \"Write a message…\"\n"
      "- generic [ref=e3]: You sent the following message at 9:02 AM\n"
      "- paragraph [ref=e4]:   Hello   there  \n";
  auto turns = ParseMessageThread(snapshot);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].sender, "Ada Lovelace");
  EXPECT_EQ(turns[0].text, "");
  EXPECT_EQ(turns[0].timestamp, "9:01 AM");
  EXPECT_EQ(turns[1].sender, "You");
  EXPECT_EQ(turns[1].text, "Hello there");

  // Our reply, then the contact's attachment (a link, no paragraph) or a text of blanks only: the
  // contact's turn is the newest, whichever way the tool writes it.
  for (const std::string last : {"    - link \"notes.pdf\" [ref=e9] [cursor=pointer]:\n      - /url: /dms/notes.pdf\n",
                                 "    - paragraph [ref=e9]\n", "    - paragraph [ref=e9]: \"\"\n", ""}) {
    SCOPED_TRACE(last);
    // The box stands outside the list and holds "draft words" on its own line, not in a paragraph.
    // If that text were read as a message, the last turn would no longer be blank.
    const std::string thread =
        "- list [ref=e1]:\n"
        "  - listitem [ref=e2]:\n"
        "    - generic [ref=e3]: Sam Carter sent the following message at 9:15 AM\n"
        "    - paragraph [ref=e4]: Thank you, Ada!\n"
        "  - listitem [ref=e5]:\n"
        "    - generic [ref=e6]: Ada Lovelace sent the following message at 9:20 AM\n" +
        last +
        "- generic [ref=e10]:\n"
        "  - textbox \"Write a message…\" [ref=e11]: draft words\n"
        "  - button \"Send\" [ref=e12]\n";
    turns = ParseMessageThread(thread);
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[1].sender, "Ada Lovelace");
    EXPECT_EQ(turns[1].text, "");
    EXPECT_FALSE(MessageNewestTurnIsOwn(turns, "Sam Carter"));
    // The turn without text counts as unread, so a contact who sends just an attachment after our
    // reply is still seen as waiting for an answer.
    ASSERT_EQ(CollectMessageUnreadStreak(turns, "Sam Carter").size(), 1u);
  }
}

TEST(MessageThreadTest, HeadingNamesTheConversation) {
  // The recorded thread's heading is "Ada Lovelace · 1st".
  const std::string ada = Filtered("messaging_thread_ada");
  EXPECT_TRUE(MessageThreadShowsConversation(ada, "ada lovelace"));
  // Alan is only a row of the inbox beside the thread.
  EXPECT_FALSE(MessageThreadShowsConversation(ada, "Alan Turing"));
  EXPECT_FALSE(MessageThreadShowsConversation(ada, ""));
  EXPECT_TRUE(MessageThreadShowsConversation(Filtered("messaging_thread_grace"), "Grace Hopper"));

  struct Case {
    std::string heading;
    std::string name;
    bool names;
  };
  // The name has to open the heading, with case and spacing ignored, and must end there. A blank,
  // a comma, a bracket or the full-width "（" ends it, so titles and labels may follow. "Ada
  // Lovelacey" and "Anna Lee" fail because the name runs on into another letter, and "Ada" fails
  // because the heading is shorter than the name asked for.
  const std::vector<Case> cases = {
      {"Ada Lovelace", " ada  lovelace ", true},
      {"Ada Lovelace · 1st", "Ada Lovelace", true},
      {"Ada Lovelace, CTO at Analytical Engines", "Ada Lovelace", true},
      {"Ada Lovelace (She/Her)", "Ada Lovelace", true},
      {"Ada Lovelace Premium", "Ada Lovelace", true},
      {"王小明（CEO）", "王小明", true},
      {"Ada Lovelacey", "Ada Lovelace", false},
      {"Anna Lee", "Ann", false},
      {"Grace Hopper", "Ada Lovelace", false},
      {"Ada", "Ada Lovelace", false},
      {"Ada Lovelace", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageHeadingNamesConversation(c.heading, c.name), c.names) << c.heading;
}

TEST(MessageThreadTest, OwnPreviewsAreNeverTheContacts) {
  // The mark is "You:" at the start, in either case and after blanks. "Young people:" shares the
  // letters but not the colon, and a "you:" further inside is the contact's own wording.
  EXPECT_TRUE(IsOwnMessagePreview("You: See you then."));
  EXPECT_TRUE(IsOwnMessagePreview("  you:   ok"));
  EXPECT_FALSE(IsOwnMessagePreview("Young people: here"));
  EXPECT_FALSE(IsOwnMessagePreview("See you: then"));
  EXPECT_EQ(OwnMessagePreviewText("You:  See  you then."), "See you then.");
  EXPECT_EQ(OwnMessagePreviewText("See you then."), "");

  // Grace's row says "You: See you then." and the thread's newest turn reads the same: its
  // sender is the account's name, which the thread labels "Sam Carter".
  const auto grace = ParseMessageThread(Filtered("messaging_thread_grace"));
  EXPECT_EQ(OwnNameFromOwnPreview(grace, "You: See you then."), "Sam Carter");
  // The preview is longer than the turn and differs from it after "See you then", so it cannot
  // vouch for that turn's sender. The next line fails for another reason: without "You:" the row
  // says nothing about who wrote it.
  EXPECT_EQ(OwnNameFromOwnPreview(grace, "You: See you then, and more…"), "");
  EXPECT_EQ(OwnNameFromOwnPreview(grace, "See you then."), "");
  // The newest turn is the one compared with the preview. "Thanks Ada, next…" is cut short but
  // matches its start, so its sender is taken as the account's name; "Thanks…" leaves six bytes,
  // which many messages share.
  const std::vector<MessageTurn> long_turn = {{"Ada Lovelace", "Hi"}, {"Sam Carter", "Thanks Ada, next week works."}};
  EXPECT_EQ(OwnNameFromOwnPreview(long_turn, "You: Thanks Ada, next…"), "Sam Carter");
  EXPECT_EQ(OwnNameFromOwnPreview(long_turn, "You: Thanks…"), "");  // too little to tell
  // Ada's newest turn is hers; a row claiming otherwise names nobody.
  EXPECT_EQ(OwnNameFromOwnPreview(ParseMessageThread(Filtered("messaging_thread_ada")), "You: Thank you, Ada!"), "");
}

TEST(MessageSentCheckTest, ANewOwnTurnOrThisConversationsRowCounts) {
  const std::string reply = "Thanks Ada, next week works.\nSlides are attached.";
  const std::string before = Filtered("messaging_thread_ada");
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    std::string reply;
    std::string own_name;
    std::string conversation;
    bool sent;
    // The default lets a case that teaches no name leave this out, and such cases are then checked
    // to have learnt nothing.
    std::string learned = "";  // the label the check learnt as the account's name
  };
  // Two signs count. One is a new turn holding the reply in a thread headed by this conversation,
  // sent by someone other than the contact; the other is this conversation's row newly reading
  // "You:" and the reply's start. "The row alone" cuts the page just before the thread heading, so
  // only the inbox list is left to prove it. "Alan Turing" fails both signs, as the heading and
  // the changed row are Ada's. When the account's name is known or the thread is not shown, no
  // name is learnt.
  const std::vector<Case> cases = {
      {"a new turn of our own", before, Filtered("messaging_thread_ada_sent"), reply, "Sam Carter", "Ada Lovelace", true},
      // No own name: the new turn holds the reply under a label not known as ours (which it teaches),
      // and Ada's own row now reads "You: Thanks Ada…".
      {"this conversation's row without an own name", before, Filtered("messaging_thread_ada_sent"), reply, "",
       "Ada Lovelace", true, "Sam Carter"},
      {"the row alone, the thread not shown", before,
       Filtered("messaging_thread_ada_sent").substr(0, Filtered("messaging_thread_ada_sent").find("heading \"Ada Lovelace ·")),
       reply, "", "Ada Lovelace", true},
      // The reply still sits in the box.
      {"typed, not sent", before, Filtered("messaging_thread_ada_typed"), reply, "Sam Carter", "Ada Lovelace", false},
      {"typed, not sent, no own name", before, Filtered("messaging_thread_ada_typed"), reply, "", "Ada Lovelace", false},
      {"send never went out", before, Filtered("messaging_thread_ada_unsent"), reply, "", "Ada Lovelace", false},
      // Grace's row reads "You: See you then." on every page: another conversation's row.
      {"another row's You: preview", before, before, "See you then.", "", "Ada Lovelace", false},
      // ... and for Grace herself it read so before: no change, no sign.
      {"a row that already read so", Filtered("messaging_thread_grace"), Filtered("messaging_thread_grace"),
       "See you then.", "Sam Carter", "Grace Hopper", false},
      // The same text as an old own turn is not a new one.
      {"an old own turn", before, before, "Thank you, Ada!", "Sam Carter", "Ada Lovelace", false},
      {"a blank reply", before, Filtered("messaging_thread_ada_sent"), "   ", "Sam Carter", "Ada Lovelace", false},
      {"the row of another conversation name", before, Filtered("messaging_thread_ada_sent"), reply, "",
       "Alan Turing", false},
      // Ada's row not redrawn: the new turn alone shows the reply, under a label we did not know.
      {"a new turn under a label not known as ours", before, Filtered("messaging_thread_ada_sent_list_kept"), reply,
       "", "Ada Lovelace", true, "Sam Carter"},
      {"a new turn under our own name", before, Filtered("messaging_thread_ada_sent_list_kept"), reply, "sam carter",
       "Ada Lovelace", true},
      {"a new turn, but the thread is another conversation's", before,
       Filtered("messaging_thread_ada_sent_list_kept"), reply, "", "Alan Turing", false},
      // Ada quoting the reply is her turn, not ours.
      {"the contact's new turn holding the text", before,
       before + "\n    - list [ref=q1]:\n      - listitem [ref=q2]:\n"
                "        - generic [ref=q3]: Ada Lovelace sent the following message at 11:00 AM\n"
                "        - paragraph [ref=q4]: Thanks Ada, next week works, you said?\n",
       reply, "", "Ada Lovelace", false},
      {"an emptied box, nothing new", before, before, reply, "", "Ada Lovelace", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both functions get the same input: the first gives the plain verdict and the second also
    // reports the sender label it learnt. That label must stay blank on a failed check, or a wrong
    // name could later pass as the account's.
    EXPECT_EQ(VerifyMessageReplySubmitted(c.reply, c.before, c.after, c.own_name, c.conversation), c.sent);
    EXPECT_EQ(CheckMessageReplySubmitted(c.reply, c.before, c.after, c.own_name, c.conversation).learned_sender,
              c.learned);
  }
}

TEST(MessageSentCheckTest, NewTurnsAreThoseBeyondWhatTheThreadShowedBefore) {
  using Turns = std::vector<MessageTurn>;
  const MessageTurn ok{"Ada Lovelace", "OK", "9:00 AM"};
  const MessageTurn sure{"Sam Carter", "Sure", "9:01 AM"};
  const MessageTurn thanks{"Sam Carter", "Thanks!", "9:02 AM"};
  const MessageTurn hi{"Ada Lovelace", "Hi", "9:03 AM"};
  // Same sender and text as the older "Thanks!" but another time, so it can stand either for a
  // repeated reply or for an old turn whose time was redrawn.
  const MessageTurn thanks_now{"Sam Carter", "Thanks!", "now"};
  struct Case {
    const char* what;
    Turns before, after, added;
  };
  // Turns are compared by sender and text in order, and the time is ignored. In the scrolled
  // thread the old page ends with Sure, Hi and the new one opens with them, so just "Thanks!" is
  // new. For the repeated OK, the three old turns match the first three new ones and the fourth is
  // left over. When the sequences do not line up, a turn seen before is still not new: {hi, ok}
  // after {ok, sure} gives hi.
  const std::vector<Case> cases = {
      {"nothing new", {ok, sure}, {ok, sure}, {}},
      {"one more turn", {ok, sure}, {ok, sure, hi}, {hi}},
      // Counting texts would see nothing new in either.
      {"the contact repeats a text", {ok, sure, ok}, {ok, sure, ok, ok}, {ok}},
      {"our reply repeats an older one", {thanks, hi}, {thanks, hi, thanks_now}, {thanks_now}},
      {"a time redrawn is the same turn", {thanks_now}, {{"Sam Carter", "Thanks!", "9:04 AM"}}, {}},
      {"the oldest turn scrolled off the top", {ok, sure, hi}, {sure, hi, thanks}, {thanks}},
      {"no thread before", {}, {ok, sure}, {ok, sure}},
      {"nothing lines up", {ok, sure}, {hi, ok}, {hi}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Turns added = MessageTurnsAddedSince(c.before, c.after);
    // Stops before the loop, which uses the same index for both vectors and would otherwise read
    // past the shorter one.
    ASSERT_EQ(added.size(), c.added.size());
    for (size_t i = 0; i < added.size(); ++i) {
      EXPECT_EQ(added[i].sender, c.added[i].sender);
      EXPECT_EQ(added[i].text, c.added[i].text);
    }
  }
}

TEST(MessageSentCheckTest, TheTurnsAfterTheLeasesStreak) {
  using Turns = std::vector<MessageTurn>;
  const MessageTurn hi{"Ada Lovelace", "Hi", "9:00 AM"};
  const MessageTurn thanks{"Sam Carter", "Thanks!", "9:01 AM"};
  // The extra blanks differ from the lease's "Are you free?", so the streak is found only if
  // spacing is folded before comparing.
  const MessageTurn free{"Ada Lovelace", "Are you   free?", "9:02 AM"};
  const MessageTurn slides{"Ada Lovelace", "The slides?", "9:02 AM"};
  const MessageTurn ours{"Sam Carter", "Yes, Monday.", "now"};
  const MessageTurn more{"Ada Lovelace", "Great", "now"};
  const MessageTurn attachment{"Ada Lovelace", "", "9:02 AM"};
  const std::vector<std::string> streak = {"Are you free?", "The slides?"};
  struct Case {
    const char* what;
    Turns turns;
    std::vector<std::string> streak;
    Turns after;
  };
  // The last place where the streak's texts stand in a row is what counts. With free, slides,
  // ours, free, slides it ends at the fifth turn, so nothing comes after it. A turn without text
  // is stepped over inside the streak: free, attachment, slides still matches both texts and
  // leaves ours. If the streak is not found or none was recorded, the whole thread is returned, so
  // a caller looking for a sent reply has more to search and not less.
  const std::vector<Case> cases = {
      {"nothing after the streak", {hi, thanks, free, slides}, streak, {}},
      {"our reply, then the contact again", {hi, thanks, free, slides, ours, more}, streak, {ours, more}},
      // A turn before the streak that repeats the reply is no part of what came after it.
      {"an older turn of ours before the streak", {thanks, free, slides}, streak, {}},
      {"the streak's words again later: after the last of them", {free, slides, ours, free, slides}, streak, {}},
      {"the streak scrolled off: every turn", {ours, more}, streak, {ours, more}},
      {"a lease that recorded no streak: every turn", {hi, thanks}, {}, {hi, thanks}},
      // The lease keeps the streak's texts only: a turn of no text (an attachment) between them
      // is no break in it, and one after it came after it.
      {"a turn of no text inside the streak", {hi, thanks, free, attachment, slides, ours}, streak, {ours}},
      {"a turn of no text after the streak", {hi, thanks, free, slides, attachment}, streak, {attachment}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Turns after = MessageTurnsAfterStreak(c.turns, c.streak);
    ASSERT_EQ(after.size(), c.after.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].text, c.after[i].text);
  }
}

TEST(MessageSentCheckTest, PreviewShowsTheReplysStart) {
  const std::string reply = "Thanks Ada, next week works.\nSlides are attached.";
  struct Case {
    std::string preview;
    bool shows;
  };
  // The reply's first 24 bytes are "Thanks Ada, next week wo", so a preview that agrees that far
  // is enough. A cut preview has to match in full up to the cut: "Thanks Ada, next" has 16 bytes
  // and passes, while "Thanks" has 6 and is too short. "Thanks Ada, see you…" agrees for 12 bytes
  // and then differs, so reaching the minimum length does not help it.
  const std::vector<Case> cases = {
      {"You: Thanks Ada, next week works. Slides are attached.", true},
      {"you:   THANKS ADA, NEXT WEEK WORKS.", true},        // the first 24 bytes, any case or spacing
      {"You: Thanks Ada, next…", true},                      // cut short, 12 bytes or more
      {"You: Thanks…", false},                               // too short to tell
      {"You: Thanks Ada, see you…", false},
      {"Thanks Ada, next week works. Slides are attached.", false},  // not ours
      {"You: ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MessagePreviewShowsReply(c.preview, reply), c.shows) << c.preview;
}
TEST(MessageSentCheckTest, StripMessageBoxDropsTheBoxAndWhatItHolds) {
  // Indentation marks what the box holds: the paragraph at four blanks lies inside the textbox at
  // two and is dropped with it, and the button at two blanks is a sibling and stays.
  const std::string snapshot =
      "- generic [ref=e1]:\n"
      "  - textbox \"Write a message…\" [ref=e2]:\n"
      "    - paragraph [ref=e3]: typed text\n"
      "  - button \"Send\" [ref=e4]\n";
  EXPECT_EQ(StripMessageBox(snapshot), "- generic [ref=e1]:\n  - button \"Send\" [ref=e4]\n");
}

TEST(MessageValueReadersTest, IntsTextsAndPendingIds) {
  // A text is trimmed and must be a number as a whole, so "7x" gives 0 and not 7. Fractions are
  // cut toward zero, which makes -2.9 into -2 and not -3. Values of other kinds give 0 without an
  // error.
  const std::vector<std::pair<base::Json, int64_t>> ints = {
      {base::Json(" 7 "), 7}, {base::Json(2.9), 2}, {base::Json(-2.9), -2}, {base::Json(true), 0},
      {base::Json("7x"), 0},  {base::Json(42), 42}, {base::Json::array(), 0}};
  for (const auto& [v, want] : ints) EXPECT_EQ(MessageInt(&v), want) << v.dump();
  EXPECT_EQ(MessageInt(nullptr), 0);

  base::Json payload = base::Json::object();
  // The bare 3 is an entry of the wrong shape; it is skipped, and the entries after it are still
  // read.
  payload["unread_streak"] = base::Json::array({base::Json{{"text", " one "}}, base::Json(3), base::Json{{"text", ""}},
                                                base::Json{{"text", "two"}}});
  EXPECT_EQ(MessageUnreadTexts(payload), (std::vector<std::string>{"one", "two"}));

  // Exclusion wins over permission, as "b" is in both sets and is dropped. " a" and "a" become one
  // id after trimming, and the first place in the list is kept. The call with null sets shows that
  // a missing set filters nothing.
  const std::set<std::string> allowed = {"a", "b"};
  const std::set<std::string> excluded = {"b"};
  EXPECT_EQ(FilterMessagePending({" a", "a", "b", ""}, &allowed, &excluded), (std::vector<std::string>{"a"}));
  EXPECT_EQ(FilterMessagePending({"c", " c ", "d"}, nullptr, nullptr), (std::vector<std::string>{"c", "d"}));
}

TEST(MessageReplyLinesTest, SplitsAtLineFeeds) {
  EXPECT_EQ(MessageReplyLines("one"), (std::vector<std::string>{"one"}));
  // The carriage return is removed with its line feed, and the empty line between "two" and
  // "three" is kept as an entry, so a blank line in a reply is not lost.
  EXPECT_EQ(MessageReplyLines("one\r\ntwo\n\nthree"), (std::vector<std::string>{"one", "two", "", "three"}));
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
