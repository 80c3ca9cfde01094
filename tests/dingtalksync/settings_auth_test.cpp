/*
 * Covers the settings file helpers and the sign-in passthrough that uses them: LoadSettings reads
 * and validates, SaveBaseID changes one member and keeps the rest, and RunAuthCommand turns
 * settings and action into a request for a runner. SettingsFile gives each test its own
 * settings.json in a temporary folder. The passthrough tests supply a lambda as the runner, so
 * they can look at the finished request or see that none was made.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fileio.h"
#include "base/json.h"
#include "dingtalksync/auth.h"
#include "dingtalksync/settings.h"
#include "support/blackbox.h"

namespace vantelo::dingtalksync {
namespace {

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir("vantelo-dt-settings-"); path_ = dir_ + "/settings.json"; }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& content) { ASSERT_FALSE(base::WriteFileInPlace(path_, content, 0644)); }
  base::Json Read() { return base::Json::parse(*base::ReadFile(path_)); }
  std::string dir_, path_;
};

TEST_F(SettingsFile, LoadValidatesByEmptinessInOrder) {
  struct Case {
    std::string content, want_error;
  };
  // Only empty values are refused, so a platform of one space or an unfamiliar name passes. The
  // third case lacks all three values and must report the platform, the first one checked.
  const std::vector<Case> cases = {
      {R"({"platform":"sqlite","dingtalk":{"client_id":"a","client_secret":"b"}})", ""},
      {R"({"platform":" ","dingtalk":{"client_id":"a","client_secret":"b"}})", ""},
      {R"({"dingtalk":{"client_id":"","client_secret":""}})", "settings.platform is required"},
      {R"({"platform":"x","dingtalk":{"client_secret":"b"}})", "settings.dingtalk.client_id is required"},
      {R"({"platform":"x","dingtalk":{"client_id":"a"}})", "settings.dingtalk.client_secret is required"},
      {R"({"platform":1})", "decode settings: "},
      {"", "decode settings: "},
  };
  for (const auto& c : cases) {
    Write(c.content);
    auto s = LoadSettings(path_);
    if (c.want_error.empty()) {
      EXPECT_TRUE(s.ok()) << c.content << ": " << s.error()->message();
    } else {
      ASSERT_FALSE(s.ok()) << c.content;
      EXPECT_EQ(s.error()->message().substr(0, c.want_error.size()), c.want_error) << s.error()->message();
    }
  }
  auto missing = LoadSettings(dir_ + "/none.json");
  EXPECT_EQ(missing.error()->message().rfind("read settings: ", 0), 0u);
  // The tag lets a caller tell a missing file from one that cannot be decoded without reading the
  // message.
  EXPECT_TRUE(base::HasTag(missing.error(), "not_exist"));
}

TEST_F(SettingsFile, SaveBaseIDKeepsEverythingElseAndWritesPrivately) {
  Write(R"({"platform":"dingtalk","dingtalk":{"client_id":"a","client_secret":"b","extra":{"deep":[1,2]}},"other":{"k":"v"}})");
  // The file was written with mode 0644, so the 0600 found below must come from this save.
  ASSERT_FALSE(SaveBaseID(path_, "base9"));
  auto j = Read();
  EXPECT_EQ(j["dingtalk"]["base_id"], "base9");
  EXPECT_EQ(j["dingtalk"]["client_id"], "a");
  EXPECT_EQ(j["dingtalk"]["extra"]["deep"], base::Json::array({1, 2}));
  EXPECT_EQ(j["other"]["k"], "v");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);

  // Saving an empty id succeeds but must not wipe the stored one.
  ASSERT_FALSE(SaveBaseID(path_, ""));
  EXPECT_EQ(Read()["dingtalk"]["base_id"], "base9");
}

TEST_F(SettingsFile, SaveBaseIDReplacesADingTalkThatIsNotAnObject) {
  Write(R"({"platform":"x","dingtalk":"text"})");
  ASSERT_FALSE(SaveBaseID(path_, "b1"));
  // The text cannot hold members, so a new object with just the id takes its place.
  EXPECT_EQ(Read()["dingtalk"], base::Json({{"base_id", "b1"}}));
}

TEST_F(SettingsFile, SaveBaseIDOnAnUnreadableFileFailsAndLeavesItAlone) {
  Write("{not json");
  auto e = SaveBaseID(path_, "b1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message().rfind("load settings document: ", 0), 0u);
  // The check is on the raw bytes: a file that cannot be parsed must not be overwritten, or its
  // content would be lost.
  EXPECT_EQ(*base::ReadFile(path_), "{not json");
}

TEST(EnvTest, SetAndMerge) {
  // Names are case-sensitive and end at the first equals sign. B is therefore replaced in its old
  // position although its value contains another one, while the lower-case entry stays and
  // DWS_CLIENT_ID is appended.
  std::vector<std::string> env = {"A=1", "dws_client_id=low", "NOEQ", "B=2=3"};
  setEnv(env, "DWS_CLIENT_ID", "x");
  setEnv(env, "B", "4");
  EXPECT_EQ(env, (std::vector<std::string>{"A=1", "dws_client_id=low", "NOEQ", "B=4", "DWS_CLIENT_ID=x"}));
  // The second list wins: A changes in place and D is appended with its full value a=b. An empty
  // entry is dropped, but RAW, which has no equals sign, is kept.
  auto merged = mergeEnv({"A=1", "C=3"}, {"", "RAW", "A=9", "D=a=b"});
  EXPECT_EQ(merged, (std::vector<std::string>{"A=9", "C=3", "RAW", "D=a=b"}));
}

TEST_F(SettingsFile, AuthPassthroughPutsCredentialsInTheEnvironment) {
  Write(R"({"platform":"x","dingtalk":{"client_id":"cid","client_secret":"sec"}})");
  ::setenv("DWS_CLIENT_ID", "from-env", 1);
  // The process environment now holds another client id, which the value from the settings has to
  // replace, not merely accompany.
  CommandRequest seen;
  CommandRequest req;
  req.settings_path = path_;
  req.action = "status";
  req.args = {"--help", "-x"};
  req.env = {"EXTRA=1"};
  // The lambda copies the request and returns an empty error, which stands for success.
  auto e = RunAuthCommand(req, [&](const CommandRequest& r) {
    seen = r;
    return base::Err{};
  });
  ::unsetenv("DWS_CLIENT_ID");
  ASSERT_FALSE(e);
  // No program path was set in the request, so the plain name is filled in.
  EXPECT_EQ(seen.dws_path, "dws");
  EXPECT_EQ(seen.args, (std::vector<std::string>{"auth", "status", "--help", "-x"}));
  // Counts exact entries, so a result of 1 also rules out duplicates.
  auto count = [&](const std::string& entry) { return std::count(seen.env.begin(), seen.env.end(), entry); };
  EXPECT_EQ(count("DWS_CLIENT_ID=cid"), 1);
  EXPECT_EQ(count("DWS_CLIENT_ID=from-env"), 0);
  EXPECT_EQ(count("DWS_CLIENT_SECRET=sec"), 1);
  EXPECT_EQ(count("EXTRA=1"), 1);
  // Command arguments can commonly be seen in process listings, so the secret may travel only in
  // the environment.
  for (const auto& a : seen.args) EXPECT_EQ(a.find("sec"), std::string::npos);
}

TEST_F(SettingsFile, AuthPassthroughRefusesBeforeRunning) {
  bool ran = false;
  auto runner = [&](const CommandRequest&) {
    ran = true;
    return base::Err{};
  };
  CommandRequest req;
  // The file does not exist and the action is empty; the message below shows that the action is
  // checked before the settings are read.
  req.settings_path = dir_ + "/missing.json";
  EXPECT_EQ(RunAuthCommand(req, runner)->message(), "auth action is required");
  req.action = "status";
  Write(R"({"platform":"x","dingtalk":{"client_id":"cid"}})");
  req.settings_path = path_;
  EXPECT_EQ(RunAuthCommand(req, runner)->message(), "settings.dingtalk.client_secret is required");
  // Neither refusal may have started the runner, so the flag is still unset after both calls.
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vantelo::dingtalksync
