#include "browser/core/snapshot.h"

#include <gtest/gtest.h>

#include "support/tool_output.h"

namespace vantelo::browser::core {
namespace {

namespace out = testing::tool_output;

TEST(FindElementTest, LooksUpLabelsOnRealSnapshots) {
  struct Case {
    const char* snapshot;
    std::vector<std::string> patterns;
    std::string want;
  };
  const std::vector<Case> cases = {
      {out::kLinkedInFeedSnapshot, {"button \"Start a post\"", "Start a post"}, "e10"},
      {out::kLinkedInFeedSnapshot, {"textbox \"Text editor for creating content\""}, "e11"},
      // Case-insensitive on both sides; the reference comes back as written.
      {out::kLinkedInFeedSnapshot, {"TEXTBOX \"text EDITOR"}, "e11"},
      // "Post" also matches "Start a post" (e10) earlier in the tree: the quoted form is what pins it.
      {out::kLinkedInFeedSnapshot, {"button \"Post\"", "\"Post\""}, "e13"},
      {out::kLinkedInFeedSnapshot, {"Post"}, "e10"},
      // Frame-prefixed references of a page reached by navigation.
      {out::kLinkedInLoginSnapshot, {"button \"Continue with Google\""}, "f4e12"},
      // A "- text:" line carries no reference: the next matching line answers.
      {out::kLinkedInLoginSnapshot, {"Email or phone"}, "f4e7"},
      {out::kFacebookLoginSnapshot, {"Create new account"}, "f3e9"},
      {out::kLinkedInFeedSnapshot, {"no such label"}, ""},
      // An empty pattern matches every line: the first reference of the snapshot.
      {out::kLinkedInFeedSnapshot, {""}, "e1"},
      {out::kLinkedInFeedSnapshot, {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindElement(c.patterns, c.snapshot), c.want) << (c.patterns.empty() ? "" : c.patterns[0]);
  }
}

TEST(FindElementTest, EarlierPatternWinsOverEarlierLine) {
  std::string snap = "- button \"Post\" [ref=e1]\n";
  for (int i = 0; i < 8; ++i) snap += "- generic [ref=g" + std::to_string(i) + "]\n";
  snap += "- button \"Start a post\" [ref=e10]\n";
  EXPECT_EQ(FindElement({"Start a post", "Post"}, snap), "e10");
}

TEST(FindElementTest, ReferencesAreLettersAndDigitsOnly) {
  EXPECT_EQ(FindElement({"Send"}, "- button \"Send\" [ref=e-1]\n- button \"Send now\" [ref=e2]"), "e2");
  EXPECT_EQ(FirstRef("- link \"a\" [ref=f12e3] [cursor=pointer] [ref=e9]"), "f12e3");
  EXPECT_EQ(FirstRef("- text: no reference"), "");
}

TEST(FilterSnapshotOutputTest, DropsToolChatterKeepsPageLines) {
  const std::string raw =
      "[Plugins] feishu channel registered\n"
      "│  doctor warnings: 2\n"
      "\x1b[33mwarn\x1b[0m something\n"
      "### Snapshot\n"
      "\n"
      "- main [ref=e2]:\n"
      // Page text that happens to hold noise words and box characters is still page text.
      "  - paragraph [ref=e3]: Registered users │ see [plugins] and feishu\n"
      "  - text: allowFrom groupPolicy ◇\n"
      "\t- button \"OK\" [ref=e4]\n"
      "◇ done";
  const std::string want =
      "### Snapshot\n"
      "\n"
      "- main [ref=e2]:\n"
      "  - paragraph [ref=e3]: Registered users │ see [plugins] and feishu\n"
      "  - text: allowFrom groupPolicy ◇\n"
      "\t- button \"OK\" [ref=e4]";
  EXPECT_EQ(FilterSnapshotOutput(raw), want);
}

TEST(FilterSnapshotOutputTest, RealSnapshotPassesUnchanged) {
  EXPECT_EQ(FilterSnapshotOutput(out::kLinkedInFeedSnapshot), out::kLinkedInFeedSnapshot);
  EXPECT_EQ(FilterSnapshotOutput(""), "");
}

std::string EditorSnapshot(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

TEST(FindEditorNextButtonRefTest, ScoresByNeighbourhood) {
  const std::string filler = "- generic";
  // A "Next" near "Back" (the image editor) beats one near the post composer.
  std::vector<std::string> lines = {"- button \"Back\" [ref=b1]", "- button \"Next\" [ref=n1]"};
  for (int i = 0; i < 10; ++i) lines.push_back(filler);
  lines.push_back("- button \"Start a post\" [ref=s1]");
  lines.push_back("- button \"Next\" [ref=n2]");
  EXPECT_EQ(FindEditorNextButtonRef(EditorSnapshot(lines)), "n1");

  // The window is 8 lines each way: "Back" 9 lines away does not count.
  std::vector<std::string> far = {"- button \"Back\" [ref=b1]"};
  for (int i = 0; i < 8; ++i) far.push_back(filler);
  far.push_back("- button \"Next\" [ref=n1]");
  far.push_back("- text: Start a post");
  EXPECT_EQ(FindEditorNextButtonRef(EditorSnapshot(far)), "");
  far.erase(far.begin() + 1);
  EXPECT_EQ(FindEditorNextButtonRef(EditorSnapshot(far)), "n1");
}

TEST(FindEditorNextButtonRefTest, SingleAndTiedCandidates) {
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"- button \"Next\" [ref=n1]"}, "n1"},                                  // alone, score 0
      {{"- text: Start a post", "- button \"Next\" [ref=n1]"}, ""},           // alone, score -4
      {{"- button \"Next\" [ref=n1]", "- button \"Next\" [ref=n2]"}, ""},     // two at 0
      {{"- button \"Back\" [ref=b]", "- button \"Next\" [ref=n1]", "- button \"Next\" [ref=n2]"}, "n2"},
      {{"- button \"Back\" [ref=b]", "- text: page 2 of 3", "- button \"Next\" [ref=n1]"}, "n1"},  // 10-3
      {{"- button \"next\" [ref=n1]"}, ""},                                   // case as written
      {{"- button \"Next\""}, ""},                                            // no reference
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FindEditorNextButtonRef(EditorSnapshot(c.lines)), c.want);
}

}  // namespace
}  // namespace vantelo::browser::core
