/*
 * Lists the running Chrome processes, picks out those of a given user and user-data folder, and
 * checks whether they hold the socket behind a loopback port. A listing turns raw command lines
 * into ChromeProcess records. The filters below work on those records alone, comparing folders in
 * the one spelling CanonicalUserDataDir gives. The process ids they yield can then go to
 * LoopbackListenerOwner, which matches them against the kernel's socket tables, and to
 * TerminatePID. A listing is a snapshot: a process may end or start after it was taken, so callers
 * that wait for an exit must list again.
 */
#include "browser/providers/localchrome/platform.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

#include "base/fileio.h"
#include "base/process.h"
#include "base/strings.h"

namespace vantelo::browser::providers::localchrome {

namespace {

// The parameter is unsigned char because std::isdigit is undefined for negative values, which a
// plain char can hold. An empty text is not a number.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Cuts at either kind of slash whatever the system, so "C:\Apps\chrome.exe" gives "chrome.exe"; a
// name without a slash comes back whole.
std::string BaseName(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// The search starts after the program name, and the first match wins. An option with nothing after
// its "=" gives an empty string, not nullopt, so callers can tell "empty" from "absent".
std::optional<std::string> ValueOf(const std::vector<std::string>& argv, const std::string& prefix) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].rfind(prefix, 0) == 0) return argv[i].substr(prefix.size());
  }
  return std::nullopt;
}

}  // namespace

std::string CurrentGOOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  // Every system that is neither Windows nor Apple's lands here.
  return "linux";
#endif
}

ChromeDefaults DefaultsFor(const std::string& goos) {
  if (goos == "windows") {
    return {"%ProgramFiles%/Google/Chrome/Application/chrome.exe", "%LOCALAPPDATA%/Google/Chrome/User Data",
            "%LOCALAPPDATA%/Google/Chrome-Social/User Data"};
  }
  if (goos == "linux") {
    return {"/usr/bin/google-chrome", "~/.config/google-chrome", "~/.config/google-chrome-social"};
  }
  return {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome", "~/Library/Application Support/Google/Chrome",
          "~/Library/Application Support/Google/Chrome-Social"};
}

// "/opt/Google Chrome --type=gpu --dir=/a b" becomes "/opt/Google Chrome", "--type=gpu" and
// "--dir=/a b": only a blank directly before "--" splits. A value that itself contains " --" is
// therefore cut in two as well.
std::vector<std::string> SplitCommandLine(const std::string& line_in) {
  const std::string line = base::TrimAsciiSpaceCopy(line_in);
  std::vector<std::string> out;
  if (line.empty()) return out;
  size_t start = 0;
  size_t pos = 0;
  while ((pos = line.find(" --", pos)) != std::string::npos) {
    out.push_back(base::TrimAsciiSpaceCopy(line.substr(start, pos - start)));
    // The next piece begins at the dashes, past the blank just found; searching on from there
    // keeps the same blank from being found again.
    start = pos + 1;
    pos = start;
  }
  out.push_back(base::TrimAsciiSpaceCopy(line.substr(start)));
  // The program part may still hold plain arguments after a blank; keep it whole (paths with
  // blanks are common on macOS and Windows).
  out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
  return out;
}

// "chrome\0--type=gpu\0" gives two arguments, as the final NUL ends the loop rather than starting
// a third. Empty arguments in the middle are kept and those at the end dropped, so an image that
// is empty or all NULs gives an empty vector, which the listing skips.
std::vector<std::string> ParseProcCmdline(const std::string& raw) {
  std::vector<std::string> argv;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    argv.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  while (!argv.empty() && argv.back().empty()) argv.pop_back();
  if (argv.size() == 1 && argv[0].find(" --") != std::string::npos) return SplitCommandLine(argv[0]);
  return argv;
}

// Lines without a blank or without a numeric first word are skipped rather than failing the whole
// listing. UID keeps its -1 here; the caller has to fill it in, or IsOwnChrome refuses the
// process.
std::vector<ChromeProcess> ParsePgrepOutput(const std::string& out) {
  std::vector<ChromeProcess> procs;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    line = base::TrimAsciiSpaceCopy(line);
    auto sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string pid = line.substr(0, sp);
    if (!AllDigits(pid)) continue;
    ChromeProcess p;
    p.PID = std::stoi(pid);
    p.Argv = SplitCommandLine(line.substr(sp + 1));
    if (p.PID > 0 && !p.Argv.empty()) procs.push_back(std::move(p));
  }
  return procs;
}

