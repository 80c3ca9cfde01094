// `browser linkedin comments scan|consume|act`: the comment queue's page steps, each run inside
// the managed browser session after the LinkedIn login check. The result is printed first; the
// mirror of scanned and acted tasks runs after it and only ever warns.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/unicode.h"
#include "browser/core/text.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/comments/comment_act_guard.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"
#include "cmd/browser/platform_session.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/progress_lines.h"
#include "cmd/browser/runtime.h"
#include "cmd/linkedin/consume_warnings.h"
#include "cmd/linkedin/act_command.h"
#include "cmd/linkedin/queue_warnings.h"
#include "cmd/commands.h"
#include "cmd/linkedin/sync_hook.h"
#include "cmd/write_json.h"

namespace vantelo::cmd {

namespace li = browser::platform::linkedin;

namespace {

constexpr const char* kMirrorTarget = "linkedin-comments";

// Runs one workflow in the session, its steps told on a terminal, and prints its result; `mirror`
// then hands its payloads on.
template <class Workflow, class Mirror>
base::Err RunInSession(cli::Command& cmd, Workflow workflow, Mirror mirror) {
  const base::Context ctx = base::Context::Background();
  const auto progress = CommandProgress(cmd);
  return runLinkedInWithSession(ctx, cmd.Err(), true, [&](browser::core::Core& page) -> base::Err {
    auto result = workflow(ctx, page);
    if (!result) return result.error();
    if (base::Err e = WriteJSON(cmd.Out(), li::ToJson(*result))) return e;
    mirror(*result);
    return nullptr;
  }, progress.get());
}

// Prints a result the queue files alone gave (no browser was started); `mirror` then hands its
// payloads on. A failure is reported as the session glue reports one.
template <class Result, class Mirror>
base::Err PrintDecided(cli::Command& cmd, const base::Expected<Result>& result, Mirror mirror) {
  if (!result) return wrapBrowserCommandError(cmd.Err(), result.error());
  if (base::Err e = WriteJSON(cmd.Out(), li::ToJson(*result))) return wrapBrowserCommandError(cmd.Err(), e);
  mirror(*result);
  return nullptr;
}

// The comment queue of the command's --state-root, whose sweep asks the browser session's lock.
li::CommentStateStore CommentStoreOf(cli::Command& cmd) {
  auto store = li::NewCommentStateStore(cmd.GetString("state-root"));
  store.browser_held_elsewhere = browserSessionHeldElsewhereProbe();
  return store;
}

}  // namespace

void AddLinkedInCommentsCommands(cli::Command& comments) {
  auto& scan = AddSilentCommand(comments, "scan", "扫描评论通知并入队");
  scan.Flags().Int("max-cards", "", 20, "最多扫描卡片数");
  scan.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    const int64_t max_cards = cmd.GetInt("max-cards");
    const auto store = CommentStoreOf(cmd);
    return RunInSession(
        cmd,
        [&](const base::Context& ctx, browser::core::Core& page) {
          return li::ScanComments(ctx, &page, store, max_cards);
        },
        [&](const li::CommentScanResult& r) {
          for (const auto& p : r.sync_tasks) emitLinkedInSyncWarningOnly(cmd.Err(), kMirrorTarget, "scan", p);
        });
  };

  auto& consume = AddSilentCommand(comments, "consume", "消费待处理评论任务");
  consume.Flags().Int("limit", "", 1, "每次消费任务数");
  consume.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    const int64_t limit = cmd.GetInt("limit");
    const auto store = CommentStoreOf(cmd);
    // With no task to take, the queue files give the whole answer: no browser is started.
    auto without_page = li::ConsumeCommentsWithoutPage(store, limit);
    if (!without_page) return wrapBrowserCommandError(cmd.Err(), without_page.error());
    const auto warn = [&](const li::CommentConsumeResult& r) {
      WarnFiledFailed(cmd.Err(), "评论", r.filed_failed);
      WarnQueueFiles(cmd.Err(), r.warnings);
    };
    if (*without_page) {
      return PrintDecided(cmd, base::Expected<li::CommentConsumeResult>(std::move(**without_page)), warn);
    }
    return RunInSession(
        cmd,
        [&](const base::Context& ctx, browser::core::Core& page) {
          return li::ConsumeComments(ctx, &page, store, limit, browserRunWatchOf(page));
        },
        warn);
  };

  auto& act = AddSilentCommand(comments, "act", "执行评论回复动作");
  AddActFlags(act);
  SetActLongHelp(act, "ERROR: reply action requires --text");
  act.run = [](cli::Command& cmd, const std::vector<std::string>&) -> base::Err {
    const auto input = ActInputOf<li::CommentActInput>(cmd);
    return RunActCommand<li::CommentActClaims>(
        cmd, CommentStoreOf(cmd), input, li::PrecheckCommentAct, li::ActOnComment,
        [&](const li::CommentActResult& r) -> base::Err {
          if (base::Err e = WriteJSON(cmd.Out(), li::ToJson(r))) return e;
          if (r.sync_task) emitLinkedInSyncWarningOnly(cmd.Err(), kMirrorTarget, "act", *r.sync_task);
          return nullptr;
        });
  };
}

}  // namespace vantelo::cmd
