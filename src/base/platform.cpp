/*
 * Gathers the calls that depend on the operating system: opening an address in the browser,
 * finding the user's home folder, listing sockets and handling the terminal. ListeningTCPSockets
 * yields inode numbers that can be matched against those from SocketInodesOf to tell which process
 * holds a listening port.
 */
#include "base/platform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "base/fileio.h"
#include "base/process.h"

namespace vantelo::base {

void IgnoreFileSizeLimitSignal() {
#if defined(SIGXFSZ)
  ::signal(SIGXFSZ, SIG_IGN);
#endif
}

OSKind CurrentOS() {
#if defined(_WIN32)
  return OSKind::kWindows;
#elif defined(__APPLE__)
  return OSKind::kMacOS;
#else
  return OSKind::kLinux;
#endif
}

URLOpener URLOpenerFor(OSKind os) {
  switch (os) {
    case OSKind::kWindows:
      return {"rundll32", {"url.dll,FileProtocolHandler"}};
    case OSKind::kMacOS:
      return {"open", {}};
    case OSKind::kLinux:
      break;
  }
  return {"xdg-open", {}};
}

std::vector<std::string> URLOpenerArgs(const URLOpener& opener, const std::string& url) {
  std::vector<std::string> args = opener.args;
  args.push_back(url);
  return args;
}

std::optional<std::string> PasswordDatabaseHome() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  // ERANGE means the entry did not fit, so the buffer doubles and the lookup runs again, until the
  // buffer has reached 1 MiB. From the fallback of 1024 bytes that is ten doublings. The strings
  // of the entry point into buf, which is why the folder is copied out on return.
  while ((rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

Err OpenURLInBrowser(const std::string& url) {
  URLOpener opener = URLOpenerFor(CurrentOS());
  ProcessRequest req;
  req.program = opener.program;
  req.args = URLOpenerArgs(opener, url);
  auto pid = StartDetached(req);
  return pid.error();
}

namespace {

// The hex text of /proc/net/tcp* holds each 32-bit word of an address as the kernel keeps it in
// memory: copied back word by word, it gives the address's bytes in network order.
std::optional<std::string> AddressFromProcHex(const std::string& hex, bool ipv6) {
  const size_t words = ipv6 ? 4 : 1;
  if (hex.size() != words * 8) return std::nullopt;
  unsigned char bytes[16] = {};
  for (size_t i = 0; i < words; ++i) {
    const std::string word = hex.substr(i * 8, 8);
    char* end = nullptr;
    const unsigned long value = std::strtoul(word.c_str(), &end, 16);
    if (end != word.c_str() + 8) return std::nullopt;
    // On a little-endian machine "0100007F" becomes the number 0x0100007F, whose bytes in memory
    // are 7F 00 00 01, so inet_ntop prints 127.0.0.1. Narrowing to 32 bits first makes the copy
    // exactly four bytes.
    const auto w = static_cast<std::uint32_t>(value);
    std::memcpy(bytes + i * 4, &w, 4);
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

constexpr const char* kTcpListenState = "0A";

}  // namespace

std::vector<ListeningSocket> ParseListeningSockets(const std::string& table, bool ipv6) {
  std::vector<ListeningSocket> out;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    long uid = -1;
    long timeout = 0;
    std::uint64_t inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (state != kTcpListenState) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    auto address = AddressFromProcHex(local.substr(0, colon), ipv6);
    const std::string port_hex = local.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(port_hex.c_str(), &end, 16);
    // The empty test is needed on its own: for an empty text strtoul stops at the start, which is
    // also the end, and would pass as port 0.
    if (!address || port_hex.empty() || end != port_hex.c_str() + port_hex.size() || port > 65535) continue;
    out.push_back({*address, static_cast<int>(port), uid, inode});
  }
  return out;
}

Expected<std::vector<ListeningSocket>> ListeningTCPSockets() {
  auto v4 = ReadFile("/proc/net/tcp");
  if (!v4) return v4.error();
  std::vector<ListeningSocket> out = ParseListeningSockets(*v4, false);
  auto v6 = ReadFile("/proc/net/tcp6");
  // Failures other than a missing table discard the IPv4 sockets too, so a partial list is not
  // returned as a full one.
  if (!v6) {
    if (HasTag(v6.error(), "not_exist")) return out;  // no IPv6 on this machine
    return v6.error();
  }
  for (auto& s : ParseListeningSockets(*v6, true)) out.push_back(std::move(s));
  return out;
}

// Several descriptors can refer to one socket, so the set drops repeats and also gives the
// ascending order.
Expected<std::vector<std::uint64_t>> SocketInodesOf(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    // Kept at once, because the access call below may overwrite errno.
    const int err = errno;
    // The folder of a process that is gone: it holds nothing. A system without /proc has no
    // /proc/self either, and cannot tell.
    if (err == ENOENT && ::access("/proc/self/fd", F_OK) == 0) return std::vector<std::uint64_t>{};
    return ErrnoError("open " + dir, err);
  }
  std::set<std::uint64_t> inodes;
  constexpr std::string_view kPrefix = "socket:[";
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // A socket link such as "socket:[12345]" fits easily. Longer targets, such as file paths, are
    // cut short, but they fail the prefix test anyway.
    char target[64] = {};
    const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;  // closed meanwhile
    const std::string_view link(target, static_cast<size_t>(n));
    if (!link.starts_with(kPrefix) || !link.ends_with("]")) continue;
    const std::string digits(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
    char* end = nullptr;
    const unsigned long long inode = std::strtoull(digits.c_str(), &end, 10);
    if (!digits.empty() && end == digits.c_str() + digits.size()) inodes.insert(inode);
  }
  ::closedir(d);
  return std::vector<std::uint64_t>(inodes.begin(), inodes.end());
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// The settings belong to the terminal and outlast the process, so the caller must run the returned
// function while fd is still open. It must first check that the function is not empty, since
// calling an empty std::function throws.
std::function<void()> DisableTerminalEcho(int fd) {
  if (::isatty(fd) != 1) return {};
  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) return {};
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Still echoes the newline, so the cursor moves on when the user presses Enter.
  quiet.c_lflag |= ECHONL;
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return {};
  return [fd, saved]() { ::tcsetattr(fd, TCSANOW, &saved); };
}

}  // namespace vantelo::base
