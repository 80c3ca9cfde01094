#pragma once
// What differs by operating system for the local Chrome: the default program and profile
// folders (plain data per system, so every system's table is testable here), and the listing of
// running Chrome processes with their command lines.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/platform.h"
#include "base/process.h"

namespace vantelo::browser::providers::localchrome {

/// "windows", "linux", or "darwin" (another name takes the macOS defaults).
std::string CurrentGOOS();

struct ChromeDefaults {
  /// The Chrome program.
  std::string AppPath;
  /// The user's own user-data folder (the profile is cloned from here).
  std::string SourceRootDir;
  /// The dedicated user-data folder of the program.
  std::string UserDataDir;
};

/// The defaults of a system, unexpanded ("%LOCALAPPDATA%/...", "~/...").
ChromeDefaults DefaultsFor(const std::string& goos);

/// One running process and its argument vector.
struct ChromeProcess {
  int PID = 0;
  std::vector<std::string> Argv;
  /// The user it runs as (its effective user id); -1 when the listing does not say.
  long UID = -1;
  /// Its working folder, which a relative --user-data-dir is read against; empty when unknown.
  std::string Cwd;
};

/// The user this program runs as, counted as ChromeProcess::UID counts users.
long CurrentUID();

/// The running processes that may be Chrome, with their argument vectors and owners. Linux reads
/// /proc (owner and working folder included); macOS runs `pgrep -u <this user> -fal "Google
/// Chrome"`, so every process it lists is this user's.
base::Expected<std::vector<ChromeProcess>> ListChromeProcesses();
/// The same, running `pgrep` (where it is used) through `processes`.
base::Expected<std::vector<ChromeProcess>> ListChromeProcesses(const base::ProcessRunner& processes);

/// Reads one /proc/<pid>/cmdline image: NUL-separated arguments; a Chrome helper that rewrote its
/// title into one blank-separated text is split like a pgrep line.
std::vector<std::string> ParseProcCmdline(const std::string& raw);
/// Reads `pgrep -fal` output: "<pid> <command line>" per line. Arguments are split at blanks that
/// start a new "--" option, so paths with blanks (".../Google Chrome", "Application Support")
/// stay whole.
std::vector<ChromeProcess> ParsePgrepOutput(const std::string& out);
/// Splits one command-line text the same way.
std::vector<std::string> SplitCommandLine(const std::string& line);

/// Whether the program of this argument vector is a Chrome or Chromium browser
/// (google-chrome, chrome, chrome.exe, chromium, Debian's /usr/lib/chromium/chromium, the macOS
/// ".../Contents/MacOS/Google Chrome", ...).
bool IsChromeProgram(const std::vector<std::string>& argv);
/// Whether this is a helper process (renderer, GPU, zygote, ...): it carries "--type=".
bool IsChromeHelper(const std::vector<std::string>& argv);
/// The number of the first "--remote-debugging-port=" argument, parsed whole (digits only).
std::optional<int> RemoteDebuggingPortOf(const std::vector<std::string>& argv);
/// The value of the first "--user-data-dir=" argument.
std::optional<std::string> UserDataDirOf(const std::vector<std::string>& argv);

/// The folder a user-data folder names, in one spelling: absolute (a relative one read against
/// `base`, the current folder when `base` is empty), with ".", ".." and repeated or trailing
/// slashes resolved, and links resolved as far as the path exists. Empty for an empty folder.
std::string CanonicalUserDataDir(const std::string& dir, const std::string& base = "");

/// Debugging ports of the Chrome processes whose user-data folder is `user_data_dir` (trimmed;
/// empty gives none; the same folder however written), ascending, each once.
std::vector<int> RemoteDebugPortsByUserDataDir(const std::vector<ChromeProcess>& procs,
                                               const std::string& user_data_dir);
/// Whether a process is a Chrome of ours: a Chrome program run by the user `uid` with the
/// user-data folder `user_data_dir` (the same folder however written; empty: none is ours).
bool IsOwnChrome(const ChromeProcess& proc, const std::string& user_data_dir, long uid);
/// Debugging ports of the Chromes of ours (IsOwnChrome), ascending, each once.
std::vector<int> OwnChromePorts(const std::vector<ChromeProcess>& procs, const std::string& user_data_dir, long uid);
/// Process ids of the Chromes of ours (helpers included) whose debugging port is exactly `port`,
/// ascending, each once; none for a port of 0 or below.
std::vector<int> OwnChromePIDsByPort(const std::vector<ChromeProcess>& procs, int port,
                                     const std::string& user_data_dir, long uid);
/// Process ids of the Chrome processes whose debugging port is exactly `port` (helpers included),
/// ascending, each once; none for a port of 0 or below.
std::vector<int> ChromePIDsByPort(const std::vector<ChromeProcess>& procs, int port);

/// Whose is the listener that a connection to 127.0.0.1:<port> reaches (the address the probe
/// and the tool's attach use).
enum class ListenerOwner {
  /// A Chrome of ours holds it.
  kOurs,
  /// Another user's program, another program of this user, or nothing at all: a Chrome of ours
  /// that has the port on its command line but could not bind that address is not reached there.
  kNotOurs,
  /// The socket tables could not be read (see the cause).
  kUnknown,
};

struct ListenerCheck {
  ListenerOwner owner = ListenerOwner::kUnknown;
  /// Why the owner is unknown; null otherwise.
  base::Err cause;
};

/// The reads the listener check rests on.
struct SocketTables {
  /// The machine's listening TCP sockets.
  std::function<base::Expected<std::vector<base::ListeningSocket>>()> listeners;
  /// The inodes of the sockets a process holds.
  std::function<base::Expected<std::vector<std::uint64_t>>(int pid)> socket_inodes;
};
/// The system's: base::ListeningTCPSockets and base::SocketInodesOf.
SocketTables SystemSocketTables();

/// Who holds the listener of 127.0.0.1:<port>. A listener bound to 127.0.0.1 itself (also as
/// ::ffff:127.0.0.1) takes the connection before one bound to every address (0.0.0.0, ::); a
/// listener on ::1 alone is never reached. It is ours when every such listener was opened by the
/// user `uid` and is held by one of `own_pids` (the Chromes of ours with that port on their
/// command line); not ours when one was opened by another user, or is held by none of them, or
/// when none listens. The descriptors are read only of `own_pids`: another user's processes need
/// not be readable. Unknown when the table cannot be read, or a descriptor folder of `own_pids`
/// cannot be read and no other of them holds the socket.
ListenerCheck LoopbackListenerOwner(int port, long uid, const std::vector<int>& own_pids, const SocketTables& tables);

/// Ends a process forcibly.
base::Err TerminatePID(int pid);

}  // namespace vantelo::browser::providers::localchrome
