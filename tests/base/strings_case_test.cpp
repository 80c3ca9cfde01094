// Unicode case folding and character-count padding.
#include <gtest/gtest.h>

#include "base/strings.h"

namespace vantelo::base {
namespace {

// Folding works on characters beyond ASCII, such as Ä and accented Greek. Bytes that are not UTF-8
// match only by value: \xff equals itself but not \xfe.
TEST(StringsCase, EqualFold) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  const std::vector<Case> cases = {
      {"Sales", "SALES", true}, {"Ärger", "äRGER", true}, {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true}, {"评论回复", "评论回复", true},
      {"Sales", "sales-2", false}, {"Sales ", "Sales", false}, {"", "", true}, {"a", "", false},
      {"\xff", "\xff", true}, {"\xff", "\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " / " << c.b;
}

// Width is counted in characters: the first label has 3, so a width of 10 adds 7 spaces. The last
// has 7, already over 5, and comes back uncut.
TEST(StringsCase, LowerUpperAndPadding) {
  EXPECT_EQ(ToLowerUnicode("LinkedIn ÄÖÜ 领英"), "linkedin äöü 领英");
  EXPECT_EQ(UpperFirstRune("äpfel"), "Äpfel");
  EXPECT_EQ(UpperFirstRune("领英"), "领英");
  EXPECT_EQ(UpperFirstRune(""), "");
  EXPECT_EQ(RuneCount("标题:"), 3u);
  EXPECT_EQ(PadRight("标题:", 10), "标题:       ");
  EXPECT_EQ(PadRight("发布计划日期:", 5), "发布计划日期:");
}

}  // namespace
}  // namespace vantelo::base
