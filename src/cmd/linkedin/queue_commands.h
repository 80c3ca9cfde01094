#pragma once
// The bodies of the LinkedIn queue commands (scan, consume, an act's report, stats, compact) of
// both queues, over the glue of the process they run in: the command's own (QueueCommandGlueOf)
// or a test's world with a tool, clock and disk of its own. The command files read their flags,
// build the store and call these; nothing of a command's steps is kept anywhere else.
//
//   scan     in the session: the result printed, then each payload handed to the mirror;
//   consume  the answer the queue files alone give (no browser started), else the same in the
//            session; after the result, a line for each task it filed failed and for each fault
//            of the queue files it got past;
//   act      its report: the result printed, then its payload handed to the mirror (the rest of
//            an act is act_command.h);
//   stats, compact  the queue files alone: the result printed, a failure "ERROR: <text>" with
//            exit code 1.
//
// A mirror's delivery that fails only warns (sync_hook.h).

#include <cstdint>
#include <optional>
#include <ostream>

#include "base/error.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"
#include "browser/platform/linkedin/messages/message_state_store.h"
#include "browser/platform/linkedin/messages/message_workflows.h"
#include "cli/cli.h"
#include "cmd/linkedin/act_command.h"
#include "cmd/linkedin/sync_hook.h"

namespace vantelo::cmd {

/// What a queue command works with besides its store.
struct QueueCommandGlue {
  /// Standard output: the result's JSON.
  std::ostream* out = nullptr;
  /// Standard error (session.err), the logged-in session and the report of an error outside it.
  ActGlue session;
  /// The mirror's delivery (deliverLinkedInSyncByDws).
  MirrorDelivery deliver;
};

/// The command's: its streams, the managed session with its progress lines (ActCommandGlue), the
/// mirror through `dws`.
QueueCommandGlue QueueCommandGlueOf(cli::Command& cmd);

/// The scans: ScanComments / ScanMessages in the session, the result printed, a message scan's
/// line when no own name was known, each payload handed to the mirror ("scan").
base::Err RunCommentScan(const QueueCommandGlue& glue, const browser::platform::linkedin::CommentStateStore& store,
                         int64_t max_cards);
base::Err RunMessageScan(const QueueCommandGlue& glue, const browser::platform::linkedin::MessageStateStore& store,
                         int max_conversations);

/// The consumes (see the file comment). The message queue's answer from the files alone tells
/// the faults of the files, not the tasks it filed failed (its warnings name those). `printed`,
/// when given, gets the result that was printed.
base::Err RunCommentConsume(const QueueCommandGlue& glue, const browser::platform::linkedin::CommentStateStore& store,
                            int64_t limit,
                            std::optional<browser::platform::linkedin::CommentConsumeResult>* printed = nullptr);
base::Err RunMessageConsume(const QueueCommandGlue& glue, const browser::platform::linkedin::MessageStateStore& store,
                            int limit,
                            std::optional<browser::platform::linkedin::MessageConsumeResult>* printed = nullptr);

/// An act's report: the result printed (a message act's line when no own name was known), then
/// its payload handed to the mirror ("act"). The error of the print.
base::Err ReportCommentAct(const QueueCommandGlue& glue, const browser::platform::linkedin::CommentActResult& result);
base::Err ReportMessageAct(const QueueCommandGlue& glue, const browser::platform::linkedin::MessageActResult& result);

/// Upkeep on the queue files alone: the result printed on `out`; a failure (the queue's or the
/// print's) is "ERROR: <text>" on `err` and the error with exit code 1.
base::Err RunCommentStats(std::ostream& out, std::ostream& err,
                          const browser::platform::linkedin::CommentStateStore& store);
base::Err RunCommentCompact(std::ostream& out, std::ostream& err,
                            const browser::platform::linkedin::CommentStateStore& store, int64_t retention_days);
base::Err RunMessageStats(std::ostream& out, std::ostream& err,
                          const browser::platform::linkedin::MessageStateStore& store);
base::Err RunMessageCompact(std::ostream& out, std::ostream& err,
                            const browser::platform::linkedin::MessageStateStore& store, int64_t retention_days);

}  // namespace vantelo::cmd
