/*
 * Hands queue payloads to the DingTalk mirror and turns a failed delivery into one warning line,
 * so the command that produced the payload is not failed by it. The emit overloads narrow down to
 * a single one: typed payloads are converted to JSON, and calls without a delivery function get
 * deliverLinkedInSyncByDws. That last overload delivers, and on an error looks up the task id for
 * the warning.
 */
#include "cmd/linkedin/sync_hook.h"

#include <sys/stat.h>

#include <cctype>
#include <string>

#include "base/strings.h"
#include "dingtalksync/mirror.h"
#include "settings/social.h"

namespace vantelo::cmd {

namespace {

std::string TrimSpace(const std::string& s) { return base::TrimSpaceCopy(s); }

}  // namespace

// Each level is type-checked before use, so an odd payload gives an empty string and no exception.
// {"task":{"task_id":" 42 "}} gives "42", while a numeric 42 gives "".
std::string extractLinkedInSyncTaskID(const base::Ordered& payload) {
  if (!payload.is_object()) return {};
  auto task = payload.find("task");
  if (task == payload.end() || !task->is_object()) return {};
  auto id = task->find("task_id");
  if (id == task->end() || !id->is_string()) return {};
  return TrimSpace(id->get<std::string>());
}

// A null return means either delivered or nothing to do; the caller cannot tell the two apart.
base::Err deliverLinkedInSyncByDws(std::string_view target, std::string_view event, const base::Ordered& payload) {
  auto path = settings::DefaultSocialMediaSettingsPath();
  if (!path.ok()) return nullptr;
  struct stat st {};
  // Without a settings file the mirror counts as not set up, so the payload is skipped silently.
  if (::stat(path->c_str(), &st) != 0) return nullptr;
  const std::string raw = base::EncodeJson(payload, base::JsonForm::kCompact);
  auto service = dingtalksync::NewSyncService("dws");
  if (target == "linkedin-comments") {
    return dingtalksync::SyncLinkedInComments(service.get(), *path, std::string(event), raw);
  }
  if (target == "linkedin-messages") {
    return dingtalksync::SyncLinkedInMessages(service.get(), *path, std::string(event), raw);
  }
  // An unknown target is skipped without an error.
  return nullptr;
}

// Returns nothing on purpose: callers cannot make their exit code depend on the mirror.
void emitLinkedInSyncWarningOnly(const MirrorDelivery& deliver, std::ostream& err_out, std::string_view target,
                                 std::string_view event, const base::Ordered& payload) {
  const base::Err err = deliver(target, event, payload);
  if (!err) return;
  // Looked up only after a failure; when empty, the task_id field is left out of the line.
  const std::string task_id = extractLinkedInSyncTaskID(payload);
  err_out << "dingtalk sync warning: target=" << target << " event=" << event;
  if (!task_id.empty()) err_out << " task_id=" << task_id;
  // The error text may come from outside, so its terminal controls are neutralised before
  // printing.
  err_out << " error=" << base::TerminalSafe(err->message()) << "\n";
  err_out.flush();
}

void emitLinkedInSyncWarningOnly(const MirrorDelivery& deliver, std::ostream& err_out, std::string_view target,
                                 std::string_view event, const dingtalksync::LinkedInCommentSyncPayload& payload) {
  emitLinkedInSyncWarningOnly(deliver, err_out, target, event, dingtalksync::ToJson(payload));
}

void emitLinkedInSyncWarningOnly(const MirrorDelivery& deliver, std::ostream& err_out, std::string_view target,
                                 std::string_view event, const dingtalksync::LinkedInMessageSyncPayload& payload) {
  emitLinkedInSyncWarningOnly(deliver, err_out, target, event, dingtalksync::ToJson(payload));
}

// Passing the delivery function first selects the overload that does the work, so this does not
// call itself.
void emitLinkedInSyncWarningOnly(std::ostream& err_out, std::string_view target, std::string_view event,
                                 const base::Ordered& payload) {
  emitLinkedInSyncWarningOnly(deliverLinkedInSyncByDws, err_out, target, event, payload);
}

void emitLinkedInSyncWarningOnly(std::ostream& err_out, std::string_view target, std::string_view event,
                                 const dingtalksync::LinkedInCommentSyncPayload& payload) {
  emitLinkedInSyncWarningOnly(err_out, target, event, dingtalksync::ToJson(payload));
}

void emitLinkedInSyncWarningOnly(std::ostream& err_out, std::string_view target, std::string_view event,
                                 const dingtalksync::LinkedInMessageSyncPayload& payload) {
  emitLinkedInSyncWarningOnly(err_out, target, event, dingtalksync::ToJson(payload));
}

}  // namespace vantelo::cmd
