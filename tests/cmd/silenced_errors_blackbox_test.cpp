// Black-box runs of the built program: the commands that report their own failures (the browser,
// LinkedIn and Facebook commands, inquiry) also show what the parser refused before they ran, as
// one "ERROR:" line, while the other commands keep the parser's "Error:" and usage text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

using vantelo::testing::BlackBox;

// Runs each refused command line and compares the whole of standard error, so a usage text or a
// second line after the message would fail the test. Standard output must stay empty.
TEST(SilencedErrorsBlackBox, RefusalsOfTheParserAreOneErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The table covers the kinds of refusal: unknown flags, required flags left out, a flag without
  // its value, a value that is no number, unknown commands and too few arguments. When several
  // required flags are missing, one message names them all in alphabetical order.
  const std::vector<Case> cases = {
      {{"browser", "linkedin", "comments", "act", "--bogus"}, "ERROR: unknown flag: --bogus\n"},
      {{"browser", "linkedin", "comments", "act"}, "ERROR: required flag(s) \"action\", \"task-id\" not set\n"},
      {{"browser", "linkedin", "comments", "act", "--task-id", "t1"}, "ERROR: required flag(s) \"action\" not set\n"},
      {{"browser", "linkedin", "comments", "consume", "--limit", "abc"},
       "ERROR: invalid argument \"abc\" for \"--limit\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax\n"},
      {{"browser", "linkedin", "comments", "scan", "--state-root"}, "ERROR: flag needs an argument: --state-root\n"},
      {{"browser", "linkedin", "comments", "stats", "--bogus"}, "ERROR: unknown flag: --bogus\n"},
      {{"browser", "linkedin", "comments", "bogus"},
       "ERROR: unknown command \"bogus\" for \"vantelo browser linkedin comments\"\n"},
      {{"browser", "linkedin", "messages", "act", "--action", "reply"}, "ERROR: required flag(s) \"task-id\" not set\n"},
      {{"browser", "linkedin", "messages", "consume", "--limit", "abc"},
       "ERROR: invalid argument \"abc\" for \"--limit\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax\n"},
      {{"browser", "linkedin", "messages", "--bogus"}, "ERROR: unknown flag: --bogus\n"},
      {{"browser", "linkedin", "post"}, "ERROR: required flag(s) \"text\" not set\n"},
      {{"browser", "linkedin", "post", "--text"}, "ERROR: flag needs an argument: --text\n"},
      {{"browser", "linkedin", "login", "--bogus"}, "ERROR: unknown flag: --bogus\n"},
      {{"browser", "facebook", "login", "-x"}, "ERROR: unknown shorthand flag: 'x' in -x\n"},
      {{"browser", "facebook", "post", "--images", "a.png"}, "ERROR: required flag(s) \"text\" not set\n"},
      {{"browser", "facebook", "find-post-url"}, "ERROR: required flag(s) \"text\" not set\n"},
      {{"browser", "facebook", "comments", "list", "--bogus"}, "ERROR: unknown flag: --bogus\n"},
      {{"browser", "facebook", "messages", "unread", "--url", "x"}, "ERROR: unknown flag: --url\n"},
      {{"browser", "close", "--bogus"}, "ERROR: unknown flag: --bogus\n"},
      {{"browser", "start", "extra"}, "ERROR: unknown command \"extra\" for \"vantelo browser start\"\n"},
      {{"browser", "goto"}, "ERROR: goto requires at least 1 argument(s)\n"},
      {{"inquiry", "--bogus"}, "ERROR: unknown flag: --bogus\n"},
      {{"inquiry", "extra"}, "ERROR: unknown command \"extra\" for \"vantelo inquiry\"\n"},
  };
  BlackBox box;
  const std::string tool = box.Path("fake-tool");
  std::filesystem::create_directories(tool);
  // Puts the fake playwright ahead of a real one on the path. Were a command to get past the
  // parser, it would reach the fake and not open a browser on the machine.
  box.PrependPath(testing::FakesDir() + "/playwright");
  // The same folder serves all cases, so the single look for a log after the loop covers every
  // run.
  box.Setenv("FAKE_PLAYWRIGHT_DIR", tool);
  for (const auto& c : cases) {
    std::string line;
    // The arguments joined by blanks identify the case when a check fails.
    for (const auto& a : c.args) line += a + " ";
    auto r = box.Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << line;
    EXPECT_EQ(r.out, "") << line;
    EXPECT_EQ(r.err, c.err) << line;
  }
  // Nothing got as far as the browser.
  EXPECT_FALSE(std::filesystem::exists(tool + "/log"));
}

TEST(SilencedErrorsBlackBox, OtherCommandsKeepTheParsersErrorAndUsage) {
  BlackBox box;
  // Only the first list spells out its type; the element type of the range is deduced from it, and
  // the other braces convert to it. The unknown command fly shows that the browser group itself
  // keeps the "Error:" form, although commands below it do not.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stats", "--bogus"}, {"config", "show", "--bogus"}, {"browser", "fly"}}) {
    auto r = box.Run(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // The search respects case, so the parser's "Error:" does not match, and an "ERROR" anywhere
    // in the text would mean that the failure was reported in the other form.
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }
  // With the usage text where the command does not silence it.
  auto stats = box.Run({"stats", "--bogus"});
  // Compared only up to the usage line; the list of flags that follows may change without breaking
  // this test.
  EXPECT_EQ(stats.err.rfind("Error: unknown flag: --bogus\nUsage:\n  vantelo stats [flags]\n", 0), 0u) << stats.err;
}

}  // namespace
}  // namespace vantelo::cmd
