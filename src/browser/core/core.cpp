/*
 * Turns page actions into single tool runs and remembers what each run printed, so that later
 * reads can be answered without starting another process. Run is the one way to the tool: it hands
 * the result to Remember, which renews the report and keeps or drops the snapshot. Snapshot,
 * RunCommand and the tab and dialog probes look at that memory first and run the tool only when it
 * is missing or too old for them. Clicking, waiting, typing and uploading are built on these, and
 * their pauses wipe the memory so that the next look is a new one.
 */
#include "browser/core/core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "base/unicode.h"
#include "browser/core/outcome.h"
#include "browser/core/snapshot.h"
#include "browser/core/text.h"
#include "browser/core/typing.h"
#include "browser/uploads/staging.h"
#include "paths/paths.h"

namespace vantelo::browser::core {

namespace {

constexpr Millis kDefaultRetryDelay{2000};
constexpr Millis kDefaultPollInterval{1000};
constexpr Millis kFileChooserWait{5000};
constexpr Millis kFileChooserPoll{250};

// Actions that only read the page; every other action may change it.
bool IsPageRead(const std::string& name) {
  // A name missing here is treated as a page action: its run drops the kept snapshot, which costs
  // a run but never hands out a stale page.
  return name == "snapshot" || name == "tab-list" || name == "screenshot" || name == "console" || name == "requests";
}

}  // namespace

void Core::Pause(Millis d) const {
  // Drops the hold flag and the tab list too, so CurrentPageURL has no tabs to read until the next
  // run.
  memory_ = PageMemory{};
  Settle(d);
}

void Core::Settle(Millis d) const {
  if (Sleep) {
    Sleep(d);
  } else {
    Time.sleep(d);
  }
}

Core::TimePoint Core::Clock() const { return Now ? Now() : Time.steady_now(); }

bool Core::JustRead(TimePoint at) const {
  const TimePoint now = Clock();
  // A stamp later than the clock does not count as recent; without that test the negative
  // difference would pass as below the window. With 250 ms, a read stamped at 1000 ms still serves
  // at 1249 ms and no longer at 1250 ms.
  return now >= at && now - at < kRereadWindow;
}

void Core::Remember(const Command& cmd, const Result& result, const base::Err& err) const {
  // Replaced after every run, reads and failures included, so the report never mixes the output of
  // two runs.
  memory_.report = ReadPageReport(cmd.Name, result.Stdout, !err);
  memory_.report_at = Clock();
  if (cmd.Name == "snapshot" && cmd.Args.empty()) {
    // Only a snapshot the tool completed is kept; after a failed one the next reader asks again.
    memory_.has_snapshot = !err;
    memory_.snapshot = err ? std::string() : FilterSnapshotOutput(result.Stdout);
    memory_.snapshot_at = memory_.report_at;
  } else if (!IsPageRead(cmd.Name)) {
    // Dropped even when the action failed, because a failed run may still have changed the page.
    memory_.has_snapshot = false;
    memory_.snapshot.clear();
  }
  if (!IsPageRead(cmd.Name) || cmd.Name == "snapshot") memory_.snapshot_held = false;
}

void Core::HoldSnapshotForNextRead() { memory_.snapshot_held = memory_.has_snapshot; }

// The null error makes the output count as that of a finished run, so a "snapshot" passed in here
// is kept for the next reader.
void Core::NoteToolOutput(const std::string& action, const std::string& output) {
  Command cmd;
  cmd.Name = action;
  Result result;
  result.Stdout = output;
  Remember(cmd, result, nullptr);
}

RunOutcome Core::Run(const base::Context& ctx, const Command& cmd) const {
  if (!Runner) return {Result{}, base::NewError("缺少命令执行器")};
  Command merged = cmd;
  merged.PrefixArgs = PrefixArgs;
  merged.PrefixArgs.insert(merged.PrefixArgs.end(), cmd.PrefixArgs.begin(), cmd.PrefixArgs.end());
  auto ran = Runner->Run(ctx, merged);
  // Runs that failed are remembered as well. The unmerged command is enough, since only its name
  // and arguments are looked at.
  Remember(cmd, ran.first, ran.second);
  return ran;
}

TextResult Core::RunTool(const base::Context& ctx, const std::string& name, const std::vector<std::string>& args) {
  Command cmd;
  cmd.Name = name;
  cmd.Args = args;
  auto [result, err] = Run(ctx, cmd);
  return {base::TrimAsciiSpaceCopy(result.Stdout), err};
}

TextResult Core::RunCommand(const base::Context& ctx, const std::string& name, const std::vector<std::string>& args,
                            bool check) {
  if (name == "tab-list" && args.empty() && !memory_.report.tabs.empty() && JustRead(memory_.report_at)) {
    // Each answer renews the stamp, so a chain of close reads shares one list: reads at 0, 200 and
    // 400 ms need no second run.
    memory_.report_at = Clock();
    return {base::TrimAsciiSpaceCopy(memory_.report.tabs), nullptr};
  }
  auto [out, err] = RunTool(ctx, name, args);
  return {out, check ? err : nullptr};
}

// The three probes below read only the text of a "tab-list", its error is not needed: a list the
// tool could not give holds no tab line and no dialog, so what relies on it (dialog clearing, tab
// focus and cleanup) does nothing rather than act on tabs it was not shown.
std::string Core::PendingModals(const base::Context& ctx) {
  // A dialog that came up after the latest run (during a pause) is not in its output.
  if (memory_.report.known && JustRead(memory_.report_at)) return memory_.report.modal;
  return RunTool(ctx, "tab-list", {}).first;
}

std::string Core::KnownTabs(const base::Context& ctx) {
  // Age is ignored, so the indexes may be out of date; whatever selects or closes by index takes
  // FreshTabs.
  if (!memory_.report.tabs.empty()) return memory_.report.tabs;
  return RunTool(ctx, "tab-list", {}).first;
}

std::string Core::FreshTabs(const base::Context& ctx) {
  if (!memory_.report.tabs.empty() && JustRead(memory_.report_at)) return memory_.report.tabs;
  return RunTool(ctx, "tab-list", {}).first;
}

TextResult Core::Snapshot(const base::Context& ctx) {
  if (!Runner) return {"", nullptr};
  if (memory_.has_snapshot && (memory_.snapshot_held || JustRead(memory_.snapshot_at))) {
    // The hold is used up by this read; from here on the snapshot is reused only within the
    // window, counted from now.
    memory_.snapshot_held = false;
    memory_.snapshot_at = Clock();
    return {memory_.snapshot, nullptr};
  }
  Command cmd;
  cmd.Name = "snapshot";
  auto [result, err] = Run(ctx, cmd);
  // Text from a failed run is passed on as a page with no error, but Remember has not kept it, so
  // the next reader runs the tool again.
  if (err && base::TrimAsciiSpaceCopy(result.Stdout).empty()) return {"", err};
  return {FilterSnapshotOutput(result.Stdout), nullptr};
}

TextResult Core::SnapshotFull(const base::Context& ctx) { return Snapshot(ctx); }

std::string Core::FindElement(const std::vector<std::string>& patterns, const std::string& snapshot) {
  // The namespace is needed: the bare name would find this method and call itself without end.
  return core::FindElement(patterns, snapshot);
}

bool Core::ClickWithRetry(const base::Context& ctx, const std::string& ref, int max_attempts) {
  if (max_attempts <= 0) max_attempts = 1;
  if (!Runner) return false;
  const Millis delay = RetryDelay.count() > 0 ? RetryDelay : kDefaultRetryDelay;
  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    Command cmd;
    cmd.Name = "click";
    cmd.Args = {ref};
    auto [result, err] = Run(ctx, cmd);
    // A click the tool finished is not repeated: pressing a submit button twice posts twice.
    if (!err || ToolReportedDone(result, err)) return true;
    // The tool timed out after pressing: the press is out.
    if (ToolPerformedClick(result)) return true;
    // Our own deadline cut the run off at an unknown point: another press could be the second.
    if (result.TimedOut) return false;
    // No pause follows the last attempt: three failed attempts wait twice, 4 s with the default
    // delay.
    if (attempt < max_attempts) Pause(delay);
  }
  return false;
}

