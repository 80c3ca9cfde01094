/*
 * Exercises the system layer against live kernel objects where it can: pseudo-terminals, pipes, a
 * loopback listener and a forked child. The socket-table parser is first fed fixed text with known
 * answers, then the machine's own table is read, and the two halves meet at the inode, which links
 * a table row to the process holding the socket. Each test opens its own descriptors and closes
 * them at its end, and the one that redirects standard error puts it back before checking
 * anything.
 */
#include "base/platform.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace vantelo::base {
namespace {

// The address holds & and $(...), which a shell would act on. The expected lists carry it
// unchanged as a single element, so nothing may split, quote or expand it.
TEST(PlatformTest, UrlOpenerPerSystemTakesTheAddressAsOneArgument) {
  std::string url = "https://portal.example.com/pats?a=1&b=$(touch x)";
  auto win = URLOpenerFor(OSKind::kWindows);
  EXPECT_EQ(win.program, "rundll32");
  // Windows alone needs a fixed first argument before the address; the other two openers take the
  // address by itself.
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
  // On a terminal the result is a callable that puts the echo back, and the caller has to call it.
  // On anything else it is empty, so test it before calling.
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

// Images as the kernel writes them: only listening sockets (state 0A) count; addresses are words
// in the machine's own byte order, so the expected texts hold on a little-endian machine.
TEST(PlatformTest, SocketTablesGiveListenersWithTheirAddressUserAndInode) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:73A1 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 42633 1 0 100 0 0 10 0\n"
      "   1: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1001 1 0 100 0 0 10 0\n"
      "   2: 0100007F:73A1 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 0 1 0 20 4 30 10 -1\n"
      "   3: garbage\n";
  // An IPv6 address is four such words, each swapped on its own. In the last row FFFF0000 becomes
  // 00 00 FF FF and 0100007F becomes 7F 00 00 01, which reads ::ffff:127.0.0.1.
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:73A1 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000     0        0 55519 1 0 100 0 0 10 0\n"
      "   1: 00000000000000000000000000000000:0050 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 777 1 0 100 0 0 10 0\n"
      "   2: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 778 1 0 100 0 0 10 0\n";
  auto four = ParseListeningSockets(v4, false);
  ASSERT_EQ(four.size(), 2u);
  EXPECT_EQ(four[0].address, "127.0.0.1");
  EXPECT_EQ(four[0].port, 29601);
  EXPECT_EQ(four[0].uid, 65534);
  EXPECT_EQ(four[0].inode, 42633u);
  EXPECT_EQ(four[1].address, "0.0.0.0");
  EXPECT_EQ(four[1].port, 22);
  auto six = ParseListeningSockets(v6, true);
  ASSERT_EQ(six.size(), 3u);
  EXPECT_EQ(six[0].address, "::1");
  EXPECT_EQ(six[0].port, 29601);
  EXPECT_EQ(six[0].inode, 55519u);
  EXPECT_EQ(six[1].address, "::");
  EXPECT_EQ(six[1].uid, 1000);
  EXPECT_EQ(six[2].address, "::ffff:127.0.0.1");
  EXPECT_EQ(six[2].port, 8080);
}

// A listener of this process shows in the machine's table as this user's, and its inode among
// the sockets this process holds; a process that is gone holds none.
TEST(PlatformTest, OwnListenerIsFoundInTheTableAndAmongOwnDescriptors) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The port stays zero, so the kernel picks a free one at bind and getsockname reads it back in
  // network order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);

  auto sockets = ListeningTCPSockets();
  ASSERT_TRUE(sockets.ok()) << sockets.error()->message();
  // The address is matched as well as the port, because another socket may listen on the same port
  // number at a different address.
  auto it = std::find_if(sockets->begin(), sockets->end(),
                         [&](const ListeningSocket& s) { return s.port == port && s.address == "127.0.0.1"; });
  ASSERT_NE(it, sockets->end());
  EXPECT_EQ(it->uid, static_cast<long>(::geteuid()));
  auto held = SocketInodesOf(::getpid());
  ASSERT_TRUE(held.ok()) << held.error()->message();
  EXPECT_NE(std::find(held->begin(), held->end(), it->inode), held->end());
  ::close(fd);

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // The child must be reaped first: until then it remains in the process table as a zombie. A
  // missing process is then an empty list, not an error.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  auto gone = SocketInodesOf(child);
  ASSERT_TRUE(gone.ok()) << gone.error()->message();
  EXPECT_TRUE(gone->empty());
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
  // Both answers were stored beforehand, so no check runs while standard error is redirected.
  for (int fd : {saved, master, slave, fds[0], fds[1]}) ::close(fd);
  EXPECT_TRUE(on_terminal);
  EXPECT_FALSE(on_pipe);
}

}  // namespace
}  // namespace vantelo::base
