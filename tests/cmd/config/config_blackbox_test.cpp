// Black-box runs of the config commands against a settings file in a temporary home.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "oauthpat/pat_token.h"
#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

using vantelo::testing::BlackBox;

// Relative to the box's home; box.Path turns it into the full path that stat and chmod need.
constexpr const char* kSettings = BlackBox::kSettingsRel;
// The whole standard output of a successful write, compared exactly, so an extra line or a printed
// token would fail the test.
constexpr const char* kSuccessOnly = "{\n  \"success\": true\n}\n";

// Takes the prefix from the product's own constant, so valid tokens here follow it if it changes.
std::string Token(const std::string& rest) { return std::string(oauthpat::kPATTokenPrefix) + rest; }

// Tells whether a path still names the same file: a rewrite in place keeps the inode, a rename
// over the path brings another. Gives 0 when the path cannot be read.
ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ConfigCommandTest, StoresAValidTokenInANewPrivateFile) {
  BlackBox box;
  // The padding is part of the argument; the stored token below has none, so the value is trimmed
  // before it is saved.
  auto r = box.Run({"config", "--oauth-pat-token", "  " + Token("abc123") + "  "});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kSuccessOnly);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(box.Mode(kSettings), 0600u);
  // A new file also gets the default client_id. The settings are indented with tabs and end
  // without a line break, unlike the two-space output on the terminal.
  EXPECT_EQ(box.ReadFile(kSettings),
            "{\n\t\"oauth\": {\n\t\t\"client_id\": \"razereve\",\n\t\t\"pat_token\": \"" + Token("abc123") + "\"\n\t}\n}");
}

