/*
 * Runs page snapshots, recorded or written inline, through a scripted page and checks the JSON
 * payload built for a requested comment URN: the post, the comment list, the target comment and
 * the reply entry. The payload links the steps: the reply entry, the target index and the
 * consumable check are computed from it without going back to the page. Refs in recorded pages are
 * looked up in the same text, so these checks do not depend on particular ref numbers.
 */
#include "browser/platform/linkedin/comments/comment_context.h"

#include <gtest/gtest.h>

#include "browser/core/snapshot.h"
#include "browser/core/text.h"
#include "support/comment_snapshots.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using base::Json;
using testing::CommentSnapshot;
using testing::ScriptedCommentsCore;

const base::Context kCtx = base::Context::Background();

// The activity id comes before the comment id: URN("1", "2") gives urn:li:comment:(activity:1,2).
std::string URN(const std::string& activity, const std::string& id) {
  return "urn:li:comment:(activity:" + activity + "," + id + ")";
}
// These ids must agree with the recorded pages: kNewer goes with the post_newer files, kOlder with
// post_older_box_open.txt.
const std::string kNewer = "7100000000000000001";
const std::string kOlder = "7100000000000000002";

Json Extract(const std::string& snapshot, const std::string& urn) {
  ScriptedCommentsCore page;
  page.snapshots = {snapshot};
  return ExtractPostAndCommentsContext(kCtx, page, urn);
}

// Keeps the payload's order, so a missing, extra or reordered comment shows as a difference
// between vectors.
std::vector<std::string> Field(const Json& payload, const char* key) {
  std::vector<std::string> out;
  for (const auto* c : CommentSliceMap(&payload["all_comments"])) out.push_back(CommentString(&(*c)[key]));
  return out;
}

TEST(CommentContextTest, NewerLayoutGivesTopLevelCommentsTheTargetAndItsReplyBox) {
  const std::string page = CommentSnapshot("post_newer_box_open.txt");
  const Json p = Extract(page, URN(kNewer, "7100000000000000101"));
  EXPECT_EQ(p["post"]["author"], "Fixture Member");
  EXPECT_EQ(p["post"]["text"], "How we rebuilt our hiring funnel in 2026.");
  // The tool's page header comes first: the post's address is the page's own.
  EXPECT_EQ(p["post"]["detail_url"], "https://www.linkedin.com/feed/update/urn:li:activity:" + kNewer +
                                         "/?commentUrn=" + URN(kNewer, "7100000000000000101"));
  EXPECT_EQ(Field(p, "author"), (std::vector<std::string>{"Ana Lima", "Carla Dias", "Fixture Member"}));
  EXPECT_EQ(Field(p, "text"), (std::vector<std::string>{"Great breakdown of the hiring funnel.",
                                                        "Could you share the slides?",
                                                        "Thanks everyone for the questions so far!"}));
  EXPECT_EQ(Field(p, "comment_urn"),
            (std::vector<std::string>{URN(kNewer, "7100000000000000101"), URN(kNewer, "7100000000000000102"),
                                      URN(kNewer, "7100000000000000103")}));
  ASSERT_TRUE(p["target_comment"].is_object());
  EXPECT_EQ(p["target_comment"]["author"], "Ana Lima");
  // The index counts within all_comments, where this target is the first of three.
  EXPECT_EQ(FindCommentTargetIndex(p), 0);
  const auto entry = CommentReplyEntryFromContext(p);
  EXPECT_EQ(entry.textbox_ref, core::FindElement({"textbox \"Add a reply"}, page));
  // Two empty refs would also pass the comparison above.
  EXPECT_FALSE(entry.textbox_ref.empty());
  // The box's own send button, not the "Reply to …" button that opens a box.
  std::string submit;
  // The closing quote in the pattern shuts out labels that go on after "Reply". The loop has no
  // break, so the last matching line wins.
  for (const auto& line : core::SplitLines(page)) {
    if (line.find("button \"Reply\" [ref=") != std::string::npos) submit = core::FirstRef(line);
  }
  EXPECT_EQ(entry.button_ref, submit);
  EXPECT_TRUE(CommentHasConsumableContext(p));
}

