#include "base/platform.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace vantelo::base {
namespace {

TEST(PlatformTest, UrlOpenerPerSystemTakesTheAddressAsOneArgument) {
  std::string url = "https://portal.example.com/pats?a=1&b=$(touch x)";
  auto win = URLOpenerFor(OSKind::kWindows);
  EXPECT_EQ(win.program, "rundll32");
  EXPECT_EQ(URLOpenerArgs(win, url), (std::vector<std::string>{"url.dll,FileProtocolHandler", url}));
  auto mac = URLOpenerFor(OSKind::kMacOS);
  EXPECT_EQ(mac.program, "open");
  EXPECT_EQ(URLOpenerArgs(mac, url), (std::vector<std::string>{url}));
  auto linux_ = URLOpenerFor(OSKind::kLinux);
  EXPECT_EQ(linux_.program, "xdg-open");
  EXPECT_EQ(URLOpenerArgs(linux_, url), (std::vector<std::string>{url}));
  EXPECT_EQ(CurrentOS(), OSKind::kLinux);
}

TEST(PlatformTest, EchoIsTurnedOffOnlyOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  auto restore = DisableTerminalEcho(slave);
  ASSERT_TRUE(static_cast<bool>(restore));
  termios t{};
  ::tcgetattr(slave, &t);
  EXPECT_EQ(t.c_lflag & ECHO, 0u);
  restore();
  ::tcgetattr(slave, &t);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
  ::close(master);
  ::close(slave);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(static_cast<bool>(DisableTerminalEcho(fds[0])));
  ::close(fds[0]);
  ::close(fds[1]);
}

// Standard error, put on a terminal and then on a pipe for a moment (and back where it was).
TEST(PlatformTest, StderrIsATerminalOnlyOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(slave, STDERR_FILENO);
  const bool on_terminal = StderrIsTerminal();
  ::dup2(fds[1], STDERR_FILENO);
  const bool on_pipe = StderrIsTerminal();
  ::dup2(saved, STDERR_FILENO);
  for (int fd : {saved, master, slave, fds[0], fds[1]}) ::close(fd);
  EXPECT_TRUE(on_terminal);
  EXPECT_FALSE(on_pipe);
}

}  // namespace
}  // namespace vantelo::base
