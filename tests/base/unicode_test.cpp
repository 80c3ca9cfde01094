// The Unicode module: walking UTF-8 (malformed bytes included), counting, case mapping and
// trimming. The case table holds the answers the program has always given, so a library update
// that moves one of them shows here.
#include <gtest/gtest.h>

#include "base/unicode.h"

namespace vantelo::base {
namespace {

std::string Utf8(uint32_t r) {
  std::string s;
  AppendRune(s, r);
  return s;
}

TEST(UnicodeCase, SimpleMappingsOfTrickyCodePoints) {
  struct Case {
    uint32_t r, lower, upper;
  };
  // Dotted and dotless I, sharp s and its capital, titlecase digraphs, the Greek sigmas and the
  // iota subscript, letter-like symbols, Georgian Asomtavruli and Mtavruli, Cherokee, Cyrillic
  // extended, letters added in later Unicode versions, fullwidth Latin and astral scripts.
  const std::vector<Case> cases = {
      {0x0041, 0x0061, 0x0041},    {0x00C0, 0x00E0, 0x00C0},    {0x00C4, 0x00E4, 0x00C4},
      {0x00DF, 0x00DF, 0x00DF},    {0x0130, 0x0069, 0x0130},    {0x0131, 0x0131, 0x0049},
      {0x0149, 0x0149, 0x0149},    {0x0178, 0x00FF, 0x0178},    {0x017F, 0x017F, 0x0053},
      {0x01C4, 0x01C6, 0x01C4},    {0x01C5, 0x01C6, 0x01C4},    {0x01C6, 0x01C6, 0x01C4},
      {0x01C7, 0x01C9, 0x01C7},    {0x01C8, 0x01C9, 0x01C7},    {0x01CB, 0x01CC, 0x01CA},
      {0x01F1, 0x01F3, 0x01F1},    {0x01F2, 0x01F3, 0x01F1},    {0x0345, 0x0345, 0x0399},
      {0x037F, 0x03F3, 0x037F},    {0x0390, 0x0390, 0x0390},    {0x03A3, 0x03C3, 0x03A3},
      {0x03C2, 0x03C2, 0x03A3},    {0x03F4, 0x03B8, 0x03F4},    {0x03F9, 0x03F2, 0x03F9},
      {0x0400, 0x0450, 0x0400},    {0x10A0, 0x2D00, 0x10A0},    {0x10C7, 0x2D27, 0x10C7},
      {0x10D0, 0x10D0, 0x1C90},    {0x13A0, 0xAB70, 0x13A0},    {0x13F8, 0x13F8, 0x13F0},
      {0x1C80, 0x1C80, 0x0412},    {0x1C90, 0x10D0, 0x1C90},    {0x1CBF, 0x10FF, 0x1CBF},
      {0x1E9E, 0x00DF, 0x1E9E},    {0x1F88, 0x1F80, 0x1F88},    {0x1FBC, 0x1FB3, 0x1FBC},
      {0x2126, 0x03C9, 0x2126},    {0x212A, 0x006B, 0x212A},    {0x212B, 0x00E5, 0x212B},
      {0x2160, 0x2170, 0x2160},    {0x24B6, 0x24D0, 0x24B6},    {0x2C00, 0x2C30, 0x2C00},
      {0x2C2F, 0x2C5F, 0x2C2F},    {0xA640, 0xA641, 0xA640},    {0xA7C0, 0xA7C1, 0xA7C0},
      {0xA7D0, 0xA7D1, 0xA7D0},    {0xA7F5, 0xA7F6, 0xA7F5},    {0xAB70, 0xAB70, 0x13A0},
      {0xFF21, 0xFF41, 0xFF21},    {0xFF41, 0xFF41, 0xFF21},    {0x10400, 0x10428, 0x10400},
      {0x104B0, 0x104D8, 0x104B0}, {0x10570, 0x10597, 0x10570}, {0x10C80, 0x10CC0, 0x10C80},
      {0x118A0, 0x118C0, 0x118A0}, {0x16E40, 0x16E60, 0x16E40}, {0x1E900, 0x1E922, 0x1E900},
      {0x4E2D, 0x4E2D, 0x4E2D},    {0x3042, 0x3042, 0x3042},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.r);
    EXPECT_EQ(ToLowerRune(c.r), c.lower);
    EXPECT_EQ(ToUpperRune(c.r), c.upper);
    EXPECT_EQ(ToLowerUnicode("<" + Utf8(c.r) + ">"), "<" + Utf8(c.lower) + ">");
    EXPECT_EQ(UpperFirstRune(Utf8(c.r) + "x"), Utf8(c.upper) + "x");
    EXPECT_TRUE(EqualFold(Utf8(c.r), Utf8(c.lower)));
  }
}

TEST(UnicodeCase, FoldedMatchingOfPageLabels) {
  struct Case {
    const char* text;
    const char* needle;
    bool want;
  };
  const std::vector<Case> cases = {
      {"- textbox \"发消息\" [ref=e1]", "TEXTBOX \"发消息\"", true},
      {"- button \"ÉLODIE Ärger\" [ref=e2]", "élodie ärger", true},
      {"- link \"ＬｉｎｋｅｄＩｎ\" [ref=e3]", "ｌｉｎｋｅｄｉｎ", true},
      {"- link \"ＬｉｎｋｅｄＩｎ\" [ref=e3]", "linkedin", false},  // fullwidth is not ASCII
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true},
      {"bad \xff byte", "BAD \xff", true},
      {"bad \xff byte", "bad \xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ContainsFold(c.text, c.needle), c.want) << c.text << " / " << c.needle;
}

TEST(UnicodeWalk, MalformedBytesAreStepsOfTheirOwn) {
  struct Case {
    std::string text;
    size_t runes;        // RuneCount
    size_t sequences;    // SplitSequences: the byte pattern without the value rules
    bool valid;
  };
  const std::vector<Case> cases = {
      {"a中\xff", 3, 3, false},
      {"标题:", 3, 3, true},
      {"\xF0\x9F\x98\x80", 1, 1, true},         // astral
      {"\xC0\x80", 2, 1, false},                // overlong NUL
      {"\xE0\x80\x80", 3, 1, false},            // overlong
      {"\xED\xA0\x80", 3, 1, false},            // surrogate
      {"\xF5\x80\x80\x80", 4, 1, false},        // beyond U+10FFFF
      {"\xF8\x80\x81\x81", 4, 4, false},        // no such lead byte
      {"\xC3", 1, 1, false},                    // cut off
      {"\xC3\xA4\xFF", 2, 2, false},
      {"a\x80z", 3, 3, false},                  // stray continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(RuneCount(c.text), c.runes);
    EXPECT_EQ(SplitSequences(c.text).size(), c.sequences);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
    const Err refused = RefuseInvalidUtf8("--text", c.text);
    EXPECT_EQ(refused ? refused->message() : "", c.valid ? "" : "--text is not valid UTF-8");
    EXPECT_EQ(ToLowerUnicode(c.text), c.text);
    size_t bytes = 0;
    for (auto piece : SplitSequences(c.text)) bytes += piece.size();
    EXPECT_EQ(bytes, c.text.size());
  }
  const Rune bad = RuneAt("\xE0\x80\x80", 0);
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.value, 0xE0u);
  EXPECT_EQ(bad.size, 1u);
  const Rune good = RuneAt("x\xE4\xB8\xAD", 1);
  EXPECT_TRUE(good.valid);
  EXPECT_EQ(good.value, 0x4E2Du);
  EXPECT_EQ(good.size, 3u);
  EXPECT_EQ(ToValidUtf8("a\xC0\x80"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UnicodeWalk, FirstRunes) {
  EXPECT_EQ(FirstRunes("你好世界", 2), "你好");
  EXPECT_EQ(FirstRunes("ab", 5), "ab");
  EXPECT_EQ(FirstRunes("héllo 你好", 7), "héllo 你");
  EXPECT_EQ(FirstRunes("short", 1200), "short");
  EXPECT_EQ(FirstRunes("a\xff中", 2), "a\xff");
  EXPECT_EQ(FirstRunes("", 3), "");
}

TEST(UnicodeTrim, WhiteSpaceSets) {
  struct Case {
    std::string text, unicode, ascii, json;
  };
  const std::vector<Case> cases = {
      {" \t x \n", "x", "x", "x"},
      {"\u00A0x\u3000", "x", "\u00A0x\u3000", "\u00A0x\u3000"},
      {"\v\fx\f", "x", "x", "\v\fx\f"},
      {"\u2028x\u0085", "x", "\u2028x\u0085", "\u2028x\u0085"},
      {"  ", "", "", ""},
      {"", "", "", ""},
      {" \xA0 ", "\xA0", "\xA0", "\xA0"},  // a lone continuation byte is not a space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(TrimSpace(c.text), c.unicode);
    EXPECT_EQ(TrimAsciiSpace(c.text), c.ascii);
    EXPECT_EQ(TrimBytes(c.text, " \t\n\r"), c.json);
  }
}

}  // namespace
// A text that shows nothing: white space, separators, controls, format characters and
// default-ignorable code points only. Anything visible, or a byte that is not UTF-8, is not blank.
TEST(UnicodeBlank, OnlyInvisibleTextIsBlank) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {" \t\r\n", true},
      {"\u00a0\u3000", true},
      {"\u200b", true},                  // zero-width space
      {"\u200c\u200d\u2060\ufeff", true},  // joiners, word joiner, BOM
      {"\u200e\u200f\u202a\u202c", true},  // direction marks and embeddings
      {"\u3164\u115f\ufe0f\u034f", true},  // fillers, a variation selector, the grapheme joiner
      {"\u2028\u2029\u0085", true},
      {"a", false},
      {"\u200b.", false},
      {"\u00a0\u4f60", false},
      {"\U0001F600", false},
      {"\u0301", false},  // a combining mark on nothing still shows
      {std::string("\xff"), false},
  };
  for (const auto& [text, blank] : cases) EXPECT_EQ(IsBlankText(text), blank) << text;
}

}  // namespace vantelo::base
