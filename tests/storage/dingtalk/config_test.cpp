/*
 * Checks how the DingTalk settings are put together from the settings file and the environment,
 * how they are validated, and what the storage factory does with an incomplete set.
 * LoadDingTalkConfig merges both sources and passes over a broken file, while
 * LoadDingTalkConfigFromFile reports what is wrong with it. The fixture clears the variables
 * involved and points HOME at a temporary directory, so neither the user's own settings nor those
 * of an earlier test can leak in.
 */
#include "storage/dingtalk/config.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "storage/factory/factory.h"
#include "support/blackbox.h"
#include "support/scoped_env.h"

namespace vantelo::storage::dingtalk {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

class DingTalkConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::MakeTempDir("vantelo-dtcfg-");
    // A null value unsets the variable for the length of the test, so each test starts from no
    // configuration.
    for (const char* v : {"DWS_CLIENT_ID", "DWS_CLIENT_SECRET", "DINGTALK_BASE_ID", "DWS_PATH"}) {
      env.push_back(std::make_unique<ScopedEnv>(v, nullptr));
    }
    env.push_back(std::make_unique<ScopedEnv>("HOME", dir.c_str()));
  }
  void TearDown() override {
    // Destroying the guards restores the environment before the directory HOME points to is
    // deleted.
    env.clear();
    fs::remove_all(dir);
  }
  void WriteSettings(const std::string& text) {
    fs::create_directories(dir + "/.zorvik-agent/social-media");
    std::ofstream(dir + "/.zorvik-agent/social-media/settings.json") << text;
  }
  std::string dir;
  std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(DingTalkConfigTest, SettingsFirstThenTheEnvironment) {
  struct Case {
    const char* settings;  // null: no file
    std::vector<std::pair<const char*, const char*>> vars;
    DingTalkConfig want;
  };
  // The choice is made member by member: an empty client_id in the file yields to the variable,
  // while the client_secret beside it is kept. Only an empty string counts as missing, so a single
  // space in the file wins over env-id, and values keep their outer spaces. A file that cannot be
  // read as settings leaves everything to the environment.
  const std::vector<Case> cases = {
      {nullptr, {{"DWS_CLIENT_ID", " id "}, {"DWS_CLIENT_SECRET", "s"}}, {" id ", "s", "", "", ""}},
      {nullptr, {{"DWS_CLIENT_ID", "id"}, {"DINGTALK_BASE_ID", "b"}, {"DWS_PATH", " /x/dws "}}, {"id", "", "b", "", " /x/dws "}},
      {R"({"platform":"dingtalk","dingtalk":{"client_id":"","client_secret":"fs","base_id":"fb"},"other":1})",
       {{"DWS_CLIENT_ID", "env-id"}, {"DWS_CLIENT_SECRET", "env-s"}, {"DINGTALK_BASE_ID", "env-b"}},
       {"env-id", "fs", "fb", "", ""}},
      {R"({"dingtalk":{"client_id":" ","client_secret":"fs"}})", {{"DWS_CLIENT_ID", "env-id"}}, {" ", "fs", "", "", ""}},
      {"not json", {{"DWS_CLIENT_ID", "e"}, {"DWS_CLIENT_SECRET", "f"}}, {"e", "f", "", "", ""}},
      {R"({"dingtalk":{"client_id":5}})", {{"DWS_CLIENT_ID", "e"}}, {"e", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    // Removes the file of the previous case, so that null settings really means no file.
    fs::remove_all(dir + "/.zorvik-agent");
    if (c.settings) WriteSettings(c.settings);
    // Declared inside the loop so that each case's variables are undone before the next one.
    std::vector<std::unique_ptr<ScopedEnv>> vars;
    for (const auto& [k, v] : c.vars) vars.push_back(std::make_unique<ScopedEnv>(k, v));
    DingTalkConfig got = LoadDingTalkConfig();
    EXPECT_EQ(got.client_id, c.want.client_id) << (c.settings ? c.settings : "(none)");
    EXPECT_EQ(got.client_secret, c.want.client_secret);
    EXPECT_EQ(got.base_id, c.want.base_id);
    EXPECT_EQ(got.table_id, "");
    EXPECT_EQ(got.dws_path, c.want.dws_path);
  }
  EXPECT_EQ(SettingsFilePath(), dir + "/.zorvik-agent/social-media/settings.json");
}

TEST_F(DingTalkConfigTest, FileErrorsAreGivenByTheFileLoader) {
  // A missing file is an empty configuration, not an error.
  EXPECT_TRUE(LoadDingTalkConfigFromFile(dir + "/missing.json").ok());
  WriteSettings("[1]");
  EXPECT_FALSE(LoadDingTalkConfigFromFile(SettingsFilePath()).ok());
  WriteSettings(R"({"dingtalk":"x"})");
  EXPECT_FALSE(LoadDingTalkConfigFromFile(SettingsFilePath()).ok());
}

// The file loader's refusals, word for word; null and missing members read empty.
TEST_F(DingTalkConfigTest, FileMembersOfAnotherKindAreRefusedInTheirOwnWords) {
  struct Case {
    const char* text;
    const char* want;  // "" when it reads
  };
  // Member names are matched with their exact letter case, so Base_ID is an unknown member and its
  // number is not refused. One bad member fails the file even after a good one, as with client_id
  // and base_id.
  const Case cases[] = {
      {R"([1])", "json: cannot unmarshal array into settings"},
      {R"("s")", "json: cannot unmarshal string into settings"},
      {R"({"dingtalk":"x"})", "json: cannot unmarshal string into dingtalk settings"},
      {R"({"dingtalk":[]})", "json: cannot unmarshal array into dingtalk settings"},
      {R"({"dingtalk":{"client_id":1}})", "json: cannot unmarshal number into dingtalk.client_id"},
      {R"({"dingtalk":{"client_secret":false}})", "json: cannot unmarshal boolean into dingtalk.client_secret"},
      {R"({"dingtalk":{"base_id":{}}})", "json: cannot unmarshal object into dingtalk.base_id"},
      {R"({"dingtalk":{"client_id":"a","base_id":["b"]}})", "json: cannot unmarshal array into dingtalk.base_id"},
      {R"({"dingtalk":{"client_id":null,"Base_ID":7}})", ""},
      {R"({"dingtalk":null})", ""},
  };
  const std::string path = dir + "/kinds.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the loader opens it.
    std::ofstream(path, std::ios::trunc) << c.text;
    auto got = LoadDingTalkConfigFromFile(path);
    if (*c.want == '\0') {
      ASSERT_TRUE(got.ok()) << got.error()->message();
      EXPECT_EQ(got->client_id, "");
      EXPECT_EQ(got->base_id, "");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error()->message(), c.want);
    }
  }
}

