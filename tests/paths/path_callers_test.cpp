// Every caller that once carried its own home lookup, tilde or variable expansion or settings
// path, over the same inputs: the answer each gave before they shared the paths module, and, where
// the shared rules changed it, the answer now and why. The callers keep the rules their own
// contracts give them (ResolvePath leaves "~name" alone and trims; the local Chrome expansion
// leaves other paths as written; the upload and queue roots expand no variables); only
// differences those contracts do not make were resolved to one rule.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/platform.h"
#include "browser/platform/linkedin/queue/queue_files.h"
#include "browser/providers/localchrome/provider.h"
#include "browser/uploads/staging.h"
#include "dingtalksync/settings.h"
#include "paths/paths.h"
#include "settings/resolve_path.h"
#include "settings/social.h"
#include "storage/dingtalk/config.h"
#include "support/scoped_env.h"

namespace vantelo::paths {
namespace {

// Why an answer changed.
constexpr const char* kBackslash =
    "a backslash after the tilde separates, as \"~/\" does (it already did for ResolvePath and the queue root)";
constexpr const char* kCleaned = "the home folder joined with the rest is cleaned, a bare \"~\" included";
constexpr const char* kUserDatabase = "an unset $HOME falls back to the user database";
constexpr const char* kEmptyHome = "an empty $HOME is refused instead of asking the user database";
constexpr const char* kUnicodeName = "percent names are letters and digits by Unicode's categories";
constexpr const char* kSettingsCleaned = "the settings path is joined and cleaned as everywhere else";

struct Answer {
  std::string before;        // "ERR:<message>" for an error; "@" stands for the current folder,
                             // "#" for the user database's home folder
  std::string now = "";      // empty: unchanged
  const char* why = nullptr;
};

struct Row {
  std::optional<std::string> home;  // nullopt: unset
  std::string input;
  Answer resolve, chrome, queue, uploads;
};

constexpr const char* kNoHome = "$HOME is not defined";

std::string Show(const base::Expected<std::string>& got) {
  return got.ok() ? *got : "ERR:" + got.error()->message();
}

class PathCallersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = *WorkingDir();
    recorded_home_ = base::PasswordDatabaseHome().value_or("");
  }
  std::string Fill(std::string s) const {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, cwd_);
    for (size_t at; (at = s.find('#')) != std::string::npos;) s.replace(at, 1, recorded_home_);
    return s;
  }
  void Check(const std::string& caller, const Row& row, const Answer& a, const std::string& got) const {
    const std::string want = Fill(a.now.empty() ? a.before : a.now);
    EXPECT_EQ(got, want) << caller << " [" << row.input << "] HOME=" << row.home.value_or("(unset)")
                         << (a.why ? std::string(" changed: ") + a.why : std::string());
  }
  std::string cwd_, recorded_home_;
  testing::ScopedEnv v_{"V", "/v"}, t_{"T", "~/t"}, dash_{"a\xE2\x80\x94" "b", nullptr};
  testing::ScopedEnv uploads_{browser::uploads::kUploadsDirEnv, nullptr};
};

