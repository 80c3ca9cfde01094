// The built program's `browser linkedin comments act` against the scripted playwright-cli where
// Enter in the reply box does not submit, only the box's "Reply" button does, and the box shows
// the typed reply the way the real tool prints it (blanks folded, quoted with escapes where YAML
// needs it): the act sees its text still in the box, clicks the button once, and files `replied`.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/scripted_linkedin_box.h"
#include "support/tool_yaml.h"

namespace vantelo::testing {
namespace {

const char kRecordedReply[] = "Thanks Ana! We will share the slides.";
const char kReplyButton[] = "f3e22";

// A recorded page with the recorded reply's text shown as the tool shows `text`.
std::string WithReplyText(const std::string& page, const std::string& text) {
  std::string out = LinkedInSnapshot(page);
  const std::string recorded = std::string("]: ") + kRecordedReply;
  const size_t at = out.find(recorded);
  EXPECT_NE(at, std::string::npos) << page;
  if (at != std::string::npos) out.replace(at, recorded.size(), "]: " + ToolYamlValue(text));
  return out;
}

class CommentActPageTextBlackBoxTest : public ScriptedLinkedInBoxTest {};

TEST_F(CommentActPageTextBlackBoxTest, AReplyTheToolShowsInItsOwnFormIsSentByTheButtonOnce) {
  for (const std::string text : {"Thanks Ana!  We will share the slides.", "Thanks Ana: \"slides\" follow."}) {
    SCOPED_TRACE(text);
    std::filesystem::remove_all(box_.Path(kComments));
    LeaseAna();
    // Before the typing the box is empty; a typing run leaves the text in it (Enter sends
    // nothing); a click on the box's "Reply" button sends it and is counted.
    Pages({{2, "post_newer_box_open.txt"}}, "post_newer_box_open.txt");
    Reply("typed.txt", WithReplyText("post_newer_reply_typed.txt", text));
    Reply("sent.txt", WithReplyText("post_newer_reply_sent.txt", text));
    const std::string typing = "[ -f \"$FAKE_PLAYWRIGHT_DIR/submits\" ] || cp \"$FAKE_PLAYWRIGHT_DIR/typed.txt\" "
                               "\"$FAKE_PLAYWRIGHT_DIR/snapshot.out\"\n";
    for (const char* action : {"run-code.sh", "type.sh", "press.sh"}) Reply(action, typing);
    Reply("click.sh", std::string("if tail -n 3 \"$FAKE_PLAYWRIGHT_DIR/log\" | grep -qx 'arg ") + kReplyButton +
                          "'; then echo click >> \"$FAKE_PLAYWRIGHT_DIR/submits\"; cp \"$FAKE_PLAYWRIGHT_DIR/sent.txt\" "
                          "\"$FAKE_PLAYWRIGHT_DIR/snapshot.out\"; fi\n");

    auto r = Queue("comments", {"act", "--task-id", kAna, "--action", "reply", "--text", text});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto out = nlohmann::json::parse(r.out);
    EXPECT_EQ(out["task"]["status"], "replied") << r.out;
    EXPECT_EQ(box_.ReadFile(std::string("fake-tool/submits")), "click\n") << "the Reply button, clicked once";
    EXPECT_EQ(Index(kComments)["processed_ids"][kAna], "replied");
    EXPECT_EQ(Places(kComments, kAna), 1);
  }
}

}  // namespace
}  // namespace vantelo::testing
