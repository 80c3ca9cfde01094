#pragma once
// The program's queue commands as a process of the simulation runs them: the command files' own
// code (src/cmd/linkedin/queue_commands.h, act_command.h and the session glue of
// src/cmd/browser/platform_session.h), over hooks that give it the process's disk, clock, tool
// and streams in place of the real ones. What differs from the command is only that glue:
//
//   the session: the runtime is the process's tool runner and a session manager over it, the
//   session lock the world's (taken for real, by the process's own pid, waited for on its clock),
//   the typing mark read and removed on its disk, and the Core's pauses and clocks its own;
//   an error is kept as it is, not turned into its "ERROR:" line and exit code (the answer keeps
//   it whole for its tags);
//   the mirror: each payload's delivery is recorded on the process and may fail (the fault
//   "mirror_fail"), which the command only warns about.
//
// Every command gives its answer as an agent reads it (sim_world.h Answer): the JSON it printed on
// standard output while it lived, or the error of its "ERROR:" line.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "browser/core/core.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"
#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "browser/platform/linkedin/messages/message_workflows.h"
#include "cmd/browser/platform_session.h"
#include "cmd/browser/runtime.h"
#include "cmd/linkedin/act_command.h"
#include "cmd/linkedin/consume_warnings.h"
#include "cmd/linkedin/queue_commands.h"
#include "cmd/linkedin/queue_warnings.h"
#include "cmd/linkedin/sync_hook.h"
#include "sim_world.h"

