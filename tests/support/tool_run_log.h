#pragma once
// Reads the log that tests/support/tool_run_log/playwright-cli writes in front of the real tool:
// one entry per playwright-cli run, so a test or the agent-loop benchmark can count the runs a
// command made and see their order.

#include <optional>
#include <string>
#include <vector>

namespace vantelo::testing {

struct ToolRun {
  long long start_ms = 0;
  long long end_ms = 0;
  /// The process that ran the tool (the vantelo command).
  int caller_pid = 0;
  int exit_code = 0;
  /// The tool's arguments as given, the session option included.
  std::vector<std::string> args;
  /// The action: the first argument that is not an option ("tab-list", "goto", "attach", ...).
  std::string action;
};

/// The folder to put first on PATH so that every run of playwright-cli is logged.
std::string ToolRunLogDir();
/// The entries of a log file in the order written; a missing file gives none.
std::vector<ToolRun> ReadToolRunLog(const std::string& path);
/// The actions of the runs, in order, joined by single blanks ("tab-list attach goto ...").
std::string ToolRunActions(const std::vector<ToolRun>& runs);

/// How long a caller must have waited between two reads of the page for the second to count as a
/// poll rather than a repeat: the gap between one run's end and the next run's start, as the log
/// shows it (the stand-in's own start-up makes gaps look longer, never shorter).
inline constexpr long long kPollPauseMs = 200;

/// Reads the tool was asked for although it had just answered them: a "tab-list" right after a
/// "tab-list", or a "snapshot" right after a "snapshot", with no other run and no pause of
/// kPollPauseMs between. One line per repeat ("snapshot after snapshot at run 7"); empty when
/// there is none.
std::vector<std::string> RepeatedReads(const std::vector<ToolRun>& runs);

/// When the first run whose arguments hold `fragment` (an address, say) started, in milliseconds
/// since the epoch; none when no run does.
std::optional<long long> FirstRunWith(const std::vector<ToolRun>& runs, const std::string& fragment);

/// The runs a browser command makes first when no session is open: the session's probe and
/// attach, then the login check's goto and snapshot.
inline constexpr const char* kBrowserCommandPrefix = "tab-list attach goto snapshot";

/// What is wrong with one command's runs: more than `at_most` of them, a start other than
/// `prefix` (actions joined by blanks; empty: any), a repeated read. Empty when nothing is; else
/// one finding a line and then the runs.
std::string ToolRunFindings(const std::vector<ToolRun>& runs, const std::string& prefix, size_t at_most);

}  // namespace vantelo::testing
