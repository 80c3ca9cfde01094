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

TEST(EqualFoldAsciiTest, CaseOnly) {
  EXPECT_TRUE(EqualFoldAscii("DeV", "dev"));
  EXPECT_FALSE(EqualFoldAscii("devx", "dev"));
}

}  // namespace
}  // namespace vantelo::base
