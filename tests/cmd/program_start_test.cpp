// Black-box runs of the built program: start-up, environment file, root help and the hook.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/blackbox.h"
#include "version/build_info.h"

namespace vantelo::cmd {
namespace {

using vantelo::testing::BlackBox;

// Relative to the box's home; box.Path turns it into the full path that the error messages
// contain.
constexpr const char* kDotEnv = ".zorvik-agent/.env";

// With position 0 rfind can only match at the start, so it does not scan the rest of the text.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The box sets none of the API variables, so exit code 0 also shows that the version flags do not
// go through the variable check.
TEST(ProgramStartTest, VersionPrintsTemplateWithoutHook) {
  BlackBox box;
  for (const char* flag : {"--version", "-v"}) {
    auto r = box.Run({flag});
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, std::string("version: ") + VANTELO_BUILD_VERSION + "\ncommit_id: " + VANTELO_BUILD_COMMIT + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(ProgramStartTest, RootHelpListsChildrenSortedWithEnvironmentVariables) {
  BlackBox box;
  // The children with their short help, in name order.
  const std::vector<std::pair<std::string, std::string>> children = {
      {"account", "账号管理命令"},
      {"auth", "PAT 登录与本地令牌管理"},
      {"browser", "浏览器自动化命令"},
      {"comment", "评论回复记录管理"},
      {"config", "本地配置管理"},
      {"date", "日期语义辅助命令"},
      {"dingtalk", "钉钉工作台与 AITable 相关命令"},
      {"image-gen", "生成社媒配图"},
      {"inquiry", "记录询盘信息"},
      {"lead", "线索管理命令"},
      {"md2html", "将 Markdown 文件转换为 GitHub 风格 HTML"},
      {"message", "私信回复记录管理"},
      {"schedule", "社媒排期管理"},
      {"scrape", "抓取网页内容并转换为 Markdown"},
      {"search", "搜索网页内容"},
      {"stats", "获取每日统计数据"},
      {"upload-file", "上传文件"},
  };
  // Bare, --help and -h all print the root help, exit 0, without the variable check.
  std::string first;
  // The first run's output becomes the reference, and the other two must match it byte for byte.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--help"}, {"-h"}}) {
    auto r = box.Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
  }
  EXPECT_NE(first.find("社交媒体工具命令行，用于内容发布与数据统计。"), std::string::npos) << first;
  for (const char* var : {"QUISP_API_BASE_URL", "QUISP_API_TOKEN", "ZORVIK_RUNTIME_ENV", "ZORVIK_OAUTH_BASE_URL",
                          "QUISP_GATEWAY_BASE_URL", "SOCIAL_MEDIA_DB_PATH",
                          "~/.razereve/workspace/output/social-media/data/social_media.sqlite"}) {
    EXPECT_NE(first.find(var), std::string::npos) << var;
  }
  // Runnable commands and groups are listed under "Available Commands" in name order; a group
  // with nothing below it yet shows as a help topic.
  size_t last = 0;
  for (const auto& [name, short_help] : children) {
    std::smatch m;
    // The leading newline ties the name to the start of a help line, so "auth" can't match inside
    // another word. The optional "vantelo " group catches entries printed with their full path, as
    // help topics are.
    ASSERT_TRUE(std::regex_search(first, m, std::regex("\n  (vantelo )?" + name + " +" + short_help + "\n")))
        << name << "\n" << first;
    // Help topics stand in a list of their own, so their position says nothing about the order of
    // the commands.
    if (m[1].length() > 0) continue;
    size_t pos = static_cast<size_t>(m.position(0));
    // The expected children are already in name order, so each match must lie further into the
    // text than the one before it.
    EXPECT_GT(pos, last) << name << " out of order";
    last = pos;
  }
}

// Groups must explain themselves on a machine where nothing is set up yet, so the box stays
// without variables throughout.
TEST(ProgramStartTest, GroupHelpNeedsNoVariables) {
  BlackBox box;
  auto r = box.Run({"browser", "--help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("linkedin"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("facebook"), std::string::npos) << r.out;

  // A group without an action prints its help; the alias finds the group.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"completion"}, {"comment-reply"}, {"private-message-reply"}, {"schedule"}}) {
    // "comment-reply" and "private-message-reply" are not among the names in the root help; they
    // reach their groups as aliases.
    auto g = box.Run(args);
    EXPECT_EQ(g.exit_code, 0) << args[0] << ": " << g.err;
    EXPECT_EQ(g.err, "") << args[0];
    EXPECT_NE(g.out.find("Usage:"), std::string::npos) << g.out;
  }
  // Checks that the bare group names its leaves, which the "Usage:" check above would not notice
  // if they were gone.
  auto c = box.Run({"completion"});
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) EXPECT_NE(c.out.find(shell), std::string::npos) << shell;
  auto s = box.Run({"schedule"});
  for (const char* leaf : {"query", "update", "import", "stats"}) EXPECT_NE(s.out.find(leaf), std::string::npos) << leaf;
}

// "completion bash" has a body and so needs the variables, while bare "completion" in the test
// above only prints its help and does not.
TEST(ProgramStartTest, GeneratedCommandsRequireTheApiVariables) {
  BlackBox box;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help"}, {"completion", "bash"}}) {
    auto r = box.Run(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_TRUE(StartsWith(r.err, "Error: 缺少环境变量 QUISP_API_BASE_URL\n")) << r.err;
    // This failure prints the usage after the error, so stderr is compared by its start instead of
    // as a whole.
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Setenv holds for the later runs of the same box, so the variables are added one at a time and
  // the error moves on from the URL to the token.
  box.Setenv("QUISP_API_BASE_URL", "http://127.0.0.1:9");
  auto r = box.Run({"help"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(StartsWith(r.err, "Error: 缺少环境变量 QUISP_API_TOKEN\n")) << r.err;

  box.Setenv("QUISP_API_TOKEN", "token");
  r = box.Run({"help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Once the check passes, the help command and the --help flag must print the same text.
  EXPECT_EQ(r.out, box.Run({"--help"}).out);
}

TEST(ProgramStartTest, OwnCommandsRunWithoutTheApiVariables) {
  BlackBox box;
  auto r = box.Run({"stats"});
  // The exit code is left unchecked, since the command may still fail for another reason; only the
  // missing-variable message must not appear.
  EXPECT_EQ(r.err.find("缺少环境变量"), std::string::npos) << r.err;
  r = box.Run({"stats", "extra"});  // no positional arguments
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(StartsWith(r.err, "Error: ")) << r.err;
}

// The file wins over the environment, even when its value is empty: the URL set above is wiped by
// "QUISP_API_BASE_URL=" and reported as missing.
TEST(DotEnvStartTest, FileValuesReplaceTheEnvironment) {
  BlackBox box;
  box.Setenv("QUISP_API_BASE_URL", "http://from-env.invalid");
  box.Setenv("QUISP_API_TOKEN", "from-env");
  // An empty value replaces the variable with the empty text, so the check fails.
  box.WriteFile(kDotEnv, "# settings\nQUISP_API_BASE_URL=\nexport QUISP_API_TOKEN='x'\n");
  auto r = box.Run({"help"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(StartsWith(r.err, "Error: 缺少环境变量 QUISP_API_BASE_URL\n")) << r.err;

  // Values from the file alone satisfy the check.
  BlackBox fresh;
  // One file covers several forms at once: blanks around "=", double quotes, a CRLF line end and a
  // comment after the value. The box has neither variable set, so both must come from here.
  fresh.WriteFile(kDotEnv, "QUISP_API_BASE_URL = \"http://api.invalid\"\r\nQUISP_API_TOKEN=abc # kept\n");
  r = fresh.Run({"help"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// One bad line is enough to fail, even after a good one such as "OK=1". The message shows the line
// trimmed and then quoted with escapes: a tab becomes \t, a quote \" and a backslash two of them.
TEST(DotEnvStartTest, BadLinesStopTheProgram) {
  struct Case {
    std::string content;
    std::string quoted;
  };
  const Case cases[] = {
      {"=value\n", "\"=value\""},
      {"OK=1\n   just words   \n", "\"just words\""},
      {"export\n", "\"export\""},
      {"say \"hi\" \\ x\n", "\"say \\\"hi\\\" \\\\ x\""},
      {"tab\there\n", "\"tab\\there\""},
      {"中文 没有等号", "\"中文 没有等号\""},
  };
  for (const auto& c : cases) {
    BlackBox box;
    box.WriteFile(kDotEnv, c.content);
    // --version needs no variables and still fails, so the file is loaded before the flags are
    // acted on.
    auto r = box.Run({"--version"});
    EXPECT_EQ(r.exit_code, 1) << c.content;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "load vantelo dotenv: parse dotenv " + box.Path(kDotEnv) + ": invalid dotenv line: " + c.quoted +
                         "\n");
  }
}

TEST(DotEnvStartTest, UnreadableFileAndMissingHome) {
  BlackBox box;
  // Writing a file below the .env path makes .env itself a directory, which can be opened but not
  // read as text.
  box.WriteFile(".zorvik-agent/.env/inside", "");  // a folder at the file's place
  auto r = box.Run({"--version"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string path = box.Path(kDotEnv);
  EXPECT_EQ(r.err, "load vantelo dotenv: scan dotenv " + path + ": read " + path + ": is a directory\n");

  BlackBox no_home;
  // An empty HOME counts as not defined, and the program stops instead of going on without the
  // file.
  no_home.Setenv("HOME", "");
  r = no_home.Run({"--version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "load vantelo dotenv: $HOME is not defined\n");
}

}  // namespace
}  // namespace vantelo::cmd
