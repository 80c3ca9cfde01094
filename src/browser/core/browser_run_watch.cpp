#include "browser/core/browser_run_watch.h"

#include <re2/re2.h>

#include <array>

#include "base/unicode.h"
#include "browser/core/outcome.h"
#include "browser/core/text.h"

namespace vantelo::browser::core {

namespace {

// Words of a browser that went away, and of the tool dying, in the tool's output. A session the
// tool no longer has is its own check, ToolSessionNotOpen.
constexpr std::array<const char*, 9> kLostMarkers = {
    "has been closed", "browser has disconnected", "connection closed", "socket hang up", "socket closed",
    "econnrefused",    "econnreset",               "websocket error",   "target closed",
};

// Steps whose failure a page can cause (a stale reference, a dialog already gone, a field that
// took the text another way): the workflows judge those themselves.
bool PageMayRefuse(const std::string& action) {
  static const std::array<const char*, 7> kSteps = {"click", "dialog-accept", "dialog-dismiss", "run-code",
                                                    "fill",  "type",          "press"};
  for (const char* s : kSteps) {
    if (action == s) return true;
  }
  return false;
}

const RE2& ErrorLine() {
  static const RE2 re(R"(^([A-Z][A-Za-z]*)?(Error|Exception):)");
  return re;
}

const RE2& StackFrame() {
  static const RE2 re(R"(^at\s+\S.*(\(.*:\d+(:\d+)?\)|:\d+:\d+)$)");
  return re;
}

const RE2& SourceLocation() {
  static const RE2 re(R"(^(\S+):\d+(:\d+)?$)");
  return re;
}

bool IsNoise(const std::string& line) {
  if (line.rfind("###", 0) == 0) return true;  // the tool's section headings
  if (line.find_first_not_of("^~ ") == std::string::npos) return true;
  if (RE2::PartialMatch(line, StackFrame()) || RE2::PartialMatch(line, SourceLocation())) return true;
  if (line == "throw err;" || line.rfind("Node.js v", 0) == 0) return true;
  return false;
}

bool CrashedTool(const std::string& text) {
  for (const auto& raw : SplitLines(text)) {
    if (RE2::PartialMatch(base::TrimAsciiSpaceCopy(raw), StackFrame())) return true;
  }
  return false;
}

}  // namespace

RunOutcome BrowserRunWatch::Run(const base::Context& ctx, const Command& cmd) const {
  auto [result, err] = Runner::Run(ctx, cmd);
  if (RunShowsBrowserLost(cmd.Name, result, err)) {
    std::lock_guard<std::mutex> guard(seen_->mu);
    if (!seen_->lost) {
      std::string line = FirstMeaningfulToolLine(result.Stderr + "\n" + result.Stdout);
      if (line.empty()) line = OneLineToolError(err->message());
      seen_->lost = base::NewError("playwright-cli " + cmd.Name + " failed: " + line);
    }
  }
  return {std::move(result), std::move(err)};
}

void BrowserRunWatch::Reset() const {
  std::lock_guard<std::mutex> guard(seen_->mu);
  seen_->lost = nullptr;
}

base::Err BrowserRunWatch::Lost() const {
  std::lock_guard<std::mutex> guard(seen_->mu);
  return seen_->lost;
}

bool RunShowsBrowserLost(const std::string& action, const Result& result, const base::Err& err) {
  if (!err || ToolReportedDone(result, err)) return false;
  if (result.TimedOut || result.ExitCode < 0) return true;
  if (ToolSessionNotOpen(result, err)) return true;
  // What the tool printed decides; the runner's message only repeats it in its own words.
  const std::string lower = base::ToLowerUnicode(result.Stdout + "\n" + result.Stderr);
  for (const char* marker : kLostMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  if (CrashedTool(result.Stdout + "\n" + result.Stderr)) return true;
  return !PageMayRefuse(action);
}

std::string FirstMeaningfulToolLine(std::string_view text) {
  std::string fallback;
  for (const auto& raw : SplitLines(text)) {
    const std::string line = base::TrimAsciiSpaceCopy(raw);
    if (line.empty()) continue;
    if (RE2::PartialMatch(line, ErrorLine()) || base::ToLowerUnicode(line).find("is not open") != std::string::npos) {
      return line;
    }
    if (fallback.empty() && !IsNoise(line)) fallback = line;
  }
  return fallback;
}

std::string OneLineToolError(const std::string& message) {
  const std::string trimmed = base::TrimAsciiSpaceCopy(message);
  if (trimmed.find('\n') == std::string::npos) return trimmed;
  // The runner's failures put the tool's whole output after their own words and a colon.
  for (const char* prefix : {"命令执行失败，退出码 ", "命令日志包含错误信息: ", "命令执行失败: "}) {
    if (trimmed.rfind(prefix, 0) != 0) continue;
    const size_t colon = trimmed.find(": ");
    if (colon == std::string::npos) break;
    const std::string line = FirstMeaningfulToolLine(std::string_view(trimmed).substr(colon + 2));
    return trimmed.substr(0, colon + 2) + (line.empty() ? "无详细输出" : line);
  }
  const std::string line = FirstMeaningfulToolLine(trimmed);
  return line.empty() ? trimmed.substr(0, trimmed.find('\n')) : line;
}

}  // namespace vantelo::browser::core
