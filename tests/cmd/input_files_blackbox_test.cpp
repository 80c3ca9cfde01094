// Black-box runs with the environment file or the settings file replaced by what no hand edit
// makes: a named pipe, a folder, a link to a device, a file past the bound. Every command ends at
// once with one error that names the file, and nothing waits for a writer or reads on for ever.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "support/blackbox.h"

namespace vantelo::cmd {
namespace {

namespace fs = std::filesystem;
using testing::BlackBox;
using testing::RunResult;

constexpr const char* kDotEnv = ".zorvik-agent/.env";
constexpr const char* kSettings = BlackBox::kSettingsRel;

// Far past what a hang-free run takes, short enough that a hang fails the test rather than
// holding it.
constexpr std::chrono::seconds kRunLimit{5};

// One way of putting something at a file's place, and the cause every reader gives for it.
struct Replacement {
  std::string name;
  std::function<void(const BlackBox&, const std::string& rel)> make;
  // The cause, given the file's full path.
  std::function<std::string(const std::string& path)> cause;
};

void MakeParent(const BlackBox& box, const std::string& rel) {
  fs::create_directories(fs::path(box.Path(rel)).parent_path());
}

const std::vector<Replacement>& Replacements() {
  static const std::vector<Replacement> all = {
      {"named pipe",
       [](const BlackBox& box, const std::string& rel) {
         MakeParent(box, rel);
         ASSERT_EQ(::mkfifo(box.Path(rel).c_str(), 0600), 0);
       },
       [](const std::string& p) { return "open " + p + ": not a regular file (named pipe)"; }},
      {"folder", [](const BlackBox& box, const std::string& rel) { fs::create_directories(box.Path(rel)); },
       [](const std::string& p) { return "read " + p + ": is a directory"; }},
      {"link to /dev/zero",
       [](const BlackBox& box, const std::string& rel) {
         MakeParent(box, rel);
         fs::create_symlink("/dev/zero", box.Path(rel));
       },
       [](const std::string& p) { return "open " + p + ": not a regular file (character device)"; }},
      {"file past 1 MiB",
       [](const BlackBox& box, const std::string& rel) {
         // Valid content all the way, so only its size can refuse it.
         std::string content = "{\"platform\": \"sqlite\", \"pad\": \"" + std::string(1024 * 1024, 'x') + "\"}";
         if (rel == kDotEnv) content = "A=1\n" + std::string(1024 * 1024, '#') + "\n";
         box.WriteFile(rel, content, 0600);
       },
       [](const std::string& p) { return "open " + p + ": file is larger than 1 MiB"; }},
  };
  return all;
}

// Runs with the time limit; the run must end well within it, and within a second.
RunResult RunBounded(BlackBox& box, const std::vector<std::string>& args) {
  BlackBox::Options options;
  options.timeout = kRunLimit;
  const auto start = std::chrono::steady_clock::now();
  RunResult r = box.Run(args, options);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.timed_out) << "the run did not end within " << kRunLimit.count() << " s";
  EXPECT_LT(took, std::chrono::seconds(1));
  return r;
}

TEST(InputFilesTest, AnEnvironmentFileThatIsNoRegularFileStopsEveryCommandAtOnce) {
  const std::vector<std::vector<std::string>> commands = {{"--version"},
                                                          {"config", "show"},
                                                          {"browser", "linkedin", "comments", "stats"},
                                                          {"browser", "linkedin", "comments", "scan"},
                                                          {"browser", "start"}};
  for (const auto& rep : Replacements()) {
    for (const auto& args : commands) {
      SCOPED_TRACE(rep.name + ": " + base::Join(args, " "));
      BlackBox box;
      rep.make(box, kDotEnv);
      const std::string path = box.Path(kDotEnv);
      // A folder opens and fails at its first read, as it always did.
      const std::string step = rep.name == "folder" ? "scan dotenv " : "open dotenv ";
      auto r = RunBounded(box, args);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "load vantelo dotenv: " + step + path + ": " + rep.cause(path) + "\n");
    }
  }
}

TEST(InputFilesTest, ASettingsFileThatIsNoRegularFileIsNamedByEveryReader) {
  struct Command {
    std::vector<std::string> args;
    std::string prefix;  // standard error begins with this, then the cause
  };
  const std::vector<Command> commands = {
      {{"config", "show"}, "Error: 读取配置文件失败: "},
      {{"config", "--oauth-pat-token", "rzv_new"}, "Error: 读取配置文件失败: "},
      {{"browser", "linkedin", "comments", "scan"}, "ERROR: 读取配置文件失败: "},
      {{"browser", "linkedin", "messages", "scan"}, "ERROR: 读取配置文件失败: "},
      {{"browser", "start"}, "ERROR: 读取配置文件失败: "},
      {{"stats", "--date", "2026-01-01"}, "Error: 读取本地 PAT 配置失败: 读取配置文件失败: "},
      {{"dingtalk", "ensure", "aitable"}, "Error: read settings: "},
  };
  for (const auto& rep : Replacements()) {
    for (const auto& c : commands) {
      SCOPED_TRACE(rep.name + ": " + base::Join(c.args, " "));
      BlackBox box;
      rep.make(box, kSettings);
      const std::string path = box.Path(kSettings);
      auto r = RunBounded(box, c.args);
      EXPECT_EQ(r.exit_code, 1);
      const std::string want = c.prefix + rep.cause(path) + "\n";
      EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
      if (c.prefix.rfind("ERROR: ", 0) == 0) EXPECT_EQ(r.err, want);
    }
  }
}

TEST(InputFilesTest, AQueueCommandThatReadsNoSettingsIsNotHeldByThem) {
  for (const auto& rep : Replacements()) {
    SCOPED_TRACE(rep.name);
    BlackBox box;
    rep.make(box, kSettings);
    auto r = RunBounded(box, {"browser", "linkedin", "comments", "stats"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

TEST(InputFilesTest, ASettingsFileThatDoesNotParseIsNamedAfterTheWordsInFront) {
  struct Case {
    std::string content;
    std::vector<std::string> args;
    std::string prefix;  // standard error begins with this, then the path and ": "
  };
  const std::string cut = "{\"browser\": ";
  const Case cases[] = {
      {cut, {"config", "show"}, "Error: 解析配置文件失败: "},
      {cut, {"browser", "linkedin", "comments", "scan"}, "ERROR: 解析配置文件失败: "},
      {cut, {"browser", "start"}, "ERROR: 解析配置文件失败: "},
      {cut, {"stats", "--date", "2026-01-01"}, "Error: 读取本地 PAT 配置失败: 解析配置文件失败: "},
      {cut, {"dingtalk", "ensure", "aitable"}, "Error: decode settings: 解析配置文件失败: "},
      {"", {"dingtalk", "ensure", "aitable"}, "Error: decode settings: 解析配置文件失败: "},
      {"[1]", {"config", "show"}, "Error: 解析配置文件失败: "},
      {R"({"other": {"n": 1e400}})", {"config", "show"}, "Error: 解析配置文件失败: "},
      {R"({"platform": 5})", {"config", "--oauth-pat-token", "rzv_new"}, "Error: 解析配置文件失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content + ": " + base::Join(c.args, " "));
    BlackBox box;
    box.WriteFile(kSettings, c.content, 0600);
    auto r = RunBounded(box, c.args);
    EXPECT_EQ(r.exit_code, 1);
    const std::string want = c.prefix + box.Path(kSettings) + ": ";
    EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
    EXPECT_EQ(box.ReadFile(kSettings), c.content);
  }
}

}  // namespace
}  // namespace vantelo::cmd
