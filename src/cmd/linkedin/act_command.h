#pragma once
// The run of `browser linkedin comments act` and `browser linkedin messages act`: one protocol
// for both queues, each giving its own workflow steps.
//
//   1. precheck: what the queue files alone decide (a refusal, a skip, a reply too short) needs
//      no browser;
//   2. settle an earlier typing: the tool goes on with a typing whose act was killed, so nothing
//      touches the page (the login check included) until that typing was stopped or has ended;
//      a skip that an act may still be typing for waits until that act lets the session go, and
//      goes to the page when that act's reply may have gone out;
//   3. the session, and the act in it;
//   4. the report: the result printed, then handed to the mirror; its exit code ends the command.

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/strings.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"
#include "browser/platform/linkedin/messages/message_workflows.h"
#include "browser/session/typing_mark.h"
#include "cli/cli.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/platform_session.h"
#include "cmd/browser/progress_lines.h"

namespace vantelo::cmd {

/// The flags of an `act` command: --task-id and --action (both required), --text.
inline void AddActFlags(cli::Command& act) {
  act.Flags().String("task-id", "", "", "processing 状态任务 ID");
  act.Flags().String("action", "", "", "动作（reply/skip_permanent）");
  act.Flags().String("text", "", "", "回复文本");
  act.Flags().MarkRequired("task-id");
  act.Flags().MarkRequired("action");
}

/// The long help of an `act` command: its short help, then how --action is read. `refused` is how
/// the queue answers a reply without --text.
inline void SetActLongHelp(cli::Command& act, const std::string& refused) {
  act.long_help = act.short_help +
                  "\n\n"
                  "--action 只认一个跳过词：skip_permanent（小写，原样书写；两侧空白不计），任务就此结束，\n"
                  "不发送任何内容。其他任何词（reply、skip、SKIP_PERMANENT 等）都是回复，发送 --text 的文本；\n"
                  "没有 --text 时被拒绝（" +
                  refused + "），此时补上的 --text 会被真的发出。\n要跳过请写 skip_permanent。";
}

/// The act's input from those flags; the lines an act prints go to the command's standard error.
template <class Input>
Input ActInputOf(cli::Command& cmd) {
  return Input{cmd.GetString("task-id"), cmd.GetString("action"), cmd.GetString("text"), &cmd.Err()};
}

/// The exit code an act's result ends the command with.
inline int ActExitCode(const browser::platform::linkedin::CommentActResult&) { return 0; }
inline int ActExitCode(const browser::platform::linkedin::MessageActResult& result) { return result.exit_code; }

/// Runs one queue's act: `Claims` is the queue's form of the act's claims, `precheck` and `act`
/// its workflow's steps (PrecheckCommentAct / ActOnComment, or the message ones), `report` prints
/// a result and hands it to the mirror. A typing of this act is marked beside the session lock
/// while it may run, for whichever command comes next should this one be killed.
template <class Claims, class Store, class Input, class PrecheckFn, class ActFn, class ReportFn>
base::Err RunActCommand(cli::Command& cmd, Store store, const Input& input, PrecheckFn precheck, ActFn act,
                        ReportFn report) {
  namespace li = browser::platform::linkedin;
  // The typing's end is a time of the store's clock: the mark compares it with that clock.
  store.on_act_typing = [now = store.now, disk = store.disk](const std::string& what,
                                                             std::optional<base::SystemTime> until) {
    base::Clock clock = base::SystemClock();
    if (now) clock.now = now;
    return browser::session::noteBrowserTyping(what, until, clock, disk);
  };
  const Claims claims(store);
  // Trimmed as the queue files trim the ids they keep.
  const std::string task_id = base::TrimSpaceCopy(input.task_id);
  const std::string what = claims.What(task_id);
  auto check = precheck(store, input, false);
  if (!check) return wrapBrowserCommandError(cmd.Err(), check.error());
  if (check->wait_for_session) {
    // An act may still be typing the reply this skip would end: wait until it lets the browser
    // session go, and stop its typing should it go on without it.
    base::Err err = runWithBrowserToolSessionEnd(cmd.Err(), what, [&](const EndToolSession& end) -> base::Err {
      if (base::Err e = li::SettleEarlierActTyping(claims, task_id, end, &cmd.Err())) return e;
      check = precheck(store, input, true);
      return check.error();
    });
    if (err) return wrapBrowserCommandError(cmd.Err(), err);
  } else if (check->needs_page) {
    auto typing = claims.Typing(task_id);
    if (!typing) return wrapBrowserCommandError(cmd.Err(), typing.error());
    if (li::ActTypingRunsUntil(*typing, claims.Now())) {
      base::Err err = runWithBrowserToolSessionEnd(cmd.Err(), what, [&](const EndToolSession& end) {
        return li::SettleEarlierActTyping(claims, task_id, end, &cmd.Err());
      });
      if (err) return wrapBrowserCommandError(cmd.Err(), err);
    }
  }
  int exit_code = 0;
  if (check->result) {
    if (base::Err e = report(*check->result)) return wrapBrowserCommandError(cmd.Err(), e);
    exit_code = ActExitCode(*check->result);
  } else {
    const base::Context ctx = base::Context::Background();
    const auto progress = CommandProgress(cmd);
    base::Err err = runLinkedInWithSession(ctx, cmd.Err(), true, [&](browser::core::Core& page) -> base::Err {
      // A reply is refused before anything is typed when one tool run may outlast its lease.
      Input bounded = input;
      bounded.run_deadline = page.EffectiveRunTimeout(ctx);
      auto result = act(ctx, &page, store, bounded, browserRunWatchOf(page));
      if (!result) return result.error();
      if (base::Err e = report(*result)) return e;
      exit_code = ActExitCode(*result);
      return nullptr;
    }, progress.get());
    if (err) return err;
  }
  return exit_code != 0 ? BrowserExitCodeError(exit_code) : nullptr;
}

}  // namespace vantelo::cmd