TEST_F(PathCallersTest, ExpansionAnswersBeforeAndNow) {
  const std::string err = std::string("ERR:解析用户目录失败: ") + kNoHome;
  const std::string raw_err = std::string("ERR:") + kNoHome;
  const std::vector<Row> rows = {
      // home          input        ResolvePath             local Chrome            queue root              upload folder
      {"/home/u", "~", {"/home/u"}, {"/home/u"}, {"/home/u"}, {"/home/u"}},
      {"/home/u", "~/x", {"/home/u/x"}, {"/home/u/x"}, {"/home/u/x"}, {"/home/u/x"}},
      {"/home/u", "~//x", {"/home/u/x"}, {"/home/u/x"}, {"/home/u/x"}, {"/home/u/x"}},
      {"/home/u", "~x", {"@/~x"}, {"/home/u/x"}, {"/home/u/x"}, {"/home/u/x"}},
      {"/home/u", "~\\x", {"/home/u/x"}, {"/home/u/\\x", "/home/u/x", kBackslash}, {"/home/u/x"},
       {"/home/u/\\x", "/home/u/x", kBackslash}},
      {"/home/u", "$V/x", {"/v/x"}, {"/v/x"}, {"@/$V/x"}, {"@/$V/x"}},
      {"/home/u", "${V}/x", {"/v/x"}, {"/v/x"}, {"@/${V}/x"}, {"@/${V}/x"}},
      {"/home/u", "%V%/x", {"/v/x"}, {"/v/x"}, {"@/%V%/x"}, {"@/%V%/x"}},
      {"/home/u", "$T", {"/home/u/t"}, {"/home/u/t"}, {"@/$T"}, {"@/$T"}},
      {"/home/u", "%a b%", {"@/%a b%"}, {"%a b%"}, {"@/%a b%"}, {"@/%a b%"}},
      {"/home/u", "%a\xE2\x80\x94" "b%/x", {"@/%a\xE2\x80\x94" "b%/x"},
       {"/x", "%a\xE2\x80\x94" "b%/x", kUnicodeName}, {"@/%a\xE2\x80\x94" "b%/x"}, {"@/%a\xE2\x80\x94" "b%/x"}},
      {"/home/u", "rel/x", {"@/rel/x"}, {"rel/x"}, {"@/rel/x"}, {"@/rel/x"}},
      {"/home/u", "./a/../b/", {"@/b"}, {"./a/../b/"}, {"@/b"}, {"@/b"}},
      {"/home/u", "/abs//x/./y/..", {"/abs/x"}, {"/abs//x/./y/.."}, {"/abs/x"}, {"/abs/x"}},
      {"/home/u", "", {""}, {""}, {"@"}, {"/w/.playwright-cli/uploads"}},
      {"/home/u", "  ", {""}, {"  "}, {"@/  "}, {"/w/.playwright-cli/uploads"}},
      {"/home/u", " ~/x ", {"/home/u/x"}, {" ~/x "}, {"@/ ~/x "}, {"/home/u/x"}},
      // A home folder written with a trailing separator.
      {"/home/u/", "~", {"/home/u/"}, {"/home/u/", "/home/u", kCleaned}, {"/home/u"},
       {"/home/u/", "/home/u", kCleaned}},
      {"/home/u/", "~/", {"/home/u"}, {"/home/u/", "/home/u", kCleaned}, {"/home/u"},
       {"/home/u/", "/home/u", kCleaned}},
      {"/home/u/", "~x", {"@/~x"}, {"/home/u/x"}, {"/home/u/x"}, {"/home/u/x"}},
      // No $HOME at all: the user database answers for every caller now.
      {std::nullopt, "~", {err, "#", kUserDatabase}, {err, "#", kUserDatabase}, {raw_err, "#", kUserDatabase}, {"#"}},
      {std::nullopt, "~/x", {err, "#/x", kUserDatabase}, {err, "#/x", kUserDatabase},
       {raw_err, "#/x", kUserDatabase}, {"#/x"}},
      {std::nullopt, "~x", {"@/~x"}, {err, "#/x", kUserDatabase}, {raw_err, "#/x", kUserDatabase}, {"#/x"}},
      {std::nullopt, "$T", {err, "#/t", kUserDatabase}, {err, "#/t", kUserDatabase}, {"@/$T"}, {"@/$T"}},
      {std::nullopt, "rel/x", {"@/rel/x"}, {"rel/x"}, {"@/rel/x"}, {"@/rel/x"}},
      // An empty $HOME.
      {"", "~/x", {err}, {err}, {raw_err}, {"#/x", err, kEmptyHome}},
      {"", "rel/x", {"@/rel/x"}, {"rel/x"}, {"@/rel/x"}, {"@/rel/x"}},
  };
  for (const Row& row : rows) {
    if (!row.home && recorded_home_.empty()) continue;  // no user database entry here
    testing::ScopedEnv home("HOME", row.home ? row.home->c_str() : nullptr);
    Check("ResolvePath", row, row.resolve, Show(settings::ResolvePath(row.input)));
    Check("local Chrome", row, row.chrome, Show(browser::providers::localchrome::ExpandUserPath(row.input, {})));
    Check("queue root", row, row.queue, Show(browser::platform::linkedin::ExpandUserPath(row.input)));
    testing::ScopedEnv uploads(browser::uploads::kUploadsDirEnv, row.input.c_str());
    Check("upload folder", row, row.uploads, Show(browser::uploads::ResolveLinkedInUploadsDir("/w")));
  }
}

TEST_F(PathCallersTest, SettingsFileAnswersBeforeAndNow) {
  struct SettingsRow {
    std::optional<std::string> home;
    Answer social, dingtalk_sync, dingtalk_store, config_and_auth;
  };
  const std::string file = "/.zorvik-agent/social-media/settings.json";
  const std::string no_home = std::string(": ") + kNoHome;
  const std::vector<SettingsRow> rows = {
      {"/home/u", {"/home/u" + file}, {"/home/u" + file}, {"/home/u" + file}, {"/home/u" + file}},
      {"/home/u/", {"/home/u/" + file, "/home/u" + file, kSettingsCleaned},
       {"/home/u/" + file, "/home/u" + file, kSettingsCleaned}, {"/home/u" + file}, {"/home/u" + file}},
      {std::nullopt, {"ERR:failed to resolve home directory" + no_home, "#" + file, kUserDatabase},
       {"ERR:get user home" + no_home, "#" + file, kUserDatabase}, {"", "#" + file, kUserDatabase},
       {"ERR:获取用户目录失败" + no_home, "#" + file, kUserDatabase}},
      {"", {"ERR:failed to resolve home directory" + no_home}, {"ERR:get user home" + no_home}, {""},
       {"ERR:获取用户目录失败" + no_home}},
  };
  for (const SettingsRow& row : rows) {
    if (!row.home && recorded_home_.empty()) continue;
    testing::ScopedEnv home("HOME", row.home ? row.home->c_str() : nullptr);
    const Row shown{row.home, "settings", {}, {}, {}, {}};
    Check("social settings", shown, row.social, Show(settings::DefaultSocialMediaSettingsPath()));
    Check("dingtalk sync", shown, row.dingtalk_sync, Show(dingtalksync::DefaultSettingsPath()));
    Check("dingtalk store", shown, row.dingtalk_store, storage::dingtalk::SettingsFilePath());
    // config and auth put their own words before the shared path's error.
    auto shared = SettingsFilePath();
    Check("config and auth", shown, row.config_and_auth,
          shared.ok() ? *shared : "ERR:获取用户目录失败: " + shared.error()->message());
  }
}

}  // namespace
}  // namespace vantelo::paths
