/*
 * Checks the token rule over a table: trim, refuse an empty result, require the exact prefix, then
 * refuse control characters.
 */
#include "oauthpat/pat_token.h"

#include <gtest/gtest.h>

namespace vantelo::oauthpat {
namespace {

TEST(PATTokenTest, ChecksOnlyTheTrimmedPrefix) {
  // Built from the constant so that the expected text follows the prefix.
  const std::string prefix_error = std::string("PAT 必须以 ") + kPATTokenPrefix + " 开头";
  struct Case {
    std::string token;
    std::string want;  // empty: accepted
  };
  // Blanks matter only inside: outer ones are trimmed, while an inner tab or line break is
  // refused, since it could split a header line. The NUL row gives its length, 3, because a plain
  // literal would stop at "a". The bare prefix passes, and so do non-ASCII letters.
  for (const Case& c : std::vector<Case>{{"", "PAT 不能为空"},
                                         {" \t\n", "PAT 不能为空"},
                                         {std::string(kPATTokenPrefix), ""},
                                         {std::string("  ") + kPATTokenPrefix + "abc  ", ""},
                                         {"xyz_abc", prefix_error},
                                         {"RZV_abc", prefix_error},
                                         {"abc", prefix_error},
                                         {std::string(kPATTokenPrefix) + "a\r\nX-Injected: 1", "PAT 不能包含控制字符"},
                                         {std::string(kPATTokenPrefix) + "a\tb", "PAT 不能包含控制字符"},
                                         {std::string(kPATTokenPrefix) + std::string("a\0b", 3), "PAT 不能包含控制字符"},
                                         {std::string(kPATTokenPrefix) + "a\x1b[0m", "PAT 不能包含控制字符"},
                                         {std::string(kPATTokenPrefix) + "a\x7f", "PAT 不能包含控制字符"},
                                         {std::string(kPATTokenPrefix) + "中文é", ""}}) {
    auto e = ValidatePATToken(c.token);
    if (c.want.empty()) {
      EXPECT_EQ(e, nullptr) << c.token;
    } else {
      ASSERT_NE(e, nullptr) << c.token;
      EXPECT_EQ(e->message(), c.want);
    }
  }
}

}  // namespace
}  // namespace vantelo::oauthpat
