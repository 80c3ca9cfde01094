#include "browser/platform/linkedin/publishing/post_url.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/linkedin_post_snapshots.h"
#include "support/scripted_post_core.h"

namespace vantelo::browser::platform::linkedin {
namespace {

namespace snap = testing::linkedin_post_snapshots;
using testing::ScriptedPostCore;

const base::Context kCtx = base::Context::Background();
constexpr const char* kPost = "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001";

TEST(NormalizeLinkedInPostURLTest, AcceptsOnlyPostAddressesInOneForm) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/", kPost},
      {"https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001?utm=x#frag", kPost},
      {"/feed/update/urn:li:activity:7100000000000000001/", kPost},
      // The bare domain, a trailing slash and a query: the main host, no slash, no query.
      {"https://linkedin.com/posts/fixture-member_launch-activity-42/?trk=share",
       "https://www.linkedin.com/posts/fixture-member_launch-activity-42"},
      {"HTTPS://WWW.LinkedIn.com/posts/a", "https://www.linkedin.com/posts/a"},
      // Percent-encoded colons come back plain.
      {"https://www.linkedin.com/feed/update/urn%3Ali%3Aactivity%3A7100000000000000001/", kPost},
      // A redirect whose url parameter holds the post, encoded once and twice.
      {"https://www.linkedin.com/redir/redirect?url=https%3A%2F%2Fwww.linkedin.com%2Ffeed%2Fupdate%2Furn%3Ali%3Aactivity%3A7100000000000000001%2F",
       kPost},
      {"https://www.linkedin.com/safety/go?url=https%253A%252F%252Fwww.linkedin.com%252Ffeed%252Fupdate%252Furn%253Ali%253Aactivity%253A7100000000000000001",
       kPost},
      // The whole address percent-encoded.
      {"https%3A%2F%2Fwww.linkedin.com%2Ffeed%2Fupdate%2Furn%3Ali%3Aactivity%3A7100000000000000001", kPost},
      // Noise around it.
      {"  \"<https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/>\" ", kPost},
      {"https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001/).", kPost},
      // The bare prefixes qualify.
      {"https://www.linkedin.com/posts/", "https://www.linkedin.com/posts"},
      {"https://www.linkedin.com/feed/update/", "https://www.linkedin.com/feed/update"},
      // Not a post, or not LinkedIn.
      {"https://www.linkedin.com/feed/", ""},
      {"https://www.linkedin.com/in/fixture-member/", ""},
      {"https://www.linkedin.com:8443/feed/update/urn:li:activity:1", ""},
      {"https://de.linkedin.com/feed/update/urn:li:activity:1", ""},
      {"https://evil.example/feed/update/urn:li:activity:1", ""},
      // Another host is never unwrapped through its query.
      {"https://evil.example/go?url=https%3A%2F%2Fwww.linkedin.com%2Ffeed%2Fupdate%2Furn%3Ali%3Aactivity%3A1", ""},
      {"https://www.linkedin.com/feed/update/urn%ZZli", ""},
      {"feed/update/urn:li:activity:1", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeLinkedInPostURL(c.raw), c.want) << c.raw;
  }
}

TEST(TrimURLNoiseTest, StripsQuotesBracketsAndTrailingPunctuation) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"  'https://x/a'  ", "https://x/a"},
      {"<https://x/a>", "https://x/a"},
      {"https://x/a).", "https://x/a"},
      {"https://x/a,", "https://x/a"},
      {"\"\"https://x/(a)\"", "https://x/(a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimURLNoise(c.raw), c.want) << c.raw;
}

TEST(ExtractLinkedInPostURLFromTextTest, FindsTheFirstPostAddressInFreeText) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      // Recorded snapshot of the success notice with its "View post" link: the link target.
      {snap::kToastWithLink, kPost},
      // Absolute addresses come before link targets, whatever their order in the text.
      {"- /url: /feed/update/urn:li:activity:2/\nsee https://www.linkedin.com/posts/x", "https://www.linkedin.com/posts/x"},
      // The first address that is a post wins; others are passed over.
      {"https://www.linkedin.com/feed/ then https://www.linkedin.com/feed/update/urn:li:activity:3/", 
       "https://www.linkedin.com/feed/update/urn:li:activity:3"},
      // Running text: ")." after the address is not part of it.
      {"(published at https://www.linkedin.com/feed/update/urn:li:activity:4).", "https://www.linkedin.com/feed/update/urn:li:activity:4"},
      // The tool's eval output on the post's page.
      {snap::kEvalOnDetail, kPost},
      {snap::kEvalOnFeed, ""},
      {snap::kFeed, ""},
      {snap::kToastWithButton, ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractLinkedInPostURLFromText(c.text), c.want) << c.text;
}

