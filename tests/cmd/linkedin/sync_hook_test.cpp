/*
 * Checks that a failed delivery of a LinkedIn task to the mirror turns into one warning line on
 * the given stream, and that success leaves the stream empty. HookTest uses the default delivery,
 * which reads its settings from a temporary HOME, so the tests there steer it by writing a
 * settings file or leaving it out. HookDeliveryTest hands in its own delivery and records what
 * reaches it. Both routes share the task id extraction, which is tested by itself at the end.
 */
#include "cmd/linkedin/sync_hook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

// The hook reads the default settings file under HOME; each test points HOME at a fresh folder.
class HookTest : public ::testing::Test {
 protected:
  // HOME belongs to the whole process, so the old value is kept for TearDown. getenv gives null
  // when the variable is unset, and a std::string can't be built from null.
  void SetUp() override {
    const char* home = std::getenv("HOME");
    saved_home_ = home ? home : "";
    home_ = testing::MakeTempDir("vantelo-hook-");
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    // Deleted after HOME points elsewhere again, so HOME never names a removed folder.
    std::filesystem::remove_all(home_);
  }
  // Holds an ASSERT_ macro, which returns from the enclosing function and so needs a void return
  // type.
  void Settings(const std::string& content) {
    ASSERT_FALSE(base::WriteFileInPlace(home_ + "/.zorvik-agent/social-media/settings.json", content, 0600));
  }
  std::string home_, saved_home_;
};

// Keeps the task id exactly as given, spaces included, so the trimming seen in the tests is done
// by the hook.
dingtalksync::LinkedInCommentSyncPayload Payload(const std::string& task_id) {
  dingtalksync::LinkedInCommentSyncPayload p;
  p.account.profile_id = "p";
  p.task.task_id = task_id;
  return p;
}

TEST_F(HookTest, NoSettingsFileMeansNothingHappens) {
  std::ostringstream err;
  emitLinkedInSyncWarningOnly(err, "linkedin-comments", "scan", Payload("t1"));
  EXPECT_EQ(err.str(), "");
}

TEST_F(HookTest, FailuresBecomeOneWarningLine) {
  // The file exists but has no platform, so delivery is attempted and fails on the missing
  // setting; with no file at all it would end silently.
  Settings(R"({"oauth":{"client_id":"x","pat_token":"y"}})");
  std::ostringstream err;
  emitLinkedInSyncWarningOnly(err, "linkedin-comments", "scan", Payload(" t1 "));
  EXPECT_EQ(err.str(),
            "dingtalk sync warning: target=linkedin-comments event=scan task_id=t1 error=ensure aitable: "
            "settings.platform is required\n");
  err.str("");
  // An id that is blank after trimming drops the whole task_id= field instead of leaving it empty.
  emitLinkedInSyncWarningOnly(err, "linkedin-comments", "scan", Payload("  "));
  EXPECT_EQ(err.str().rfind("dingtalk sync warning: target=linkedin-comments event=scan error=", 0), 0u) << err.str();
  err.str("");
  // Event names are case-sensitive, and the line repeats the name as given. The error is about the
  // event, not the missing platform, so for messages the event is judged first.
  emitLinkedInSyncWarningOnly(err, "linkedin-messages", "Scan", base::Ordered::object());
  EXPECT_EQ(err.str(), "dingtalk sync warning: target=linkedin-messages event=Scan error=unsupported message sync event: Scan\n");
  err.str("");
  // An unknown target is ignored without a word, even with settings that make the known targets
  // fail.
  emitLinkedInSyncWarningOnly(err, "facebook", "scan", Payload("t1"));
  EXPECT_EQ(err.str(), "");
}

// The line is written from what the delivery gives back, whichever delivery it is: the one a
// test's world gives runs in place of `dws`, with what the command passes it.
TEST(HookDeliveryTest, ADeliveryGetsThePayloadAndOnlyItsFailureIsTold) {
  std::vector<std::string> asked;
  // An empty Err means success; only the id "bad" gets an error, so one callable covers both
  // outcomes.
  const MirrorDelivery deliver = [&](std::string_view target, std::string_view event, const base::Ordered& payload) {
    asked.push_back(std::string(target) + " " + std::string(event) + " " + extractLinkedInSyncTaskID(payload));
    return extractLinkedInSyncTaskID(payload) == "bad" ? base::NewError("dws command failed with status: 1")
                                                       : base::Err();
  };
  std::ostringstream err;
  emitLinkedInSyncWarningOnly(deliver, err, "linkedin-comments", "scan", Payload("ok"));
  EXPECT_EQ(err.str(), "");
  emitLinkedInSyncWarningOnly(deliver, err, "linkedin-messages", "act", base::Ordered::parse(R"({"task":{"task_id":" bad "}})"));
  EXPECT_EQ(err.str(), "dingtalk sync warning: target=linkedin-messages event=act task_id=bad "
                       "error=dws command failed with status: 1\n");
  // Shows that the silent first call did reach the delivery, and that each call delivered once, in
  // order.
  EXPECT_EQ(asked, (std::vector<std::string>{"linkedin-comments scan ok", "linkedin-messages act bad"}));
}

// A number as id, a task that is no object and a top-level array all give an empty string, not an
// exception.
TEST(ExtractTaskIDTest, OnlyATextTaskId) {
  EXPECT_EQ(extractLinkedInSyncTaskID(base::Ordered::parse(R"({"task":{"task_id":" a "}})")), "a");
  EXPECT_EQ(extractLinkedInSyncTaskID(base::Ordered::parse(R"({"task":{"task_id":1}})")), "");
  EXPECT_EQ(extractLinkedInSyncTaskID(base::Ordered::parse(R"({"task":"x"})")), "");
  EXPECT_EQ(extractLinkedInSyncTaskID(base::Ordered::parse("[]")), "");
}

}  // namespace
}  // namespace vantelo::cmd
