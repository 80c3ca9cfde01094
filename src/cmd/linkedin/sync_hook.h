#pragma once
// The mirror hook the LinkedIn queue commands call after printing their own result.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "dingtalksync/payload.h"

namespace vantelo::cmd {

/// Hands one payload (its JSON form) to the mirror of `target` for `event`: the error of a delivery
/// that failed; nothing when there was nothing to do.
using MirrorDelivery =
    std::function<base::Err(std::string_view target, std::string_view event, const base::Ordered& payload)>;

/// The program's delivery: the payload upserted into the DingTalk AI tables through `dws` when the
/// default settings file exists; nothing (no `dws` run) when it does not, or for any target but
/// "linkedin-comments" and "linkedin-messages".
base::Err deliverLinkedInSyncByDws(std::string_view target, std::string_view event, const base::Ordered& payload);

/// Mirrors one task into the DingTalk AI tables when the default settings file exists; does
/// nothing (no output, no `dws` run) when it does not. Never fails: a failure becomes one line
/// "dingtalk sync warning: target=%s event=%s task_id=%s error=%v" (without "task_id=" when the
/// payload has none) on `err_out`. Targets: "linkedin-comments", "linkedin-messages"; any other
/// target does nothing. Events: "scan", "act".
void emitLinkedInSyncWarningOnly(std::ostream& err_out, std::string_view target, std::string_view event,
                                 const dingtalksync::LinkedInCommentSyncPayload& payload);
void emitLinkedInSyncWarningOnly(std::ostream& err_out, std::string_view target, std::string_view event,
                                 const dingtalksync::LinkedInMessageSyncPayload& payload);
/// The same for a payload already in JSON form.
void emitLinkedInSyncWarningOnly(std::ostream& err_out, std::string_view target, std::string_view event,
                                 const base::Ordered& payload);
/// The same through `deliver` (deliverLinkedInSyncByDws above): its failure is the warning line.
void emitLinkedInSyncWarningOnly(const MirrorDelivery& deliver, std::ostream& err_out, std::string_view target,
                                 std::string_view event, const base::Ordered& payload);
void emitLinkedInSyncWarningOnly(const MirrorDelivery& deliver, std::ostream& err_out, std::string_view target,
                                 std::string_view event, const dingtalksync::LinkedInCommentSyncPayload& payload);
void emitLinkedInSyncWarningOnly(const MirrorDelivery& deliver, std::ostream& err_out, std::string_view target,
                                 std::string_view event, const dingtalksync::LinkedInMessageSyncPayload& payload);

/// The payload's `task.task_id` when it is a JSON text, trimmed; empty otherwise.
std::string extractLinkedInSyncTaskID(const base::Ordered& payload);

}  // namespace vantelo::cmd
