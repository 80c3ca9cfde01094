/*
 * Checks how the social-media settings file below the home directory is located, read and turned
 * into a choice of reply storage. Each test runs with HOME pointing at a fresh temporary
 * directory, so the file it writes is the one the default lookup finds. The tests go from the
 * path, through the choice of backend, to the exact errors and fields of the loader.
 */
#include "settings/social.h"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "support/blackbox.h"

namespace vantelo::settings {
namespace {

class SocialSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv runs, because the pointer from getenv may not survive a
    // change to the environment.
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    home_ = testing::MakeTempDir();
    setenv("HOME", home_.c_str(), 1);
    path_ = home_ + "/.zorvik-agent/social-media/settings.json";
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    std::filesystem::remove_all(home_);
  }
  // SetUp creates none of the folders below home_, so the write itself has to make them.
  void Write(const std::string& content) { ASSERT_EQ(base::WriteFileInPlace(path_, content), nullptr); }
  std::string saved_home_, home_, path_;
};

TEST_F(SocialSettingsTest, DefaultPathIsBelowHome) {
  EXPECT_EQ(*DefaultSocialMediaSettingsPath(), path_);
  setenv("HOME", "", 1);  // an unset one falls back to the user database
  auto p = DefaultSocialMediaSettingsPath();
  ASSERT_FALSE(p.ok());
  // A search pinned to position 0 can match only at the start, so this tests the prefix and leaves
  // the detail after it open.
  EXPECT_EQ(p.error()->message().rfind("failed to resolve home directory: ", 0), 0u);
}

TEST_F(SocialSettingsTest, ReplyBackendChoice) {
  EXPECT_EQ(*ResolveReplyStorageBackend(), "sqlite");  // no file
  struct Case {
    const char* content;
    const char* want;
  };
  // The value is trimmed and compared without letter case, but as a whole: dingtalk2 falls back to
  // sqlite, as do a missing member and a bare null.
  for (const Case& c : std::vector<Case>{{R"({"platform": "dingtalk"})", "dingtalk"},
                                         {R"({"platform": "  DingTalk \n"})", "dingtalk"},
                                         {R"({"platform": "dingtalk2"})", "sqlite"},
                                         {R"({"other": 1})", "sqlite"},
                                         {"null", "sqlite"}}) {
    Write(c.content);
    auto got = ResolveReplyStorageBackend();
    ASSERT_TRUE(got.ok()) << c.content;
    EXPECT_EQ(*got, c.want) << c.content;
  }
}

TEST_F(SocialSettingsTest, FilesThatDoNotDecodeAreErrorsEvenWhenEmpty) {
  // The wrongly typed pat_token plays no part in choosing a backend, yet it still fails the whole
  // file.
  for (const char* content : {"", "[1]", R"({"platform": 3})", R"({"oauth": {"pat_token": 1}})"}) {
    Write(content);
    auto got = ResolveReplyStorageBackend();
    ASSERT_FALSE(got.ok()) << content;
    EXPECT_EQ(got.error()->message().rfind("failed to load " + path_ + ": 解析配置文件失败: ", 0), 0u)
        << got.error()->message();
  }
}

TEST_F(SocialSettingsTest, LoadSocialSettingsNamesTheFileAndReadsOnlyABoundedRegularFile) {
  for (const char* content : {"", "[1]", R"({"platform": 3})"}) {
    SCOPED_TRACE(content);
    Write(content);
    auto got = LoadSocialSettings(path_);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error()->message().rfind("解析配置文件失败: " + path_ + ": ", 0), 0u) << got.error()->message();
  }
  // The value alone is 1024 * 1024 bytes and the JSON around it adds 16, so the text is well
  // formed and only its size can refuse it.
  Write("{\"platform\": \"" + std::string(1024 * 1024, 'p') + "\"}");
  auto big = LoadSocialSettings(path_);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error()->message(), "读取配置文件失败: open " + path_ + ": file is larger than 1 MiB");
  std::filesystem::remove(path_);
  // Reading /dev/zero never reaches an end, so the kind of file has to be checked before its
  // content is read to the end.
  std::filesystem::create_symlink("/dev/zero", path_);
  auto zero = LoadSocialSettings(path_);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error()->message(), "读取配置文件失败: open " + path_ + ": not a regular file (character device)");
  std::filesystem::remove(path_);
}

TEST_F(SocialSettingsTest, LoadSocialSettingsReadsKnownMembers) {
  // Members the loader does not know, such as z and browser, are passed over whatever they hold.
  Write(R"({"platform": "x", "dingtalk": {"client_id": "a", "client_secret": "b", "base_id": "c", "z": 1},
            "oauth": {"client_id": "razereve", "pat_token": "rzv_1"}, "browser": {"provider": 5}})");
  auto s = LoadSocialSettings(path_);
  ASSERT_TRUE(s.ok()) << s.error()->message();
  EXPECT_EQ(s->platform, "x");
  EXPECT_EQ(s->dingtalk.client_secret, "b");
  EXPECT_EQ(s->dingtalk.base_id, "c");
  EXPECT_EQ(s->oauth.pat_token, "rzv_1");
}

}  // namespace
}  // namespace vantelo::settings
