/*
 * Checks how controls are found in a Facebook page snapshot, how post text is prepared and
 * recognised, and how debug snapshots are saved. Finding a control starts from the label list of a
 * key, matches it against the snapshot's lines, and takes the ref from the matching line or from a
 * clickable line above it. On recorded pages the expected refs are looked up through RefOnLine,
 * not written out, so a fresh recording with other refs still fits. RefOnLine relies on
 * ExtractRef, which has its own test on literal lines.
 */
#include "browser/platform/facebook/vocabulary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "base/fileio.h"
#include "browser/platform/facebook/recorded.h"
#include "support/blackbox.h"
#include "support/scoped_env.h"

namespace vantelo::browser::platform::facebook {

// Stands outside the unnamed namespace because the posting tests link against this one definition.
// The search ends at the first line containing the needle, even if that line has no ref, so an
// empty result means either no match or a match without a ref.
std::string testdata::RefOnLine(const std::string& recording, const std::string& needle) {
  for (const auto& line : SnapshotLines(recording)) {
    if (line.find(needle) != std::string::npos) return ExtractRef(line);
  }
  return "";
}

namespace {

using testdata::Recorded;
using testdata::RefOnLine;

TEST(FacebookVocabularyTest, LabelTableHoldsEveryKeyInOrder) {
  // The sizes catch a label dropped or added by accident, and the total of nine below catches a
  // key added to the table but not listed here.
  const std::vector<std::pair<std::string, size_t>> sizes = {
      {"create_post", 9},   {"photo_video", 11},     {"reply_button", 7},   {"submit_button", 7},
      {"reply_textbox", 4}, {"main_comment_box", 3}, {"success_alert", 4},  {"message_textbox", 3},
      {"sent_indicator", 2}};
  for (const auto& [key, n] : sizes) EXPECT_EQ(LabelsFor(key).size(), n) << key;
  EXPECT_EQ(Labels().size(), 9u);
  EXPECT_EQ(LabelsFor("create_post").front(), "What's on your mind");
  EXPECT_EQ(LabelsFor("sent_indicator"), (std::vector<std::string>{"你:", "You:"}));
  // An unknown key gives an empty list, not an error, and FindRef with an empty list finds
  // nothing.
  EXPECT_TRUE(LabelsFor("no_such_key").empty());
}

// Each control as Facebook shows it in English, simplified and traditional Chinese.
TEST(FacebookVocabularyTest, LabelsRecogniseControlsInThreeLanguages) {
  struct Case {
    std::string key;
    std::string line;
  };
  // Several of these labels carry the account's name, as in "Reply as Fixture User", so a label
  // has to match as a part of the line. "What's on your mind", for example, must be found in
  // "What's on your mind, Fixture?".
  const std::vector<Case> cases = {
      {"create_post", "- button \"What's on your mind, Fixture?\" [ref=e11]"},
      {"create_post", "- button \"分享你的新鲜事\" [ref=e11]"},
      {"create_post", "- button \"分享你的新鮮事\" [ref=e11]"},
      {"photo_video", "- button \"Photo/video\" [ref=e19]"},
      {"photo_video", "- button \"照片/视频\" [ref=e19]"},
      {"photo_video", "- button \"相片/影片\" [ref=e19]"},
      {"reply_button", "- button \"Reply\" [ref=e14]"},
      {"reply_button", "- button \"回复\" [ref=e14]"},
      {"reply_button", "- button \"回覆\" [ref=e14]"},
      {"submit_button", "- button \"Comment\" [ref=e26]"},
      {"submit_button", "- button \"评论\" [ref=e26]"},
      {"submit_button", "- button \"評論\" [ref=e26]"},
      {"reply_textbox", "- textbox \"Reply as Fixture User\" [active] [ref=e25]"},
      {"reply_textbox", "- textbox \"以Fixture User的身份回复\" [active] [ref=e25]"},
      {"reply_textbox", "- textbox \"以Fixture User的身份回覆\" [active] [ref=e25]"},
      {"main_comment_box", "- textbox \"Comment as Fixture User\" [ref=e23]"},
      {"main_comment_box", "- textbox \"以Fixture User的身份评论\" [ref=e23]"},
      {"main_comment_box", "- textbox \"以Fixture User的身份評論\" [ref=e23]"},
      {"success_alert", "- alert [ref=e28]: Your comment has been submitted"},
      {"success_alert", "- alert [ref=e28]: 你的评论已提交"},
      {"success_alert", "- alert [ref=e28]: 你的評論已提交"},
      {"message_textbox", "- textbox \"Message\" [active] [ref=e17]"},
      {"message_textbox", "- textbox \"发消息\" [active] [ref=e17]"},
      {"message_textbox", "- textbox \"發送訊息\" [active] [ref=e17]"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(LineMatchesAny(c.line, LabelsFor(c.key))) << c.key << ": " << c.line;
  }
  // The main comment box is never taken for a reply box, and a plain "Like" is no reply button.
  EXPECT_FALSE(LineMatchesAny("- button \"Like\" [ref=e13]", LabelsFor("reply_button")));
  EXPECT_FALSE(LineMatchesAny("- textbox \"Comment as Fixture User\" [ref=e23]", LabelsFor("reply_textbox")));
}

TEST(FacebookVocabularyTest, ExtractRefAndQuoted) {
  struct Case {
    std::string line, ref, quoted;
  };
  // Spaces inside the brackets or the quotes are trimmed, so "[ref= f3 ]" gives f3, while "[ref=]"
  // counts as no ref. A line wrapped in single quotes is read like any other, and a ref such as
  // f2e19 is kept whole. A line with neither part gives two empty strings.
  const std::vector<Case> cases = {
      {"- button \"Reply\" [ref=e12]", "e12", "Reply"},
      {"- button \"Post\" [ref= f3 ]", "f3", "Post"},
      {"- button \"Post\" [ref=]", "", "Post"},
      {"- 'article \"Commenter: Bob Lee 30m\" [ref=f2e19]':", "f2e19", "Commenter: Bob Lee 30m"},
      {"- article \"  Post by Fixture User  \" [ref=e13]:", "e13", "Post by Fixture User"},
      {"- text: plain words", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractRef(c.line), c.ref) << c.line;
    EXPECT_EQ(ExtractQuoted(c.line), c.quoted) << c.line;
  }
}

TEST(FacebookVocabularyTest, FindRefOnRecordedPages) {
  const std::string home = Recorded("home.txt");
  EXPECT_EQ(FindRef(LabelsFor("create_post"), home), RefOnLine(home, "What's on your mind"));
  const std::string composer = Recorded("home_composer_open.txt");
  EXPECT_EQ(FindRef(LabelsFor("photo_video"), composer), RefOnLine(composer, "button \"Photo/video\""));
  EXPECT_EQ(FindTextbox(composer), RefOnLine(composer, "textbox \"What's on your mind"));
  const std::string post = Recorded("post.txt");
  // The first reply button of the page, the Chinese one included in the list of all of them.
  EXPECT_EQ(FindRef(LabelsFor("reply_button"), post), RefOnLine(post, "button \"Reply\""));
  // FindRef stops at one control, while this returns each matching line in page order, which is
  // why the Chinese button can be checked at index 1.
  const auto replies = FindAllLinesWithPattern(LabelsFor("reply_button"), post);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1].rfind("- button \"回复\" [ref=", 0), 0u) << replies[1];
  const std::string open = Recorded("post_reply_open.txt");
  EXPECT_EQ(FindRef(LabelsFor("submit_button"), open), RefOnLine(open, "button \"Comment\""));
  const std::string chat = Recorded("messages_open.txt");
  EXPECT_EQ(FindRef(LabelsFor("message_textbox"), chat), RefOnLine(chat, "textbox \"Message\""));
  EXPECT_EQ(FindRef({}, chat), "");
}

TEST(FacebookVocabularyTest, FindRefPrefersClickableThenAncestorThenFirstPlainMatch) {
  // The pattern is lower case and still matches "Post", so case is ignored. Its own quotes must
  // match as well, which ties it to the whole label. The heading comes first, but the button is
  // clickable and wins: e9, not e1.
  const std::string clickable_later =
      "- heading \"Post\" [ref=e1]\n"
      "- button \"Post\" [ref=e9]\n";
  EXPECT_EQ(FindRef({"\"post\""}, clickable_later), "e9");

  // A text line two levels under a button, five lines below it.
  std::string near =
      "- button \"Open\" [ref=e4]:\n"
      "  - generic [ref=e5]:\n"
      "    - img\n"
      "    - img\n"
      "    - img\n"
      "    - text: Photo/video\n";
  EXPECT_EQ(FindRef({"photo/video"}, near), "e4");
  // Here the text stands nine lines below the button instead of five, beyond the reach of the
  // upward search. The text line has no ref of its own to fall back on, so the result is empty.
  std::string far = "- button \"Open\" [ref=e4]:\n  - generic [ref=e5]:\n";
  for (int i = 0; i < 7; ++i) far += "    - img\n";
  far += "    - text: Photo/video\n";
  EXPECT_EQ(FindRef({"photo/video"}, far), "");

  // Neither line is clickable and neither has a clickable line above it, so the first match with a
  // ref is taken: e2.
  const std::string plain =
      "- heading \"Create post\" [ref=e2]\n"
      "- generic [ref=e3]: Create post again\n";
  EXPECT_EQ(FindRef({"create post"}, plain), "e2");
}

TEST(FacebookVocabularyTest, NearestParentClickableRef) {
  // Depth is read from the leading spaces. Index 0 has nothing above it; index 3, at four spaces,
  // meets the link at two spaces before the button at none, so the nearer e2 wins; index 4 is past
  // the end and gives an empty string instead of reading out of range.
  const std::vector<std::string> lines = {"        - text: deep first line", "- button \"A\" [ref=e1]:",
                                          "  - link \"B\" [ref=e2]:", "    - text: inside"};
  EXPECT_EQ(FindNearestParentClickableRef(lines, 0), "");
  EXPECT_EQ(FindNearestParentClickableRef(lines, 3), "e2");
  EXPECT_EQ(FindNearestParentClickableRef(lines, 4), "");
  // A sibling at the same depth is no ancestor; a shallower plain line narrows the walk.
  const std::vector<std::string> siblings = {"- button \"A\" [ref=e1]", "- text: alone"};
  EXPECT_EQ(FindNearestParentClickableRef(siblings, 1), "");
  // Walking up from the text at four spaces, e3 is at the same depth and is skipped. The generic
  // line at two spaces is an ancestor but not clickable, so from there a line must have fewer than
  // two spaces, which leads to e1.
  const std::vector<std::string> narrowed = {"- button \"Far\" [ref=e1]:", "  - generic [ref=e2]:",
                                             "    - button \"Sibling\" [ref=e3]", "    - text: here"};
  EXPECT_EQ(FindNearestParentClickableRef(narrowed, 3), "e1");
}

TEST(FacebookVocabularyTest, FindAllLinesTrimsAndKeepsEachLineOnce) {
  // The second line matches two labels, "回复" and "Reply", yet appears once. The results lose their
  // indentation, so they cannot be used to look for parent lines afterwards.
  const std::string snapshot = "  - button \"Reply\" [ref=e1]\n    - button \"回复\" \"Reply\" [ref=e2]\n- text: none\n";
  EXPECT_EQ(FindAllLinesWithPattern(LabelsFor("reply_button"), snapshot),
            (std::vector<std::string>{"- button \"Reply\" [ref=e1]", "- button \"回复\" \"Reply\" [ref=e2]"}));
}

TEST(FacebookVocabularyTest, NormalizePostText) {
  // A space is added when the text's last word is a hashtag, numbers included, but not after a
  // lone # or where a space already ends the text. After a closing newline the space is still
  // added. A carriage return and newline must be taken as one pair before single carriage returns
  // are handled, or one line break would become two. Escapes written out as a backslash and a
  // letter are turned into the real characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Sale today #News", "Sale today #News "},
      {"Ten years #1", "Ten years #1 "},
      {"Ends with a lone #", "Ends with a lone #"},
      {"Tagged #News ", "Tagged #News "},
      {"Tagged #News\n", "Tagged #News\n "},
      {"one\\ntwo", "one\ntwo"},
      {"a\r\nb\rc\\r\\nd\\re\\tf", "a\nb\nc\nd\ne\tf"},
      {"\\n", "\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeFacebookPostText(in), want) << in;
}

TEST(FacebookVocabularyTest, Fingerprints) {
  // One letter per line shows which line a fingerprint was cut from.
  const std::string sixty(60, 'a');
  const std::string sixty_b(60, 'b');
  const std::string sixty_c(60, 'c');
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // Fingerprints are the first 48 and the first 28 characters, taken from the whole text joined
  // with spaces and then from its lines, with repeats dropped. "Short post" is shorter than both
  // cuts, so one remains. In the row starting with "first line", the joined text gives 11
  // characters plus 37 or 17 of b, then come the line itself and the two cuts of the b line. The
  // third line adds nothing in either of the long rows.
  const std::vector<Case> cases = {
      {"Short post", {"Short post"}},
      {sixty, {sixty.substr(0, 48), sixty.substr(0, 28)}},
      {"   \n ", {}},
      {sixty + "\n" + sixty_b + "\n" + sixty_c,
       {sixty.substr(0, 48), sixty.substr(0, 28), sixty_b.substr(0, 48), sixty_b.substr(0, 28)}},
      {"first line\n" + sixty_b + "\n" + sixty_c,
       {("first line " + sixty_b).substr(0, 48), ("first line " + sixty_b).substr(0, 28), "first line",
        sixty_b.substr(0, 48), sixty_b.substr(0, 28)}},
      // Cut by characters, not bytes.
      {std::string(30, 'x') + "你好", {std::string(30, 'x') + "你好", std::string(28, 'x')}},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildFacebookPostTextFingerprints(c.text), c.want) << c.text;
}

TEST(FacebookVocabularyTest, DebugSnapshotIsPrivateAndNeverFollowsALink) {
  const std::string dir = testing::MakeTempDir("vantelo-fb-debug-");
  const auto when = std::chrono::system_clock::from_time_t(1773479702);  // any fixed time
  const std::string path = SaveDebugSnapshotAt("- text: one\n", "textbox_not_found", dir, when);
  ASSERT_EQ(path.rfind(dir + "/facebook_debug_textbox_not_found_", 0), 0u) << path;
  // Compares lengths alone, because the digits of the stamp depend on the machine's time zone.
  EXPECT_EQ(path.size(), (dir + "/facebook_debug_textbox_not_found_20260314_091502.txt").size());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Just the owner may read or write the file, as it can hold text from the user's own page. The
  // mask removes the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*base::ReadFile(path), "- text: one\n");

  // Someone plants a link at the next name: the link itself is replaced, its target untouched.
  const std::string victim = dir + "/victim.txt";
  ASSERT_FALSE(base::WriteFileInPlace(victim, "keep me"));
  // The same time gives the same file name, so the first snapshot has to make room before a link
  // can be created there.
  std::filesystem::remove(path);
  std::filesystem::create_symlink(victim, path);
  EXPECT_EQ(SaveDebugSnapshotAt("- text: two\n", "textbox_not_found", dir, when), path);
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(*base::ReadFile(victim), "keep me");
  EXPECT_EQ(*base::ReadFile(path), "- text: two\n");

  // A folder that cannot be written gives the failure text in place of a path.
  const std::string failed = SaveDebugSnapshotAt("x", "r", dir + "/victim.txt/sub", when);
  // The result is a string in both cases, so the prefix is what tells a failure from a path.
  EXPECT_EQ(failed.rfind("failed to save: ", 0), 0u) << failed;
  std::filesystem::remove_all(dir);
}

// The debug file's stamp is the local wall time, as the C library shows it under the same TZ.
TEST(FacebookVocabularyTest, DebugSnapshotStampIsTheLocalWallTime) {
  const std::string dir = testing::MakeTempDir("vantelo-fb-stamp-");
  for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York", "CST-8", ""}) {
    testing::ScopedEnv tz("TZ", zone);
    // The zone can change the date as well as the hour: time 0 is 19700101_000000 in UTC but
    // 19691231_190000 in New York.
    for (std::time_t t : {std::time_t{1773479702}, std::time_t{1710054000}, std::time_t{0}}) {
      ::tzset();
      // localtime_r is not required to reread TZ, so tzset has to run after each change of zone or
      // the expected stamp could come from the previous one.
      std::tm local{};
      ::localtime_r(&t, &local);
      char want[32];
      std::strftime(want, sizeof want, "%Y%m%d_%H%M%S", &local);
      const std::string path = SaveDebugSnapshotAt("x", "r", dir, std::chrono::system_clock::from_time_t(t));
      // With the zone fixed, the whole path can be compared, digits included. Zones that agree on
      // the local time produce the same name, and the later write replaces the earlier file.
      EXPECT_EQ(path, dir + "/facebook_debug_r_" + want + ".txt") << zone << " " << t;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantelo::browser::platform::facebook
