#pragma once
// What a workflow must know of the tool runs besides the page text: whether the browser still
// answered. The core reads a failed snapshot that printed something as a page, so a session that
// is gone ("The browser 'social-browser' is not open, ...") reads as a page without what was
// looked for; a workflow that files an outcome from what a page showed must never do so on such a
// reading. The watch is the tool runner itself with a memory of the runs that showed the browser
// lost; the workflows ask it before they file an outcome.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "browser/core/runner.h"

namespace vantelo::browser::core {

class BrowserRunWatch : public Runner {
 public:
  explicit BrowserRunWatch(const Runner& runner) : Runner(runner), seen_(std::make_shared<Seen>()) {}

  /// Runs the tool as the runner does and remembers the first run that shows the browser lost.
  RunOutcome Run(const base::Context& ctx, const Command& cmd) const override;

  /// Forgets what was seen: the page work starts now.
  void Reset() const;
  /// "playwright-cli <action> failed: <the tool's first meaningful line>" for the first run since
  /// Reset that shows the browser lost; nothing while every run answered.
  base::Err Lost() const;

 private:
  struct Seen {
    std::mutex mu;
    base::Err lost;
  };
  std::shared_ptr<Seen> seen_;
};

/// Whether a finished run shows that the browser (or the tool) stopped answering rather than that
/// the page said no: a run cut off by its deadline, a tool that did not start, a session that is
/// not open (ToolSessionNotOpen) or whose browser went away, the tool's own crash. A read
/// (snapshot, goto, tab-list, eval, ...) that failed in any other way counts too; a step whose
/// failure a page can cause (click, typing, dialogs) counts only for those reasons. A run the tool
/// finished (exit 0) never counts. Read from the run's Result, never from the error's text.
bool RunShowsBrowserLost(const std::string& action, const Result& result, const base::Err& err);

/// The line that says what went wrong in a tool's output: the first error line ("Error: ...",
/// "TimeoutError: ...", "... is not open ..."), else the first line that is not a heading
/// ("### Error"), a stack frame, a source excerpt or a caret; empty for blank text.
std::string FirstMeaningfulToolLine(std::string_view text);

/// An error's text on one line: a runner failure ("命令执行失败，退出码 1: <output>") keeps its
/// prefix and the first meaningful line of the output; any other text its first meaningful line.
std::string OneLineToolError(const std::string& message);

}  // namespace vantelo::browser::core
