/*
 * Checks the way from a notifications page to a pending queue task: snapshot text is cut into
 * cards, the address in a card is decoded for its comment URN and reduced to a LinkedIn page to
 * open, and the card then becomes a task row. Whole snapshots come first, then the single steps
 * with tables of inputs and results. The URN and the detail address are separate results: a link
 * that leads off LinkedIn keeps its URN but has an empty address. The last tests share a fixture
 * with a scripted page and recorded pauses, and cover the profile id lookup and the opening and
 * scanning of the page.
 */
#include "browser/platform/linkedin/comments/comment_notifications.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/comment_snapshots.h"
#include "support/queue_fixture.h"
#include "support/scoped_env.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using testing::CommentSnapshot;
using testing::ScriptedCommentsCore;

const base::Context kCtx = base::Context::Background();

// The activity id comes first here. The dash URN of the same comment has the comment id first and
// the activity as a full URN after it, so the two forms cannot be compared as text.
std::string AnaURN() { return "urn:li:comment:(activity:7100000000000000001,7100000000000000101)"; }

TEST(CommentNotificationsTest, RecordedPageGivesOneCardPerCommentInPageOrder) {
  const auto cards = ParseCommentNotificationCardsFromSnapshot(CommentSnapshot("notifications.txt"));
  // A wrong count has to stop the test, because the checks below index cards 0 to 3.
  ASSERT_EQ(cards.size(), 4u);
  // A path-only link target, its URN once encoded, with a dash URN beside it.
  EXPECT_EQ(cards[0].comment_urn, AnaURN());
  EXPECT_EQ(cards[0].dash_comment_urn,
            "urn:li:fsd_comment:(7100000000000000101,urn:li:activity:7100000000000000001)");
  // The site is put before the path and the parameters come out decoded. The dash parameter stays,
  // because it belongs to the post address itself and not to a redirect around it.
  EXPECT_EQ(cards[0].detail_url,
            "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/?commentUrn=" + AnaURN() +
                "&dashCommentUrn=urn:li:fsd_comment:(7100000000000000101,urn:li:activity:7100000000000000001)");
  EXPECT_EQ(cards[0].headline, "Ana Lima commented on your post.");
  EXPECT_EQ(cards[0].comment_preview, "Great breakdown of the hiring funnel.");
  // An absolute address.
  EXPECT_EQ(cards[1].comment_urn, "urn:li:comment:(activity:7100000000000000002,7100000000000000201)");
  // The dash URN is optional: a link without one still makes a full card, with an empty string in
  // this field.
  EXPECT_EQ(cards[1].dash_comment_urn, "");
  EXPECT_EQ(cards[1].detail_url, "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000002/"
                                 "?commentUrn=urn:li:comment:(activity:7100000000000000002,7100000000000000201)");
  EXPECT_EQ(cards[1].headline, "Bruno Costa commented on your post.");
  EXPECT_EQ(cards[1].comment_preview, "Which tools did you use for screening?");
  // A LinkedIn redirect whose nested post address carries the URN: unwrapped to that post page.
  EXPECT_EQ(cards[2].comment_urn, "urn:li:comment:(activity:7100000000000000001,7100000000000000102)");
  EXPECT_EQ(cards[2].detail_url,
            "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/?commentUrn="
            "urn:li:comment:(activity:7100000000000000001,7100000000000000102)");
  EXPECT_EQ(cards[2].comment_preview, "Could you share the slides?");
  // A LinkedIn redirect that wraps a foreign address holding the URN: the URN is kept, but the
  // card has no place to open (the redirect would lead off LinkedIn).
  EXPECT_EQ(cards[3].comment_urn, "urn:li:comment:(activity:7100000000000000002,7100000000000000202)");
  EXPECT_EQ(cards[3].detail_url, "");
}

