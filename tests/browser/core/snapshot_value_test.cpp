// Reading the tool's snapshot values (decoder and fold), and the test-support renderer that the
// stand-ins print them with: lines seen from the real tool are read back as the page text, and
// the renderer prints those lines byte for byte.

#include "browser/core/snapshot_value.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tool_yaml.h"

namespace vantelo::browser::core {
namespace {

TEST(SnapshotValueTest, DecodesTheToolsScalars) {
  struct Case {
    const char* scalar;
    // A std::string, since one row decodes \0 to a real NUL byte, where a C string would end
    // early.
    std::string want;
  } cases[] = {
      {"Thanks Ana! We will", "Thanks Ana! We will"},
      {"  plain, trimmed  ", "plain, trimmed"},
      {R"("Ana: the \"slides\" are\\ here.")", R"(Ana: the "slides" are\ here.)"},
      {R"("- a dash")", "- a dash"},
      {R"("Draft:")", "Draft:"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\x85nel \x01c \x7f")", "\u0085nel \x01" "c \x7f"},
      {R"("\u00e9 \ud83d\ude00 \U0001F600 \/")", "é 😀 😀 /"},
      {R"("lone \ud83d half")", "lone \uFFFD half"},
      {R"("\N\_\L\P\0\a\v\e\ ")", std::string("\u0085\u00a0\u2028\u2029") + std::string(1, '\0') + "\a\v\x1b "},
      {R"("unknown \q and \x4 kept")", R"(unknown \q and \x4 kept)"},
      {"'it''s single'", "it's single"},
      {"\"\"", ""},
      // Not the tool's form: given back as it stands.
      {R"("no closing quote)", R"("no closing quote)"},
      {R"("closed" and more)", R"("closed" and more)"},
      {"'open", "'open"},
      {R"(He said "hi")", R"(He said "hi")"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeSnapshotValue(c.scalar), c.want) << c.scalar;
}

// The three readers work on a whole line, so they must find where the key ends before they can
// split off a value. A colon inside a quoted name does not end the key: 'generic "a: b" [ref=e2]':
// "c: d" has the name a: b and the value c: d.
TEST(SnapshotValueTest, ReadsNamesAndInlineValuesOfLines) {
  struct Case {
    // Taken from the first non-empty double-quoted text on the line, wherever it stands: the empty
    // pair in the heading row is passed over for "Ada", and the paragraph row yields "best" out of
    // its value.
    const char* line;
    std::string name;
    std::string value;
    // Filled only for lines that carry a [ref=...]; the text and /url rows have a value but no
    // element value.
    std::string element_value;
  } cases[] = {
      {"  - textbox \"Add a reply…\" [active] [ref=e5]: hé", "Add a reply…", "hé", "hé"},
      {R"(  - paragraph [ref=e3]: "Ana: the \"slides\" are\\ here.")", R"(Ana: the "slides" are\ here.)",
       R"(Ana: the "slides" are\ here.)", R"(Ana: the "slides" are\ here.)"},
      {R"(- button "Reply to Ana \"AJ\" Lima’s comment" [ref=e9])", "Reply to Ana \"AJ\" Lima’s comment", "", ""},
      {R"(    - 'button "Ana: the \"slides\" are\\ here. tab ''q'' #x" [ref=e7]')",
       R"(Ana: the "slides" are\ here. tab 'q' #x)", "", ""},
      {R"(- 'link "Ana: x" [ref=e8] [cursor=pointer]':)", "Ana: x", "", ""},
      {R"(- 'generic "a: b" [ref=e2]': "c: d")", "a: b", "c: d", "c: d"},
      {R"(- text: "You: see you then · 1d")", "You: see you then · 1d", "You: see you then · 1d", ""},
      {"- /url: /in/ana/", "", "/in/ana/", ""},
      {"- link \"Home\" [ref=e3] [cursor=pointer]:", "Home", "", ""},
      {"- heading \"\" [level=2] [ref=e4] \"Ada\"", "Ada", "", ""},
      {"- generic [ref=e6]: a]: b", "", "a]: b", "a]: b"},
      {"- paragraph [ref=e7]: Ana's \"best\" day", "best", "Ana's \"best\" day", "Ana's \"best\" day"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SnapshotLineName(c.line), c.name) << c.line;
    EXPECT_EQ(SnapshotLineValue(c.line), c.value) << c.line;
    EXPECT_EQ(SnapshotElementValue(c.line), c.element_value) << c.line;
  }
}

// Runs of white space become one space and the ends are trimmed, with U+00A0, U+3000, U+2003 and
// U+FEFF counted as white space. U+200B and U+00AD vanish without leaving a space, while U+0085
// and an invalid byte pass through unchanged.
TEST(SnapshotValueTest, FoldsWhiteSpaceAsThePageReaderDoes) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"  Thanks Ana!  We\t\twill\n\nshare  ", "Thanks Ana! We will share"},
      {"no\u00a0break\u3000ideographic\u2003em\ufeffbom", "no break ideographic em bom"},
      {"zero\u200bwidth soft\u00adhyphen", "zerowidth softhyphen"},
      {"next\u0085line stays", "next\u0085line stays"},
      {"bad \xff byte", "bad \xff byte"},
      {" \u00a0\u3000 ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldPageText(c.text), c.want) << c.text;
    // The renderer's fold must agree with the decoder's, or rendered lines would not read back as
    // the folded text.
    EXPECT_EQ(testing::ToolShownText(c.text), c.want) << c.text;
  }
}

