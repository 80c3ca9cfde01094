/*
 * Feeds short hand-written snapshots to two readers of a text box: one tells whether the box holds
 * any text, the other whether that text is just the beginning of a given reply. Both find the box
 * through a predicate on its line, here by the ref e5. What counts as the box's text is its inline
 * value and the lines indented below it, so the indentation in the sample pages decides the
 * answers.
 */
#include "browser/platform/linkedin/page/textbox_draft.h"

#include <gtest/gtest.h>

namespace vantelo::browser::platform::linkedin {
namespace {

TEST(TextboxDraftTest, OnlyTextInTheBoxIsADraft) {
  auto box = [](std::string_view line) { return line.find("[ref=e5]") != std::string_view::npos; };
  struct Case {
    const char* what;
    std::string snapshot;
    bool draft;
  };
  const std::vector<Case> cases = {
      {"an empty box", "- textbox \"Add a reply…\" [active] [ref=e5]\n- button \"Reply\" [ref=e6]\n", false},
      {"its inline value", "- textbox \"Add a reply…\" [ref=e5]: Thanks Ana!\n", true},
      {"an empty paragraph inside", "- textbox \"Write a message…\" [ref=e5]:\n  - paragraph [ref=e7]\n- x\n", false},
      {"a paragraph with text inside", "- textbox \"Write a message…\" [ref=e5]:\n  - paragraph [ref=e7]: Hi\n", true},
      {"a text node inside", "- textbox \"Write a message…\" [ref=e5]:\n  - text: Hi there\n", true},
      {"text after the box, not in it", "  - textbox \"Add a reply…\" [ref=e5]\n  - paragraph [ref=e8]: Hi\n", false},
      {"no such box", "- textbox \"Search\" [ref=e9]: typed\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextboxShowsDraft(c.snapshot, box), c.draft) << c.what;
  }
}

TEST(TextboxDraftTest, OnlyTheStartOfTheReplyIsATypingCutOff) {
  auto box = [](std::string_view line) { return line.find("[ref=e5]") != std::string_view::npos; };
  // The line break matters: a page shows it as a blank or as a new paragraph, so "Thanks Ana! We
  // will" must still match as the beginning of this text.
  const std::string reply = "Thanks Ana!\nWe will share the slides.";
  struct Case {
    const char* what;
    std::string snapshot;
    bool start;
  };
  // A false answer has several meanings here: the whole reply, other words, an empty box, a form
  // that is not read, or no box. A caller cannot take it to mean that the box is empty.
  const std::vector<Case> cases = {
      {"the first words, inline", "- textbox \"Add a reply…\" [ref=e5]: Thanks An\n", true},
      {"into the second line, spaces folded", "- textbox \"Add a reply…\" [ref=e5]: Thanks Ana! We will\n", true},
      {"over paragraphs of the box",
       "- textbox \"Write a message…\" [ref=e5]:\n  - paragraph [ref=e7]: Thanks Ana!\n  - paragraph [ref=e8]: We\n",
       true},
      {"the whole reply (its send may be on the way)",
       "- textbox \"Add a reply…\" [ref=e5]: Thanks Ana! We will share the slides.\n", false},
      {"other words", "- textbox \"Add a reply…\" [ref=e5]: Hello there\n", false},
      {"the reply after other words", "- textbox \"Add a reply…\" [ref=e5]: Hi Thanks Ana!\n", false},
      {"an empty box", "- textbox \"Add a reply…\" [ref=e5]\n", false},
      {"text in a form not read", "- textbox \"Write a message…\" [ref=e5]:\n  - generic \"Thanks\" [ref=e7]\n", false},
      {"no such box", "- textbox \"Search\" [ref=e9]: Thanks\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextboxShowsStartOf(c.snapshot, box, reply), c.start) << c.what;
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