// Cards whose link is a LinkedIn redirect to a path on LinkedIn, as the page shows them: the link
// whole, or only its path, with the path in the clear or percent-encoded.
TEST(CommentNotificationsTest, ARedirectToALinkedInPathOpensThatPathOnLinkedIn) {
  // The three links differ in how the redirect's url value is written. The first is in the clear,
  // with an unescaped "?" inside the value. In the second the path is encoded once and its
  // commentUrn twice, so %253A becomes %3A and then a colon. The third starts with two slashes,
  // which names a host and not a path.
  const std::string snapshot = R"(- main [ref=e1]:
  - region "Comments on your posts" [ref=e2]:
    - article [ref=e3]:
      - link "Paul Poster commented on your post." [ref=e4] [cursor=pointer]:
        - /url: https://www.linkedin.com/notifications/redirect/?url=/feed/update/urn:li:activity:7002/?commentUrn=urn:li:comment:(activity:7002,9002)
      - paragraph [ref=e5]: Where can I read more?
      - text: 1h
    - article [ref=e6]:
      - link "Rita Reis commented on your post." [ref=e7] [cursor=pointer]:
        - /url: /notifications/redirect/?url=%2Ffeed%2Fupdate%2Furn%3Ali%3Aactivity%3A7002%2F%3FcommentUrn%3Durn%253Ali%253Acomment%253A%2528activity%253A7002%252C9003%2529&dashCommentUrn=urn%3Ali%3Afsd_comment%3A%289003%2Curn%3Ali%3Aactivity%3A7002%29
      - paragraph [ref=e8]: Great post.
    - article [ref=e9]:
      - link "Eve Evil commented on your post." [ref=e10] [cursor=pointer]:
        - /url: /notifications/redirect/?url=//evil.example/feed/update/urn:li:activity:7002/?commentUrn=urn:li:comment:(activity:7002,9004)
)";
  const auto cards = ParseCommentNotificationCardsFromSnapshot(snapshot);
  ASSERT_EQ(cards.size(), 3u);
  const std::string post = "https://www.linkedin.com/feed/update/urn:li:activity:7002/?commentUrn=";
  EXPECT_EQ(cards[0].comment_urn, "urn:li:comment:(activity:7002,9002)");
  EXPECT_EQ(cards[0].dash_comment_urn, "");
  EXPECT_EQ(cards[0].detail_url, post + "urn:li:comment:(activity:7002,9002)");
  EXPECT_EQ(cards[0].headline, "Paul Poster commented on your post.");
  EXPECT_EQ(cards[0].comment_preview, "Where can I read more?");
  EXPECT_EQ(cards[1].comment_urn, "urn:li:comment:(activity:7002,9003)");
  // The dash parameter sits on the redirect, beside url. It is still picked up for the card, but
  // it is not part of the path opened, so detail_url below ends after the comment URN.
  EXPECT_EQ(cards[1].dash_comment_urn, "urn:li:fsd_comment:(9003,urn:li:activity:7002)");
  EXPECT_EQ(cards[1].detail_url, post + "urn:li:comment:(activity:7002,9003)");
  EXPECT_EQ(cards[1].comment_preview, "Great post.");
  // "//host" is another host: the URN is kept, with no place to open.
  EXPECT_EQ(cards[2].comment_urn, "urn:li:comment:(activity:7002,9004)");
  EXPECT_EQ(cards[2].detail_url, "");

  // The task is the card's, with the LinkedIn address to open.
  const QueueTime t = std::chrono::sys_days{std::chrono::year{2026} / 4 / 1};
  auto row = BuildPendingCommentTask("fixture-member", cards[0], t);
  ASSERT_TRUE(row.ok());
  // The id is built from the profile id and the comment URN alone. Neither the time nor the
  // address goes into it, so a later scan of the same comment arrives at the same id.
  EXPECT_EQ(row->task_id, *BuildCommentTaskID("fixture-member", "urn:li:comment:(activity:7002,9002)"));
  EXPECT_EQ(row->detail_url, post + "urn:li:comment:(activity:7002,9002)");
  // Unwrapping an address that is already a plain post page must leave it unchanged, or the
  // address stored in the task would differ from the one opened.
  EXPECT_EQ(UnwrapLinkedInDetailURL(row->detail_url), row->detail_url) << "a consume opens it as it stands";
}

