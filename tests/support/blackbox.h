#pragma once
// Black-box runs of the built `vantelo` binary: a fresh temporary HOME per fixture, an
// environment chosen by the test (nothing inherited by accident), optional stand-in tools placed
// first on PATH, and the run's standard output, standard error and exit code captured.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/tool_run_log.h"

namespace vantelo::testing {

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;
  bool timed_out = false;
  /// Ended by Options::kill_when.
  bool killed = false;
  /// The program's process id (as its lease owners and lock files name it).
  int pid = 0;
  /// The playwright-cli runs the command's own process made, in order (only after LogToolRuns).
  std::vector<ToolRun> tool_runs;
};

class BlackBox {
 public:
  /// Makes a fresh temporary HOME (removed in the destructor unless VANTELO_KEEP_TEST_HOME is set).
  BlackBox();
  ~BlackBox();
  BlackBox(const BlackBox&) = delete;
  BlackBox& operator=(const BlackBox&) = delete;

  const std::string& home() const { return home_; }
  /// The runs' temporary folder (TMPDIR), home()/tmp: what a program writes to its temporary
  /// folder (chromium's own folders, the tool's sockets, the Facebook debug snapshots) stays in
  /// the fixture and goes with it.
  std::string TempDir() const { return Path("tmp"); }
  /// home() joined with a relative path.
  std::string Path(const std::string& rel) const;

  /// Environment of every run: HOME=home(), TMPDIR=TempDir(), PATH (prepended folders, then the
  /// project's tools/node_modules/.bin, then /usr/local/bin:/usr/bin:/bin), NO_UPDATE_NOTIFIER=1,
  /// LANG=C.UTF-8, TZ=UTC, then whatever Setenv added. Nothing else from the test's own environment.
  void Setenv(const std::string& name, const std::string& value);
  /// Leaves a variable out of every later run, one of the defaults above included.
  void Unsetenv(const std::string& name);
  /// Puts a folder first on PATH (e.g. tests/fakes for stand-in tools).
  void PrependPath(const std::string& dir);
  /// From now on every playwright-cli run goes through the logging stand-in, and each Run gives
  /// the runs its command made in RunResult::tool_runs.
  void LogToolRuns();

  struct Options {
    std::optional<std::string> stdin_data;  // unset: /dev/null
    std::string cwd;                        // empty: home()
    std::chrono::seconds timeout{120};
    /// Polled while the program runs; true kills its whole process group (SIGKILL), as a
    /// caller's time-out would. Unset: never.
    std::function<bool()> kill_when;
    /// The program to start; empty: the built VANTELO_BINARY.
    std::string program;
  };
  /// Runs VANTELO_BINARY (or Options::program) with these arguments.
  RunResult Run(const std::vector<std::string>& args) { return Run(args, Options{}); }
  RunResult Run(const std::vector<std::string>& args, const Options& options);
  /// The whole environment of a run ("NAME=value" entries), for callers that start the binary
  /// themselves (several at once, or one they may kill).
  std::vector<std::string> RunEnvironment() const;
  /// The built program that Run starts.
  static std::string Binary();

  /// Files under home(): write (creating folders), read, and stat.
  void WriteFile(const std::string& rel, const std::string& content, mode_t mode = 0644) const;
  std::string ReadFile(const std::string& rel) const;
  bool Exists(const std::string& rel) const;
  /// Permission bits of a file under home() (e.g. 0600).
  mode_t Mode(const std::string& rel) const;

  /// The settings file's place under home(): .zorvik-agent/social-media/settings.json
  static constexpr const char* kSettingsRel = ".zorvik-agent/social-media/settings.json";

 private:
  std::string home_;
  std::vector<std::string> path_prefix_;
  std::map<std::string, std::string> env_;
  std::set<std::string> unset_;
  std::string tool_run_log_;
};

/// Watches the system temporary folder (this test process's TMPDIR as it was when the watch was
/// made, else /tmp) for entries whose names begin with one of `prefixes`: a test that starts
/// programs or writes files that would land there shows with it that they went to its own folder.
class SystemTempWatch {
 public:
  explicit SystemTempWatch(std::vector<std::string> prefixes);
  /// The system temporary folder watched.
  const std::string& dir() const { return dir_; }
  /// Names of the matching entries that appeared since the watch was made.
  std::vector<std::string> Added() const;

 private:
  std::vector<std::string> Matching() const;
  std::string dir_;
  std::vector<std::string> prefixes_;
  std::vector<std::string> before_;
};

/// The name prefix of the Facebook debug snapshots.
inline constexpr const char* kFacebookDebugSnapshotPrefix = "facebook_debug_";

/// The source tree's tests/fakes folder.
std::string FakesDir();
/// A fresh temporary folder (caller removes it, or leaves it under /tmp).
std::string MakeTempDir(const std::string& prefix = "vantelo-test-");

}  // namespace vantelo::testing
