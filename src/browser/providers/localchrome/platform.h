#pragma once
// What differs by operating system for the local Chrome: the default program and profile
// folders (plain data per system, so every system's table is testable here), and the listing of
// running Chrome processes with their command lines.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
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
};

/// The running processes that may be Chrome, with their argument vectors. Linux reads /proc;
/// macOS runs `pgrep -fal "Google Chrome"`.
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

/// Debugging ports of the Chrome processes whose user-data folder is exactly `user_data_dir`
/// (trimmed; empty gives none), ascending, each once.
std::vector<int> RemoteDebugPortsByUserDataDir(const std::vector<ChromeProcess>& procs,
                                               const std::string& user_data_dir);
/// Process ids of the Chrome processes whose debugging port is exactly `port` (helpers included),
/// ascending, each once; none for a port of 0 or below.
std::vector<int> ChromePIDsByPort(const std::vector<ChromeProcess>& procs, int port);

/// Ends a process forcibly.
base::Err TerminatePID(int pid);

}  // namespace vantelo::browser::providers::localchrome