namespace vantelo::sim {

namespace core = browser::core;

/// A process's standard output: what it prints once it is dead goes nowhere.
class ProcOut : public std::streambuf {
 public:
  explicit ProcOut(const Proc& p) : p_(p) {}
  std::string text;

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof() && !p_.Dead()) text.push_back(static_cast<char>(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!p_.Dead()) text.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  const Proc& p_;
};

/// What a process printed and the error it ended with, as an agent reads them: the JSON, else
/// the error, else (dead) nothing.
inline Answer AnswerOf(const Proc& p, const std::string& printed, const base::Err& err) {
  Answer a;
  a.proc = p.id;
  if (!printed.empty()) {
    a.kind = Answer::Kind::kJson;
    auto parsed = base::ParseJson(printed);
    if (parsed) a.json = *parsed;
    return a;
  }
  if (p.Dead()) return a;
  a.kind = Answer::Kind::kError;
  a.error = err ? err->message() : "";
  a.cause = err;
  return a;
}

/// The session glue's hooks for a process (see the file comment).
inline cmd::SessionHooks SessionHooksOf(Proc& p) {
  cmd::SessionHooks hooks;
  hooks.load_runtime = [&p](std::ostream&) -> base::Expected<cmd::BrowserRuntime> {
    cmd::BrowserRuntime runtime;
    // The process's runner, which outlives the command's runtime.
    runtime.runner = std::shared_ptr<const core::Runner>(std::shared_ptr<void>(), &p.Runner());
    runtime.manager = browser::session::NewManager(runtime.runner, nullptr, std::make_shared<SimChrome>());
    runtime.session_lock_path = p.w.LockPath();
    return runtime;
  };
  hooks.lock = [&p](const cmd::BrowserRuntime& runtime, std::ostream& err_out, const std::string& leave_typing_of) {
    return cmd::lockBrowserSession(runtime, err_out, leave_typing_of, p.Clock(), &p.disk);
  };
  hooks.on_core = [&p](core::Core& page) {
    page.Sleep = [&p](chr::milliseconds d) { p.Sleep(d); };
    page.Now = p.SteadyNow();
    page.Time = p.Clock();
  };
  return hooks;
}

/// The mirror's delivery of a process: recorded on it, failed at times (mirror_fail). A dead
/// process delivers nothing.
inline cmd::MirrorDelivery MirrorOf(Proc& p) {
  return [&p](std::string_view, std::string_view event, const base::Ordered& payload) -> base::Err {
    if (p.Dead()) return nullptr;
    const bool fails = p.w.config.Fault("mirror_fail") && p.w.MirrorFails();
    p.handed_to_mirror.push_back({std::string(event), cmd::extractLinkedInSyncTaskID(payload), fails});
    if (!fails) return nullptr;
    p.w.Trace("  process " + std::to_string(p.id) + ": the mirror's delivery of " +
              p.handed_to_mirror.back().task_id.substr(0, 8) + " (" + std::string(event) + ") failed");
    return base::NewError("dws command failed with status: 1");
  };
}

/// The session glue of a process: the command's, over the process's hooks, an error kept as it is.
inline cmd::ActGlue ActGlueOf(Proc& p) {
  cmd::ActGlue glue;
  glue.err = &p.err;
  glue.without_browser = [&p](const std::string& own_typing,
                              const std::function<base::Err(const cmd::EndToolSession&)>& fn) {
    return cmd::runWithBrowserToolSessionEnd(SessionHooksOf(p), p.err, own_typing, fn);
  };
  glue.with_browser = [&p](const std::function<base::Err(core::Core&)>& fn) {
    return cmd::runSocialWithSession(SessionHooksOf(p), base::Context::Background(), p.err, "linkedin", true, true,
                                     false, fn);
  };
  glue.report = [](const base::Err& err) { return err; };
  return glue;
}

/// A queue command's glue for a process, printing to `out`.
inline cmd::QueueCommandGlue QueueGlueOf(Proc& p, std::ostream& out) {
  cmd::QueueCommandGlue glue;
  glue.out = &out;
  glue.session = ActGlueOf(p);
  glue.deliver = MirrorOf(p);
  return glue;
}

/// Runs `command` (given the glue) as process `p` and gives its answer.
template <class Command>
Answer RunAs(Proc& p, Command command) {
  const RunsAs as(p);
  ProcOut buf(p);
  std::ostream out(&buf);
  const base::Err err = command(QueueGlueOf(p, out), out);
  return AnswerOf(p, buf.text, err);
}

inline Answer ScanCommand(Proc& p, int max) {
  return RunAs(p, [&](const cmd::QueueCommandGlue& glue, std::ostream&) {
    return p.queue == Queue::kComments ? cmd::RunCommentScan(glue, p.Comments(), max)
                                       : cmd::RunMessageScan(glue, p.Messages(), max);
  });
}

/// A consume's answer, with the faults of the queue files it got past and the tasks it filed
/// failed, each kept by its kind for the checks, as far as its lines on standard error tell them
/// (the line each makes by the command's own functions is there).
template <class Result>
void NotePrinted(Answer& a, const Proc& p, const std::optional<Result>& printed, const char* kind) {
  if (a.kind != Answer::Kind::kJson || !printed) return;
  const std::string err = p.err.str();
  for (const auto& w : printed->warnings) {
    std::ostringstream line;
    cmd::WarnQueueFiles(line, {w});
    if (err.find(line.str()) != std::string::npos) a.warnings.push_back(w);
  }
  for (const auto& t : printed->filed_failed) {
    std::ostringstream line;
    cmd::WarnFiledFailed(line, kind, {t});
    if (err.find(line.str()) != std::string::npos) a.filed_failed.push_back(t.task_id);
  }
}

/// A consume. `beside`: it runs beside an act that holds the session, so one that needs the page
/// waits for the session instead (no answer).
inline std::optional<Answer> ConsumeCommand(Proc& p, int limit, bool beside) {
  std::optional<li::CommentConsumeResult> comments;
  std::optional<li::MessageConsumeResult> messages;
  bool waits = false;
  Answer a = RunAs(p, [&](cmd::QueueCommandGlue glue, std::ostream&) {
    if (beside) {
      glue.session.with_browser = [&waits](const std::function<base::Err(core::Core&)>&) {
        waits = true;
        return base::NewError("waits for the browser session");
      };
    }
    return p.queue == Queue::kComments ? cmd::RunCommentConsume(glue, p.Comments(), limit, &comments)
                                       : cmd::RunMessageConsume(glue, p.Messages(), limit, &messages);
  });
  if (waits) return std::nullopt;
  NotePrinted(a, p, comments, "评论");
  NotePrinted(a, p, messages, "私信");
  return a;
}

inline Answer ConsumeCommand(Proc& p, int limit) { return *ConsumeCommand(p, limit, false); }

inline Answer StatsCommand(Proc& p) {
  return RunAs(p, [&](const cmd::QueueCommandGlue&, std::ostream& out) {
    return p.queue == Queue::kComments ? cmd::RunCommentStats(out, p.err, p.Comments())
                                       : cmd::RunMessageStats(out, p.err, p.Messages());
  });
}

inline Answer CompactCommand(Proc& p, int days) {
  return RunAs(p, [&](const cmd::QueueCommandGlue&, std::ostream& out) {
    return p.queue == Queue::kComments ? cmd::RunCommentCompact(out, p.err, p.Comments(), days)
                                       : cmd::RunMessageCompact(out, p.err, p.Messages(), days);
  });
}

// ---- act ----

/// What differs between the two queues' acts: their store, and the workflow steps and report the
/// commands give cmd::RunActCommand.
struct CommentAct {
  using Store = li::CommentStateStore;
  using Input = li::CommentActInput;
  using Claims = li::CommentActClaims;
  using Check = li::CommentActPrecheck;
  static Store StoreOf(Proc& p) { return p.Comments(); }
  static constexpr auto Precheck = &li::PrecheckCommentAct;
  static constexpr auto Act = &li::ActOnComment;
  static constexpr auto Report = &cmd::ReportCommentAct;
};

struct MessageAct {
  using Store = li::MessageStateStore;
  using Input = li::MessageActInput;
  using Claims = li::MessageActClaims;
  using Check = li::MessageActPrecheck;
  static Store StoreOf(Proc& p) { return p.Messages(); }
  static constexpr auto Precheck = &li::PrecheckMessageAct;
  static constexpr auto Act = &li::ActOnMessage;
  static constexpr auto Report = &cmd::ReportMessageAct;
};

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
    if (!check_) return Done(AnswerOf(p_, "", check_.error()));
    return true;
  }

  void Finish() {
    const RunsAs as(p_);
    if (answer) return;
    // Printed as soon as it is known (in the session, before its close).
    ProcOut buf(p_);
    std::ostream out(&buf);
    const cmd::QueueCommandGlue glue = QueueGlueOf(p_, out);
    base::Err err = cmd::FinishAct<typename Q::Claims>(glue.session, store_, input_, std::move(check_), Q::Precheck,
                                                       Q::Act, [&](const auto& r) { return Q::Report(glue, r); });
    Done(AnswerOf(p_, buf.text, err));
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
