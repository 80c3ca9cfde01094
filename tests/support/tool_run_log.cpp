/*
 * Parses a tab-separated log of tool runs and judges the order and number of those runs.
 * ReadToolRunLog gives the list in file order, and the functions that take the list never touch
 * the file. ToolRunFindings builds its text from ToolRunActions and RepeatedReads; the latter
 * compares neighbours, so the list must keep its order.
 */
#include "support/tool_run_log.h"

#include <fstream>
#include <sstream>

namespace vantelo::testing {

std::string ToolRunLogDir() { return std::string(VANTELO_SOURCE_DIR) + "/tests/support/tool_run_log"; }

std::vector<ToolRun> ReadToolRunLog(const std::string& path) {
  std::vector<ToolRun> runs;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    // Four numbers come first and arguments follow, so a line of exactly four fields still gives a
    // run, with an empty action.
    if (fields.size() < 4) continue;
    ToolRun run;
    // A field that is no number or is out of range throws, which drops this line alone.
    try {
      run.start_ms = std::stoll(fields[0]);
      run.end_ms = std::stoll(fields[1]);
      run.caller_pid = std::stoi(fields[2]);
      run.exit_code = std::stoi(fields[3]);
    } catch (...) {
      continue;
    }
    run.args.assign(fields.begin() + 4, fields.end());
    for (const auto& a : run.args) {
      if (!a.empty() && a[0] == '-') continue;
      run.action = a;
      break;
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

std::string ToolRunActions(const std::vector<ToolRun>& runs) {
  std::string out;
  for (const auto& r : runs) {
    if (!out.empty()) out += ' ';
    out += r.action;
  }
  return out;
}

std::optional<long long> FirstRunWith(const std::vector<ToolRun>& runs, const std::string& fragment) {
  for (const auto& r : runs) {
    for (const auto& a : r.args) {
      if (a.find(fragment) != std::string::npos) return r.start_ms;
    }
  }
  return std::nullopt;
}

std::vector<std::string> RepeatedReads(const std::vector<ToolRun>& runs) {
  std::vector<std::string> repeats;
  for (size_t i = 1; i < runs.size(); ++i) {
    const ToolRun& before = runs[i - 1];
    const ToolRun& now = runs[i];
    if (now.action != before.action || (now.action != "tab-list" && now.action != "snapshot")) continue;
    // An end at 1000 and a start at 1150 leave 150 ms, a repeat; a start at 1200 counts as a poll.
    if (now.start_ms - before.end_ms >= kPollPauseMs) continue;
    repeats.push_back(now.action + " after " + before.action + " at run " + std::to_string(i + 1));
  }
  return repeats;
}

std::string ToolRunFindings(const std::vector<ToolRun>& runs, const std::string& prefix, size_t at_most) {
  const std::string actions = ToolRunActions(runs);
  std::string findings;
  if (runs.size() > at_most) {
    findings += std::to_string(runs.size()) + " runs, more than " + std::to_string(at_most) + "\n";
  }
  // The blank added to both sides makes the match end at a whole action: "tab-list go" does not
  // match "tab-list goto".
  if (!prefix.empty() && (actions + " ").rfind(prefix + " ", 0) != 0) findings += "does not start with: " + prefix + "\n";
  for (const auto& r : RepeatedReads(runs)) findings += r + "\n";
  return findings.empty() ? "" : findings + "runs: " + actions;
}

}  // namespace vantelo::testing