// Text sent from the post's box would become a new top-level comment. A target with no open box
// therefore gets an empty textbox_ref, and button_ref names the button that opens its box.
TEST(CommentContextTest, ATargetWithoutItsOwnBoxNeverTakesThePostsBox) {
  const std::string page = CommentSnapshot("post_newer_no_box.txt");
  const Json p = Extract(page, URN(kNewer, "7100000000000000102"));
  ASSERT_TRUE(p["target_comment"].is_object());
  EXPECT_EQ(p["target_comment"]["author"], "Carla Dias");
  const auto entry = CommentReplyEntryFromContext(p);
  EXPECT_EQ(entry.textbox_ref, "") << "the post's own comment box is not Carla's reply box";
  EXPECT_EQ(entry.button_ref, core::FindElement({"button \"Reply to Carla Dias"}, page));
  // Without a target the page's first box is what there is.
  const Json none = Extract(page, "urn:li:comment:(activity:1,404)");
  // The key is left out altogether, not set to null as the fields of an empty post are.
  EXPECT_FALSE(none.contains("target_comment"));
  EXPECT_EQ(CommentReplyEntryFromContext(none).textbox_ref, core::FindElement({"textbox \"Add a comment"}, page));
}

TEST(CommentContextTest, OlderLayoutBlocksCarryTheirDataID) {
  const std::string page = CommentSnapshot("post_older_box_open.txt");
  const Json p = Extract(page, URN(kOlder, "7100000000000000201"));
  EXPECT_EQ(Field(p, "data_id"),
            (std::vector<std::string>{URN(kOlder, "7100000000000000201"), URN(kOlder, "7100000000000000202")}));
  EXPECT_EQ(Field(p, "comment_urn"), Field(p, "data_id"));
  EXPECT_EQ(Field(p, "author"), (std::vector<std::string>{"Bruno Costa", "Eva Nunes"}));
  EXPECT_EQ(Field(p, "text"),
            (std::vector<std::string>{"Which tools did you use for screening?", "Congrats on the launch!"}));
  // The lines above the first block are the post.
  EXPECT_EQ(p["post"]["author"], "Fixture Member");
  EXPECT_EQ(p["post"]["text"], "Our new office opens next week.");
  EXPECT_EQ(p["target_comment"]["author"], "Bruno Costa");
  EXPECT_EQ(CommentReplyEntryFromContext(p).textbox_ref, core::FindElement({"textbox \"Add a reply"}, page));
  const auto& first = p["all_comments"][0];
  // The indexes are null in a placeholder target, so their type is checked too. A recorded block
  // spans several lines, hence start strictly below end.
  EXPECT_TRUE(first["start_index"].is_number_integer());
  EXPECT_LT(first["start_index"].get<int>(), first["end_index"].get<int>());
}

TEST(CommentContextTest, TheActiveReplyBoxPointsAtItsComment) {
  // No comment carries the URN: the comment above the focused box is the target and keeps its
  // own URN.
  const Json p = Extract(CommentSnapshot("post_newer_box_open.txt"), "urn:li:comment:(activity:1,404)");
  ASSERT_TRUE(p["target_comment"].is_object());
  EXPECT_EQ(p["target_comment"]["author"], "Ana Lima");
  // The requested 404 URN does not overwrite the comment's own, so a caller can see that the
  // target is another comment than the one asked for.
  EXPECT_EQ(p["target_comment"]["comment_urn"], URN(kNewer, "7100000000000000101"));
  // A focused box above every comment: a synthetic target at the box's line, whose box it is.
  const std::string page =
      "- main [ref=e1]:\n  - textbox \"Add a reply…\" [active] [ref=e2]\n  - button \"Reply\" [ref=e3]\n";
  const Json s = Extract(page, "urn:li:comment:9");
  EXPECT_EQ(s["target_comment"]["synthetic"], true);
  EXPECT_EQ(s["target_comment"]["start_index"], 1);
  EXPECT_EQ(s["target_comment"]["end_index"], 1);
  EXPECT_EQ(s["target_comment"]["comment_urn"], "urn:li:comment:9");
  EXPECT_EQ(CommentReplyEntryFromContext(s).textbox_ref, "e2");
  EXPECT_EQ(CommentReplyEntryFromContext(s).button_ref, "e3");
}

