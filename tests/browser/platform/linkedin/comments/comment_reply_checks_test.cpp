/*
 * Runs the reply checks on recorded page snapshots and on small hand-built ones, and compares each
 * answer with the one expected. Two sets of checks are covered. The textbox and button checks read
 * snapshot text and look up an element by its reference, while the thread checks read the JSON
 * payload that ExtractPostAndCommentsContext builds from a snapshot. ScriptedCommentsCore plays
 * the browser and hands out the snapshots a test gives it, so no page is opened. Where a page
 * leaves doubt, the expected answer is the one that does not claim a reply was sent.
 */
#include "browser/platform/linkedin/comments/comment_reply_checks.h"

#include <gtest/gtest.h>

#include "browser/core/snapshot.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/comments/comment_context.h"
#include "support/comment_snapshots.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using base::Json;
using testing::CommentSnapshot;
using testing::ScriptedCommentsCore;

const base::Context kCtx = base::Context::Background();
// The first number is the activity and the second the comment. Both have to match the ids on the
// recorded pages, since the extraction finds its target by this URN.
const std::string kAna = "urn:li:comment:(activity:7100000000000000001,7100000000000000101)";
// The same text, line break included, that is typed when the snapshots are recorded. The checks
// thus have to match a reply that the page may lay out over several lines.
const std::string kReply = "Thanks Ana!\nWe will share the slides.";

// The label stops before the ellipsis and the closing quote, so whatever follows "Add a reply" in
// the box's name still matches.
std::string BoxRef(const std::string& page) { return core::FindElement({"textbox \"Add a reply"}, page); }

// Turns a snapshot into the payload the thread checks take. One scripted snapshot is enough
// however many times the page is read, as the submit wait below shows by reading a single one
// eight times.
Json Extract(const std::string& snapshot, const std::string& urn) {
  ScriptedCommentsCore page;
  page.snapshots = {snapshot};
  return ExtractPostAndCommentsContext(kCtx, page, urn);
}

TEST(CommentReplyChecksTest, RecordedPagesTellATypedReplyFromASentOne) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string box = BoxRef(open);
  // An empty reference makes the check answer false for any page, so the expectations of false
  // below would pass without testing anything.
  ASSERT_FALSE(box.empty());
  EXPECT_FALSE(SnapshotTextboxContainsText(open, box, kReply)) << "the box starts empty";
  // The reference was read before typing and is looked up in a recording made afterwards, so the
  // answer has to come from the box's new content and not from the earlier page.
  EXPECT_TRUE(SnapshotTextboxContainsText(CommentSnapshot("post_newer_reply_typed.txt"), box, kReply));
  // After the click the box is gone and the reply shows in the thread.
  EXPECT_FALSE(SnapshotTextboxContainsText(CommentSnapshot("post_newer_reply_sent.txt"), box, kReply));
  // A box that is gone without the reply showing anywhere is not evidence of a sent reply.
  EXPECT_TRUE(SnapshotTextboxContainsText(CommentSnapshot("post_newer_no_box.txt"), box, kReply));
}

