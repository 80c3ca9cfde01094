/*
 * Checks the way from JSON text to browser Settings. Document::Parse takes the text,
 * LoadBrowserSettings lays the members found under browser over the defaults, and ResolveProvider
 * then picks the provider to use. Loading keeps values as given, even empty ones; the provider
 * text is interpreted only in ResolveProvider.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

namespace vantelo::settings {
namespace {

Settings MustLoad(const char* text) {
  auto d = Document::Parse(text);
  EXPECT_TRUE(d.ok());
  auto s = LoadBrowserSettings(*d);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error()->message());
  // A failed load is recorded above, and the caller goes on with empty Settings instead of reading
  // a result that is not there.
  return s.ok() ? *s : Settings{};
}

TEST(BrowserSettingsTest, DefaultsWhenNothingIsGiven) {
  for (const char* text : {"{}", R"({"browser": null})", R"({"browser": {}})", R"({"other": 1})"}) {
    const Settings s = MustLoad(text);
    EXPECT_EQ(s.provider, "local-chrome") << text;
    EXPECT_EQ(s.playwright_cli.binary, "playwright-cli");
    EXPECT_EQ(s.playwright_cli.output_dir, "~/.zorvik-agent/browser/output/.playwright-cli/log");
    EXPECT_EQ(s.playwright_cli.timeout_sec, 90);
    EXPECT_EQ(s.local_chrome.remote_debugging_port, 19422);
    EXPECT_FALSE(s.local_chrome.enabled);
    EXPECT_FALSE(s.adspower.enabled);
    EXPECT_EQ(s.adspower.api_base, "");
  }
  // A document that was never loaded also gives the defaults and no error.
  auto never = LoadBrowserSettings(Document{});
  ASSERT_TRUE(never.ok());
  EXPECT_EQ(never->playwright_cli.timeout_sec, 90);
}

TEST(BrowserSettingsTest, PresentMembersReplaceDefaultsEvenWhenEmpty) {
  // Defaults are replaced member by member, not by whole object: giving timeout_sec leaves binary
  // and output_dir at theirs. The port 0 and the provider "" count as given.
  const Settings s = MustLoad(R"({"browser": {
      "playwright_cli": {"timeout_sec": 30},
      "local_chrome": {"remote_debugging_port": 0, "user_data_dir": "/p", "unknown": {"x": 1}},
      "adspower": {"enabled": true, "user_id": "u1", "api_base": ""},
      "provider": ""}})");
  EXPECT_EQ(s.playwright_cli.timeout_sec, 30);
  EXPECT_EQ(s.playwright_cli.binary, "playwright-cli");
  EXPECT_EQ(s.playwright_cli.output_dir, "~/.zorvik-agent/browser/output/.playwright-cli/log");
  EXPECT_EQ(s.local_chrome.remote_debugging_port, 0);
  EXPECT_EQ(s.local_chrome.user_data_dir, "/p");
  EXPECT_TRUE(s.adspower.enabled);
  EXPECT_EQ(s.adspower.user_id, "u1");
  EXPECT_EQ(s.provider, "");
}

TEST(BrowserSettingsTest, ValuesOfTheWrongKindFail) {
  // All of these are valid JSON, so Parse accepts them and the refusal comes from
  // LoadBrowserSettings.
  for (const char* text : {
           R"({"browser": {"playwright_cli": {"timeout_sec": "30"}}})",
           R"({"browser": {"playwright_cli": {"timeout_sec": 1.5}}})",
           R"({"browser": {"adspower": {"enabled": "true"}}})",
           R"({"browser": {"local_chrome": []}})",
           R"({"browser": "adspower"})",
       }) {
    auto d = Document::Parse(text);
    ASSERT_TRUE(d.ok());
    auto s = LoadBrowserSettings(*d);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error()->message().rfind("解析浏览器配置失败: ", 0), 0u) << s.error()->message();
  }
}

TEST(BrowserSettingsTest, ProviderRule) {
  struct Case {
    const char* provider;
    bool adspower_enabled;
    const char* want;
  };
  // The name is trimmed and compared without regard to case, and it must match as a whole, so
  // adspower2 falls back to local-chrome. The enabled flag wins even over an explicit
  // local-chrome.
  for (const Case& c : std::vector<Case>{{"local-chrome", false, "local-chrome"},
                                         {"", false, "local-chrome"},
                                         {"  ADSPOWER \t", false, "adspower"},
                                         {"local-chrome", true, "adspower"},
                                         {"adspower2", false, "local-chrome"}}) {
    Settings s = DefaultBrowserSettings();
    s.provider = c.provider;
    s.adspower.enabled = c.adspower_enabled;
    EXPECT_EQ(ResolveProvider(s), c.want) << "'" << c.provider << "' " << c.adspower_enabled;
  }
}

}  // namespace
}  // namespace vantelo::settings
