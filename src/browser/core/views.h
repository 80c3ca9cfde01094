#pragma once
// The small views of the page-driving core that each workflow takes. `Core` implements them all;
// a workflow's tests hand it a scripted implementation of just its view.
//
// Shared shapes:
//   RunCommand -> {trimmed standard output, error (only when `check`)}
//   Snapshot   -> {filtered snapshot text, error (only when the run failed and printed nothing)}
//   Steps      -> where the workflow tells its steps as they start (progress.h); by default nowhere

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/core/progress.h"

namespace vantelo::browser::core {

using Millis = std::chrono::milliseconds;
/// Output text and error. [[nodiscard]]: the error of a tool run is dropped only on purpose, with
/// the reason in a comment on its `(void)` (or by reading `.first` alone where the text is all a
/// reader wants, also said in a comment).
struct [[nodiscard]] TextResult : std::pair<std::string, base::Err> {
  using std::pair<std::string, base::Err>::pair;
  TextResult() = default;
  TextResult(std::pair<std::string, base::Err> p) : std::pair<std::string, base::Err>(std::move(p)) {}  // NOLINT
};

/// What the login check needs.
class LoginGuardCore {
 public:
  virtual ~LoginGuardCore() = default;
  virtual base::Err Navigate(const base::Context& ctx, const std::string& url) = 0;
  virtual TextResult RunCommand(const base::Context& ctx, const std::string& name,
                                const std::vector<std::string>& args, bool check) = 0;
  virtual TextResult Snapshot(const base::Context& ctx) = 0;
};

/// LinkedIn publishing.
class LinkedInPostWorkflowCore {
 public:
  virtual ~LinkedInPostWorkflowCore() = default;
  [[nodiscard]] virtual std::pair<int, base::Err> CleanupTabs(const base::Context& ctx, int max_keep) = 0;
  virtual bool ClickWithRetry(const base::Context& ctx, const std::string& ref, int max_attempts) = 0;
  virtual std::string FindElement(const std::vector<std::string>& patterns, const std::string& snapshot) = 0;
  virtual std::string LastUploadError() = 0;
  virtual base::Err Navigate(const base::Context& ctx, const std::string& url) = 0;
  virtual TextResult RunCommand(const base::Context& ctx, const std::string& name,
                                const std::vector<std::string>& args, bool check) = 0;
  virtual TextResult Snapshot(const base::Context& ctx) = 0;
  virtual TextResult SnapshotFull(const base::Context& ctx) = 0;
  virtual base::Err TypeText(const base::Context& ctx, const std::string& ref, const std::string& text,
                             bool submit) = 0;
  virtual bool UploadFile(const base::Context& ctx, const std::string& path, const std::string& button_ref) = 0;
  virtual std::string WaitForElement(const base::Context& ctx, const std::vector<std::string>& patterns,
                                     Millis timeout, Millis interval) = 0;
  virtual Progress& Steps() { return NoProgress(); }
};

/// The LinkedIn comment queue.
class LinkedInCommentsWorkflowCore {
 public:
  virtual ~LinkedInCommentsWorkflowCore() = default;
  virtual bool ClickWithRetry(const base::Context& ctx, const std::string& ref, int max_attempts) = 0;
  virtual std::string FindElement(const std::vector<std::string>& patterns, const std::string& snapshot) = 0;
  virtual base::Err Navigate(const base::Context& ctx, const std::string& url) = 0;
  /// Clearing a reply box of a restored draft ("fill").
  virtual TextResult RunCommand(const base::Context& ctx, const std::string& name,
                                const std::vector<std::string>& args, bool check) = 0;
  virtual TextResult Snapshot(const base::Context& ctx) = 0;
  virtual TextResult SnapshotFull(const base::Context& ctx) = 0;
  virtual base::Err TypeText(const base::Context& ctx, const std::string& ref, const std::string& text,
                             bool submit) = 0;
  /// TypeText, calling `on_run` just before each typing run starts (scripted: the run types at the
  /// drawn pauses; else the tool's own typing, whose Enter may come at once); an error of `on_run`
  /// stops the typing before that run and is given as it is. By default it is told once, of a
  /// scripted run, before TypeText.
  virtual base::Err TypeTextTellingRuns(const base::Context& ctx, const std::string& ref, const std::string& text,
                                        bool submit, const std::function<base::Err(bool scripted)>& on_run) {
    if (on_run) {
      if (base::Err stop = on_run(true)) return stop;
    }
    return TypeText(ctx, ref, text, submit);
  }
  virtual std::string WaitForElement(const base::Context& ctx, const std::vector<std::string>& patterns,
                                     Millis timeout, Millis interval) = 0;
  /// The address of the current tab as the latest tool output showed it; empty when unknown.
  virtual std::string CurrentPageURL() { return ""; }
  virtual Progress& Steps() { return NoProgress(); }
};

/// The LinkedIn message queue: the comment queue's view.
class LinkedInMessagesWorkflowCore {
 public:
  virtual ~LinkedInMessagesWorkflowCore() = default;
  virtual bool ClickWithRetry(const base::Context& ctx, const std::string& ref, int max_attempts) = 0;
  virtual std::string FindElement(const std::vector<std::string>& patterns, const std::string& snapshot) = 0;
  virtual base::Err Navigate(const base::Context& ctx, const std::string& url) = 0;
  virtual TextResult RunCommand(const base::Context& ctx, const std::string& name,
                                const std::vector<std::string>& args, bool check) = 0;
  virtual TextResult Snapshot(const base::Context& ctx) = 0;
  virtual TextResult SnapshotFull(const base::Context& ctx) = 0;
  virtual base::Err TypeText(const base::Context& ctx, const std::string& ref, const std::string& text,
                             bool submit) = 0;
  /// Types a later line of a text at the caret of the focused box, which holds `before` (the
  /// lines typed so far) and a fresh line break; TypeText's ladder without its click.
  virtual base::Err TypeTextAtCaret(const base::Context& ctx, const std::string& ref, const std::string& before,
                                    const std::string& text) = 0;
  virtual std::string WaitForElement(const base::Context& ctx, const std::vector<std::string>& patterns,
                                     Millis timeout, Millis interval) = 0;
  /// The address of the current tab as the latest tool output showed it; empty when unknown.
  virtual std::string CurrentPageURL() { return ""; }
  virtual Progress& Steps() { return NoProgress(); }
};

/// Facebook publishing.
class FacebookPostWorkflowCore {
 public:
  virtual ~FacebookPostWorkflowCore() = default;
  virtual bool ClickWithRetry(const base::Context& ctx, const std::string& ref, int max_attempts) = 0;
  virtual std::string FindElement(const std::vector<std::string>& patterns, const std::string& snapshot) = 0;
  virtual std::string LastUploadError() = 0;
  virtual base::Err Navigate(const base::Context& ctx, const std::string& url) = 0;
  virtual TextResult RunCommand(const base::Context& ctx, const std::string& name,
                                const std::vector<std::string>& args, bool check) = 0;
  virtual TextResult Snapshot(const base::Context& ctx) = 0;
  virtual base::Err TypeText(const base::Context& ctx, const std::string& ref, const std::string& text,
                             bool submit) = 0;
  virtual bool UploadFile(const base::Context& ctx, const std::string& path, const std::string& button_ref) = 0;
  virtual Progress& Steps() { return NoProgress(); }
};

/// Facebook comments.
class FacebookCommentsWorkflowCore {
 public:
  virtual ~FacebookCommentsWorkflowCore() = default;
  virtual bool ClickWithRetry(const base::Context& ctx, const std::string& ref, int max_attempts) = 0;
  virtual base::Err Navigate(const base::Context& ctx, const std::string& url) = 0;
  virtual TextResult RunCommand(const base::Context& ctx, const std::string& name,
                                const std::vector<std::string>& args, bool check) = 0;
  virtual TextResult Snapshot(const base::Context& ctx) = 0;
  virtual base::Err TypeText(const base::Context& ctx, const std::string& ref, const std::string& text,
                             bool submit) = 0;
};

/// Facebook conversations.
class FacebookMessagesCore {
 public:
  virtual ~FacebookMessagesCore() = default;
  virtual bool ClickWithRetry(const base::Context& ctx, const std::string& ref, int max_attempts) = 0;
  virtual base::Err Navigate(const base::Context& ctx, const std::string& url) = 0;
  virtual TextResult RunCommand(const base::Context& ctx, const std::string& name,
                                const std::vector<std::string>& args, bool check) = 0;
  virtual TextResult Snapshot(const base::Context& ctx) = 0;
  virtual base::Err TypeText(const base::Context& ctx, const std::string& ref, const std::string& text,
                             bool submit) = 0;
};

}  // namespace vantelo::browser::core
