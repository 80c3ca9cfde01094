/*
 * Checks the search for a published post's address, and the text helpers for addresses, time links
 * and snapshots. The fixture tests queue recorded pages with Then and command replies in outputs,
 * run RunFacebookFindPostURL, and then compare the result with the recorded calls, log, debug
 * files and pauses. The script has to be loaded before the run. The remaining tests call the
 * helpers directly, with small inputs that mark the limits of each rule.
 */
#include "browser/platform/facebook/find_post_url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "browser/platform/facebook/recorded.h"
#include "browser/platform/facebook/scripted_core.h"
#include "browser/platform/facebook/vocabulary.h"
#include "support/blackbox.h"

namespace vantelo::browser::platform::facebook {
namespace {

using std::chrono::milliseconds;
using testdata::Recorded;
using testdata::RefOnLine;
using testdata::ScriptedCore;

const base::Context kCtx = base::Context::Background();
// At 52 characters this is longer than the 48-character print, so the search has to match it by a
// shortened form.
const std::string kSeedText = "Our new catalogue is out. Ask us for a printed copy.";
// The normalised form: no trailing slash, query or fragment. Both the search tests and the
// normaliser's table expect exactly this string.
const std::string kSeedURL = "https://www.facebook.com/fixture.user/posts/pfbid0Seed2";

class FacebookFindPostURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("vantelo-fb-find-");
    // Pauses are added up instead of waited for, which keeps the tests fast and lets them check
    // the exact total.
    options_.Sleep = [this](milliseconds d) { slept_ += d; };
    options_.Log = &log_;
    options_.DebugDir = dir_;
    core_.outputs["screenshot"] = {Recorded("screenshot.txt")};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  size_t DebugFiles() const {
    size_t n = 0;
    // Adds 1 for a name that starts with the prefix and 0 otherwise, so other files in the
    // directory don't count.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.path().filename().string().rfind("facebook_debug_find_attempt_", 0) == 0;
    return n;
  }