// Every case looks for "hello world" in the box e7. The words count on the box's own line or on
// deeper lines among the fifteen that follow it. When e7 is not on the page, the answer turns
// round: it is false if the words show outside a textbox, which means they were sent, and true
// otherwise.
TEST(CommentReplyChecksTest, TextboxRules) {
  struct Case {
    const char* name;
    std::string snapshot;
    bool contains;
  };
  // Indented by two spaces, so a line with four belongs to the box and the next line with two ends
  // it. The cases add either a colon with content or a line break after it.
  const std::string box = "  - textbox \"Add a reply…\" [ref=e7]";
  std::string long_subtree = box + "\n";
  // The fifteen fillers, x0 to x14, use up the whole range that is searched. The paragraph added
  // after them is the sixteenth line below the box and goes unseen although it is nested deep
  // enough.
  for (int i = 0; i < 15; ++i) long_subtree += "    - generic [ref=x" + std::to_string(i) + "]: filler\n";
  long_subtree += "    - paragraph: hello world\n";
  // In the last three cases e7 is absent. A box with the reference e70 is another element, and
  // words that stand in some other textbox are still a draft, so both give true. The same words in
  // a plain paragraph count as the sent reply and give false.
  const std::vector<Case> cases = {
      {"deeper paragraph", box + ":\n    - paragraph [ref=e8]: hello world\n", true},
      {"inline value", box + ": hello world\n", true},
      {"one line of a longer text", box + ":\n    - paragraph: say hello world\n", true},
      {"sibling ends the box", box + "\n  - paragraph: hello world\n", false},
      {"blank lines are skipped", box + "\n\n    - paragraph: hello world\n", true},
      {"beyond fifteen lines", long_subtree, false},
      {"other references do not count", "  - textbox \"x\" [ref=e70]: hello world\n", true},
      {"box gone, reply shown", "- article:\n  - paragraph: hello world\n", false},
      {"box gone, reply only in another box", "- textbox \"Add a comment\" [ref=e1]: hello world\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SnapshotTextboxContainsText(c.snapshot, "e7", "hello world"), c.contains) << c.name;
  }
  // With no reference or with blank text there is nothing to look for, and the answer is false
  // even though this box does hold the words. Text made of spaces counts as empty.
  EXPECT_FALSE(SnapshotTextboxContainsText(box + ": hello world", "", "hello world"));
  EXPECT_FALSE(SnapshotTextboxContainsText(box + ": hello world", "e7", "  "));
  ScriptedCommentsCore failing;
  // This variant reads the page itself through the core. When that read fails it answers true, so
  // a caller that waits for the box to empty cannot take an unreadable page for a sent reply.
  failing.snapshots = {ScriptedCommentsCore::kFailedSnapshot};
  EXPECT_TRUE(CommentTextboxContainsText(kCtx, failing, "e7", "hello world")) << "unreadable page: not sent";
}

// The kind is judged from the page's text for a given reference: the button that sends the reply,
// the one that opens a reply box, or some other button. A reference that is blank or not on the
// page gives an empty kind, not an error.
TEST(CommentReplyChecksTest, ButtonKinds) {
  const std::string page = CommentSnapshot("post_newer_box_open.txt");
  std::string submit;
  for (const auto& line : core::SplitLines(page)) {
    // The closing quote right after Reply keeps out the buttons named "Reply to ...", which open a
    // box and do not send. The loop runs on after a match, so the last such button on the page is
    // taken.
    if (line.find("button \"Reply\" [ref=") != std::string::npos) submit = core::FirstRef(line);
  }
  struct Case {
    std::string ref;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {submit, "submit"},
      {core::FindElement({"button \"Reply to Carla Dias"}, page), "trigger"},
      {core::FindElement({"button \"Like\""}, page), "other"},
      {"e99999", ""},
      {" ", ""},
  };
  for (const auto& c : cases) {
    // A new core for each case, so that every lookup starts from the first scripted snapshot.
    ScriptedCommentsCore core_view;
    core_view.snapshots = {page};
    EXPECT_EQ(CommentReplyButtonKind(kCtx, core_view, c.ref), c.kind) << c.ref;
  }
}

TEST(CommentReplyChecksTest, TheSubmitWaitGivesUpAfterFourReadsWhenOnlyATriggerShows) {
  ScriptedCommentsCore page;
  // No reply box is open on this page. The buttons that would open one are there, and the wait
  // must not hand one of them back as the submit button.
  page.snapshots = {CommentSnapshot("post_newer_no_box.txt")};
  std::vector<std::chrono::milliseconds> sleeps;
  CommentStateStore store;
  // Replaces the real sleep, so the test does not wait and can count the pauses and check their
  // length.
  store.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
  auto [ref, payload] = WaitForCommentSubmitButton(kCtx, page, kAna, store);
  // Giving up is told by an empty reference. The payload of the extraction comes back all the
  // same, so the caller still has the target comment to work with.
  EXPECT_EQ(ref, "");
  EXPECT_TRUE(payload["target_comment"].is_object());
  // Four reads have three pauses between them and none after the last, so giving up costs three
  // seconds of waiting and not four.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(1000)));
  EXPECT_EQ(page.snapshot_calls, 8);  // each read: the extraction and the button's kind

  ScriptedCommentsCore typed;
  typed.snapshots = {CommentSnapshot("post_newer_reply_typed.txt")};
  sleeps.clear();
  // The submit button is there at the first read, so the wait returns at once without a pause.
  auto [found, latest] = WaitForCommentSubmitButton(kCtx, typed, kAna, store);
  EXPECT_FALSE(found.empty());
  EXPECT_TRUE(sleeps.empty());
}

TEST(CommentReplyChecksTest, AlreadyRepliedLooksOnlyInTheTargetsThread) {
  // The post's author answered Ana in her thread.
  EXPECT_TRUE(CommentAuthorAlreadyReplied(Extract(CommentSnapshot("post_newer_already_replied.txt"), kAna)));
  // A later top-level comment of the post's author is not an answer to Ana.
  EXPECT_FALSE(CommentAuthorAlreadyReplied(Extract(CommentSnapshot("post_newer_box_open.txt"), kAna)));
  // Under Carla's comment Ana replied, tagging the post's author: Ana wrote it, not the author.
  const std::string carla = "urn:li:comment:(activity:7100000000000000001,7100000000000000102)";
  // The post's author is named inside Ana's reply text. A search of the whole thread for that name
  // would wrongly answer true here.
  EXPECT_FALSE(CommentAuthorAlreadyReplied(Extract(CommentSnapshot("post_newer_tagged_reply_draft.txt"), carla)));

  // Both arguments are JSON text put into the document as they stand, so they have to be valid
  // JSON by themselves. The post's author is "Owner" throughout, and that is the name the cases
  // below place in different spots.
  auto payload = [](const std::string& comments, const std::string& target) {
    return Json::parse(R"({"post":{"author":"Owner"},"all_comments":)" + comments + R"(,"target_comment":)" +
                       target + "}");
  };
  // The payload is built by hand, so each case can change one thing about where the author's name
  // stands or how deep a block is.
  struct Case {
    const char* name;
    Json payload;
    bool replied;
  };
  // The target's block starts two spaces in. A following block that starts four spaces in belongs
  // to its thread, and one that starts at two opens another thread.
  const std::string a = R"({"comment_urn":"a","author":"Ana","block_lines":["  - article \"a\" [ref=e1]:"]})";
  // A reply is the owner's when its name element, its Author badge, its first profile link or the
  // labels of its own buttons say so. The same name or word inside the reply's paragraph does not
  // count: with "strong: Zed" at four spaces and "strong: Owner" at six under a paragraph, the
  // reply is Zed's. A profile link is one whose address leads to /in/, so a company link named
  // Owner proves nothing. In the last case the target is found by its data id, and "  - y" is
  // deeper than "- x", which makes it a reply.
  const std::vector<Case> cases = {
      {"a deeper block by the owner",
       payload("[" + a + R"(,{"comment_urn":"r","author":"Owner","block_lines":["    - text: marker"]}])",
               R"({"comment_urn":"a"})"),
       true},
      {"a deeper block with the Author badge",
       payload("[" + a + R"(,{"comment_urn":"r","author":"Zed","block_lines":["    - text: marker","    - text: Author"]}])",
               R"({"comment_urn":"a"})"),
       true},
      {"a deeper block by someone else that names the owner",
       payload("[" + a + R"(,{"comment_urn":"r","author":"Zed","block_lines":["    - text: marker",)"
                         R"("    - paragraph [ref=e7]:","      - link \"Owner\" [ref=e8]:","      - text: Author of the post?"]}])",
               R"({"comment_urn":"a"})"),
       false},
      {"the owner at the same level is another thread",
       payload("[" + a + R"(,{"comment_urn":"r","author":"Owner","block_lines":["  - text: marker"]}])",
               R"({"comment_urn":"a"})"),
       false},
      {"a nested reply by the owner inside the block",
       payload(R"([{"comment_urn":"a","block_lines":["- article \"a\" [ref=e1]:","  - text: hi",
                   "  - article \"Reply\" [ref=e5]:","    - strong [ref=e6]: Owner"]}])",
               R"({"comment_urn":"a"})"),
       true},
      {"a nested reply by someone else that tags the owner",
       payload(R"([{"comment_urn":"a","block_lines":["- article \"a\" [ref=e1]:","  - text: hi",)"
               R"("  - article \"Reply\" [ref=e5]:","    - strong [ref=e6]: Zed","    - paragraph [ref=e7]:",)"
               R"("      - strong [ref=e8]: Owner","      - text: thanks, Author"]}])",
               R"({"comment_urn":"a"})"),
       false},
      {"the owner's reply after a tagging one",
       payload(R"([{"comment_urn":"a","block_lines":["- article \"a\" [ref=e1]:","  - text: hi",)"
               R"("  - article \"Reply\" [ref=e5]:","    - strong [ref=e6]: Zed","    - paragraph [ref=e7]:",)"
               R"("      - link \"Owner\" [ref=e8]:","  - article \"Reply\" [ref=e9]:","    - heading \"Owner\" [ref=e10]",)"
               R"("    - paragraph [ref=e11]: glad to help"]}])",
               R"({"comment_urn":"a"})"),
       true},
      // The owner named by the reply's first profile link or its own buttons, with no name element
      // and no badge.
      {"a nested reply known by its first profile link",
       payload(R"([{"comment_urn":"a","block_lines":["- article \"a\" [ref=e1]:","  - text: hi",)"
               R"("  - article \"Reply\" [ref=e5]:","    - link \"Owner\" [ref=e6] [cursor=pointer]:",)"
               R"("      - /url: /in/owner-1/","    - paragraph [ref=e7]: glad to help"]}])",
               R"({"comment_urn":"a"})"),
       true},
      {"a nested reply known by its own button labels",
       payload(R"([{"comment_urn":"a","block_lines":["- article \"a\" [ref=e1]:","  - text: hi",)"
               R"("  - article \"Reply\" [ref=e5]:","    - button \"Open options for Owner’s comment\" [ref=e6]: …",)"
               R"("    - paragraph [ref=e7]: glad to help","    - button \"Reply to Owner’s comment\" [ref=e8]: Reply"]}])",
               R"({"comment_urn":"a"})"),
       true},
      {"a deeper block of its own known by its link and buttons",
       payload("[" + a + R"(,{"comment_urn":"","author":null,"block_lines":["    - article \"Reply\" [ref=e5]:",)"
                         R"("      - button \"Open options for Owner's comment\" [ref=e6]: …",)"
                         R"("      - link \"Owner\" [ref=e7] [cursor=pointer]:",)"
                         R"("        - /url: https://www.linkedin.com/in/owner-1/","      - paragraph [ref=e8]: glad to help",)"
                         R"("      - button \"Reply to Owner's comment\" [ref=e9]: Reply"]}])",
               R"({"comment_urn":"a"})"),
       true},
      {"a deeper block of its own known by its first link alone",
       payload("[" + a + R"(,{"comment_urn":"","block_lines":["    - article \"Reply\" [ref=e5]:",)"
                         R"("      - link \"Owner\" [ref=e7] [cursor=pointer]:","        - /url: /in/owner-1/",)"
                         R"("      - paragraph [ref=e8]: glad to help"]}])",
               R"({"comment_urn":"a"})"),
       true},
      {"a button after a deeper reply's article is not the reply's",
       payload("[" + a + R"(,{"comment_urn":"","block_lines":["    - article [ref=e5]:","      - link \"Zed\" [ref=e6]:",)"
                         R"("        - /url: /in/zed/","      - paragraph [ref=e8]: hi",)"
                         R"("    - button \"Reply to Owner’s comment\" [ref=e9]: Reply"]}])",
               R"({"comment_urn":"a"})"),
       false},
      {"a profile link to the owner inside someone's reply text",
       payload(R"([{"comment_urn":"a","block_lines":["- article \"a\" [ref=e1]:",)"
               R"("  - article \"Reply\" [ref=e5]:","    - link \"Zed\" [ref=e6]:","      - /url: /in/zed/",)"
               R"("    - button \"Reply to Zed’s comment\" [ref=e9]: Reply",)"
               R"("    - paragraph [ref=e7]:","      - link \"Owner\" [ref=e8]:","        - /url: /in/owner-1/",)"
               R"("      - text: thanks"]}])",
               R"({"comment_urn":"a"})"),
       false},
      {"a profile link to the owner after someone's name",
       payload(R"([{"comment_urn":"a","block_lines":["- article \"a\" [ref=e1]:",)"
               R"("  - article \"Reply\" [ref=e5]:","    - strong [ref=e6]: Zed",)"
               R"("    - link \"Owner\" [ref=e8]:","      - /url: /in/owner-1/","    - text: thanks"]}])",
               R"({"comment_urn":"a"})"),
       false},
      {"a first link named like the owner that is no profile",
       payload(R"([{"comment_urn":"a","block_lines":["- article \"a\" [ref=e1]:",)"
               R"("  - article \"Reply\" [ref=e5]:","    - link \"Owner\" [ref=e6]:","      - /url: /company/owner/",)"
               R"("    - paragraph [ref=e7]: thanks"]}])",
               R"({"comment_urn":"a"})"),
       false},
      {"the word Author in someone's reply text",
       payload(R"([{"comment_urn":"a","block_lines":["- article \"a\" [ref=e1]:",)"
               R"("  - article \"Reply\" [ref=e5]:","    - strong [ref=e6]: Zed","    - paragraph [ref=e7]: Author"]}])",
               R"({"comment_urn":"a"})"),
       false},
      {"the target's own lines before any reply do not count",
       payload(R"([{"comment_urn":"a","block_lines":["- article \"a\" [ref=e1]:","  - strong [ref=e2]: Owner"]}])",
               R"({"comment_urn":"a"})"),
       false},
      {"a synthetic target", payload("[" + a + "]", R"({"comment_urn":"a","synthetic":true})"), false},
      {"a target not among the comments", payload("[" + a + "]", R"({"comment_urn":"zz"})"), false},
      {"the data id is the key when the URN is empty",
       payload(R"([{"comment_urn":"","data_id":"d","block_lines":["- x"]},{"author":"Owner","block_lines":["  - y"]}])",
               R"({"comment_urn":"","data_id":"d"})"),
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(CommentAuthorAlreadyReplied(c.payload), c.replied) << c.name;
  // With neither a post nor a target in the payload the answer is a plain false, not an exception.
  EXPECT_FALSE(CommentAuthorAlreadyReplied(Json::parse(R"({"all_comments":[]})")));
}