TEST(CommentContextTest, CommentTextSkipsControlsAgesAndCounts) {
  struct Case {
    const char* text;
    bool is_text;
  };
  // Case and outer blanks do not matter, as "LIKE" and " Author " show. Digits with a letter are
  // not enough for an age: "3d" and "12h" are ages, "2x" is text.
  for (const auto& c : std::vector<Case>{{"Reply", false},      {"LIKE", false},        {" Author ", false},
                                         {"--", false},         {"3d", false},          {"12h", false},
                                         {"2x", true},          {"1,204 impressions", false},
                                         {"Comment on this", false}, {"  ", false},     {"Great post", true}}) {
    EXPECT_EQ(IsCommentText(c.text), c.is_text) << c.text;
  }
  const std::vector<std::string> block = {
      "- article [ref=e1]:", "  - strong [ref=e2]: Ana", "  - generic [ref=e3]: 2h", "  - generic [ref=e4]: Reply",
      "  - text: Real words",  "  - generic [ref=e5]: later"};
  // The age and "Reply" are passed over, and the first real text wins, so "later" is ignored. The
  // bounds 4 and 9 are the caller's page lines for these six lines and are stored as given.
  auto e = BuildCommentEntityFromBlock(block, 4, 9);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->author, "Ana");
  EXPECT_EQ(e->text, "Real words");
  EXPECT_EQ(*e->start_index, 4);
  EXPECT_EQ(*e->end_index, 9);
}

TEST(CommentContextTest, AnEncodedURNInADetailAddressFindsTheTarget) {
  ParsedCommentEntity e;
  // Only the address is set, so the match has to come from its decoded commentUrn. The second
  // check differs in the comment id alone, so matching the activity is not enough.
  e.detail_url = "https://www.linkedin.com/feed/update/x?commentUrn=urn%3Ali%3Acomment%3A%28activity%3A1%2C2%29";
  EXPECT_TRUE(FindCommentTarget({e}, "urn:li:comment:(activity:1,2)"));
  EXPECT_FALSE(FindCommentTarget({e}, "urn:li:comment:(activity:1,3)"));
}

TEST(CommentContextTest, AnEmptyPageIsNotConsumableAndIsReadTwicePerExtraction) {
  ScriptedCommentsCore page;
  const Json p = ExtractPostAndCommentsContext(kCtx, page, "urn:li:comment:1");
  // An unusable first snapshot costs one more read; the usable page below is read once.
  EXPECT_EQ(page.snapshot_calls, 2);
  EXPECT_EQ(p, Json::parse(R"({"all_comments":[],"post":{"author":null,"detail_url":null,"text":null},
                              "reply_entry":{"button_ref":"","textbox_ref":""}})"));
  EXPECT_FALSE(CommentHasConsumableContext(p));

  std::vector<std::chrono::milliseconds> sleeps;
  CommentStateStore store;
  // Pauses are recorded, not waited for, so the retries run at once.
  store.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
  ExtractCommentContextWithRetry(kCtx, page, "urn:li:comment:1", store);
  // The second pause is twice the first; after it the call returns although the page stayed empty.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(800),
                                                            std::chrono::milliseconds(1600)}));
  sleeps.clear();
  ScriptedCommentsCore usable;
  usable.snapshots = {CommentSnapshot("post_newer_box_open.txt")};
  ExtractCommentContextWithRetry(kCtx, usable, URN(kNewer, "7100000000000000101"), store);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(usable.snapshot_calls, 1);
}

TEST(CommentContextTest, MaterializingAddsAPlaceholderOnlyWhenThereIsNoTarget) {
  Json with = Json::parse(R"({"target_comment":{"comment_urn":"a"},"all_comments":[]})");
  const Json before = with;
  // A target that is already there wins even when its URN differs from the requested one.
  EXPECT_EQ(MaterializeCommentTarget(with, "b")["comment_urn"], "a");
  EXPECT_EQ(with, before);
  Json without = Json::parse(R"({"all_comments":[{"comment_urn":"x"}]})");
  // The placeholder is written into the payload itself, so the return value can be ignored here.
  MaterializeCommentTarget(without, "urn:li:comment:5");
  EXPECT_EQ(without["target_comment"],
            Json::parse(R"({"comment_urn":"urn:li:comment:5","data_id":null,"author":null,"text":null,
                            "detail_url":null,"block_lines":[],"start_index":null,"end_index":null,
                            "synthetic":true})"));
  // The placeholder is not added to all_comments, so it has no index there.
  EXPECT_EQ(FindCommentTargetIndex(without), -1);
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