TEST(CommentNotificationsTest, CardsAreCutAtCommentLinksOrElseAtLinkedInLinks) {
  struct Case {
    const char* name;
    std::string snapshot;
    std::vector<std::string> urns;
    std::vector<std::string> headlines;
  };
  // The two addresses differ only in the comment id, 11 against 12, so a card that took its
  // neighbour's link would show the wrong URN.
  const std::string a = "/feed/update/urn:li:activity:1/?commentUrn=urn%3Ali%3Acomment%3A%28activity%3A1%2C11%29";
  const std::string b = "/feed/update/urn:li:activity:1/?commentUrn=urn%3Ali%3Acomment%3A%28activity%3A1%2C12%29";
  // Comment wording decides the cuts when there is any, and links do otherwise. In the third case
  // Ana's link has no URN: it yields no card, yet it still ends where Bo's link begins, so Bo's
  // URN is not given to Ana. Text without links, or only blank lines, gives an empty list and not
  // an error.
  const std::vector<Case> cases = {
      {"wording in any case",
       "- main:\n  - link \"Ana COMMENTED ON YOUR POST\" [ref=e1]:\n    - /url: " + a +
           "\n  - link \"Bo commented on your post\" [ref=e2]:\n    - /url: " + b + "\n",
       {"urn:li:comment:(activity:1,11)", "urn:li:comment:(activity:1,12)"},
       {"Ana COMMENTED ON YOUR POST", "Bo commented on your post"}},
      {"no wording: links to post pages",
       "- link \"Ana replied on /feed/update/\" [ref=e1]:\n  - /url: " + a +
           "\n- link \"Bo replied on /feed/update/\" [ref=e2]:\n  - /url: " + b + "\n",
       {"urn:li:comment:(activity:1,11)", "urn:li:comment:(activity:1,12)"},
       {"Ana replied on /feed/update/", "Bo replied on /feed/update/"}},
      {"a card without a URN is dropped, the next one stays",
       "- link \"Ana commented on your post\" [ref=e1]:\n  - /url: /feed/update/urn:li:activity:1/\n"
       "- link \"Bo commented on your post\" [ref=e2]:\n  - /url: " + b + "\n",
       {"urn:li:comment:(activity:1,12)"},
       {"Bo commented on your post"}},
      {"no links at all", "- heading \"Notifications\" [level=1]\n- text: nothing new\n", {}, {}},
      {"blank", "  \n\n", {}, {}},
  };
  for (const auto& c : cases) {
    const auto cards = ParseCommentNotificationCardsFromSnapshot(c.snapshot);
    std::vector<std::string> urns, headlines;
    for (const auto& card : cards) {
      urns.push_back(card.comment_urn);
      headlines.push_back(card.headline);
    }
    // Comparing whole lists also catches an extra card or a changed order; the case name tells
    // which row failed.
    EXPECT_EQ(urns, c.urns) << c.name;
    EXPECT_EQ(headlines, c.headlines) << c.name;
  }
}

TEST(CommentNotificationsTest, HeadlineAndPreviewRules) {
  const std::string url = "https://www.linkedin.com/feed/update/x?commentUrn=urn%3Ali%3Acomment%3A1";
  // No quoted text on the first line and no comment wording: no headline; the preview skips the
  // address line and takes the first inline text.
  auto card = ParseCommentNotificationCard("- link [ref=e1]:\n  - /url: " + url + "\n  - text: Nice post\n");
  // The URN is decoded on the way: urn%3Ali%3Acomment%3A1 in the address becomes urn:li:comment:1
  // on the card.
  EXPECT_EQ(card.comment_urn, "urn:li:comment:1");
  EXPECT_EQ(card.headline, "");
  EXPECT_EQ(card.comment_preview, "Nice post");
  // A content line equal to the headline is never the preview.
  card = ParseCommentNotificationCard("- link \"Ana commented on your post\" [ref=e1]:\n  - /url: " + url +
                                      "\n  - generic [ref=e2]: Ana commented on your post\n  - text: Second line\n");
  EXPECT_EQ(card.headline, "Ana commented on your post");
  EXPECT_EQ(card.comment_preview, "Second line");
  // A line holding an absolute LinkedIn address is never content.
  EXPECT_EQ(ExtractCommentContentText("- text: see " + url), "");
  EXPECT_EQ(ExtractCommentContentText("- strong [ref=e4]: Ana Lima"), "Ana Lima");
  EXPECT_EQ(ExtractCommentContentText("- paragraph [ref=e9]: Hello there"), "Hello there");
  // The button has a quoted label but no text after a colon. The empty string is how a line
  // without content is reported.
  EXPECT_EQ(ExtractCommentContentText("- button \"Like\" [ref=e9]"), "");
}