// A reply of ours is known by its words in the target's thread, whatever name heads it: what an
// act over an earlier act's claim looks for when the post's author cannot be told.
TEST(CommentReplyChecksTest, AReplyIsKnownByItsStartInTheTargetsThreadUnderAnyName) {
  // This check compares words and not names, so it can still find the reply when
  // CommentAuthorAlreadyReplied cannot tell who wrote it.
  const std::string sent = CommentSnapshot("post_newer_reply_sent.txt");
  EXPECT_TRUE(CommentThreadHoldsReply(Extract(sent, kAna), kReply));
  // The text asked for parts from the sent one after "slides", with a comma in place of the full
  // stop. It still matches, so the start that is compared ends by there, within the first
  // thirty-six characters once the spaces are folded.
  EXPECT_TRUE(CommentThreadHoldsReply(Extract(sent, kAna), "  THANKS ana!   we will share the slides, surely"))
      << "its start, white space folded and letters lower-cased";
  // The same reply under a name the program does not know, without the "Author" mark.
  std::string renamed = sent;
  // The count 46 is the length of the line being replaced, up to the end of the name. If the pages
  // are recorded again with other references, find returns npos and replace throws, so the test
  // fails here and does not go on with an unchanged page.
  renamed.replace(renamed.find("          - strong [ref=f3e42]: Fixture Member"), 46, "          - strong [ref=f3e42]: F. M.");
  // Ten spaces, the fourteen characters of the badge line and its line break make 25, so the whole
  // line goes and no blank one is left behind.
  renamed.erase(renamed.find("          - text: Author\n"), 25);
  // Makes sure that neither the name nor the badge gives the reply away any more. The next
  // expectation then rests on the words alone.
  ASSERT_FALSE(CommentAuthorAlreadyReplied(Extract(renamed, kAna)));
  EXPECT_TRUE(CommentThreadHoldsReply(Extract(renamed, kAna), kReply));
  EXPECT_FALSE(CommentThreadHoldsReply(Extract(renamed, kAna), "Sorry, I will come back to you on Monday."));
  // An empty text is the start of every text, so it needs a rule of its own: it matches no reply.
  EXPECT_FALSE(CommentThreadHoldsReply(Extract(renamed, kAna), ""));
  // Typed but not sent: the words in the reply box are no reply.
  EXPECT_FALSE(CommentThreadHoldsReply(Extract(CommentSnapshot("post_newer_reply_typed.txt"), kAna), kReply));
  // Another comment's thread, and the target's own words, are not a reply to it.
  const std::string carla = "urn:li:comment:(activity:7100000000000000001,7100000000000000102)";
  // The reply is on this page, but under Ana's comment. Asking for Carla's thread must not find
  // it.
  EXPECT_FALSE(CommentThreadHoldsReply(Extract(sent, carla), kReply));
  // These are words of Ana's own comment. The target's text is left out of the search, otherwise a
  // reply that quotes the comment would look as if it had been sent.
  EXPECT_FALSE(CommentThreadHoldsReply(Extract(sent, kAna), "Great breakdown of the hiring funnel."));

  // The target is "a" in every payload built here, so a case only has to supply the list of
  // comments.
  auto payload = [](const std::string& comments) {
    return Json::parse(R"({"post":{"author":"Owner"},"all_comments":)" + comments + R"(,"target_comment":{"comment_urn":"a"}})");
  };
  // Two spaces deep, as in the test above: blocks that start at four are searched for the reply
  // and blocks that start at two are not.
  const std::string a = R"({"comment_urn":"a","author":"Ana","block_lines":["  - article \"a\" [ref=e1]:"]})";
  // A reply laid out as a block of its own under the target, its text across two paragraphs.
  EXPECT_TRUE(CommentThreadHoldsReply(
      payload("[" + a + R"(,{"comment_urn":"r","author":"Zed","block_lines":["    - article \"Reply\" [ref=e5]:",)"
                        R"("      - strong [ref=e6]: Zed","      - paragraph [ref=e7]: Thanks Ana!",)"
                        R"("      - paragraph [ref=e8]: We will share the slides.",)"
                        R"("    - textbox \"Add a reply…\" [ref=e9]: Sorry, I will come back"]}])"),
      kReply));
  // What that block's reply box holds is not its text.
  EXPECT_FALSE(CommentThreadHoldsReply(
      payload("[" + a + R"(,{"comment_urn":"r","author":"Zed","block_lines":["    - generic [ref=e5]:",)"
                        R"("      - textbox \"Add a reply…\" [ref=e9]:","        - paragraph: Thanks Ana! We will share the slides."]}])"),
      kReply));
  // A block at the target's own depth is another thread.
  EXPECT_FALSE(CommentThreadHoldsReply(
      payload("[" + a + R"(,{"comment_urn":"r","block_lines":["  - article \"b\" [ref=e5]:",)"
                        R"("    - paragraph [ref=e7]: Thanks Ana! We will share the slides."]}])"),
      kReply));
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