TEST_F(DingTalkConfigTest, Validation) {
  // The client ID is checked before the secret, so only the first missing one is named. A single
  // space is enough to count as set.
  DingTalkConfig c;
  EXPECT_FALSE(c.IsValid());
  EXPECT_EQ(c.Validate()->message(), "Client ID 未设置");
  EXPECT_EQ(ValidateConfig(c)->field, "DWS_CLIENT_ID");
  c.client_id = " ";
  EXPECT_EQ(c.Validate()->message(), "Client Secret 未设置");
  EXPECT_EQ(ValidateConfig(c)->field, "DWS_CLIENT_SECRET");
  c.client_secret = "s";
  EXPECT_TRUE(c.IsValid());
  EXPECT_FALSE(c.Validate());
}

TEST_F(DingTalkConfigTest, NewStorageReloadsAConfigWithoutBothCredentials) {
  // An empty config makes the factory load one itself, and with no file and no variables that one
  // is incomplete too.
  auto none = factory::NewStorage({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error()->message(), "存储配置无效，请设置环境变量 DWS_CLIENT_ID 和 DWS_CLIENT_SECRET");

  ScopedEnv id("DWS_CLIENT_ID", "env-id");
  ScopedEnv secret("DWS_CLIENT_SECRET", "env-s");
  ScopedEnv base("DINGTALK_BASE_ID", "env-b");
  // Only the secret is missing, yet the config is replaced as a whole and not filled in, so
  // client_id becomes env-id and not mine.
  DingTalkConfig half{"mine", "", "my-base", "", "/my/dws"};
  auto store = factory::NewStorage(half);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->config().client_id, "env-id");
  EXPECT_EQ((*store)->config().base_id, "env-b");
  EXPECT_EQ((*store)->config().dws_path, "");  // the caller's path is lost with the rest

  // With both credentials present the caller's config is kept, although the variables above are
  // still set.
  DingTalkConfig whole{"mine", "sec", "my-base", "", "/my/dws"};
  auto kept = factory::NewStorage(whole);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)->config().client_id, "mine");
  EXPECT_EQ((*kept)->config().dws_path, "/my/dws");
}

TEST_F(DingTalkConfigTest, Resolvers) {
  // The order is current value, variable, configured value, fallback, each trimmed and skipped
  // when blank. This variable holds only spaces, so the first lookup moves on to the configured
  // value and returns cfg. The table lookup has no later sources and returns an empty string.
  ScopedEnv v("X_REPLY_BASE", "  ");
  EXPECT_EQ(ResolveReplyBaseID("", "X_REPLY_BASE", " cfg ", "fb"), "cfg");
  EXPECT_EQ(ResolveReplyBaseID(" cur ", "X_REPLY_BASE", "cfg", "fb"), "cur");
  EXPECT_EQ(ResolveReplyBaseID("", "X_REPLY_BASE", "", "fb"), "fb");
  ScopedEnv w("X_REPLY_BASE2", " env ");
  EXPECT_EQ(ResolveReplyBaseID("", "X_REPLY_BASE2", "cfg", "fb"), "env");
  EXPECT_EQ(ResolveReplyTableID("", "X_REPLY_BASE2"), "env");
  EXPECT_EQ(ResolveReplyTableID("", "X_REPLY_BASE"), "");
  EXPECT_EQ(GetEnvOrDefault("X_REPLY_BASE", "dws"), "dws");
}

}  // namespace
}  // namespace vantelo::storage::dingtalk