std::string Core::WaitForElement(const base::Context& ctx, const std::vector<std::string>& patterns, Millis timeout,
                                 Millis interval) {
  if (timeout.count() <= 0) return "";
  const auto deadline = Clock() + timeout;
  const Millis step = interval.count() > 0 ? interval : kDefaultPollInterval;
  while (Clock() <= deadline) {
    auto [snapshot, err] = Snapshot(ctx);
    if (!err) {
      std::string ref = core::FindElement(patterns, snapshot);
      if (!ref.empty()) return ref;
    }
    // Gives up early when the next read would fall past the deadline: with 2500 ms and a 1000 ms
    // step, and runs that take no time, it reads at 0, 1000 and 2000 ms, then stops. A failed
    // snapshot counts as no match and the polling goes on.
    if (Clock() + step > deadline) break;
    Pause(step);
  }
  return "";
}

Millis Core::EffectiveRunTimeout(const base::Context& ctx) const {
  Millis timeout = RunTimeout;
  if (timeout.count() <= 0) {
    // Any other kind of runner, or none, gives a null cast and leaves the timeout unset.
    if (const auto* tool = dynamic_cast<const core::Runner*>(Runner.get()); tool != nullptr && tool->Timeout.count() > 0) {
      timeout = std::chrono::duration_cast<Millis>(tool->Timeout);
    }
  }
  if (auto left = ctx.Remaining()) {
    const Millis ctx_left = std::chrono::duration_cast<Millis>(*left);
    // A spent context gives 1 ms, since zero would mean no deadline. With 60 s set and 20 s left,
    // the result is 20 s.
    if (timeout.count() <= 0 || ctx_left < timeout) timeout = ctx_left.count() > 0 ? ctx_left : Millis(1);
  }
  return timeout;
}

