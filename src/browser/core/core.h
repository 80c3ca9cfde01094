#pragma once
// The page-driving facade every platform workflow acts through. It owns no browser: each page
// action is one run of the Playwright tool through `Runner`, bound to the managed session by
// `PrefixArgs` ("-s=social-browser"), and pages are read only through the tool's text output,
// above all the accessibility snapshot.
//
// One Core exists per command run; the platform-session glue builds it, binds it and records the
// tab baseline. Every pause goes through `Sleep` and every wait reads `Now`, so tests run the
// waits on a fake clock.
//
// Every tool run costs a process start, so the core keeps what the tool last told it and does not
// ask again for what it has just been told:
// - The output of the latest run says whether a dialog or file chooser is pending, and mostly
//   which tabs are open (page_report.h). The core's own probes (dialogs around navigation and tab
//   closing, the reusable tab, the baseline, the file chooser before a click) read it and run
//   "tab-list" only when it does not answer, or, for a dialog and for what goes by tab index,
//   when it is older than kRereadWindow.
// - A snapshot is handed to the next reader (Snapshot, SnapshotFull, WaitForElement) instead of
//   being taken again, and what the latest run showed of the tabs answers a "tab-list" asked for
//   through RunCommand, as long as no page action came between and the reader asks within
//   kRereadWindow of the last read: a reader that waited longer (a poll with a pause between reads)
//   gets a fresh one. Navigate counts as a read of the page it opened, made when it returns.
// - Any run other than a read ("snapshot", "tab-list", "screenshot", "console", "requests") is a
//   page action and drops what was kept; so does every pause of the core's own waits.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "browser/core/page_report.h"
#include "browser/core/progress.h"
#include "browser/core/runner.h"
#include "browser/core/tabs.h"
#include "browser/core/views.h"

