#include "base/platform.h"

#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/process.h"

namespace vantelo::base {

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

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::function<void()> DisableTerminalEcho(int fd) {
  if (::isatty(fd) != 1) return {};
  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) return {};
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return {};
  return [fd, saved]() { ::tcsetattr(fd, TCSANOW, &saved); };
}

}  // namespace vantelo::base
