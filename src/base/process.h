#pragma once
// Runs outside programs. An argument list only, never a shell. Standard input is closed (or fed
// from `stdin_data`), both output streams are drained together, and an optional deadline ends the
// whole process group.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/error.h"

namespace vantelo::base {

/// This process's id as the program records it (lease owners, act tokens, the typing mark, the
/// session lock): processIdOverride's answer when one is set, else the real one.
int thisProcessId();
/// Empty unless a test that runs several runs of the program in one process gives each an id of
/// its own.
std::function<int()>& processIdOverride();

struct ProcessRequest {
  /// Program name (looked up on PATH when it has no slash) or path.
  std::string program;
  std::vector<std::string> args;
  /// Working folder; empty: the current one.
  std::string dir;
  /// NAME=value entries added to (and replacing in) the inherited environment.
  std::vector<std::string> env;
  /// When set, the environment is exactly these entries plus `env` (nothing inherited).
  std::optional<std::vector<std::string>> base_env;
  /// Fed to standard input, then closed. Unset: standard input is the null device.
  std::optional<std::string> stdin_data;
  /// Zero or negative: no deadline.
  std::chrono::milliseconds timeout{0};
  /// Polled while the program runs (about every 50 ms); returning true ends the whole process
  /// group as the deadline would. Unset: never.
  std::function<bool()> cancelled;
  /// File-creation mask of the program (set: what it creates is no wider than this allows).
  std::optional<mode_t> umask;
};

struct ProcessResult {
  std::string out;
  std::string err;
  /// Exit status when the program ran and exited; 128+signal when a signal ended it;
  /// -1 when it could not be started.
  int exit_code = -1;
  bool started = false;
  /// The started program's process id (0 when it was not started).
  int pid = 0;
  bool timed_out = false;
  /// Ended because `cancelled` said so.
  bool cancelled = false;
  /// The signal that ended the program, 0 when it exited by itself.
  int signal = 0;
  /// Set when the program could not be started (not found, not executable, bad folder).
  Err start_error;
  std::chrono::nanoseconds duration{0};
};

/// Runs the program to its end (or its deadline) and captures everything it printed.
ProcessResult RunProcess(const ProcessRequest& request);

/// Runs the program to its end with our own standard input, output and error (nothing captured),
/// inside our process group so that it can prompt on the terminal. `stdin_data` and `timeout` are
/// not used. Interactive passthrough commands use it.
ProcessResult RunProcessAttached(const ProcessRequest& request);

/// Starts a program without waiting for it: its output goes to the null device, standard input
/// is the null device, no descriptor of ours is inherited, and it gets its own process group.
/// Gives the process id. The child is reaped by a background waiter so it never lingers as a
/// zombie while we run.
Expected<int> StartDetached(const ProcessRequest& request);

/// The one way the system runs outside programs (the Playwright tool, dws, Chrome and its
/// helpers): every user holds one, handed in like the tool runner; null means the real one.
/// Tests hand in their own to watch or script the runs.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  /// As RunProcess.
  virtual ProcessResult Run(const ProcessRequest& request) const = 0;
  /// As RunProcessAttached.
  virtual ProcessResult RunAttached(const ProcessRequest& request) const = 0;
  /// As StartDetached.
  virtual Expected<int> Start(const ProcessRequest& request) const = 0;
};

/// The real runner: RunProcess, RunProcessAttached and StartDetached.
std::shared_ptr<const ProcessRunner> SystemProcessRunner();

/// `runner` when set, else the real one.
const ProcessRunner& ProcessesOrSystem(const std::shared_ptr<const ProcessRunner>& runner);

/// A runner whose every way of running is one function that gives the result (a start gives the
/// result's pid, or its start error when it did not start): for tests and fakes.
class FuncProcessRunner : public ProcessRunner {
 public:
  using Func = std::function<ProcessResult(const ProcessRequest&)>;
  explicit FuncProcessRunner(Func fn) : fn_(std::move(fn)) {}
  ProcessResult Run(const ProcessRequest& request) const override { return fn_(request); }
  ProcessResult RunAttached(const ProcessRequest& request) const override { return fn_(request); }
  Expected<int> Start(const ProcessRequest& request) const override;

 private:
  Func fn_;
};

/// Looks a program up on PATH (or checks a path with a slash); empty when not found.
std::string LookPath(const std::string& program);

}  // namespace vantelo::base