namespace vantelo::browser::core {

/// How soon after the last read of the page a reader still gets what that read saw.
inline constexpr Millis kRereadWindow{250};

class Core : public CommandRunner,
             public LoginGuardCore,
             public LinkedInPostWorkflowCore,
             public LinkedInCommentsWorkflowCore,
             public LinkedInMessagesWorkflowCore,
             public FacebookPostWorkflowCore,
             public FacebookCommentsWorkflowCore,
             public FacebookMessagesCore {
 public:
  /// Runs one tool command. The glue sets the configured tool runner.
  std::shared_ptr<const CommandRunner> Runner;
  /// Put ahead of every command's own prefix: {"-s=social-browser"} once a session is bound.
  std::vector<std::string> PrefixArgs;
  /// Pause between two click attempts; zero or negative: 2 s.
  Millis RetryDelay{0};
  /// Every pause of the core; empty: `Time`'s sleep.
  std::function<void(Millis)> Sleep;
  /// The clock the waits measure against; empty: `Time`'s steady clock.
  std::function<std::chrono::steady_clock::time_point()> Now;
  /// The clock and sleep behind empty `Sleep` and `Now`.
  base::Clock Time = base::SystemClock();
  /// Folder below which uploads are staged; blank: the current working folder.
  std::string UploadWorkingDir;
  /// Deadline of one tool run, used to keep scripted typing inside it; zero: taken from
  /// `Runner` when that is the tool runner, else none.
  Millis RunTimeout{0};
  /// Where the workflows tell their steps (progress.h); not owned, and outlives the command's run.
  /// Null: nowhere.
  Progress* StepSink = nullptr;

  /// Runs `cmd` with PrefixArgs put ahead of its own prefix. Without a runner: "缺少命令执行器".
  /// What the run printed becomes what the core knows of the page.
  RunOutcome Run(const base::Context& ctx, const Command& cmd) const override;

  /// Runs an action with these arguments; gives its trimmed standard output (also after a
  /// failure) and its error only when `check` is set. A "tab-list" the latest run has just
  /// answered (see the class comment) is not run again.
  TextResult RunCommand(const base::Context& ctx, const std::string& name, const std::vector<std::string>& args,
                        bool check) override;

  /// The filtered snapshot. A failed run that printed something still counts as a snapshot;
  /// without a runner: empty text and no error. A snapshot just taken of the unchanged page is
  /// handed out again (see the class comment).
  TextResult Snapshot(const base::Context& ctx) override;
  /// The same as Snapshot.
  TextResult SnapshotFull(const base::Context& ctx) override;

  /// FindElement of snapshot.h.
  std::string FindElement(const std::vector<std::string>& patterns, const std::string& snapshot) override;

  /// Clicks up to `max_attempts` times (at least once), pausing RetryDelay between failed
  /// attempts. A run the tool reported as done (exit 0) is not clicked again, even when its log
  /// held error-looking text, nor one whose call log shows the press was performed before the
  /// tool gave up (ToolPerformedClick). A run our own deadline cut off is not retried either: its
  /// press may be out, so the answer is false without a second press. False without a runner.
  bool ClickWithRetry(const base::Context& ctx, const std::string& ref, int max_attempts) override;

  /// Polls snapshots until one holds the patterns or `timeout` passes; never sleeps past the
  /// deadline. `interval` zero or negative: 1 s. Empty at once for a zero or negative timeout.
  /// The snapshot that held them is what the next reader gets.
  std::string WaitForElement(const base::Context& ctx, const std::vector<std::string>& patterns, Millis timeout,
                             Millis interval) override;

  /// Human-like typing with this core as the runner (so every step carries the session prefix).
  base::Err TypeText(const base::Context& ctx, const std::string& ref, const std::string& text,
                     bool submit) override;
  /// TypeText, calling `on_run` as each of its typing runs starts (an error of it stops the typing
  /// before that run).
  base::Err TypeTextTellingRuns(const base::Context& ctx, const std::string& ref, const std::string& text, bool submit,
                                const std::function<base::Err(bool scripted)>& on_run) override;
  /// TypeAtCaret with this core as the runner and TypeText's budget.
  base::Err TypeTextAtCaret(const base::Context& ctx, const std::string& ref, const std::string& before,
                            const std::string& text) override;

  /// Stages the file, opens the file chooser through `button_ref` unless one is pending, answers
  /// it with "upload" and checks it went away. False on any failure, with the reason kept for
  /// LastUploadError.
  bool UploadFile(const base::Context& ctx, const std::string& path, const std::string& button_ref) override;
  /// The reason of the last failed upload; empty before any and after a successful one.
  std::string LastUploadError() override { return last_upload_error_; }

  /// Clears dialogs, brings a reusable LinkedIn tab to the front, runs "goto", pauses 3 s,
  /// clears dialogs and pauses 1 s. Fails only when "goto" fails.
  base::Err Navigate(const base::Context& ctx, const std::string& url) override;

  /// Records the tabs open now, so CleanupTabs later closes only the tabs the automation added.
  /// Runs "tab-list" only when the latest output does not show the tabs.
  base::Err CaptureTabBaseline(const base::Context& ctx);
  /// Hands the snapshot just taken to the next reader even when it comes after kRereadWindow, as
  /// long as no page action came between: the page a command starts on, read by the login check,
  /// is the page its first reader wants. Once only; nothing when no snapshot is kept.
  void HoldSnapshotForNextRead();
  /// Takes in what a run made outside the core printed (the session start's probe or attach), as
  /// if the core had made that run.
  void NoteToolOutput(const std::string& action, const std::string& output);
  /// Closes tabs beyond `max_keep` (at least 1): with a baseline, every automation-owned tab that
  /// was not there when it was recorded; without one, all but the best LinkedIn tabs. Gives the
  /// number of close attempts; never fails.
  [[nodiscard]] std::pair<int, base::Err> CleanupTabs(const base::Context& ctx, int max_keep) override;

  /// Dismisses (then accepts) blocking page dialogs, at most `max_attempts` rounds (at least 1).
  /// True when a dialog was found.
  bool ClearBlockingDialogs(const base::Context& ctx, int max_attempts);
  /// Makes the tab Navigate should reuse the current one ("tab-select" only when it is not
  /// already); true when there is such a tab.
  bool FocusReusableLinkedInTab(const base::Context& ctx);

  /// The current tab's address in what the latest run showed of the tabs; empty when unknown.
  std::string CurrentPageURL() override;

  /// StepSink, else the sink that drops every step.
  Progress& Steps() override { return StepSink != nullptr ? *StepSink : NoProgress(); }

  const TabBaseline& Baseline() const { return baseline_; }

  /// The deadline of one tool run as this core's typing keeps inside it: RunTimeout, else the tool
  /// runner's, cut to what `ctx` has left; zero: none.
  Millis EffectiveRunTimeout(const base::Context& ctx) const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // What the tool last told the core of the page.
  struct PageMemory {
    // From the latest run (or the session start), and when it was last read.
    PageReport report;
    TimePoint report_at{};
    // The latest snapshot, while no page action came after it, and when it was last read.
    bool has_snapshot = false;
    std::string snapshot;
    TimePoint snapshot_at{};
    // The next reader gets the kept snapshot however long after it was taken.
    bool snapshot_held = false;
  };

  // A pause of the core's waits: what was kept is dropped, the page may change meanwhile.
  void Pause(Millis d) const;
  // A pause that lets the page of the run just made settle; what that run printed still stands.
  void Settle(Millis d) const;
  TimePoint Clock() const;
  void Remember(const Command& cmd, const Result& result, const base::Err& err) const;
  bool JustRead(TimePoint at) const;
  // One run of the tool: its trimmed standard output and its error.
  TextResult RunTool(const base::Context& ctx, const std::string& name, const std::vector<std::string>& args);
  // The text the dialog and file-chooser tests read: the latest output's when it was just read,
  // else a "tab-list"'s.
  std::string PendingModals(const base::Context& ctx);
  // The tab list: the latest output's, else a "tab-list"'s.
  std::string KnownTabs(const base::Context& ctx);
  // The tab list as it is now, for what goes by index (selecting, closing): the latest output's
  // when it was just read, else a "tab-list"'s.
  std::string FreshTabs(const base::Context& ctx);
  bool FileChooserPending(const base::Context& ctx);
  bool WaitForFileChooser(const base::Context& ctx, bool pending);
  base::Expected<std::string> ResolveUploadWorkDir() const;
  void CloseTab(const base::Context& ctx, const TabMeta& tab, const std::vector<TabMeta>& before);

  std::string last_upload_error_;
  TabBaseline baseline_;
  // Written by the const Run, which every run passes through.
  mutable PageMemory memory_;
};

}  // namespace vantelo::browser::core
