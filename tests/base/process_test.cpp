#include "base/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/blackbox.h"
#include "support/wait_until.h"

namespace vantelo::base {
namespace {

using namespace std::chrono_literals;

ProcessRequest Sh(const std::string& script) {
  ProcessRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", script};
  return r;
}

// Running and not a zombie waiting for a reaper.
bool Alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A deadline ends the child and everything it started, even a grandchild that holds our pipes.
TEST(RunProcessTest, DeadlineKillsTheWholeProcessGroup) {
  const std::string dir = testing::MakeTempDir();
  const std::string pidfile = dir + "/grandchild.pid";
  // The grandchild would hold the pipes for ten minutes: the run ending within the hang limit
  // shows it was not waited for.
  auto r = Sh("sleep 600 & echo $! > " + pidfile + ".tmp; mv " + pidfile + ".tmp " + pidfile + "; echo started; wait");
  // The deadline must come after the script has started its grandchild; a busy machine may take
  // longer to get there than the first deadline, and then the run is made again with a longer one.
  ProcessResult res;
  std::chrono::steady_clock::duration took{};
  for (auto deadline = 300ms; deadline <= std::chrono::milliseconds(testing::kHangLimit); deadline *= 2) {
    std::filesystem::remove(pidfile);
    r.timeout = deadline;
    const auto t0 = std::chrono::steady_clock::now();
    res = RunProcess(r);
    took = std::chrono::steady_clock::now() - t0;
    if (res.out == "started\n" || !res.timed_out) break;
    // Too early: whatever the script started is gone with its group.
  }
  EXPECT_TRUE(res.started);
  EXPECT_TRUE(res.timed_out);
  EXPECT_EQ(res.signal, SIGKILL);
  EXPECT_EQ(res.out, "started\n");
  EXPECT_LT(took, r.timeout + testing::kHangLimit);
  ASSERT_TRUE(std::filesystem::exists(pidfile));
  const pid_t grandchild = std::stoi(ReadAll(pidfile));
  EXPECT_TRUE(testing::WaitUntil([&] { return !Alive(grandchild); }))
      << "grandchild " << grandchild << " survived the deadline";
  std::filesystem::remove_all(dir);
}

TEST(RunProcessTest, CancellationEndsTheRunLikeADeadline) {
  auto r = Sh("sleep 600");
  const auto t0 = std::chrono::steady_clock::now();
  r.cancelled = [t0] { return std::chrono::steady_clock::now() - t0 > 200ms; };
  ProcessResult res = RunProcess(r);
  EXPECT_TRUE(res.cancelled);
  EXPECT_FALSE(res.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testing::kHangLimit);
}

// Both streams are read together: a child that fills stderr while we would be waiting on stdout
// (or the other way round) must not dead-lock, and nothing is lost.
TEST(RunProcessTest, DrainsBothLargeStreamsTogether) {
  auto r = Sh("i=0; while [ $i -lt 4000 ]; do echo \"out line $i padding padding padding padding\"; "
              "echo \"err line $i padding padding padding padding\" >&2; i=$((i+1)); done; exit 3");
  r.timeout = testing::kHangLimit;
  ProcessResult res = RunProcess(r);
  EXPECT_FALSE(res.timed_out);
  EXPECT_EQ(res.exit_code, 3);
  EXPECT_EQ(res.signal, 0);
  EXPECT_GT(res.out.size(), 150000u);
  EXPECT_GT(res.err.size(), 150000u);
  EXPECT_NE(res.out.find("out line 3999 "), std::string::npos);
  EXPECT_NE(res.err.find("err line 3999 "), std::string::npos);
  EXPECT_EQ(res.out.find("err line"), std::string::npos);
}

TEST(RunProcessTest, StandardInputIsClosedOrFed) {
  auto r = Sh("cat; echo end");
  r.timeout = testing::kHangLimit;
  ProcessResult res = RunProcess(r);
  EXPECT_FALSE(res.timed_out) << "cat waited on an open standard input";
  EXPECT_EQ(res.out, "end\n");

  r.stdin_data = std::string("fed\n");
  res = RunProcess(r);
  EXPECT_EQ(res.out, "fed\nend\n");
}

TEST(RunProcessTest, EnvironmentEntriesAreAddedAndWinOverInherited) {
  ::setenv("VANTELO_PROCESS_TEST_INHERITED", "old", 1);
  auto r = Sh("echo \"$VANTELO_PROCESS_TEST_INHERITED|$VANTELO_PROCESS_TEST_NEW|$HOME\"");
  r.env = {"VANTELO_PROCESS_TEST_INHERITED=first", "VANTELO_PROCESS_TEST_NEW=new",
           "VANTELO_PROCESS_TEST_INHERITED=later"};
  ProcessResult res = RunProcess(r);
  EXPECT_EQ(res.out, "later|new|" + std::string(std::getenv("HOME")) + "\n");
  ::unsetenv("VANTELO_PROCESS_TEST_INHERITED");
}

TEST(RunProcessTest, RunsInTheGivenFolderWithArgumentsVerbatim) {
  const std::string dir = testing::MakeTempDir();
  ProcessRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", "pwd; printf '[%s]' \"$@\"", "sh", "a b", "$HOME", "; rm -rf /", "--"};
  r.dir = dir;
  ProcessResult res = RunProcess(r);
  EXPECT_EQ(res.out, std::filesystem::canonical(dir).string() + "\n[a b][$HOME][; rm -rf /][--]");
  std::filesystem::remove_all(dir);
}

TEST(RunProcessTest, MissingProgramIsAStartError) {
  ProcessRequest r;
  r.program = "vantelo-no-such-program";
  ProcessResult res = RunProcess(r);
  EXPECT_FALSE(res.started);
  EXPECT_EQ(res.exit_code, -1);
  ASSERT_TRUE(res.start_error);
  EXPECT_NE(res.start_error->message().find("vantelo-no-such-program"), std::string::npos);
  EXPECT_TRUE(HasTag(res.start_error, "not_found"));

  r.program = "/bin/sh";
  r.dir = "/nonexistent-folder-of-vantelo";
  res = RunProcess(r);
  EXPECT_FALSE(res.started);
  ASSERT_TRUE(res.start_error);
}

TEST(LookPathTest, FindsProgramsOnPath) {
  EXPECT_EQ(LookPath("sh").empty(), false);
  EXPECT_EQ(LookPath("vantelo-no-such-program"), "");
  EXPECT_EQ(LookPath("/bin/sh"), "/bin/sh");
}

// A detached program gets its own process group, no descriptor of ours, and the null device for
// its output; we do not wait for it.
TEST(StartDetachedTest, StartsWithoutInheritingAndWithoutWaiting) {
  const std::string dir = testing::MakeTempDir();
  const std::string report = dir + "/report";
  // A descriptor of ours without close-on-exec must still not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // The program runs for ten minutes: a start that returns within the hang limit did not wait.
  ProcessRequest r = Sh("o=$(readlink /proc/$$/fd/1); ls /proc/self/fd > " + report + ".tmp; ps -o pgid= -p $$ | tr -d ' ' >> " + report +
                        ".tmp; echo $o >> " + report + ".tmp; mv " + report + ".tmp " + report +
                        "; sleep 600");
  const auto t0 = std::chrono::steady_clock::now();
  auto pid = StartDetached(r);
  ::close(leaked);
  ASSERT_TRUE(pid.ok()) << pid.error()->message();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testing::kHangLimit);
  EXPECT_TRUE(testing::WaitUntil([&] { return std::filesystem::exists(report); })) << "the program never reported";
  const std::string text = ReadAll(report);
  ::kill(-*pid, SIGKILL);  // its whole group: the sleep too
  std::istringstream lines(text);
  std::vector<std::string> fds;
  std::string line;
  while (std::getline(lines, line)) fds.push_back(line);
  ASSERT_GE(fds.size(), 3u);
  EXPECT_EQ(fds[fds.size() - 1], "/dev/null");
  EXPECT_EQ(fds[fds.size() - 2], std::to_string(*pid)) << "not its own process group";
  // ls itself holds one descriptor for reading the folder; nothing of ours beyond 0-2.
  for (size_t i = 0; i + 2 < fds.size(); ++i) {
    EXPECT_TRUE(fds[i] == "0" || fds[i] == "1" || fds[i] == "2" || fds[i] == "3") << "inherited fd " << fds[i];
  }
  std::filesystem::remove_all(dir);
}

TEST(StartDetachedTest, MissingProgramIsAnError) {
  ProcessRequest r;
  r.program = "vantelo-no-such-program";
  auto pid = StartDetached(r);
  EXPECT_FALSE(pid.ok());
}

}  // namespace
}  // namespace vantelo::base
