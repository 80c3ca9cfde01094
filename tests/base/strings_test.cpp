#include "base/strings.h"

#include <gtest/gtest.h>

namespace vantelo::base {
namespace {

TEST(QuoteGoTest, EscapesLikeQuotedMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"KEY", "\"KEY\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\there", "\"tab\\there\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x07\x08\x0b\x0c\x1b\x7f", "\"\\a\\b\\v\\f\\x1b\\x7f\""},
      {"中文 ok", "\"中文 ok\""},
      {"nbsp\xC2\xA0|ideo\xE3\x80\x80|bom\xEF\xBB\xBF", "\"nbsp\\u00a0|ideo\\u3000|bom\\ufeff\""},
      {"c1\xC2\x85", "\"c1\\u0085\""},
      {"bad\xFF\xC3", "\"bad\\xff\\xc3\""},
      {"emoji \xF0\x9F\x98\x80", "\"emoji \xF0\x9F\x98\x80\""},
      {"private \xF3\xB0\x80\x80", "\"private \\U000f0000\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteGo(in), want) << in;
}

TEST(TrimSpaceTest, UnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(TrimSpace("\xE3\x80\x80" "全角" "\xC2\xA0"), "全角");
  EXPECT_EQ(TrimSpace("\xE2\x80\x83"), "");
  EXPECT_EQ(TrimSpace("\xFF "), "\xFF");  // invalid bytes are never trimmed
  EXPECT_EQ(TrimSpace(""), "");
}

TEST(TrimAsciiSpaceTest, OnlyAsciiWhiteSpace) {
  EXPECT_EQ(TrimAsciiSpace(" \t\r\n x y \v\f"), "x y");
  // Unicode spaces (U+00A0, U+3000, U+0085) are text here, unlike TrimSpace.
  EXPECT_EQ(TrimAsciiSpace("\xC2\xA0" "a\xE3\x80\x80 "), "\xC2\xA0" "a\xE3\x80\x80");
  EXPECT_EQ(TrimAsciiSpaceCopy(" \xC2\x85"), "\xC2\x85");
  EXPECT_EQ(TrimAsciiSpace(" \t "), "");
}

TEST(ShowControlsTest, TerminalControlsAreShownAndEverythingElseKept) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\x1b[2J\x1b]0;title\x07", "\\u001b[2J\\u001b]0;title\\u0007"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"cr\r bs\b del\x7f", "cr\\u000d bs\\u0008 del\\u007f"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"春季新品 \xE2\x80\xA8 \xC2\x9B \xFF", "春季新品 \xE2\x80\xA8 \xC2\x9B \xFF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowControls(c.in), c.want) << QuoteGo(c.in);
}

TEST(TerminalSafeTest, ControlsOfBothSetsAreShownAndTextKept) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      // C0 and DEL in the \xNN form; tab and line feed stay, so the tool's own lines stay.
      {"\x1b[2mCall log:\x1b[22m\x07", "\\x1b[2mCall log:\\x1b[22m\\x07"},
      {std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"tab\tand\nline", "tab\tand\nline"},
      // A carriage return ending a line stays; one that would rewrite the line does not.
      {"one\r\ntwo\rfake", "one\r\ntwo\\x0dfake"},
      {"end\r", "end\\x0d"},
      // C1 controls as code points, and as raw bytes that are no UTF-8.
      {"\xC2\x9B" "31m \xC2\x80 \xC2\x9F", "\\u009b31m \\u0080 \\u009f"},
      {"\x9B" "2J \xFF \xE4\xB8", "\\x9b2J \\xff \\xe4\\xb8"},
      // Overlong ESC, and a surrogate, are no UTF-8 either.
      {"\xC0\x9B \xED\xA0\x80", "\\xc0\\x9b \\xed\\xa0\\x80"},
      // Text beyond the C1 block is kept, Chinese and the no-break space included.
      {"检测 LinkedIn 登录态失败 \xC2\xA0 \xE2\x80\xA8 😀 \\x1b", "检测 LinkedIn 登录态失败 \xC2\xA0 \xE2\x80\xA8 😀 \\x1b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.want) << QuoteGo(c.in);
}

TEST(EqualFoldAsciiTest, CaseOnly) {
  EXPECT_TRUE(EqualFoldAscii("DeV", "dev"));
  EXPECT_FALSE(EqualFoldAscii("devx", "dev"));
}

}  // namespace
}  // namespace vantelo::base
