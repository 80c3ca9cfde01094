/*
 * Checks how the account owner's own name is read from a page snapshot, and when the environment
 * supplies it instead. The first test passes recorded and handwritten snapshots straight to the
 * extractor, where an empty string means no name was found. The second runs the reader against a
 * fake page view whose snapshot counter shows whether the page was consulted. Environment
 * overrides are scoped objects, so their nesting decides which values each read sees.
 */
#include "browser/platform/linkedin/page/own_profile_name.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "browser/core/snapshot.h"
#include "support/comment_snapshots.h"
#include "support/scoped_env.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using testing::CommentSnapshot;

std::string Feed() { return core::FilterSnapshotOutput(CommentSnapshot("feed.txt")); }

// A feed page with these lines in its tree.
std::string FeedWith(const std::string& lines) {
  // The closing fence follows directly, so the given lines must end with a newline and bring their
  // own indentation: two spaces place a link under the generic root, four place its url and
  // children under the link.
  return "### Page\n- Page URL: https://www.linkedin.com/feed/\n### Snapshot\n```yaml\n- generic [ref=e1]:\n" + lines +
         "```\n";
}

TEST(OwnProfileNameTest, TheFeedsOwnProfileEntry) {
  // The recorded feed: the navigation's "Me" link and, below it, the profile card's link.
  EXPECT_EQ(ExtractOwnProfileName(Feed()), "Sam Carter");
  EXPECT_EQ(ExtractOwnProfileName(Feed(), "fixture-member"), "Sam Carter");
  // Another member's profile is not ours.
  EXPECT_EQ(ExtractOwnProfileName(Feed(), "someone-else"), "");
  // Only the feed counts: the messaging page names its contacts, never us.
  EXPECT_EQ(ExtractOwnProfileName(core::FilterSnapshotOutput(CommentSnapshot("messaging_thread_ada.txt"))), "");
  EXPECT_EQ(ExtractOwnProfileName(core::FilterSnapshotOutput(CommentSnapshot("post_newer_box_open.txt"))), "");

  struct Case {
    const char* what;
    std::string snapshot;
    std::string name;
  };
  // These cases pass no id, so the result rests on the snapshot alone. In the longer-id case, "Me"
  // points to sam-carter-1 while "Sam Carterson" points to sam-carter-12; a plain prefix match
  // would wrongly return the second name.
  const std::vector<Case> cases = {
      {"a generic label: the name inside the link",
       FeedWith("  - link \"View profile\" [ref=e2] [cursor=pointer]:\n    - /url: /in/sam-carter-1/\n"
                "    - img \"Sam Carter\" [ref=e3]\n"),
       "Sam Carter"},
      {"a heading inside the link, an absolute address",
       FeedWith("  - link [ref=e2] [cursor=pointer]:\n    - /url: https://www.linkedin.com/in/sam-carter-1/?trk=x\n"
                "    - heading \"Sam Carter\" [level=3] [ref=e3]\n"),
       "Sam Carter"},
      {"labels that are not names",
       FeedWith("  - link \"Me\" [ref=e2]:\n    - /url: /in/sam-carter-1/\n"
                "  - link \"Sam Carter's profile photo\" [ref=e3]:\n    - /url: /in/sam-carter-1/\n"),
       ""},
      {"a longer id that merely starts with ours is another member",
       FeedWith("  - link \"Me\" [ref=e2]:\n    - /url: /in/sam-carter-1/\n"
                "  - link \"Sam Carterson\" [ref=e3]:\n    - /url: /in/sam-carter-12/\n"),
       ""},
      {"no profile link", FeedWith("  - heading \"Feed\" [level=1] [ref=e2]\n"), ""},
      {"a feed off LinkedIn",
       "- Page URL: https://evil.example/feed/\n- link \"Sam Carter\" [ref=e2]:\n  - /url: /in/sam-carter-1/\n", ""},
      {"no page address", "- link \"Sam Carter\" [ref=e2]:\n  - /url: /in/sam-carter-1/\n", ""},
  };
  // A mismatch prints the case's description and the loop goes on, so one run reports every
  // failing case.
  for (const auto& c : cases) EXPECT_EQ(ExtractOwnProfileName(c.snapshot), c.name) << c.what;
}

// A page view that shows one page and counts the snapshots taken.
class OnePage : public core::LinkedInMessagesWorkflowCore {
 public:
  explicit OnePage(std::string page) : page_(std::move(page)) {}
  int snapshots = 0;
  bool ClickWithRetry(const base::Context&, const std::string&, int) override { return false; }
  std::string FindElement(const std::vector<std::string>&, const std::string&) override { return ""; }
  base::Err Navigate(const base::Context&, const std::string&) override { return nullptr; }
  core::TextResult RunCommand(const base::Context&, const std::string&, const std::vector<std::string>&,
                              bool) override {
    return {"", nullptr};
  }
  // Forwards to the full snapshot, so a read through either method adds exactly one to the
  // counter.
  core::TextResult Snapshot(const base::Context& ctx) override { return SnapshotFull(ctx); }
  core::TextResult SnapshotFull(const base::Context&) override {
    ++snapshots;
    return {page_, nullptr};
  }
  base::Err TypeText(const base::Context&, const std::string&, const std::string&, bool) override { return nullptr; }
  base::Err TypeTextAtCaret(const base::Context&, const std::string&, const std::string&,
                            const std::string&) override {
    return nullptr;
  }
  std::string WaitForElement(const base::Context&, const std::vector<std::string>&, core::Millis,
                             core::Millis) override {
    return "";
  }

 private:
  std::string page_;
};

TEST(OwnProfileNameTest, TheVariableWinsElseTheCurrentPageIsRead) {
  const base::Context ctx = base::Context::Background();
  // Keeps an id from the surrounding environment out of the test; a foreign one would turn the
  // expected "Sam Carter" into an empty result, as the override further down shows.
  testing::ScopedEnv no_id("LINKEDIN_PROFILE_ID", nullptr);
  {
    testing::ScopedEnv name("LINKEDIN_PROFILE_NAME", "  Configured Name ");
    OnePage page(Feed());
    EXPECT_EQ(ReadOwnProfileName(ctx, page), "Configured Name");
    // Zero snapshots proves that the configured name, trimmed of its outer spaces, is returned
    // without touching the page.
    EXPECT_EQ(page.snapshots, 0);
  }
  // A value of only spaces counts as no name. This override lasts to the end of the test, so the
  // remaining reads all fall back to the page.
  testing::ScopedEnv blank("LINKEDIN_PROFILE_NAME", "  ");
  OnePage feed(Feed());
  EXPECT_EQ(ReadOwnProfileName(ctx, feed), "Sam Carter");
  EXPECT_EQ(feed.snapshots, 1);
  {
    // Same page as before, but the id now names another member, so the feed's name is refused.
    testing::ScopedEnv id("LINKEDIN_PROFILE_ID", "someone-else");
    EXPECT_EQ(ReadOwnProfileName(ctx, feed), "");
  }
  OnePage inbox(CommentSnapshot("messaging_inbox_focused.txt"));
  EXPECT_EQ(ReadOwnProfileName(ctx, inbox), "");
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
