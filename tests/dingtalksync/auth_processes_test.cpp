/*
 * Checks that ExecuteCommand chooses how to run the tool from the streams in the request: with the
 * streams left unset it runs attached, and with all three set it runs captured, feeding the input
 * text and copying both outputs. Recording takes the place of real processes, noting the way and
 * the request of a call before it answers with one prepared result. Both halves of the test share
 * one request, so they differ only in streams and runner.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "dingtalksync/auth.h"

namespace vantelo::dingtalksync {
namespace {

// Records which way the passthrough ran the tool and answers with one result.
class Recording : public base::ProcessRunner {
 public:
  explicit Recording(base::ProcessResult result) : result_(std::move(result)) {}
  base::ProcessResult Run(const base::ProcessRequest& r) const override { return Keep("run", r); }
  base::ProcessResult RunAttached(const base::ProcessRequest& r) const override { return Keep("attached", r); }
  base::Expected<int> Start(const base::ProcessRequest& r) const override {
    Keep("start", r);
    return 1;
  }
  // Mutable because the runner's methods are const, yet each call has to leave a record.
  mutable std::vector<std::string> ways;
  mutable std::vector<base::ProcessRequest> requests;

 private:
  base::ProcessResult Keep(const char* way, const base::ProcessRequest& r) const {
    ways.push_back(way);
    requests.push_back(r);
    return result_;
  }
  base::ProcessResult result_;
};

base::ProcessResult Exited(int code, std::string out = "", std::string err = "") {
  base::ProcessResult r;
  r.started = true;
  r.exit_code = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

TEST(AuthExecuteCommandTest, TerminalStreamsRunAttachedOwnStreamsAreFedAndCopied) {
  CommandRequest req;
  req.dws_path = "/opt/dws";
  req.args = {"auth", "status"};
  req.env = {"DWS_CLIENT_ID=cid"};

  auto attached = std::make_shared<Recording>(Exited(0));
  req.processes = attached;
  EXPECT_FALSE(ExecuteCommand(req));
  ASSERT_EQ(attached->ways, (std::vector<std::string>{"attached"}));
  EXPECT_EQ(attached->requests[0].program, "/opt/dws");
  EXPECT_EQ(attached->requests[0].args, req.args);
  // The assertion has to come first, since the next line dereferences the optional.
  ASSERT_TRUE(attached->requests[0].base_env.has_value());
  EXPECT_EQ(*attached->requests[0].base_env, req.env);

  auto captured = std::make_shared<Recording>(Exited(4, "out text", "err text"));
  std::istringstream in("typed\n");
  std::ostringstream out, err;
  req.stdin_stream = &in;
  req.stdout_stream = &out;
  req.stderr_stream = &err;
  req.processes = captured;
  // A non-zero exit still delivers both outputs; code 4 then comes back as the error's text and as
  // its exit code.
  auto e = ExecuteCommand(req);
  ASSERT_EQ(captured->ways, (std::vector<std::string>{"run"}));
  ASSERT_TRUE(captured->requests[0].stdin_data.has_value());
  EXPECT_EQ(*captured->requests[0].stdin_data, "typed\n");
  EXPECT_EQ(out.str(), "out text");
  EXPECT_EQ(err.str(), "err text");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "exit status 4");
  EXPECT_EQ(base::ExitCodeForError(e), 4);
}

}  // namespace
}  // namespace vantelo::dingtalksync