// The renderer's lines for texts whose lines were seen from the real tool, and the decoder
// reading every rendered line back as the folded text.
TEST(SnapshotValueTest, RendererPrintsWhatTheToolPrintsAndTheDecoderReadsItBack) {
  // A value is quoted when YAML would take the plain form for something else: 42, 0x1F, Yes and
  // null are quoted, while 1 2 and nulls are not. A # counts only after a space and a colon only
  // at the end or before a space, so a#b and a:b stays plain.
  struct Case {
    std::string text;
    std::string value;  // as the tool prints it after "key: "
  } cases[] = {
      {"Thanks Ana!  We will", "Thanks Ana! We will"},
      {"Ana: the \"slides\"  are\\ here.", R"("Ana: the \"slides\" are\\ here.")"},
      {"-x & y", R"("-x & y")"},
      {"#1 fan", R"("#1 fan")"},
      {"[draft] one", R"("[draft] one")"},
      {"Draft:", R"("Draft:")"},
      {"it's 'quoted'", "it's 'quoted'"},
      {"\"quoted\" first", R"("\"quoted\" first")"},
      {"a # not a comment", R"("a # not a comment")"},
      {"a#b and a:b", "a#b and a:b"},
      {"{braces}", R"("{braces}")"},
      {"42", R"("42")"},
      {"0x1F", R"("0x1F")"},
      {"-3.5e2", R"("-3.5e2")"},
      {"1 2", "1 2"},
      {"Infinity", R"("Infinity")"},
      {"Yes", R"("Yes")"},
      {"null", R"("null")"},
      {"nulls", "nulls"},
      {"line\nbreak", "line break"},
      {"tab\there", "tab here"},
      {"emoji 😀 你好 مرحبا", "emoji 😀 你好 مرحبا"},
      {"nel\u0085 and \x01", R"("nel\x85 and \x01")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(testing::ToolYamlValue(c.text), c.value);
    // Compared with the folded text, not the original, because folding loses the original spacing
    // before the value is printed.
    EXPECT_EQ(DecodeSnapshotValue(c.value), FoldPageText(c.text));
    // An empty text makes ToolYamlLine print no value at all, so the line checks below would not
    // hold for it.
    if (c.text.empty()) continue;
    const std::string line = testing::ToolYamlLine(2, "paragraph", "", " [ref=e6]", c.text);
    EXPECT_EQ(line, "    - paragraph [ref=e6]: " + c.value);
    EXPECT_EQ(SnapshotElementValue(line), FoldPageText(c.text));
    // The same text now goes through the key, whose quoting differs from that of a value.
    const std::string button = testing::ToolYamlLine(1, "button", c.text, " [ref=e7]", "");
    EXPECT_EQ(SnapshotLineName(button), FoldPageText(c.text)) << button;
  }
  // Keys: a name YAML would misread quotes the whole key; a name past 900 UTF-16 units is left out.
  EXPECT_EQ(testing::ToolYamlKey("button", "Ana: the \"slides\"  are\\ here. 'q'", " [ref=e7]"),
            R"('button "Ana: the \"slides\" are\\ here. ''q''" [ref=e7]')");
  EXPECT_EQ(testing::ToolYamlKey("button", "Reply to Ana’s comment", " [ref=e7]"),
            R"(button "Reply to Ana’s comment" [ref=e7])");
  EXPECT_EQ(testing::ToolYamlKey("button", "ctrl\x01", ""), R"(button "ctrl\u0001")");
  // Exactly 900 units is still within the limit.
  EXPECT_EQ(testing::ToolYamlKey("button", std::string(900, 'a'), " [ref=e7]"),
            "button \"" + std::string(900, 'a') + "\" [ref=e7]");
  // The emoji counts as two UTF-16 units, so the name has 450 + 225 + 2 + 223 = 900 and is kept.
  // The expected size is in bytes, where the emoji takes four.
  EXPECT_EQ(testing::ToolYamlKey("button", std::string(450, 'a') + std::string(225, 'x') + "😀" + std::string(223, 'y'),
                                 " [ref=e7]").size(),
            std::string("button \"\" [ref=e7]").size() + 450 + 225 + 4 + 223);
  // 450 + 449 + 2 = 901 units drops the name, though it is only 900 code points long.
  EXPECT_EQ(testing::ToolYamlKey("button", std::string(450, 'a') + std::string(449, 'b') + "😀", " [ref=e7]"),
            "button [ref=e7]");
}

}  // namespace
}  // namespace vantelo::browser::core