TEST(CommentNotificationsTest, IdentifiersBehindAnAddress) {
  struct Case {
    const char* name;
    std::string raw;
    // When no URN is found, all three strings are expected to be empty, the detail address
    // included, even for a valid LinkedIn page.
    bool found;
    std::string urn;
    std::string dash;
    // An empty address together with found set means that the URN was read but the link leads off
    // LinkedIn.
    std::string detail;
  };
  const std::string site = "https://www.linkedin.com";
  // In the triple-encoded case %25253A becomes %253A, then %3A, then a colon. In the case with the
  // encoded ampersand, %26 ends the URN at 8, while trk=z stays in the decoded detail address. The
  // value %zz is no valid escape, so the address cannot be decoded as a whole and the url
  // parameter has to be decoded on its own. A redirect that has its own URN is still judged by
  // where it leads.
  const std::vector<Case> cases = {
      {"plain parameter", site + "/feed/update/a/?commentUrn=urn:li:comment:1&dashCommentUrn=d1", true,
       "urn:li:comment:1", "d1", site + "/feed/update/a/?commentUrn=urn:li:comment:1&dashCommentUrn=d1"},
      {"nested once-encoded address: the pattern fallback, the redirect unwrapped",
       site + "/notifications/redirect/?url=https%3A%2F%2Fwww.linkedin.com%2Ffeed%2Fupdate%2Fa%2F%3FcommentUrn%3Durn%253Ali%253Acomment%253A7",
       true, "urn:li:comment:7", "", site + "/feed/update/a/?commentUrn=urn:li:comment:7"},
      {"a once-encoded value stops at the encoded ampersand",
       site + "/r/?x=1%26commentUrn%3Durn%253Ali%253Acomment%253A8%26trk%3Dz", true, "urn:li:comment:8", "",
       site + "/r/?x=1&commentUrn=urn:li:comment:8&trk=z"},
      {"triple encoding decodes fully", site + "/a?commentUrn=urn%25253Ali%25253Acomment%25253A9", true,
       "urn:li:comment:9", "", site + "/a?commentUrn=urn:li:comment:9"},
      {"a plus is a blank", site + "/a?commentUrn=urn:li:comment:a+b", true, "urn:li:comment:a b", "",
       site + "/a?commentUrn=urn:li:comment:a b"},
      {"only deeper: the url parameter's address becomes the detail",
       site + "/r/?url=https%253A%252F%252Fwww.linkedin.com%252Ffeed%252Fupdate%252Fb%252F%253FcommentUrn%253Durn%25253Ali%25253Acomment%25253A5&junk=%zz",
       true, "urn:li:comment:5", "", site + "/feed/update/b/?commentUrn=urn:li:comment:5"},
      {"a foreign address holding the URN gives no detail, nor does the redirect wrapping it",
       site + "/safety/go?trk=%zz&url=https%253A%252F%252Fevil.example%252Fp%253FcommentUrn%253Durn%25253Ali%25253Acomment%25253A6",
       true, "urn:li:comment:6", "", ""},
      {"a LinkedIn redirect with its own URN that leads off LinkedIn",
       site + "/redirect/?commentUrn=urn:li:comment:3&url=https%3A%2F%2Fevil.example%2F", true, "urn:li:comment:3",
       "", ""},
      {"a LinkedIn redirect to a path: that path on LinkedIn",
       site + "/notifications/redirect/?url=/feed/update/urn:li:activity:7002/?commentUrn=urn:li:comment:(activity:7002,9002)",
       true, "urn:li:comment:(activity:7002,9002)", "",
       site + "/feed/update/urn:li:activity:7002/?commentUrn=urn:li:comment:(activity:7002,9002)"},
      {"a LinkedIn redirect to a percent-encoded path, the dash URN beside it",
       site + "/notifications/redirect/?url=%2Ffeed%2Fupdate%2Furn%3Ali%3Aactivity%3A7002%2F%3FcommentUrn%3D"
              "urn%253Ali%253Acomment%253A%2528activity%253A7002%252C9002%2529&dashCommentUrn=d2",
       true, "urn:li:comment:(activity:7002,9002)", "d2",
       site + "/feed/update/urn:li:activity:7002/?commentUrn=urn:li:comment:(activity:7002,9002)"},
      {"a protocol-relative target is another host, not a path",
       site + "/notifications/redirect/?url=//evil.example/p?commentUrn=urn:li:comment:10", true,
       "urn:li:comment:10", "", ""},
      {"plain http on a foreign host gives no detail", "http://evil.example/p?commentUrn=urn:li:comment:4", true,
       "urn:li:comment:4", "", ""},
      {"no URN anywhere", site + "/feed/update/a/?trk=notif", false, "", "", ""},
      {"a blank URN is none", site + "/a?commentUrn=%20", false, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto meta = ExtractCommentMetaFromURL(c.raw);
    EXPECT_EQ(meta.found, c.found) << c.name;
    EXPECT_EQ(meta.comment_urn, c.urn) << c.name;
    EXPECT_EQ(meta.dash_comment_urn, c.dash) << c.name;
    EXPECT_EQ(meta.detail_url, c.detail) << c.name;
  }
}

TEST(CommentNotificationsTest, OnlyALinkedInPageIsADetailAddress) {
  const std::string site = "https://www.linkedin.com";
  const std::string post = site + "/feed/update/a/?commentUrn=urn:li:comment:1";
  // Each pair is an address and the page to open, with an empty string for none. The check applies
  // to every layer: a foreign host is refused even if its url parameter is a plain path, and a
  // LinkedIn path is refused if its own url parameter names another host. %5C is a backslash,
  // which browsers read like a slash, so "/\host" counts as "//host". A bare path is refused here,
  // since nothing says which site it belongs to.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {post, post},
      {"  " + post + "  ", post},
      {site + "/notifications/redirect/?url=" + "https%3A%2F%2Fwww.linkedin.com%2Ffeed%2Fupdate%2Fa%2F%3FcommentUrn%3Durn%253Ali%253Acomment%253A1",
       post},
      // A redirect in a redirect, both on LinkedIn.
      {site + "/r/?url=https%3A%2F%2Fwww.linkedin.com%2Fnotifications%2Fredirect%2F%3Furl%3Dhttps%253A%252F%252Fwww.linkedin.com%252Ffeed%252Fupdate%252Fa%252F",
       site + "/feed/update/a/"},
      // As stored by an earlier scan: the redirect fully decoded.
      {site + "/notifications/redirect/?url=https://www.linkedin.com/feed/update/a/?commentUrn=urn:li:comment:1", post},
      // A redirect to a path stays on LinkedIn, in whatever encoding the path came.
      {site + "/notifications/redirect/?url=/feed/update/a/?commentUrn=urn:li:comment:1", post},
      {site + "/notifications/redirect/?url=%2Ffeed%2Fupdate%2Fa%2F%3FcommentUrn%3Durn%253Ali%253Acomment%253A1", post},
      {site + "/notifications/redirect/?url=%252Ffeed%252Fupdate%252Fa%252F", site + "/feed/update/a/"},
      {site + "/r/?url=" + "%2Fnotifications%2Fredirect%2F%3Furl%3D%252Ffeed%252Fupdate%252Fa%252F", site + "/feed/update/a/"},
      // "//host" and "/\host" lead to another host.
      {site + "/notifications/redirect/?url=//evil.example/x", ""},
      {site + "/notifications/redirect/?url=%2F%2Fevil.example%2Fx", ""},
      {site + "/notifications/redirect/?url=/%5Cevil.example/x", ""},
      {site + "/notifications/redirect/?url=/feed/x?url=//evil.example/y", ""},
      {"https://evil.example/r?url=/feed/update/a/", ""},
      {site + "/safety/go?trk=%zz&url=https%253A%252F%252Fevil.example%252Fp", ""},
      {site + "/safety/go?url=https://evil.example/p?commentUrn=urn:li:comment:1", ""},
      {"https://evil.example/feed/update/a/", ""},
      {"http://www.linkedin.com/feed/update/a/", ""},
      {"/feed/update/a/", ""},
      {"", ""},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(UnwrapLinkedInDetailURL(address), want) << address;
}

TEST(CommentNotificationsTest, SmallTextRules) {
  // Outer blanks go, and the text is cut at the first ampersand, encoded or plain. The part that
  // is left stays encoded: %3A is not turned into a colon here.
  EXPECT_EQ(SplitCommentEncodedPart(" urn%3A1%26x&y "), "urn%3A1");
  EXPECT_EQ(DecodeCommentUntilStable("  "), "");
  // The passes give a%252520b, a%2520b and a%20b. A fourth would turn %20 into a blank, so the
  // limit shows in the result.
  EXPECT_EQ(DecodeCommentUntilStable("a%25252520b"), "a%20b");  // three passes at most
  // G is not a hex digit, so %2G cannot be decoded.
  EXPECT_EQ(DecodeCommentUntilStable("a%2Gb"), "a%2Gb");     // a failing pass keeps the text
  // Carriage returns at line ends are removed and lines of only blanks are dropped, but the
  // indentation stays, since it carries the nesting of the snapshot.
  EXPECT_EQ(NonEmptyCommentLines("  a\r\n\n \t\n  b\r\r"), (std::vector<std::string>{"  a", "  b"}));
  // Absolute addresses come first, in the order of the line. The path comes last with the site
  // added, although it stands first in the text.
  EXPECT_EQ(ExtractCommentURLsFromLine("- /url: /feed/x https://www.linkedin.com/a https://www.linkedin.com/b"),
            (std::vector<std::string>{"https://www.linkedin.com/a", "https://www.linkedin.com/b",
                                      "https://www.linkedin.com/feed/x"}));
  for (auto [url, ok] : std::vector<std::pair<std::string, bool>>{{"https://www.linkedin.com/a", true},
                                                                 {"https://linkedin.com/a", true},
                                                                 {"https://de.linkedin.com/a", true},
                                                                 {"http://www.linkedin.com/a", false},
                                                                 {"https://www.linkedin.com.evil.example/a", false},
                                                                 {"https://evillinkedin.com/a", false}}) {
    EXPECT_EQ(IsLinkedInHTTPSURL(url), ok) << url;
  }
}

TEST(CommentNotificationsTest, PendingTaskOfACard) {
  // The values are matched to the fields by position, and all are strings, so a new field order
  // would still compile and put them in the wrong places.
  CommentNotificationCard card{AnaURN(), "dash", "https://www.linkedin.com/x", "head", "prev"};
  // The 7 microseconds are there to be dropped: created_at has whole seconds and ends in 05Z.
  const QueueTime t = std::chrono::sys_days{std::chrono::year{2026} / 4 / 1} + std::chrono::seconds(5) +
                      std::chrono::microseconds(7);
  auto row = BuildPendingCommentTask("fixture-member", card, t);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->task_id, *BuildCommentTaskID("fixture-member", AnaURN()));
  EXPECT_EQ(row->comment_urn, AnaURN());
  EXPECT_EQ(row->dash_comment_urn, "dash");
  EXPECT_EQ(row->detail_url, "https://www.linkedin.com/x");
  EXPECT_EQ(row->headline, "head");
  EXPECT_EQ(row->comment_preview, "prev");
  EXPECT_EQ(row->status, "pending");
  EXPECT_EQ(row->created_at, "2026-04-01T00:00:05Z");
  // An empty profile id alone is enough to fail, though the message names both required fields. It
  // is compared word for word, so a change of wording has to be made here too.
  auto bad = BuildPendingCommentTask("", card, t);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error()->message(), "profile_id 和 comment_urn 不能为空");
}