bool IsChromeProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  const std::string& program = argv[0];
  // A substring test, since the first piece of a split line may still carry plain arguments after
  // the path. It also takes longer names such as ".../Contents/MacOS/Google Chrome Helper".
  if (program.find("/Contents/MacOS/Google Chrome") != std::string::npos) return true;
  static const std::set<std::string> names = {
      "chrome",        "chrome.exe",           "google-chrome", "google-chrome-stable", "google-chrome-beta",
      "chromium",      "chromium-browser",     "chromium.exe",  "google chrome",        "chrome-headless-shell",
      "headless_shell"};
  // The name is lowered before the lookup, so entries in the set must be lower case to match.
  return names.count(base::ToLowerAscii(BaseName(program))) > 0;
}

bool IsChromeHelper(const std::vector<std::string>& argv) { return ValueOf(argv, "--type=").has_value(); }

std::optional<int> RemoteDebuggingPortOf(const std::vector<std::string>& argv) {
  auto v = ValueOf(argv, "--remote-debugging-port=");
  // Nine digits at most keep std::stoi in range: 999999999 still fits a 32-bit int. The upper port
  // limit is not checked here, so "70000" is returned as it stands.
  if (!v || !AllDigits(*v) || v->size() > 9) return std::nullopt;
  return std::stoi(*v);
}

std::optional<std::string> UserDataDirOf(const std::vector<std::string>& argv) {
  return ValueOf(argv, "--user-data-dir=");
}

long CurrentUID() { return static_cast<long>(::geteuid()); }

