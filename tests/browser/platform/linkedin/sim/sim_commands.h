#pragma once
// The program's queue commands as a process of the simulation runs them, with the process's
// disk, clock and tool in place of the real ones.
//
// An act runs as the command runs it: its precheck, then cmd::FinishAct (src/cmd/linkedin/
// act_command.h), over a session glue of the process's own. The other commands and that glue are
// the steps of src/cmd/linkedin/ (comments.cpp, messages.cpp, queue_maintenance.cpp) and
// src/cmd/browser/platform_session.cpp, copied here in one place:
//
//   a browser command: settle a typing an earlier, killed act may have left running (the typing
//   mark), start the session (the tool's ready probe, else attach), note the tab baseline, check
//   the login, run the workflow on a Core, and close the session;
//   consume: the answer the files alone give, else the browser command; then the lines the
//   command writes for the tasks it filed failed and the faults of the queue files it got past
//   (by the command's own WarnFiledFailed and WarnQueueFiles).
//
// The session lock is taken as the command takes it (the simulation runs one command's session
// at a time, so it never waits): a sweep beside an act asks it, as the command's stores do.
// Every command gives its answer as an agent reads it (sim_world.h Answer): the printed JSON, or
// the error of its "ERROR:" line, kept whole for its tags.

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/strings.h"
#include "browser/core/browser_run_watch.h"
#include "browser/core/core.h"
#include "browser/platform/linkedin/act/act_claim.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"
#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/platform/linkedin/messages/message_workflows.h"
#include "browser/session/session_lock.h"
#include "browser/session/typing_mark.h"
#include "cmd/browser/platform_session.h"
#include "cmd/linkedin/act_command.h"
#include "cmd/linkedin/consume_warnings.h"
#include "cmd/linkedin/queue_warnings.h"
#include "settings/settings.h"
#include "sim_world.h"

