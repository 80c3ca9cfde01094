// `browser linkedin messages` as a user runs it: the older mode's usage errors and its help,
// which never start a browser. (The queue end to end with chromium is in
// messages_chromium_test.cpp.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

using testing::BlackBox;

// A browser "executable" that only leaves a mark: any run of it means a browser was started.
void MarkingBrowser(BlackBox& box) {
  box.WriteFile("bin/marking-browser", "#!/bin/sh\ntouch \"$HOME/browser-started\"\nexit 1\n", 0755);
  box.WriteFile(BlackBox::kSettingsRel, "{\"browser\": {\"provider\": \"local-chrome\", \"local_chrome\": {\"app_path\": \"" +
                                            box.Path("bin/marking-browser") + "\", \"user_data_dir\": \"" +
                                            box.Path("profile") + "\", \"remote_debugging_port\": 1}}}");
}

TEST(LinkedInMessagesBlackBoxTest, OlderModeUsageAndHelpNeverStartABrowser) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;   // exact
    bool help;         // the group's help on standard output
  };
  const std::vector<Case> cases = {
      {{}, 0, "", true},
      {{"--text", "hello"}, 0, "", true},
      {{"--fetch", "--reply"}, 2, "ERROR: --fetch 与 --reply 不能同时使用\n", false},
      {{"--reply", "--fetch", "--conversation-id", "Ada", "--text", "hi"}, 2,
       "ERROR: --fetch 与 --reply 不能同时使用\n", false},
      {{"--reply", "--conversation-id", "   ", "--text", "hi"}, 2,
       "error: --reply requires --conversation-id and --text\n", false},
      {{"--reply", "--conversation-id", "Ada"}, 2, "error: --reply requires --conversation-id and --text\n", false},
      {{"--reply", "--text", "hi"}, 2, "error: --reply requires --conversation-id and --text\n", false},
      // A required flag missing: the parser's error, as the command's own line.
      {{"act", "--task-id", "x"}, 1, "ERROR: required flag(s) \"action\" not set\n", false},
  };
  for (const auto& c : cases) {
    BlackBox box;
    MarkingBrowser(box);
    std::vector<std::string> args = {"browser", "linkedin", "messages"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = box.Run(args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.help) {
      EXPECT_NE(r.out.find("LinkedIn 私信自动化命令"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("--fetch"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("scan"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(box.Exists("browser-started"));
  }
}


}  // namespace
}  // namespace vantelo::cmd