base::Err Core::TypeText(const base::Context& ctx, const std::string& ref, const std::string& text, bool submit) {
  return TypeTextTellingRuns(ctx, ref, text, submit, nullptr);
}

namespace {

// The typing options of the core: the run deadline when there is one, and `on_run` when set.
std::vector<TypeOption> TypingOptions(Millis deadline, const std::function<base::Err(bool scripted)>& on_run) {
  std::vector<TypeOption> options;
  if (deadline.count() > 0) options.push_back(WithRunDeadline(deadline));
  if (on_run) options.push_back(WithOnTypingRun(on_run));
  return options;
}

}  // namespace

base::Err Core::TypeTextTellingRuns(const base::Context& ctx, const std::string& ref, const std::string& text,
                                    bool submit, const std::function<base::Err(bool scripted)>& on_run) {
  // The budget is worked out once, before typing starts, and covers what the context has left at
  // that moment.
  return TypeLikeHuman(ctx, this, ref, text, submit, TypingOptions(EffectiveRunTimeout(ctx), on_run));
}

base::Err Core::TypeTextAtCaret(const base::Context& ctx, const std::string& ref, const std::string& before,
                                const std::string& text) {
  return TypeAtCaret(ctx, this, ref, before, text, TypingOptions(EffectiveRunTimeout(ctx), nullptr));
}

base::Expected<std::string> Core::ResolveUploadWorkDir() const {
  if (!base::TrimAsciiSpaceCopy(UploadWorkingDir).empty()) return UploadWorkingDir;
  return paths::WorkingDir();
}

bool Core::FileChooserPending(const base::Context& ctx) { return HasFileChooserModal(PendingModals(ctx)); }

bool Core::WaitForFileChooser(const base::Context& ctx, bool pending) {
  const auto deadline = Clock() + kFileChooserWait;
  while (true) {
    if (FileChooserPending(ctx) == pending) return true;
    // Tested after the probe, so there is at least one look and the last may come just after the
    // limit: with instant runs, at 5250 ms.
    if (Clock() > deadline) return false;
    Pause(kFileChooserPoll);
  }
}

bool Core::UploadFile(const base::Context& ctx, const std::string& path, const std::string& button_ref) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    last_upload_error_ = "file not found: " + path;
    return false;
  }
  auto work_dir = ResolveUploadWorkDir();
  if (!work_dir) {
    last_upload_error_ = work_dir.error()->message();
    return false;
  }
  // Everything that can fail on the local side comes before the first page action, so a bad path
  // leaves the page untouched.
  auto staged = uploads::StageLinkedInUpload(path, *work_dir);
  if (!staged) {
    last_upload_error_ = staged.error()->message();
    return false;
  }
  last_upload_error_.clear();

  if (!FileChooserPending(ctx)) {
    // Zero attempts becomes one, so the trigger is pressed once at most.
    if (!ClickWithRetry(ctx, button_ref, 0)) {
      last_upload_error_ = "failed to click upload trigger: " + button_ref;
      return false;
    }
    if (!WaitForFileChooser(ctx, true)) {
      last_upload_error_ = "click succeeded but File chooser did not appear (button_ref=" + button_ref + ")";
      return false;
    }
  }
  Command cmd;
  cmd.Name = "upload";
  cmd.Args = {*staged};
  // An error on a run the tool reported as done is passed over; whether the chooser went away
  // decides below.
  if (auto [result, err] = Run(ctx, cmd); err && !ToolReportedDone(result, err)) {
    last_upload_error_ = err->message();
    return false;
  }
  if (!WaitForFileChooser(ctx, false)) {
    last_upload_error_ = "upload completed but File chooser is still pending";
    return false;
  }
  return true;
}

}  // namespace vantelo::browser::core