TEST(FindLinkedInViewPostRefTest, FindsTheViewPostControl) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {snap::kToastWithButton, snap::kToastViewPostButtonRef},
      {snap::kToastWithLink, snap::kToastViewPostLinkRef},
      {"- button \"查看帖子\" [ref=e9]", "e9"},
      {"- link View details [ref=f1e2] [cursor=pointer]", "f1e2"},
      {"- text: View post", ""},
      {snap::kFeed, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(findLinkedInViewPostRef(c.text), c.want) << c.text;
}

TEST(SuccessNoticeTest, OnlyTheNoticeSpeaksForTheNewPost) {
  const std::string link = snap::Recorded("publish_toast_link.txt");
  const std::string button = snap::Recorded("publish_toast_button.txt");
  EXPECT_EQ(linkedInSuccessNoticeLines(link),
            (std::vector<std::string>{"  - status [ref=f1e27]:", "    - text: Post successful.",
                                      "    - link \"View post\" [ref=f1e28] [cursor=pointer]:",
                                      "      - /url: /feed/update/urn:li:activity:7100000000000000001/"}));
  struct Case {
    std::string snapshot;
    std::string url;
  } cases[] = {
      // The older post's "View post" link stands higher on the page.
      {link, "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001"},
      {snap::kToastWithLink, kPost},
      {button, ""},
      {snap::Recorded("publish_toast_none.txt"), ""},
      // No notice at all: the feed's links are other posts'.
      {snap::Recorded("publish_feed.txt"), ""},
      // A notice without a status or alert node: the node that holds its text.
      {"- generic [ref=e1]:\n  - main [ref=e2]:\n    - link \"View post\" [ref=e3]:\n      - /url: /feed/update/urn:li:activity:1/\n"
       "  - generic [ref=e4]:\n    - paragraph [ref=e5]: Your post is live\n    - link \"View post\" [ref=e6]:\n"
       "      - /url: /feed/update/urn:li:activity:2/\n",
       "https://www.linkedin.com/feed/update/urn:li:activity:2"},
      // A notice text right under the page's top node does not make the page a notice.
      {"- generic [ref=e1]:\n  - paragraph [ref=e2]: Post successful.\n  - link \"View post\" [ref=e3]:\n"
       "    - /url: /feed/update/urn:li:activity:1/\n",
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(findLinkedInNoticePostURL(c.snapshot), c.url) << c.snapshot;

  // The control to open the new post is the notice's button, not the older post's link.
  ScriptedPostCore core;
  core.snapshots = {button};
  EXPECT_EQ(findLinkedInViewPostRefFromCore(kCtx, core), "f2e28");
  ScriptedPostCore feed;
  feed.snapshots = {snap::Recorded("publish_feed.txt")};
  EXPECT_EQ(findLinkedInViewPostRefFromCore(kCtx, feed), "");
}

TEST(ProbeLinkedInPostURLTest, ReadsOnlyTheCurrentTab) {
  const std::string two_tabs = snap::Recorded("publish_tab_list_two_tabs.txt");
  {
    // Another tab shows a post, the current one the feed: nothing is taken from the other tab,
    // nor from the older post's link on the page.
    ScriptedPostCore core;
    core.tab_lists = {two_tabs};
    core.evals = {snap::kEvalOnFeed};
    core.snapshots = {snap::Recorded("publish_toast_none.txt")};
    EXPECT_EQ(probeLinkedInPostURL(kCtx, core), "");
    EXPECT_EQ(core.Calls(), (std::vector<std::string>{"tab-list", "eval", "snapshot-full", "snapshot"}));
  }
  {
    ScriptedPostCore core;
    core.tab_lists = {snap::Recorded("publish_tab_list_detail.txt")};
    EXPECT_EQ(probeLinkedInPostURL(kCtx, core), "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000002");
    EXPECT_EQ(core.Calls(), (std::vector<std::string>{"tab-list"}));
  }
  {
    ScriptedPostCore core;
    core.tab_lists = {two_tabs};
    core.evals = {snap::kEvalOnDetail};
    EXPECT_EQ(probeLinkedInPostURL(kCtx, core), kPost);
    EXPECT_EQ(core.Calls(), (std::vector<std::string>{"tab-list", "eval"}));
  }
  {
    // The snapshot's page address, then the notice's link.
    ScriptedPostCore core;
    core.tab_lists = {""};
    core.evals = {""};
    core.snapshots = {snap::Recorded("publish_detail.txt")};
    EXPECT_EQ(probeLinkedInPostURL(kCtx, core), "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000002");
    ScriptedPostCore notice;
    notice.tab_lists = {two_tabs};
    notice.evals = {snap::kEvalOnFeed};
    notice.snapshots = {snap::Recorded("publish_toast_link.txt")};
    EXPECT_EQ(probeLinkedInPostURL(kCtx, notice), "https://www.linkedin.com/feed/update/urn:li:activity:7100000000000000001");
  }
}

TEST(CaptureLinkedInPostURLTest, SeedWithTheAddressNeedsNoBrowserAction) {
  ScriptedPostCore core;
  std::ostringstream out;
  std::vector<std::chrono::milliseconds> sleeps;
  auto sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
  EXPECT_EQ(captureLinkedInPostURL(kCtx, core, &out, sleep, {snap::kToastWithLink}), kPost);
  EXPECT_TRUE(core.Calls().empty());
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(out.str(), "");
}

TEST(CaptureLinkedInPostURLTest, OpensTheDetailViewThroughViewPost) {
  // The notice offers only a button; after its click the tab list shows the post.
  ScriptedPostCore core;
  core.tab_lists = {snap::kTabListOnFeed, snap::kTabListOnDetail};
  core.evals = {snap::kEvalOnFeed};
  core.snapshots = {snap::kToastWithButton};
  std::ostringstream out;
  std::vector<std::chrono::milliseconds> sleeps;
  auto sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
  EXPECT_EQ(captureLinkedInPostURL(kCtx, core, &out, sleep, {snap::kToastWithButton}), kPost);
  EXPECT_EQ(out.str(), "   Opened post detail via View Post to capture URL...\n");
  EXPECT_EQ(core.clicks, (std::vector<std::string>{std::string(snap::kToastViewPostButtonRef)}));
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)}));
}