// Gives each test its own page, store and list of pauses, and keeps the profile variable of the
// surrounding environment out of the lookup.
class CommentProfileIDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value in LINKEDIN_PROFILE_ID wins before the page is read, so the tests that expect a
    // visit to the feed need it to be absent.
    profile_id_.emplace("LINKEDIN_PROFILE_ID", nullptr);
    // With pauses recorded and not waited for, the polling test can run through its full limit at
    // once.
    store_.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
  }
  void TearDown() override { profile_id_.reset(); }
  // Held in an optional so that SetUp can begin the scope and TearDown can end it.
  std::optional<testing::ScopedEnv> profile_id_;
  CommentStateStore store_;
  std::vector<std::chrono::milliseconds> sleeps_;
  ScriptedCommentsCore page_;
};

TEST_F(CommentProfileIDTest, FromTheEnvironmentOrTheFeedPage) {
  ::setenv("LINKEDIN_PROFILE_ID", "  env-profile  ", 1);
  // The blanks around the value are trimmed, and the id is returned without opening a page.
  EXPECT_EQ(*ResolveCommentProfileID(kCtx, page_, store_), "env-profile");
  EXPECT_TRUE(page_.navigated.empty());

  ::unsetenv("LINKEDIN_PROFILE_ID");
  page_.snapshots = {CommentSnapshot("feed.txt")};
  EXPECT_EQ(*ResolveCommentProfileID(kCtx, page_, store_), "fixture-member");
  EXPECT_EQ(page_.navigated, (std::vector<std::string>{"https://www.linkedin.com/feed/"}));
  // The single pause follows the page opening. The first snapshot already holds the id, so no
  // polling pause is added.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)}));

  // The login check left the page on the feed: it is read as it is, without a second visit.
  page_.navigated.clear();
  // Both lists grow from call to call, so they are emptied before checking that the next call adds
  // nothing.
  sleeps_.clear();
  page_.current_url = "https://www.linkedin.com/feed/";
  EXPECT_EQ(*ResolveCommentProfileID(kCtx, page_, store_), "fixture-member");
  EXPECT_TRUE(page_.navigated.empty());
  EXPECT_TRUE(sleeps_.empty());

  // Another page, even a LinkedIn one, is left for the feed.
  page_.current_url = "https://www.linkedin.com/notifications/";
  EXPECT_EQ(*ResolveCommentProfileID(kCtx, page_, store_), "fixture-member");
  // The list was still empty after the call before, so this one entry is the new visit.
  EXPECT_EQ(page_.navigated, (std::vector<std::string>{"https://www.linkedin.com/feed/"}));
}

