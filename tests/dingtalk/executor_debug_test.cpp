// The debug record of each `dws` run, the AI-table operations' and the `dingtalk auth`
// passthrough's alike: the command words, the time and how it ended, never a credential or a
// flag's value.
#include <gtest/gtest.h>

#include <sstream>

#include "dingtalk/executor.h"
#include "dingtalksync/auth.h"
#include "support/captured_log.h"

namespace vantelo::dingtalk {
namespace {

// The exit code and the output are captured by value, so the runner can outlive this call. Marking
// the result as started makes it stand for a tool that ran and ended with this code.
std::shared_ptr<base::FuncProcessRunner> Exiting(int code, std::string out = "") {
  return std::make_shared<base::FuncProcessRunner>([code, out](const base::ProcessRequest&) {
    base::ProcessResult r;
    r.started = true;
    r.exit_code = code;
    r.out = out;
    return r;
  });
}

TEST(DwsDebugTest, EachRunLeavesOneRecordWithoutCredentials) {
  // Each value that must stay out of the log contains the word "private", here and in the client
  // id and secret below, so one search for that word covers them all.
  const std::vector<std::string> args = {"aitable", "record", "query", "--base-id", "base_private", "--query", "x y"};
  struct Case {
    int exit_code;
    std::string want;
  };
  for (const auto& c : {Case{0, "exit_code=0 outcome=ok"}, Case{3, "exit_code=3 outcome=failed"}}) {
    auto ex = NewExecutorWithAuth("dws", "cid_private", "secret_private", Exiting(c.exit_code, "{}"));
    {
      // At info level the run must leave no trace. The inner block ends this capture before the
      // debug one begins, so the two logs are read apart.
      testing::CapturedLog quiet(base::log::Level::kInfo);
      (void)ex.execute(args);  // only the log is looked at here
      EXPECT_EQ(quiet.Text(), "");
    }
    testing::CapturedLog log(base::log::Level::kDebug);
    (void)ex.execute(args);  // as above
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    // The command is cut at the first flag: of the seven arguments only "aitable record query"
    // remains. The duration varies from run to run, so only its key and, in the next check, its
    // "ms" unit are matched.
    EXPECT_NE(lines[0].find(" level=DEBUG msg=\"dws run\" command=\"aitable record query\" duration="),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("ms " + c.want), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("private"), std::string::npos) << lines[0];
  }
}

TEST(DwsDebugTest, TheAuthPassthroughIsADwsRunToo) {
  dingtalksync::CommandRequest req;
  // The token's value follows a flag, so the record should stop at "auth login".
  req.args = {"auth", "login", "--token", "t_private"};
  std::ostringstream out, err;
  req.stdout_stream = &out;
  req.stderr_stream = &err;
  req.processes = Exiting(0);
  testing::CapturedLog log(base::log::Level::kDebug);
  EXPECT_EQ(dingtalksync::ExecuteCommand(req), nullptr);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(lines[0].find(" msg=\"dws run\" command=\"auth login\" duration="), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("ms exit_code=0 outcome=ok"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("private"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vantelo::dingtalk