TEST(CaptureLinkedInPostURLTest, NeverTakesTheOlderPostOrTheOtherTab) {
  ScriptedPostCore core;
  core.tab_lists = {snap::Recorded("publish_tab_list_two_tabs.txt")};
  core.evals = {snap::kEvalOnFeed};
  core.snapshots = {snap::Recorded("publish_toast_none.txt")};
  std::ostringstream out;
  EXPECT_EQ(captureLinkedInPostURL(kCtx, core, &out, [](std::chrono::milliseconds) {},
                                   {snap::Recorded("publish_toast_none.txt")}),
            "");
  EXPECT_TRUE(core.clicks.empty());
  EXPECT_EQ(out.str(), "");
}

TEST(CaptureLinkedInPostURLTest, GivesUpAfterEightAttempts) {
  struct Case {
    const char* name;
    bool click_works;
    int want_clicks;
    std::chrono::milliseconds want_slept;
  } cases[] = {
      // A click that fails is tried again in every attempt, after the probe.
      {"failing click", false, 8, std::chrono::milliseconds(8000)},
      // Once a click went through the control is never looked for again.
      {"working click", true, 1, std::chrono::milliseconds(9000)},
  };
  for (const auto& c : cases) {
    ScriptedPostCore core;
    core.tab_lists = {snap::kTabListOnFeed};
    core.evals = {snap::kEvalOnFeed};
    core.snapshots = {snap::kToastWithButton};
    core.click_ok = c.click_works;
    std::chrono::milliseconds slept{0};
    std::ostringstream out;
    EXPECT_EQ(captureLinkedInPostURL(kCtx, core, &out, [&](std::chrono::milliseconds d) { slept += d; },
                                     {snap::kToastWithButton}),
              "")
        << c.name;
    EXPECT_EQ(static_cast<int>(core.clicks.size()), c.want_clicks) << c.name;
    EXPECT_EQ(slept, c.want_slept) << c.name;
    int probes = 0;
    for (const auto& call : core.Calls()) probes += call == "tab-list";
    EXPECT_EQ(probes, 8) << c.name;
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
