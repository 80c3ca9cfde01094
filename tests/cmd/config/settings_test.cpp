/*
 * Checks how settings text becomes a typed AppSettings and what is done with such settings:
 * building and applying patches, and validating. Those tests turn JSON literals into settings
 * through Decode and compare error messages as text. Masking works on raw JSON and the browser
 * user id on plain strings, so neither needs decoding first.
 */
#include "cmd/config/settings.h"

#include <gtest/gtest.h>

#include "oauthpat/pat_token.h"

namespace vantelo::cmd {
namespace {

namespace cfg = settings;

// The checks are EXPECT because gtest's ASSERT macros work only in functions returning void. When
// decoding fails, the test is marked failed and the caller goes on with empty settings.
AppSettings Decode(const char* text) {
  auto doc = cfg::Document::Parse(text);
  EXPECT_TRUE(doc.ok());
  auto s = LoadAppSettingsFromDocument(*doc);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error()->message());
  return s.ok() ? *s : AppSettings{};
}

TEST(ConfigSettingsTest, MaskingOfTheTwoSecrets) {
  const base::Json in = base::Json::parse(R"({
    "oauth": {"pat_token": "rzv_0123456789abcdef", "client_id": "razereve"},
    "dingtalk": {"client_secret": "sixsix", "client_id": "visible"},
    "other": {"pat_token": "not-a-secret-here"}, "n": 1.5})");
  const base::Json out = MaskSecrets(in);
  // Twenty characters leave the last four visible behind eight stars; the six of client_secret are
  // too short and become stars only. The number of stars does not tell the length.
  EXPECT_EQ(out["oauth"]["pat_token"], "********cdef");
  EXPECT_EQ(out["oauth"]["client_id"], "razereve");
  EXPECT_EQ(out["dingtalk"]["client_secret"], "********");
  EXPECT_EQ(out["dingtalk"]["client_id"], "visible");
  EXPECT_EQ(out["other"], in["other"]);
  EXPECT_EQ(out["n"], 1.5);
  EXPECT_EQ(MaskSecrets(base::Json::parse(R"({"oauth": {"pat_token": ""}})"))["oauth"]["pat_token"], "");
  EXPECT_EQ(MaskSecrets(base::Json::parse(R"({"oauth": {"pat_token": "12345678"}})"))["oauth"]["pat_token"], "********");
  // Length is counted in characters, not bytes: ten characters keep the last four whole, where a
  // cut by bytes could split one.
  EXPECT_EQ(MaskSecrets(base::Json::parse(R"({"oauth": {"pat_token": "令牌一二三四五六七八"}})"))["oauth"]["pat_token"],
            "********五六七八");
  EXPECT_EQ(MaskSecrets(base::Json::parse(R"({"oauth": "text"})"))["oauth"], "text");
}

TEST(ConfigSettingsTest, BrowserUserIDResolution) {
  struct Case {
    bool flag_given;
    const char* flag;
    const char* arg;
    const char* want;  // a user id or the start of an error
  };
  const char* conflict = "user_id 冲突：位置参数与 --adspower-user-id 不一致";
  const char* missing = "请提供 AdsPower user_id，可使用 vantelo config browser <user_id> 或 --adspower-user-id <user_id>";
  // A flag that was given takes part even when empty, so an empty flag beside u2 is a conflict,
  // not a fallback to u2. Blanks around an id are trimmed before comparing.
  for (const Case& c : std::vector<Case>{{false, "", "u1", "u1"},
                                         {true, "u1", "", "u1"},
                                         {true, " u1 ", "u1", "u1"},
                                         {true, "u1", "u2", conflict},
                                         {true, "", "u2", conflict},
                                         {true, "", "", missing},
                                         {false, "", "  ", missing}}) {
    auto got = ResolveBrowserUserID(c.flag_given, c.flag, c.arg);
    const std::string text = got.ok() ? *got : got.error()->message();
    EXPECT_EQ(text, c.want) << c.flag_given << " '" << c.flag << "' '" << c.arg << "'";
  }
}

TEST(ConfigSettingsTest, PATPatchAddsTheClientIDOnlyWhenMissing) {
  const std::string token = std::string(" ") + oauthpat::kPATTokenPrefix + "abc ";
  auto fresh = BuildSocialSettingsPatch(true, token, Decode("{}"));
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(ToJson(*fresh).dump(),
            std::string(R"({"oauth":{"client_id":"razereve","pat_token":")") + oauthpat::kPATTokenPrefix + "abc\"}}");
  // A client_id of blanks counts as missing, so the patch fills it in. An existing one such as
  // "other" is left out of the patch and so is not overwritten.
  auto blank = BuildSocialSettingsPatch(true, token, Decode(R"({"oauth": {"client_id": "  "}})"));
  EXPECT_TRUE(blank->oauth->client_id.has_value());
  auto other = BuildSocialSettingsPatch(true, token, Decode(R"({"oauth": {"client_id": "other"}})"));
  EXPECT_FALSE(other->oauth->client_id.has_value());
  EXPECT_EQ(BuildSocialSettingsPatch(false, "", Decode("{}")).error()->message(), "至少提供一个配置项：--oauth-pat-token");
  EXPECT_EQ(BuildSocialSettingsPatch(true, "", Decode("{}")).error()->message(), "PAT 不能为空");
}

TEST(ConfigSettingsTest, ValidationOfAdsPowerWithoutUserID) {
  const auto bad = Decode(R"({"browser": {"provider": " AdsPower ", "adspower": {"enabled": true, "user_id": " "}}})");
  ASSERT_NE(ValidateAppSettings(bad), nullptr);
  EXPECT_EQ(ValidateAppSettings(bad)->message(), "缺少 AdsPower user_id");
  EXPECT_EQ(ValidateAppSettings(ApplyAppSettingsPatch(bad, NewAdsPowerBrowserPatch("u9"))), nullptr);
  // With local-chrome as the provider, an enabled adspower section without a user id still passes.
  EXPECT_EQ(ValidateAppSettings(Decode(R"({"browser": {"provider": "local-chrome", "adspower": {"enabled": true}}})")), nullptr);
  EXPECT_EQ(ValidateAppSettings(Decode("{}")), nullptr);
}

TEST(ConfigSettingsTest, MembersOfTheWrongKindFailToDecode) {
  for (const char* text : {R"({"browser": {"playwright_cli": {"timeout_sec": "30"}}})", R"({"oauth": []})",
                           R"({"platform": false})"}) {
    // Each text is valid JSON, so the error comes from decoding, not parsing; the string "30" is
    // not converted to a number.
    auto doc = cfg::Document::Parse(text);
    auto s = LoadAppSettingsFromDocument(*doc);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error()->message().rfind("解析配置文件失败: ", 0), 0u) << s.error()->message();
  }
}

}  // namespace
}  // namespace vantelo::cmd