  ScriptedCore core_;
  FindPostURLOptions options_;
  std::ostringstream log_;
  milliseconds slept_{0};
  std::string dir_;
};

// The text is found on the first page, so one attempt is enough: a single debug file and no
// scrolling. The second queued page is what the search sees after its click, and the address then
// comes from the current tab in the tab list.
TEST_F(FacebookFindPostURLTest, ClicksTheTimeLinkOfTheLongestMatchAndConfirmsThePost) {
  const std::string profile = Recorded("profile_published.txt");
  core_.Then(profile);
  core_.Then(Recorded("post.txt"));
  core_.outputs["tab-list"] = {Recorded("tab_list_post.txt")};
  auto [result, err] = RunFacebookFindPostURL(kCtx, &core_, kSeedText, options_);
  ASSERT_FALSE(err);
  // The post above begins with the same 28 characters; the 48-character print tells them apart.
  EXPECT_EQ(core_.Calls("click"), (std::vector<std::string>{"click " + RefOnLine(profile, "\"February 20\"") + " x3"}));
  EXPECT_TRUE(result.Success);
  EXPECT_FALSE(result.Uncertain);
  EXPECT_EQ(result.PostURL, kSeedURL);
  EXPECT_EQ(result.Screenshot.rfind(".playwright-cli/page-", 0), 0u) << result.Screenshot;
  EXPECT_EQ(core_.Calls("navigate"), (std::vector<std::string>{"navigate https://www.facebook.com/profile.php"}));
  // Ten seconds more than the 22000 ms that the failed search below spends besides its scroll
  // pauses.
  EXPECT_EQ(slept_, milliseconds(32000));
  EXPECT_EQ(DebugFiles(), 1u);
  EXPECT_NE(log_.str().find("[find-post-url] URL found from tab-list: " + kSeedURL + "\n"), std::string::npos);
}

TEST_F(FacebookFindPostURLTest, NeverTakesAnotherTabsAddressAndDoubtsAPostWithoutTheText) {
  core_.Then(Recorded("profile_published.txt"));
  core_.Then(Recorded("home.txt"));
  // The user's other tab shows some post; the current tab is still the profile.
  core_.outputs["tab-list"] = {
      "### Result\n- 0: [Other](https://www.facebook.com/someone/posts/999)\n"
      "- 1: (current) [Fixture User](https://www.facebook.com/profile.php)\n"};
  // The only usable source here: tab 0 has a post address but is not current, and tab 1 is current
  // but shows the profile.
  core_.outputs["eval"] = {Recorded("eval_post.txt")};
  auto [result, err] = RunFacebookFindPostURL(kCtx, &core_, kSeedText, options_);
  ASSERT_FALSE(err);
  EXPECT_EQ(result.PostURL, kSeedURL);
  // The address is still returned, but the page after the click does not show the text, so the
  // caller is told to doubt it.
  EXPECT_TRUE(result.Uncertain);
}

TEST_F(FacebookFindPostURLTest, NotFoundIsSuccessButUncertain) {
  core_.Then(Recorded("profile_published.txt"));
  auto [result, err] = RunFacebookFindPostURL(kCtx, &core_, "A post that was never published", options_);
  ASSERT_FALSE(err);
  EXPECT_TRUE(result.Success);
  EXPECT_TRUE(result.Uncertain);
  EXPECT_EQ(result.PostURL, "");
  // Eight attempts with one scroll between each pair make seven key presses. Each scroll adds 3000
  // ms, 43000 ms in total, and each attempt leaves its own debug file.
  EXPECT_EQ(core_.Calls("run press PageDown").size(), 7u);
  EXPECT_EQ(slept_, milliseconds(22000 + 7 * 3000));
  EXPECT_EQ(DebugFiles(), 8u);
  EXPECT_NE(log_.str().find("all 8 attempts exhausted, URL not found"), std::string::npos);

  // A backslash followed by the letter n is not blank, so it passes the check for empty text, but
  // it yields no fingerprint to search for. That ends as uncertain without an error, while the
  // single space below is rejected with one.
  auto [none, err2] = RunFacebookFindPostURL(kCtx, &core_, "\\n", options_);
  EXPECT_FALSE(err2);
  EXPECT_TRUE(none.Uncertain);
  EXPECT_NE(log_.str().find("no fingerprints generated from text: \"\\n\""), std::string::npos) << log_.str();
  EXPECT_EQ(RunFacebookFindPostURL(kCtx, &core_, " ", options_).second->message(), "post text 不能为空");
}

TEST(FacebookPostURLTest, NormalizesOnlyCanonicalPostAddresses) {
  // Each pair is an input and the wanted address, where "" means that no post address was
  // accepted. Tracking parameters are dropped, but permalink.php keeps the ones that identify the
  // post, in a fixed order, even when "&amp;" separates them. An l.php link is unwrapped only on
  // Facebook's own host: the same kind of "u" parameter on another host gives "". An explicit port
  // is refused too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://www.facebook.com/fixture.user/posts/pfbid0Seed2/", kSeedURL},
      {"https://facebook.com/fixture.user/posts/pfbid0Seed2?__cft__[0]=A&__tn__=%2CO%2CP-R#x", kSeedURL},
      {"https://www.facebook.com/fixture.user/posts/", ""},
      {"https://www.facebook.com/share/p/1AbC/?mibextid=x", "https://www.facebook.com/share/p/1AbC"},
      {"https://www.facebook.com/reel/123?s=1", "https://www.facebook.com/reel/123"},
      {"https://www.facebook.com/permalink.php?x=1&fbid=3&id=2&amp;story_fbid=1",
       "https://www.facebook.com/permalink.php?story_fbid=1&id=2&fbid=3"},
      {"https://www.facebook.com/story.php?x=1", ""},
      {"https://www.facebook.com/l.php?u=https%3A%2F%2Fwww.facebook.com%2Fa%2Fposts%2F9", "https://www.facebook.com/a/posts/9"},
      {"https%3A%2F%2Fwww.facebook.com%2Fa%2Fposts%2F9", "https://www.facebook.com/a/posts/9"},
      {"https://evil.example/a/posts/9", ""},
      {"https://evil.example/?u=https://www.facebook.com/a/posts/9", ""},
      {"https://www.facebook.com:8443/a/posts/9", ""},
      {"//evil.example/a/posts/9", "https://www.facebook.com/a/posts/9"},
      {"\"/a/posts/9\"", "https://www.facebook.com/a/posts/9"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeFacebookPostURL(in), want) << in;
  // Punctuation from the surrounding sentence must not end up in the address: here ")" and ".", in
  // the next case a comma.
  EXPECT_EQ(ExtractFacebookPostURLFromText("See (https://www.facebook.com/a/posts/9)."), "https://www.facebook.com/a/posts/9");
  EXPECT_EQ(ExtractFacebookPostURLFromText("https://www.facebook.com/a/posts/9, then more"),
            "https://www.facebook.com/a/posts/9");
  EXPECT_EQ(ExtractFacebookPostURLFromText("  - /url: /b/posts/7?__cft__[0]=x"), "https://www.facebook.com/b/posts/7");
  // The tab's address comes back raw, query included; cleaning it is left to the normaliser.
  EXPECT_EQ(CurrentTabURL(Recorded("tab_list_post.txt")),
            "https://www.facebook.com/fixture.user/posts/pfbid0Seed2?__cft__[0]=AZSeed2&__tn__=%2CO%2CP-R");
}

TEST(FacebookPostURLTest, TimeLabelsAndTimeLinks) {
  for (const char* label : {"2h", "5 mo", "Just now", "刚刚", "Yesterday", "3 分钟前", "March 3 at 9:15 AM",
                            "12 minutes ago", "9:41", "February 20", "1 Dec"}) {
    EXPECT_TRUE(LooksLikeFacebookTimeLabel(label)) << label;
  }
  // "2 hours" is neither the short form "2h" nor a phrase ending in "ago" like "12 minutes ago",
  // so it is refused.
  for (const char* label : {"", "Fixture User", "2 hours", "Like"}) EXPECT_FALSE(LooksLikeFacebookTimeLabel(label)) << label;
  // A link that is only a query passes with __tn__=R. Once it has a post path, R is not enough:
  // the next two cases differ only in that value.
  EXPECT_TRUE(LooksLikeFacebookTimeLinkURL("?__cft__[0]=AZ&__tn__=R"));
  EXPECT_TRUE(LooksLikeFacebookTimeLinkURL("/a/posts/1?__cft__[0]=AZ&__tn__=%2CO%2CP-R"));
  EXPECT_FALSE(LooksLikeFacebookTimeLinkURL("/a/posts/1?__cft__[0]=AZ&__tn__=R"));

  const auto links = ExtractFacebookTimelineTimeLinks(Recorded("profile_published.txt"));
  std::vector<std::string> labels;
  for (const auto& l : links) labels.push_back(l.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Just now", "March 3 at 9:15 AM", "February 20", "2w"}));
  // Links above the posts heading never count, nor does a second line with the same reference.
  const std::string snapshot =
      "- link \"2h\" [ref=e1]\n- heading \"Posts\" [ref=e2]\n- link \"Who\" [ref=e3]:\n  - /url: ?__cft__[0]=a&__tn__=b\n"
      "- link \"3h\" [ref=e3]\n- link [ref=e4]\n";
  const auto found = ExtractFacebookTimelineTimeLinks(snapshot);
  // e3 is kept for its address alone, as "Who" is no time label. e4 has neither a label nor an
  // address to go by.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Ref, "e3");
  EXPECT_EQ(found[0].URL, "?__cft__[0]=a&__tn__=b");

  const std::vector<TimelineTimeLink> two = {{"far", "", "", 10}, {"near", "", "", 100}};
  EXPECT_EQ(FindClosestTimeLinkAbove(two, 150), "near");
  // The reach is 240 lines: 250 - 10 = 240 still counts, 251 - 10 = 241 does not. A link on the
  // text's own line is not above it, so the last case finds nothing.
  EXPECT_EQ(FindClosestTimeLinkAbove({{"a", "", "", 10}}, 250), "a");
  EXPECT_EQ(FindClosestTimeLinkAbove({{"a", "", "", 10}}, 251), "");
  EXPECT_EQ(FindClosestTimeLinkAbove({{"a", "", "", 10}}, 10), "");
}

TEST(FacebookPostURLTest, ScreenshotPathAndTextLine) {
  EXPECT_EQ(ScreenshotPathFromOutput(Recorded("screenshot.txt")), ".playwright-cli/page-2026-12-15T13-13-08-988Z.png");
  // The path is tidied as text: the double slash, "." and "b/.." all disappear.
  EXPECT_EQ(ScreenshotPathFromOutput("/tmp//a/./b/../shot.png"), "/tmp/a/shot.png");
  EXPECT_EQ(ScreenshotPathFromOutput("  "), "");
  const auto lines = SnapshotLines(Recorded("profile_published.txt"));
  auto [line, fp] = FindTextLineInSnapshot(lines, BuildFacebookPostTextFingerprints("Autumn sale starts Friday\nAll prices down"));
  // This has to be an ASSERT: -1 means not found, and the next line would use it as an index.
  ASSERT_GE(line, 0);
  EXPECT_NE(lines[line].find("Autumn sale starts Friday"), std::string::npos);
  EXPECT_EQ(FindTextLineInSnapshot(lines, {"nowhere"}).first, -1);
}

}  // namespace
}  // namespace vantelo::browser::platform::facebook