TEST(ConfigCommandTest, KeepsUnknownMembersAndAnExistingClientID) {
  BlackBox box;
  // The input is awkward on purpose: top-level members out of order, a number with a trailing
  // zero, nested members in reverse order, characters that HTML treats specially, and a mode wider
  // than 0600.
  box.WriteFile(kSettings,
                "{\"zz_custom\": {\"b\": 1.50, \"a\": [1,2], \"html\": \"<b>&</b>\"},\n"
                " \"oauth\": {\"client_id\": \"other\", \"pat_token\": \"old\", \"extra\": true},\n"
                " \"browser\": {\"mine\": {\"y\": 1, \"x\": 2}, \"provider\": \"local-chrome\"}}",
                0644);
  const ino_t before = Inode(box.Path(kSettings));
  auto r = box.Run({"config", "--oauth-pat-token", Token("new")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(box.ReadFile(kSettings),
            "{\n"
            "\t\"browser\": {\n"
            "\t\t\"mine\": {\n\t\t\t\"y\": 1,\n\t\t\t\"x\": 2\n\t\t},\n"
            "\t\t\"provider\": \"local-chrome\"\n"
            "\t},\n"
            "\t\"oauth\": {\n"
            "\t\t\"client_id\": \"other\",\n"
            "\t\t\"extra\": true,\n"
            "\t\t\"pat_token\": \"" + Token("new") + "\"\n"
            "\t},\n"
            "\t\"zz_custom\": {\n"
            "\t\t\"b\": 1.50,\n"
            "\t\t\"a\": [\n\t\t\t1,\n\t\t\t2\n\t\t],\n"
            "\t\t\"html\": \"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"\n"
            "\t}\n"
            "}");
  // Replaced through a new private file, never rewritten in place.
  EXPECT_EQ(box.Mode(kSettings), 0600u);
  EXPECT_NE(Inode(box.Path(kSettings)), before);
}

TEST(ConfigCommandTest, RefusesBadInputWithoutTouchingTheFile) {
  // Written compactly, unlike the command's tab-indented form, so a needless save would change the
  // bytes even if it kept the values.
  const std::string stored = "{\"oauth\": {\"pat_token\": \"keep\"}}";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // An empty or blank token and an absent flag fail with different messages, so the command looks
  // at whether the flag was given and not only at its value.
  const std::vector<Case> cases = {
      {{"config", "--oauth-pat-token", "xyz_abc"}, std::string("PAT 必须以 ") + oauthpat::kPATTokenPrefix + " 开头"},
      {{"config", "--oauth-pat-token", ""}, "PAT 不能为空"},
      {{"config", "--oauth-pat-token", "   "}, "PAT 不能为空"},
      {{"config"}, "至少提供一个配置项：--oauth-pat-token"},
  };
  for (const auto& c : cases) {
    BlackBox box;
    box.WriteFile(kSettings, stored);
    auto r = box.Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.out, "");
    // The error only: config prints no usage text.
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(box.ReadFile(kSettings), stored);
  }
}

TEST(ConfigCommandTest, FailsOnSettingsItCannotReadOrDecode) {
  {
    // A text where a number belongs fails the decode, though the browser part is not being changed.
    BlackBox box;
    // Stored as text, "30" is not converted to a number.
    const std::string stored = R"({"browser": {"playwright_cli": {"timeout_sec": "30"}}})";
    box.WriteFile(kSettings, stored);
    auto r = box.Run({"config", "--oauth-pat-token", Token("a")});
    EXPECT_EQ(r.exit_code, 1);
    // rfind with position 0 asks whether the text starts with the prefix; the parser's own detail
    // after it is left open.
    EXPECT_EQ(r.err.rfind("Error: 解析配置文件失败: ", 0), 0u) << r.err;
    EXPECT_EQ(box.ReadFile(kSettings), stored);
  }
  {
    // AdsPower enabled without a user id.
    BlackBox box;
    // This document decodes well and fails the check after it: the settings are validated as a
    // whole even when only the token is being changed.
    box.WriteFile(kSettings, R"({"browser": {"provider": "adspower", "adspower": {"enabled": true}}})");
    auto r = box.Run({"config", "--oauth-pat-token", Token("a")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: 缺少 AdsPower user_id\n");
  }
  {
    // A folder where the file belongs is a read failure, not an empty document.
    BlackBox box;
    // Writing a file below the settings path makes the path itself a folder.
    box.WriteFile(std::string(kSettings) + "/inside", "keep");
    auto r = box.Run({"config", "--oauth-pat-token", Token("a")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("Error: 读取配置文件失败: ", 0), 0u) << r.err;
    EXPECT_EQ(box.ReadFile(std::string(kSettings) + "/inside"), "keep");
  }
  // Root reads files whatever their mode, so the case means nothing there. Mode 0200 allows
  // writing but not reading: a command that took the failed read for an empty file could go on to
  // replace the settings and lose "other". The mode is widened afterwards only so that the test
  // can read the file back.
  if (::geteuid() != 0) {
    BlackBox box;
    box.WriteFile(kSettings, R"({"oauth": {"pat_token": "keep"}, "other": 1})", 0200);
    auto r = box.Run({"config", "--oauth-pat-token", Token("a")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("Error: 读取配置文件失败: ", 0), 0u) << r.err;
    ::chmod(box.Path(kSettings).c_str(), 0600);
    EXPECT_EQ(box.ReadFile(kSettings), R"({"oauth": {"pat_token": "keep"}, "other": 1})");
  }
}

TEST(ConfigCommandTest, ShowMasksSecretsAndSortsMembers) {
  BlackBox box;
  // Covers both secrets and an unsorted object. The token shows as eight stars and its last four
  // characters, "mnop"; client_secret shows as eight stars alone, which do not give away its
  // length of six.
  box.WriteFile(kSettings,
                R"({"zeta": {"b": 2, "a": 1.50}, "oauth": {"pat_token": "rzv_abcdefghijklmnop", "client_id": "razereve"},
                    "dingtalk": {"client_secret": "secret", "client_id": "cid"}, "platform": "dingtalk"})");
  // Both names must give the same output. Here nested members are sorted too and 1.50 prints as
  // 1.5, unlike in the settings file, where a save keeps the order and the digits.
  for (const char* name : {"show", "get"}) {
    auto r = box.Run({"config", name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n"
              "  \"success\": true,\n"
              "  \"data\": {\n"
              "    \"dingtalk\": {\n"
              "      \"client_id\": \"cid\",\n"
              "      \"client_secret\": \"********\"\n"
              "    },\n"
              "    \"oauth\": {\n"
              "      \"client_id\": \"razereve\",\n"
              "      \"pat_token\": \"********mnop\"\n"
              "    },\n"
              "    \"platform\": \"dingtalk\",\n"
              "    \"zeta\": {\n"
              "      \"a\": 1.5,\n"
              "      \"b\": 2\n"
              "    }\n"
              "  }\n"
              "}\n");
  }
  // Another file through --file; an empty token stays empty; a missing file shows an empty object.
  box.WriteFile("other.json", R"({"oauth": {"pat_token": ""}})");
  // Nothing is masked in an empty token, so a reader can tell an unset token from a hidden one.
  auto other = box.Run({"config", "get", "--file", box.Path("other.json")});
  EXPECT_NE(other.out.find("\"pat_token\": \"\""), std::string::npos) << other.out;
  auto missing = box.Run({"config", "show", "--file", box.Path("none.json")});
  EXPECT_EQ(missing.out, "{\n  \"success\": true,\n  \"data\": {}\n}\n");
  // Showing a missing file must not create it.
  EXPECT_FALSE(box.Exists("none.json"));
}

TEST(ConfigCommandTest, ShowRefusesArgumentsWithUsage) {
  BlackBox box;
  // Unlike config itself, which prints the error alone, this subcommand adds its usage text when
  // the arguments are wrong.
  auto r = box.Run({"config", "show", "extra"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
}

TEST(ConfigCommandTest, HelpListsFlagsInDeclarationOrder) {
  BlackBox box;
  auto r = box.Run({"config", "--help"});
  ASSERT_EQ(r.exit_code, 0);
  // Each find gives the first place a flag is named, so comparing positions compares the order in
  // the list. A missing --file would be npos, the largest size_t, and fail the second comparison.
  const size_t token = r.out.find("--oauth-pat-token");
  const size_t file = r.out.find("--file");
  const size_t help = r.out.find("--help");
  ASSERT_NE(token, std::string::npos);
  EXPECT_LT(token, file);
  EXPECT_LT(file, help);
}

TEST(ConfigCommandTest, URLFollowsTheRuntimeEnvironment) {
  BlackBox box;
  auto prod = box.Run({"config", "url"});
  ASSERT_EQ(prod.exit_code, 0);
  // The only difference between the two runs; the padding and capitals show that the value is
  // normalised before it is compared.
  box.Setenv("ZORVIK_RUNTIME_ENV", " DEV ");
  auto dev = box.Run({"config", "url"});
  ASSERT_EQ(dev.exit_code, 0);
  // The address itself is not pinned, only its envelope and that the two environments differ.
  EXPECT_EQ(prod.out.rfind("{\n  \"success\": true,\n  \"data\": {\n    \"url\": \"http", 0), 0u) << prod.out;
  EXPECT_NE(prod.out, dev.out);
  // Printing the address leaves no settings file behind.
  EXPECT_FALSE(box.Exists(kSettings));
}

TEST(ConfigBrowserTest, SwitchesToAdsPowerAndKeepsTheRest) {
  BlackBox box;
  // The stored adspower block is filled with old values, so the result shows which of them survive
  // the switch.
  box.WriteFile(kSettings,
                R"({"browser": {"provider": "local-chrome", "custom": 1,
                    "adspower": {"enabled": false, "api_base": "http://127.0.0.1:9999", "user_id": "old"},
                    "local_chrome": {"remote_debugging_port": 9333},
                    "playwright_cli": {"timeout_sec": 30}}, "top": "kept"})");
  auto r = box.Run({"config", "browser", " k1abc "});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kSuccessOnly);
  // The old api_base is cleared and not carried over to the new user, and the padded id is stored
  // trimmed. The local_chrome block stays although its provider is no longer selected, so its port
  // is still there after switching back.
  EXPECT_EQ(box.ReadFile(kSettings),
            "{\n"
            "\t\"browser\": {\n"
            "\t\t\"adspower\": {\n"
            "\t\t\t\"api_base\": \"\",\n"
            "\t\t\t\"enabled\": true,\n"
            "\t\t\t\"user_id\": \"k1abc\"\n"
            "\t\t},\n"
            "\t\t\"custom\": 1,\n"
            "\t\t\"local_chrome\": {\n\t\t\t\"remote_debugging_port\": 9333\n\t\t},\n"
            "\t\t\"playwright_cli\": {\n\t\t\t\"timeout_sec\": 30\n\t\t},\n"
            "\t\t\"provider\": \"adspower\"\n"
            "\t},\n"
            "\t\"top\": \"kept\"\n"
            "}");
  EXPECT_EQ(box.Mode(kSettings), 0600u);
}

TEST(ConfigBrowserTest, UserIDFromArgumentAndFlags) {
  const std::string conflict = "Error: user_id 冲突：位置参数与 --adspower-user-id 不一致\n";
  const std::string missing =
      "Error: 请提供 AdsPower user_id，可使用 vantelo config browser <user_id> 或 --adspower-user-id <user_id>\n";
  struct Case {
    std::vector<std::string> args;
    std::string want_id;  // empty: fails with want_err
    std::string want_err;
  };
  // The argument and --adspower-user-id may both be given if they agree. An explicitly empty flag
  // still conflicts with an argument, since being given counts, not being filled. Against the
  // hidden --user-id there is no such check: u3 wins over zz without an error.
  const std::vector<Case> cases = {
      {{"config", "browser", "u1", "--adspower-user-id", "u1"}, "u1", ""},
      {{"config", "browser", "--user-id", "u2"}, "u2", ""},
      {{"config", "browser", "--adspower-user-id", "u3", "--user-id", "zz"}, "u3", ""},
      {{"config", "browser", "a", "--adspower-user-id", "b"}, "", conflict},
      {{"config", "browser", "a", "--adspower-user-id", ""}, "", conflict},
      {{"config", "browser"}, "", missing},
  };
  for (const auto& c : cases) {
    BlackBox box;
    auto r = box.Run(c.args);
    if (c.want_id.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, c.want_err);
      // A refused id must not leave a half-made settings file in a fresh home.
      EXPECT_FALSE(box.Exists(kSettings));
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_NE(box.ReadFile(kSettings).find("\"user_id\": \"" + c.want_id + "\""), std::string::npos);
    }
  }
  BlackBox box;
  auto two = box.Run({"config", "browser", "a", "b"});
  EXPECT_EQ(two.exit_code, 1);
  // The hidden flag stays out of the help.
  auto help = box.Run({"config", "browser", "--help"});
  // The search cannot hit --adspower-user-id by accident: there a single dash stands before
  // "user-id", not two.
  EXPECT_EQ(help.out.find("--user-id"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--adspower-user-id"), std::string::npos);
}

}  // namespace
}  // namespace vantelo::cmd
