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

#include <functional>
#include <optional>
#include <ostream>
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

/// The session glue an act runs in: the command's (ActCommandGlue) or a test's that runs the
/// act in a world of its own.
struct ActGlue {
  /// Where the act's lines go (standard error).
  std::ostream* err = nullptr;
  /// Runs `fn` holding the browser session's lock without starting a browser, with a way to end
  /// the tool's session, leaving a typing mark of `own_typing` to `fn` (runWithBrowserToolSessionEnd).
  std::function<base::Err(const std::string& own_typing, const std::function<base::Err(const EndToolSession&)>& fn)>
      without_browser;
  /// Runs `fn` in the logged-in session; the error it gives is reported already
  /// (runLinkedInWithSession).
  std::function<base::Err(const std::function<base::Err(browser::core::Core&)>& fn)> with_browser;
  /// Reports an error that happened outside `with_browser` (wrapBrowserCommandError).
  std::function<base::Err(const base::Err&)> report;
};

/// The command's glue: its standard error, the managed session with its progress lines.
inline ActGlue ActCommandGlue(cli::Command& cmd) {
  ActGlue glue;
  glue.err = &cmd.Err();
  glue.without_browser = [&cmd](const std::string& own_typing,
                                const std::function<base::Err(const EndToolSession&)>& fn) {
    return runWithBrowserToolSessionEnd(cmd.Err(), own_typing, fn);
  };
  glue.with_browser = [&cmd](const std::function<base::Err(browser::core::Core&)>& fn) {
    const auto progress = CommandProgress(cmd);
    return runLinkedInWithSession(base::Context::Background(), cmd.Err(), true, fn, progress.get());
  };
  glue.report = [&cmd](const base::Err& err) { return wrapBrowserCommandError(cmd.Err(), err); };
  return glue;
}

/// The store an act works with: a typing of the act is marked beside the session lock while it may
/// run, for whichever command comes next should this one be killed. The typing's end is a time of
/// the store's clock: the mark compares it with that clock.
template <class Store>
Store WithActTypingMark(Store store) {
  store.on_act_typing = [now = store.now, disk = store.disk](const std::string& what,
                                                             std::optional<base::SystemTime> until) {
    base::Clock clock = base::SystemClock();
    if (now) clock.now = now;
    return browser::session::noteBrowserTyping(what, until, clock, disk);
  };
  return store;
}

/// Steps 2 to 4 of an act (see the file comment), after its precheck gave `check`: `Claims` is the
/// queue's form of the act's claims, `precheck` and `act` its workflow's steps (PrecheckCommentAct
/// / ActOnComment, or the message ones), `report` prints a result and hands it to the mirror.
/// `store` is the act's (WithActTypingMark), `input` its flags.
template <class Claims, class Store, class Input, class Check, class PrecheckFn, class ActFn, class ReportFn>
base::Err FinishAct(const ActGlue& glue, const Store& store, const Input& input, base::Expected<Check> check,
                    PrecheckFn precheck, ActFn act, ReportFn report) {
  namespace li = browser::platform::linkedin;
  const Claims claims(store);
  // Trimmed as the queue files trim the ids they keep.
  const std::string task_id = base::TrimSpaceCopy(input.task_id);
  const std::string what = claims.What(task_id);
  if (!check) return glue.report(check.error());
  if (check->wait_for_session) {
    // An act may still be typing the reply this skip would end: wait until it lets the browser
    // session go, and stop its typing should it go on without it.
    base::Err err = glue.without_browser(what, [&](const EndToolSession& end) -> base::Err {
      if (base::Err e = li::SettleEarlierActTyping(claims, task_id, end, glue.err)) return e;
      check = precheck(store, input, true);
      return check.error();
    });
    if (err) return glue.report(err);
  } else if (check->needs_page) {
    auto typing = claims.Typing(task_id);
    if (!typing) return glue.report(typing.error());
    if (li::ActTypingRunsUntil(*typing, claims.Now())) {
      base::Err err = glue.without_browser(what, [&](const EndToolSession& end) {
        return li::SettleEarlierActTyping(claims, task_id, end, glue.err);
      });
      if (err) return glue.report(err);
    }
  }
  int exit_code = 0;
  if (check->result) {
    if (base::Err e = report(*check->result)) return glue.report(e);
    exit_code = ActExitCode(*check->result);
  } else {
    base::Err err = glue.with_browser([&](browser::core::Core& page) -> base::Err {
      const base::Context ctx = base::Context::Background();
      // A reply is refused before anything is typed when one tool run may outlast its lease.
      Input bounded = input;
      bounded.run_deadline = page.EffectiveRunTimeout(ctx);
      auto result = act(ctx, &page, store, bounded, browserRunWatchOf(page));
      if (!result) return result.error();
      if (base::Err e = report(*result)) return e;
      exit_code = ActExitCode(*result);
      return nullptr;
    });
    if (err) return err;
  }
  return exit_code != 0 ? BrowserExitCodeError(exit_code) : nullptr;
}

/// Runs one queue's act: its precheck (step 1), then FinishAct in the command's session.
template <class Claims, class Store, class Input, class PrecheckFn, class ActFn, class ReportFn>
base::Err RunActCommand(cli::Command& cmd, Store store, const Input& input, PrecheckFn precheck, ActFn act,
                        ReportFn report) {
  store = WithActTypingMark(std::move(store));
  auto check = precheck(store, input, false);
  return FinishAct<Claims>(ActCommandGlue(cmd), store, input, std::move(check), precheck, act, report);
}

}  // namespace vantelo::cmd