// With no links on the way, "data/../p/" and the base "/home/u" give "/home/u/p". The folder need
// not exist yet, as weakly_canonical resolves links only in the part that does.
std::string CanonicalUserDataDir(const std::string& dir, const std::string& base) {
  namespace fs = std::filesystem;
  if (dir.empty()) return {};
  std::error_code ec;
  fs::path p(dir);
  if (p.is_relative()) {
    fs::path from = base.empty() ? fs::current_path(ec) : fs::path(base);
    if (!ec) p = from / p;
  }
  fs::path canonical = fs::weakly_canonical(p, ec);
  // When the links cannot be resolved, the path is still normalized by its text alone, so two
  // spellings that differ by a link then compare as different folders.
  std::string out = (ec ? p.lexically_normal() : canonical.lexically_normal()).string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

namespace {

// Whether the process was started with this user-data folder (already in CanonicalUserDataDir's
// spelling).
bool UsesUserDataDir(const ChromeProcess& p, const std::string& canonical_dir) {
  // A Chrome started without the option, or with an empty one, matches no folder, even if it runs
  // on its default one.
  auto d = UserDataDirOf(p.Argv);
  return d && !d->empty() && CanonicalUserDataDir(*d, p.Cwd) == canonical_dir;
}

// IsOwnChrome with the folder already in CanonicalUserDataDir's spelling.
bool IsOwnCanonical(const ChromeProcess& p, const std::string& canonical_dir, long uid) {
  // An unknown owner (-1) is refused before the comparison, so it cannot match even a `uid` of -1.
  // The folder comparison comes last because it may touch the file system.
  if (canonical_dir.empty() || p.UID < 0 || p.UID != uid || !IsChromeProgram(p.Argv)) return false;
  return UsesUserDataDir(p, canonical_dir);
}

// The debugging ports of the processes `keep` takes, ascending, each once.
template <class Keep>
std::vector<int> PortsOf(const std::vector<ChromeProcess>& procs, Keep keep) {
  // Helpers can repeat the browser's option; the set folds such repeats into one and gives the
  // ascending order.
  std::set<int> ports;
  for (const auto& p : procs) {
    if (!keep(p)) continue;
    auto port = RemoteDebuggingPortOf(p.Argv);
    if (port && *port > 0) ports.insert(*port);
  }
  return {ports.begin(), ports.end()};
}

// The ids of the processes `keep` takes whose debugging port is exactly `port`, ascending, each once.
template <class Keep>
std::vector<int> PIDsOnPort(const std::vector<ChromeProcess>& procs, int port, Keep keep) {
  std::set<int> pids;
  if (port <= 0) return {};
  for (const auto& p : procs) {
    if (p.PID <= 0 || !keep(p)) continue;
    auto got = RemoteDebuggingPortOf(p.Argv);
    if (got && *got == port) pids.insert(p.PID);
  }
  return {pids.begin(), pids.end()};
}

}  // namespace

std::vector<int> RemoteDebugPortsByUserDataDir(const std::vector<ChromeProcess>& procs,
                                               const std::string& user_data_dir) {
  const std::string dir = base::TrimAsciiSpaceCopy(user_data_dir);
  if (dir.empty()) return {};
  const std::string canonical = CanonicalUserDataDir(dir);
  // The owner is not looked at here, unlike in OwnChromePorts: another user's Chrome on the same
  // folder counts too.
  return PortsOf(procs, [&](const ChromeProcess& p) { return IsChromeProgram(p.Argv) && UsesUserDataDir(p, canonical); });
}

bool IsOwnChrome(const ChromeProcess& proc, const std::string& user_data_dir, long uid) {
  return IsOwnCanonical(proc, CanonicalUserDataDir(user_data_dir), uid);
}

std::vector<int> OwnChromePorts(const std::vector<ChromeProcess>& procs, const std::string& user_data_dir, long uid) {
  // Worked out once for the whole list; calling IsOwnChrome for each process would resolve the
  // same folder again every time.
  const std::string canonical = CanonicalUserDataDir(user_data_dir);
  return PortsOf(procs, [&](const ChromeProcess& p) { return IsOwnCanonical(p, canonical, uid); });
}

std::vector<int> OwnChromePIDsByPort(const std::vector<ChromeProcess>& procs, int port,
                                     const std::string& user_data_dir, long uid) {
  const std::string canonical = CanonicalUserDataDir(user_data_dir);
  return PIDsOnPort(procs, port, [&](const ChromeProcess& p) { return IsOwnCanonical(p, canonical, uid); });
}

// Neither owner nor folder is checked, so the result may hold Chromes that are not ours;
// OwnChromePIDsByPort is the narrower choice before ending processes.
std::vector<int> ChromePIDsByPort(const std::vector<ChromeProcess>& procs, int port) {
  return PIDsOnPort(procs, port, [](const ChromeProcess& p) { return IsChromeProgram(p.Argv); });
}

base::Expected<std::vector<ChromeProcess>> ListChromeProcesses() {
  return ListChromeProcesses(*base::SystemProcessRunner());
}

base::Expected<std::vector<ChromeProcess>> ListChromeProcesses([[maybe_unused]] const base::ProcessRunner& processes) {
#if defined(__APPLE__)
  base::ProcessRequest req;
  req.program = "pgrep";
  // This user's processes only: another user's Chrome is never ours.
  req.args = {"-u", std::to_string(CurrentUID()), "-fal", "Google Chrome"};
  req.timeout = std::chrono::seconds(10);
  auto res = processes.Run(req);
  if (!res.started) return res.start_error;
  // pgrep exits 1 when nothing matches.
  if (res.exit_code != 0 && res.exit_code != 1) return base::NewError("pgrep: exit status " + std::to_string(res.exit_code));
  auto procs = ParsePgrepOutput(res.out);
  for (auto& p : procs) p.UID = CurrentUID();
  return procs;
#else
  DIR* d = ::opendir("/proc");
  if (!d) return base::ErrnoError("open /proc", errno);
  std::vector<ChromeProcess> procs;
  const int self = static_cast<int>(::getpid());
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!AllDigits(name)) continue;
    int pid = std::stoi(name);
    if (pid == self) continue;
    // A process that ends while it is read fails the read (ESRCH): it is gone, not an error.
    auto raw = base::ReadFile("/proc/" + name + "/cmdline");
    if (!raw) continue;
    ChromeProcess p;
    p.PID = pid;
    p.Argv = ParseProcCmdline(*raw);
    // Helpers pass this test too and stay in the list.
    if (p.Argv.empty() || !IsChromeProgram(p.Argv)) continue;
    // The folder of /proc/<pid> belongs to the user the process runs as.
    struct stat st {};
    // If the stat fails, UID stays -1 and the process is not counted as ours.
    if (::stat(("/proc/" + name).c_str(), &st) == 0) p.UID = static_cast<long>(st.st_uid);
    std::error_code ec;
    auto cwd = std::filesystem::read_symlink("/proc/" + name + "/cwd", ec);
    // The link is commonly unreadable for another user's process; Cwd then stays empty and the
    // process is still listed.
    if (!ec) p.Cwd = cwd.string();
    procs.push_back(std::move(p));
  }
  ::closedir(d);
  // readdir promises no order, so the list is sorted to come out the same way for the same
  // processes.
  std::sort(procs.begin(), procs.end(), [](const ChromeProcess& a, const ChromeProcess& b) { return a.PID < b.PID; });
  return procs;
