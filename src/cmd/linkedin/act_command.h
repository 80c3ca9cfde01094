#pragma once
// The run of `browser linkedin comments act` and `browser linkedin messages act`: one protocol
// for both queues, each giving its own workflow steps.
//
//   1. precheck: what the queue files alone decide (a refusal, a skip, a reply too short) needs
//      no browser;
//   2. settle an earlier typing: the tool goes on with a typing whose act was killed, so nothing
//      touches the page (the login check included) until that typing was stopped or has ended;
//      a skip that an act may still be typing for waits until that act lets the session go;
//   3. the session, and the act in it;
//   4. the report: the result printed, then handed to the mirror; its exit code ends the command.

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/strings.h"
#include "browser/platform/linkedin/act/act_claim.h"
#include "browser/session/typing_mark.h"
#include "cli/cli.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/platform_session.h"

namespace vantelo::cmd {

/// What one queue's act command differs in.
template <class Precheck, class Result>
struct ActCommandSteps {
  /// The queue's claims, over a store whose typings are marked in the session's typing mark.
  const browser::platform::linkedin::ActClaims* claims = nullptr;
  /// The act's task id, as given.
  std::string task_id;
  /// The workflow's precheck; `session_held`: called again while this command holds the session.
  std::function<base::Expected<Precheck>(bool session_held)> precheck;
  /// The act in the session.
  std::function<base::Expected<Result>(const base::Context& ctx, browser::core::Core& page)> act;
  /// Prints the result and hands it to the mirror.
  std::function<base::Err(const Result& result)> report;
  /// The exit code a result ends the command with.
  std::function<int(const Result& result)> exit_code;
};

template <class Precheck, class Result>
base::Err RunActCommand(cli::Command& cmd, const ActCommandSteps<Precheck, Result>& steps) {
  namespace li = browser::platform::linkedin;
  const li::ActClaims& claims = *steps.claims;
  // Trimmed as the queue files trim the ids they keep.
  const std::string task_id = base::TrimSpaceCopy(steps.task_id);
  const std::string what = claims.What(task_id);
  auto check = steps.precheck(false);
  if (!check) return wrapBrowserCommandError(cmd.Err(), check.error());
  if (check->wait_for_session) {
    // An act may still be typing the reply this skip would end: wait until it lets the browser
    // session go, and stop its typing should it go on without it.
    base::Err err = runWithBrowserToolSessionEnd(cmd.Err(), what, [&](const EndToolSession& end) -> base::Err {
      if (base::Err e = li::SettleEarlierActTyping(claims, task_id, end, &cmd.Err())) return e;
      check = steps.precheck(true);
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
  std::optional<int> exit_code;
  if (check->result) {
    if (base::Err e = steps.report(*check->result)) return wrapBrowserCommandError(cmd.Err(), e);
    exit_code = steps.exit_code(*check->result);
  } else {
    const base::Context ctx = base::Context::Background();
    base::Err err = runLinkedInWithSession(ctx, cmd.Err(), true, [&](browser::core::Core& page) -> base::Err {
      auto result = steps.act(ctx, page);
      if (!result) return result.error();
      if (base::Err e = steps.report(*result)) return e;
      exit_code = steps.exit_code(*result);
      return nullptr;
    });
    if (err) return err;
  }
  return exit_code.value_or(0) != 0 ? BrowserExitCodeError(*exit_code) : nullptr;
}

}  // namespace vantelo::cmd
