/*
 * Pins how errors are wrapped, joined and queried. Messages read from the outermost context
 * inward, a null error stays null through Wrap and Join, and an exit code or tag set on an inner
 * error is still found from the outside. Each test builds its own chains, so none depends on
 * another.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace vantelo::base {
namespace {

TEST(ErrorTest, WrapReadsContextColonCause) {
  auto e = Wrap("读取配置文件失败", NewError("boom"));
  EXPECT_EQ(e->message(), "读取配置文件失败: boom");
  EXPECT_EQ(Wrap("x", nullptr), nullptr);
}

TEST(ErrorTest, ExitCodeWalksSingleAndJoinedChains) {
  struct Case {
    const char* name;
    Err err;
    int want;
  };
  auto coded = WithExitCode(NewError("tool failed"), 3);
  // A null error counts as success (0) and an error without a code as 1. Where a joined error
  // holds two codes, the first one listed wins, here 7 over 3.
  const Case cases[] = {
      {"none", nullptr, 0},
      {"plain", NewError("x"), 1},
      {"direct", coded, 3},
      {"wrapped", Wrap("outer", Wrap("inner", coded)), 3},
      {"joined second", Join({NewError("a"), coded}), 3},
      {"first of two", Join({NewExitCodeError("a", 7), coded}), 7},
      {"message kept", WrapWithMessage("open dotenv /x: denied", coded), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitCodeForError(c.err), c.want) << c.name;
  EXPECT_EQ(coded->message(), "tool failed");
}

TEST(ErrorTest, JoinDropsNullsAndJoinsLines) {
  EXPECT_EQ(Join({nullptr, nullptr}), nullptr);
  EXPECT_EQ(Join({NewError("a"), nullptr, NewError("b")})->message(), "a\nb");
}

TEST(ErrorTest, ErrnoTagsAreFoundThroughWraps) {
  auto e = Wrap("load", ErrnoError("open /nope", ENOENT));
  EXPECT_EQ(e->message(), "load: open /nope: no such file or directory");
  EXPECT_TRUE(HasTag(e, "not_exist"));
  EXPECT_FALSE(HasTag(e, "permission"));
}

TEST(ErrorTest, ExpectedHoldsValueOrError) {
  Expected<int> v = 5;
  Expected<int> e = NewError("bad");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 5);
  EXPECT_EQ(v.error(), nullptr);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error()->message(), "bad");
}

}  // namespace
}  // namespace vantelo::base