#endif
}

SocketTables SystemSocketTables() { return {base::ListeningTCPSockets, base::SocketInodesOf}; }

namespace {

bool BoundToLoopbackV4(const std::string& address) {
  return address == "127.0.0.1" || address == "::ffff:127.0.0.1";
}

// "::" counts because an IPv6 socket bound to it can also accept IPv4 connections. "::1" matches
// neither this test nor the one above, so such a listener is left out.
bool BoundToEveryAddress(const std::string& address) {
  return address == "0.0.0.0" || address == "::" || address == "::ffff:0.0.0.0";
}

// The listeners a connection to 127.0.0.1:<port> may reach: those bound to that address, else
// those bound to every address (the kernel prefers the exact match).
std::vector<base::ListeningSocket> ReachedListeners(const std::vector<base::ListeningSocket>& sockets, int port) {
  std::vector<base::ListeningSocket> exact;
  std::vector<base::ListeningSocket> every;
  for (const auto& s : sockets) {
    if (s.port != port) continue;
    if (BoundToLoopbackV4(s.address)) exact.push_back(s);
    if (BoundToEveryAddress(s.address)) every.push_back(s);
  }
  return exact.empty() ? every : exact;
}

}  // namespace

// The socket tables are read rather than the browser id in <user-data-dir>/DevToolsActivePort
// compared with the one /json/version gives: chromium writes that file when it picks the port
// itself (--remote-debugging-port=0), and none for the fixed ports the provider asks for, so there
// would be nothing to compare against. The tables also name the user of another user's listener,
// whose process this user cannot look into.
ListenerCheck LoopbackListenerOwner(int port, long uid, const std::vector<int>& own_pids, const SocketTables& tables) {
  auto sockets = tables.listeners();
  if (!sockets) return {ListenerOwner::kUnknown, sockets.error()};
  const std::vector<base::ListeningSocket> reached = ReachedListeners(*sockets, port);
  if (reached.empty()) return {ListenerOwner::kNotOurs, nullptr};
  // One foreign listener is enough to refuse, since any of the reached sockets might take the
  // connection. This is settled before any descriptors are read.
  for (const auto& s : reached) {
    if (s.uid != uid) return {ListenerOwner::kNotOurs, nullptr};
  }
  std::set<std::uint64_t> held;
  base::Err unreadable;
  for (int pid : own_pids) {
    auto inodes = tables.socket_inodes(pid);
    if (!inodes) {
      // A failed read is only noted, with the first error kept: another of the processes may still
      // turn out to hold the socket.
      if (!unreadable) unreadable = inodes.error();
      continue;
    }
    held.insert(inodes->begin(), inodes->end());
  }
  // Say process 10 cannot be read and process 11 holds inode 500. A listener with inode 500 is
  // ours; one with inode 501 is unknown, as process 10 might hold it. Had both been readable, 501
  // would be not ours.
  for (const auto& s : reached) {
    if (held.count(s.inode)) continue;
    if (unreadable) return {ListenerOwner::kUnknown, unreadable};
    return {ListenerOwner::kNotOurs, nullptr};
  }
  return {ListenerOwner::kOurs, nullptr};
}

base::Err TerminatePID(int pid) {
  // kill() gives 0 and negative ids a wider meaning: 0 signals the caller's whole process group,
  // and -1 every process it may signal.
  if (pid <= 0) return base::NewError("invalid process id " + std::to_string(pid));
  // Success means the signal was sent, not that the process is gone; a caller that needs it gone
  // has to wait and look again. A process that has already ended gives an error (ESRCH).
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return base::ErrnoError("kill " + std::to_string(pid), errno);
  return nullptr;
}

}  // namespace vantelo::browser::providers::localchrome