TEST_F(CommentProfileIDTest, GivesUpAfterFifteenSecondsOfPolling) {
  // Ids that are too short or have no dash do not count.
  page_.snapshots = {"- link \"Me\" [ref=e1]:\n  - /url: /in/short/\n- link [ref=e2]:\n  - /url: /in/nodashatall/\n"};
  auto id = ResolveCommentProfileID(kCtx, page_, store_);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error()->message(), "could not extract profile ID from feed page");
  // The first pause after the page opened, then one per poll until 15 s of pauses were made.
  EXPECT_EQ(sleeps_.size(), 1u + 7u + 1u);
  page_.navigate_error = base::NewError("goto failed");
  // A failed visit is reported with its own message, not with the one about a missing profile ID,
  // so the caller can tell the two failures apart.
  EXPECT_EQ(ResolveCommentProfileID(kCtx, page_, store_).error()->message(), "goto failed");
}

TEST_F(CommentProfileIDTest, CardsFromAFullSnapshotElseFromASecondOne) {
  const std::string page = CommentSnapshot("notifications.txt");
  // The first read fails and the second returns the page. All four cards must still come out, so
  // one failed snapshot is not taken for a page without notifications.
  page_.snapshots = {ScriptedCommentsCore::kFailedSnapshot, page};
  EXPECT_EQ(ScanVisibleCommentNotificationCards(kCtx, page_).size(), 4u);
  EXPECT_EQ(page_.snapshot_calls, 2);
  // The call returns an error or nothing, so false means that the page opened.
  ASSERT_FALSE(OpenCommentNotifications(kCtx, page_, store_));
  EXPECT_EQ(page_.navigated.back(), "https://www.linkedin.com/notifications/?filter=my_posts_comments");
  // The one pause comes from opening the page. The scan is not given the store, so it has no pause
  // to record here.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)}));
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
