#pragma once
// The page-driving facade every platform workflow acts through. It owns no browser: each page
// action is one run of the Playwright tool through `Runner`, bound to the managed session by
// `PrefixArgs` ("-s=social-browser"), and pages are read only through the tool's text output,
// above all the accessibility snapshot.
//
// One Core exists per command run; the platform-session glue builds it, binds it and records the
// tab baseline. Every pause goes through `Sleep` and every wait reads `Now`, so tests run the
// waits on a fake clock.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/core/runner.h"
#include "browser/core/tabs.h"
#include "browser/core/views.h"

namespace vantelo::browser::core {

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
  /// Every pause of the core; empty: the thread sleeps for real.
  std::function<void(Millis)> Sleep;
  /// The clock the waits measure against; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> Now;
  /// Folder below which uploads are staged; blank: the current working folder.
  std::string UploadWorkingDir;
  /// Deadline of one tool run, used to keep scripted typing inside it; zero: taken from
  /// `Runner` when that is the tool runner, else none.
  Millis RunTimeout{0};

  /// Runs `cmd` with PrefixArgs put ahead of its own prefix. Without a runner: "缺少命令执行器".
  std::pair<Result, base::Err> Run(const base::Context& ctx, const Command& cmd) const override;

  /// Runs an action with these arguments; gives its trimmed standard output (also after a
  /// failure) and its error only when `check` is set.
  TextResult RunCommand(const base::Context& ctx, const std::string& name, const std::vector<std::string>& args,
                        bool check) override;

  /// The filtered snapshot. A failed run that printed something still counts as a snapshot;
  /// without a runner: empty text and no error.
  TextResult Snapshot(const base::Context& ctx) override;
  /// The same as Snapshot.
  TextResult SnapshotFull(const base::Context& ctx) override;

  /// FindElement of snapshot.h.
  std::string FindElement(const std::vector<std::string>& patterns, const std::string& snapshot) override;

  /// Clicks up to `max_attempts` times (at least once), pausing RetryDelay between failed
  /// attempts. A run the tool reported as done (exit 0) is not clicked again, even when its log
  /// held error-looking text. False without a runner.
  bool ClickWithRetry(const base::Context& ctx, const std::string& ref, int max_attempts) override;

  /// Polls snapshots until one holds the patterns or `timeout` passes; never sleeps past the
  /// deadline. `interval` zero or negative: 1 s. Empty at once for a zero or negative timeout.
  std::string WaitForElement(const base::Context& ctx, const std::vector<std::string>& patterns, Millis timeout,
                             Millis interval) override;

  /// Human-like typing with this core as the runner (so every step carries the session prefix).
  base::Err TypeText(const base::Context& ctx, const std::string& ref, const std::string& text,
                     bool submit) override;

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
  base::Err CaptureTabBaseline(const base::Context& ctx);
  /// Closes tabs beyond `max_keep` (at least 1): with a baseline, every automation-owned tab that
  /// was not there when it was recorded; without one, all but the best LinkedIn tabs. Gives the
  /// number of close attempts; never fails.
  std::pair<int, base::Err> CleanupTabs(const base::Context& ctx, int max_keep) override;

  /// Dismisses (then accepts) blocking page dialogs, at most `max_attempts` rounds (at least 1).
  /// True when a dialog was found.
  bool ClearBlockingDialogs(const base::Context& ctx, int max_attempts);
  /// Selects the tab Navigate should reuse; true when one was selected.
  bool FocusReusableLinkedInTab(const base::Context& ctx);

  const TabBaseline& Baseline() const { return baseline_; }

 private:
  void Pause(Millis d) const;
  std::chrono::steady_clock::time_point Clock() const;
  bool FileChooserPending(const base::Context& ctx);
  bool WaitForFileChooser(const base::Context& ctx, bool pending);
  base::Expected<std::string> ResolveUploadWorkDir() const;
  Millis EffectiveRunTimeout(const base::Context& ctx) const;
  void CloseTab(const base::Context& ctx, const TabMeta& tab, const std::vector<TabMeta>& before);

  std::string last_upload_error_;
  TabBaseline baseline_;
};

}  // namespace vantelo::browser::core