namespace vantelo::sim {

namespace core = browser::core;

inline Answer JsonAnswer(const Proc& p, const base::Ordered& out) {
  Answer a;
  a.proc = p.id;
  if (p.Dead()) return a;
  a.kind = Answer::Kind::kJson;
  auto parsed = base::ParseJson(base::EncodeJson(out, base::JsonForm::kCompact));
  if (parsed) a.json = *parsed;
  return a;
}

inline Answer ErrorAnswer(const Proc& p, const base::Err& err) {
  Answer a;
  a.proc = p.id;
  if (p.Dead()) return a;
  a.kind = Answer::Kind::kError;
  a.error = err ? err->message() : "";
  a.cause = err;
  return a;
}

/// Before the first tool run of a command that holds the session lock: a killed act's typing that
/// may still run is stopped by ending the tool's session (or waited for). `leave` names the act's
/// own earlier typing, which it settles itself.
inline void SettleTypingMark(Proc& p, const std::string& leave = "") {
  browser::session::BrowserTypingSettle hooks;
  hooks.end_tool_session = [&p] { return !p.Manager().CloseManagedSession(base::Context::Background()); };
  hooks.clock = p.Clock();
  hooks.disk = &p.disk;
  browser::session::settleBrowserTyping(p.w.LockPath(), p.err, hooks, leave);
}

/// The session lock, as a browser command takes it for the rest of its run.
inline base::Expected<base::FileLock> TakeSessionLock(Proc& p) {
  return browser::session::acquireBrowserSessionLock(p.w.LockPath(), browser::session::kSessionName, p.err,
                                                     p.Clock());
}

/// runWithBrowserToolSessionEnd: `fn` under the session lock, without a browser, with a way to end
/// the tool's session.
inline base::Err WithToolSessionEnd(Proc& p, const std::string& own_typing,
                                    const std::function<base::Err(const cmd::EndToolSession&)>& fn) {
  auto lock = TakeSessionLock(p);
  if (!lock) return lock.error();
  SettleTypingMark(p, own_typing);
  const cmd::EndToolSession end = [&p] { return !p.Manager().CloseManagedSession(base::Context::Background()); };
  return fn(end);
}

/// runLinkedInWithSession: the workflow `action` in the logged-in session, with the watch over the
/// core's runs.
inline base::Err WithSession(Proc& p,
                             const std::function<base::Err(core::Core&, const core::BrowserRunWatch*)>& action) {
  const base::Context ctx = base::Context::Background();
  auto lock = TakeSessionLock(p);
  if (!lock) return lock.error();
  SettleTypingMark(p);
  core::Core page;
  auto watch = std::make_shared<core::BrowserRunWatch>(p.Runner());
  page.Runner = watch;
  page.Sleep = [&p](chr::milliseconds d) { p.Sleep(d); };
  page.Now = p.SteadyNow();
  page.Time = p.Clock();
  auto session = p.Manager().Start(ctx, settings::Settings{});
  if (!session) return base::Wrap("初始化浏览器会话失败", session.error());
  page.PrefixArgs = {p.Manager().SessionFlag()};
  page.NoteToolOutput((*session)->StartAction(), (*session)->StartOutput());
  if (base::Err e = page.CaptureTabBaseline(ctx)) p.err << "WARNING: 捕获初始 tab 快照失败: " << e->message() << "\n";
  base::Err result = cmd::ensurePlatformLoginState(ctx, &page, "linkedin");
  if (!result) {
    page.HoldSnapshotForNextRead();
    watch->Reset();
    result = action(page, watch.get());
  }
  if (base::Err e = (*session)->Close(ctx)) {
    if (!result) result = base::Wrap("关闭浏览器会话失败", e);
  }
  return result;
}

/// A browser command whose workflow gives a result to print. It is printed in the session, before
/// the close: a process killed after that has answered.
template <class Workflow>
Answer BrowserCommand(Proc& p, Workflow workflow) {
  std::optional<Answer> answer;
  base::Err err = WithSession(p, [&](core::Core& page, const core::BrowserRunWatch* watch) -> base::Err {
    auto result = workflow(page, watch);
    if (!result) return result.error();
    answer = JsonAnswer(p, li::ToJson(*result));
    return nullptr;
  });
  if (answer) return *answer;
  return ErrorAnswer(p, err);
}

inline Answer ScanCommand(Proc& p, int max) {
  const RunsAs as(p);
  const base::Context ctx = base::Context::Background();
  if (p.queue == Queue::kComments) {
    const auto store = p.Comments();
    return BrowserCommand(
        p, [&](core::Core& page, const core::BrowserRunWatch*) { return li::ScanComments(ctx, &page, store, max); });
  }
  const auto store = p.Messages();
  return BrowserCommand(
      p, [&](core::Core& page, const core::BrowserRunWatch*) { return li::ScanMessages(ctx, &page, store, max); });
}

/// A consume's answer: its JSON, then its lines on standard error as the command writes them (the
/// tasks it filed failed, the faults of the queue files it got past, by the command's own
/// functions), each kept by its kind for the checks.
template <class Result>
Answer ConsumeAnswer(Proc& p, const Result& r, const char* kind, bool tells_filed_failed) {
  Answer a = JsonAnswer(p, li::ToJson(r));
  if (p.Dead()) return a;
  if (tells_filed_failed) cmd::WarnFiledFailed(p.err, kind, r.filed_failed);
  cmd::WarnQueueFiles(p.err, r.warnings);
  a.warnings = r.warnings;
  for (const auto& t : r.filed_failed) a.filed_failed.push_back(t.task_id);
  return a;
}

/// The answer a consume gives from the files alone, before it waits for the session; none when it
/// needs the page.
inline std::optional<Answer> ConsumeWithoutPageCommand(Proc& p, int limit) {
  const RunsAs as(p);
  if (p.queue == Queue::kComments) {
    auto without_page = li::ConsumeCommentsWithoutPage(p.Comments(), limit);
    if (!without_page) return ErrorAnswer(p, without_page.error());
    if (*without_page) return ConsumeAnswer(p, **without_page, "评论", true);
    return std::nullopt;
  }
  auto without_page = li::ConsumeMessagesWithoutPage(p.Messages(), limit);
  if (!without_page) return ErrorAnswer(p, without_page.error());
  if (*without_page) return ConsumeAnswer(p, **without_page, "私信", false);
  return std::nullopt;
}

/// A consume: the answer the files alone give, else the browser command. The message queue's
/// answer from the files alone names the faults it got past, not the tasks it filed failed (its
/// warnings name those).
inline Answer ConsumeCommand(Proc& p, int limit) {
  const RunsAs as(p);
  const base::Context ctx = base::Context::Background();
  std::optional<Answer> answer;
  const auto consumed = [&](const auto& result, const char* kind, bool tells_filed_failed) -> base::Err {
    if (!result) return result.error();
    answer = ConsumeAnswer(p, *result, kind, tells_filed_failed);
    return nullptr;
  };
  if (auto files_alone = ConsumeWithoutPageCommand(p, limit)) return *files_alone;
  base::Err err;
  if (p.queue == Queue::kComments) {
    const auto store = p.Comments();
    err = WithSession(p, [&](core::Core& page, const core::BrowserRunWatch* watch) {
      return consumed(li::ConsumeComments(ctx, &page, store, limit, watch), "评论", true);
    });
  } else {
    const auto store = p.Messages();
    err = WithSession(p, [&](core::Core& page, const core::BrowserRunWatch* watch) {
      return consumed(li::ConsumeMessages(ctx, &page, store, limit, watch), "私信", true);
    });
  }
  if (answer) return *answer;
  return ErrorAnswer(p, err);
}

inline Answer StatsCommand(Proc& p) {
  const RunsAs as(p);
  if (p.queue == Queue::kComments) {
    auto r = li::CommentStats(p.Comments());
    return r ? JsonAnswer(p, li::ToJson(*r)) : ErrorAnswer(p, r.error());
  }
  auto r = li::MessageStats(p.Messages());
  return r ? JsonAnswer(p, li::ToJson(*r)) : ErrorAnswer(p, r.error());
}

inline Answer CompactCommand(Proc& p, int days) {
  const RunsAs as(p);
  if (p.queue == Queue::kComments) {
    auto r = li::CompactComments(p.Comments(), days);
    return r ? JsonAnswer(p, li::ToJson(*r)) : ErrorAnswer(p, r.error());
  }
  auto r = li::CompactMessages(p.Messages(), days);
  return r ? JsonAnswer(p, li::ToJson(*r)) : ErrorAnswer(p, r.error());
}

// ---- act ----

/// What differs between the two queues' acts: their store, and the workflow steps the commands
/// give cmd::RunActCommand.
struct CommentAct {
  using Store = li::CommentStateStore;
  using Input = li::CommentActInput;
  using Claims = li::CommentActClaims;
  using Check = li::CommentActPrecheck;
  static Store StoreOf(Proc& p) { return p.Comments(); }
  static constexpr auto Precheck = &li::PrecheckCommentAct;
  static constexpr auto Act = &li::ActOnComment;
};

struct MessageAct {
  using Store = li::MessageStateStore;
  using Input = li::MessageActInput;
  using Claims = li::MessageActClaims;
  using Check = li::MessageActPrecheck;
  static Store StoreOf(Proc& p) { return p.Messages(); }
  static constexpr auto Precheck = &li::PrecheckMessageAct;
  static constexpr auto Act = &li::ActOnMessage;
};

/// The act's session glue for a process: the browser command's steps above, an error kept as it
/// is for the answer.
inline cmd::ActGlue ActGlueOf(Proc& p) {
  cmd::ActGlue glue;
  glue.err = &p.err;
  glue.without_browser = [&p](const std::string& own_typing,
                              const std::function<base::Err(const cmd::EndToolSession&)>& fn) {
    return WithToolSessionEnd(p, own_typing, fn);
  };
  glue.with_browser = [&p](const std::function<base::Err(core::Core&)>& fn) {
    return WithSession(p, [&](core::Core& page, const core::BrowserRunWatch*) { return fn(page); });
  };
  glue.report = [](const base::Err& err) { return err; };
  return glue;
}

/// One act, in two parts, as the command runs it (cmd::RunActCommand): Begin is the precheck (what
/// runs before the command waits for the session lock), Finish the rest (cmd::FinishAct).
/// `answer` holds what it answered once it answered.
template <class Q>
class ActCommand {
 public:
  ActCommand(Proc& p, const std::string& task_id, const std::string& action, const std::string& text)
      : p_(p), store_(cmd::WithActTypingMark(Q::StoreOf(p))) {
    input_.task_id = task_id;
    input_.action = action;
    input_.text = text;
    input_.err = &p.err;
  }

  /// The precheck. False when the act has answered.
  bool Begin() {
    const RunsAs as(p_);
    begun_ = true;
    check_ = Q::Precheck(store_, input_, false);
    if (!check_) return Done(ErrorAnswer(p_, check_.error()));
    return true;
  }

  void Finish() {
    const RunsAs as(p_);
    if (answer) return;
    // Printed as soon as it is known (in the session, before its close).
    std::optional<Answer> printed;
    const auto report = [&](const auto& result) -> base::Err {
      printed = JsonAnswer(p_, li::ToJson(result));
      return nullptr;
    };
    base::Err err = cmd::FinishAct<typename Q::Claims>(ActGlueOf(p_), store_, input_, std::move(check_), Q::Precheck,
                                                       Q::Act, report);
    Done(printed ? *printed : ErrorAnswer(p_, err));
  }

  bool begun() const { return begun_; }
  std::optional<Answer> answer;

 private:
  bool Done(Answer a) {
    answer = std::move(a);
    return false;
  }

  Proc& p_;
  typename Q::Store store_;
  typename Q::Input input_;
  bool begun_ = false;
  base::Expected<typename Q::Check> check_ = base::NewError("not begun");
};

}  // namespace vantelo::sim
