/*
 * Carries out the queue commands for comments and messages over one glue of streams, session and
 * mirror delivery. The templates fix the order of steps: a workflow gives a result, its JSON goes
 * to standard output, and only then do warnings go to standard error and payloads to the mirror. A
 * result that cannot be printed ends the run before those later steps. Consumes first ask the
 * queue files and open a session only when these give no answer. The upkeep functions need no
 * glue, just two streams and a store.
 */
#include "cmd/linkedin/queue_commands.h"

#include <string>

#include "base/context.h"
#include "cmd/browser/errors.h"
#include "cmd/browser/platform_session.h"
#include "cmd/linkedin/consume_warnings.h"
#include "cmd/linkedin/queue_warnings.h"
#include "cmd/write_json.h"
#include "output/output.h"

namespace vantelo::cmd {

namespace li = browser::platform::linkedin;

namespace {

// These names must equal the targets that deliverLinkedInSyncByDws compares against; it returns
// null for an unknown target, so a mismatch would drop payloads without a warning.
constexpr const char* kCommentsMirror = "linkedin-comments";
constexpr const char* kMessagesMirror = "linkedin-messages";

/// One line on standard error when the command knew no own name to tell our messages by.
void WarnOwnNameUnknown(std::ostream& err, bool unknown) {
  if (!unknown) return;
  err << li::kMessageOwnNameUnknownWarning << "\n";
  err.flush();
}

// Runs one workflow in the session and prints its result; `after` then writes its lines and hands
// its payloads on.
template <class Workflow, class After>
base::Err RunInSession(const QueueCommandGlue& glue, Workflow workflow, After after) {
  // The lambda holds `workflow` and `after` by reference, and its errors leave through
  // with_browser, which stands between the workflow and the command's exit.
  return glue.session.with_browser([&](browser::core::Core& page) -> base::Err {
    auto result = workflow(base::Context::Background(), page);
    if (!result) return result.error();
    // Printing comes first, so a failed write returns before `after` and nothing is handed to the
    // mirror for a result the caller never saw.
    if (base::Err e = WriteJSON(*glue.out, li::ToJson(*result))) return e;
    after(*result);
    return nullptr;
  });
}

// A consume: the answer the queue files alone give, printed (no browser was started, a failure is
// reported as the session glue reports one), else the workflow in the session; `files_alone` and
// `after_page` write the lines after each.
template <class Result, class WithoutPage, class Workflow, class FilesAlone, class AfterPage>
base::Err RunConsume(const QueueCommandGlue& glue, WithoutPage without_page, Workflow workflow,
                     FilesAlone files_alone, AfterPage after_page, std::optional<Result>* printed) {
  // Three cases: an error, a value holding a result (the files were enough), or a value holding an
  // empty optional (the page is needed).
  auto decided = without_page();
  if (!decided) return glue.session.report(decided.error());
  if (*decided) {
    if (base::Err e = WriteJSON(*glue.out, li::ToJson(**decided))) return glue.session.report(e);
    files_alone(**decided);
    // Moved from last, because both the print and files_alone still read the result.
    if (printed != nullptr) *printed = std::move(**decided);
    return nullptr;
  }
  // `printed` is set only once the JSON is written and the lines are out; after any failure it
  // keeps what the caller put in it. The result is copied here because RunInSession passes it as
  // const.
  return RunInSession(glue, workflow, [&](const Result& r) {
    after_page(r);
    if (printed != nullptr) *printed = r;
  });
}

// The queue upkeep's own report of a failure: "ERROR: <message>", exit code 1.
base::Err Fail(std::ostream& err, const base::Err& e) {
  output::PrintErrorLine(err, e->message());
  return base::WithExitCode(e, 1);
}

// Shared end of the four upkeep functions. The queue work is already done when this is called, so
// a failed print still exits with code 1 although, for instance, a compaction has taken place.
template <class Result>
base::Err Report(std::ostream& out, std::ostream& err, const base::Expected<Result>& result) {
  if (!result) return Fail(err, result.error());
  if (base::Err e = WriteJSON(out, li::ToJson(*result))) return Fail(err, e);
  return nullptr;
}

}  // namespace

// The glue stores pointers to the command's streams, so `cmd` must outlive it.
QueueCommandGlue QueueCommandGlueOf(cli::Command& cmd) {
  QueueCommandGlue glue;
  glue.out = &cmd.Out();
  glue.session = ActCommandGlue(cmd);
  glue.deliver = deliverLinkedInSyncByDws;
  return glue;
}

// Payloads are delivered one at a time in the result's order; a delivery that fails writes a
// warning and the loop goes on to the next.
base::Err RunCommentScan(const QueueCommandGlue& glue, const li::CommentStateStore& store, int64_t max_cards) {
  return RunInSession(
      glue,
      [&](const base::Context& ctx, browser::core::Core& page) {
        return li::ScanComments(ctx, &page, store, max_cards);
      },
      [&](const li::CommentScanResult& r) {
        for (const auto& p : r.sync_tasks) {
          emitLinkedInSyncWarningOnly(glue.deliver, *glue.session.err, kCommentsMirror, "scan", p);
        }
      });
}

// The own-name line is written before the deliveries, so it precedes any mirror warnings.
base::Err RunMessageScan(const QueueCommandGlue& glue, const li::MessageStateStore& store, int max_conversations) {
  return RunInSession(
      glue,
      [&](const base::Context& ctx, browser::core::Core& page) {
        return li::ScanMessages(ctx, &page, store, max_conversations);
      },
      [&](const li::MessageScanResult& r) {
        WarnOwnNameUnknown(*glue.session.err, r.own_name_unknown);
        for (const auto& p : r.sync_tasks) {
          emitLinkedInSyncWarningOnly(glue.deliver, *glue.session.err, kMessagesMirror, "scan", p);
        }
      });
}

// Both routes, files alone and page, end with the same `warn`, so the lines do not depend on
// whether a browser was started.
base::Err RunCommentConsume(const QueueCommandGlue& glue, const li::CommentStateStore& store, int64_t limit,
                            std::optional<li::CommentConsumeResult>* printed) {
  std::ostream& err = *glue.session.err;
  const auto warn = [&](const li::CommentConsumeResult& r) {
    WarnFiledFailed(err, "评论", r.filed_failed);
    WarnQueueFiles(err, r.warnings);
  };
  return RunConsume<li::CommentConsumeResult>(
      glue, [&] { return li::ConsumeCommentsWithoutPage(store, limit); },
      [&](const base::Context& ctx, browser::core::Core& page) {
        // The run watch comes from the open page, so only this route can pass one on; the
        // files-alone call above has none.
        return li::ConsumeComments(ctx, &page, store, limit, browserRunWatchOf(page));
      },
      warn, warn, printed);
}

// Unlike the comment consume, this passes two different closing steps: the own-name and
// filed-failed lines are written only after a run with the page.
base::Err RunMessageConsume(const QueueCommandGlue& glue, const li::MessageStateStore& store, int limit,
                            std::optional<li::MessageConsumeResult>* printed) {
  std::ostream& err = *glue.session.err;
  return RunConsume<li::MessageConsumeResult>(
      glue, [&] { return li::ConsumeMessagesWithoutPage(store, limit); },
      [&](const base::Context& ctx, browser::core::Core& page) {
        return li::ConsumeMessages(ctx, &page, store, limit, browserRunWatchOf(page));
      },
      [&](const li::MessageConsumeResult& r) { WarnQueueFiles(err, r.warnings); },
      [&](const li::MessageConsumeResult& r) {
        WarnOwnNameUnknown(err, r.own_name_unknown);
        WarnFiledFailed(err, "私信", r.filed_failed);
        WarnQueueFiles(err, r.warnings);
      },
      printed);
}

// An act without a sync_task is complete once printed. A failed delivery does not change the
// returned error, so only the print decides this function's result.
base::Err ReportCommentAct(const QueueCommandGlue& glue, const li::CommentActResult& result) {
  if (base::Err e = WriteJSON(*glue.out, li::ToJson(result))) return e;
  if (result.sync_task) {
    emitLinkedInSyncWarningOnly(glue.deliver, *glue.session.err, kCommentsMirror, "act", *result.sync_task);
  }
  return nullptr;
}

// Order matters to a reader of standard error: the own-name line first, then a possible mirror
// warning.
base::Err ReportMessageAct(const QueueCommandGlue& glue, const li::MessageActResult& result) {
  if (base::Err e = WriteJSON(*glue.out, li::ToJson(result))) return e;
  WarnOwnNameUnknown(*glue.session.err, result.own_name_unknown);
  if (result.sync_task) {
    emitLinkedInSyncWarningOnly(glue.deliver, *glue.session.err, kMessagesMirror, "act", *result.sync_task);
  }
  return nullptr;
}

// Takes plain streams in place of the glue, so there is no session here to open.
base::Err RunCommentStats(std::ostream& out, std::ostream& err, const li::CommentStateStore& store) {
  return Report(out, err, li::CommentStats(store));
}

// retention_days goes to CompactComments as given; no range is checked at this level.
base::Err RunCommentCompact(std::ostream& out, std::ostream& err, const li::CommentStateStore& store,
                            int64_t retention_days) {
  return Report(out, err, li::CompactComments(store, retention_days));
}

// A failure to read the statistics and a failure to print them both end through Report with exit
// code 1.
base::Err RunMessageStats(std::ostream& out, std::ostream& err, const li::MessageStateStore& store) {
  return Report(out, err, li::MessageStats(store));
}

// As with comments, the day count is passed on unchanged and the outcome goes through Report.
base::Err RunMessageCompact(std::ostream& out, std::ostream& err, const li::MessageStateStore& store,
                            int64_t retention_days) {
  return Report(out, err, li::CompactMessages(store, retention_days));
}

}  // namespace vantelo::cmd
