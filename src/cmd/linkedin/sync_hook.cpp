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

std::string extractLinkedInSyncTaskID(const base::Ordered& payload) {
  if (!payload.is_object()) return {};
  auto task = payload.find("task");
  if (task == payload.end() || !task->is_object()) return {};
  auto id = task->find("task_id");
  if (id == task->end() || !id->is_string()) return {};
  return TrimSpace(id->get<std::string>());
}

void emitLinkedInSyncWarningOnly(std::ostream& err_out, std::string_view target, std::string_view event,
                                 const base::Ordered& payload) {
  auto path = settings::DefaultSocialMediaSettingsPath();
  if (!path.ok()) return;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return;
  const std::string raw = base::EncodeJson(payload, base::JsonForm::kCompact);
  auto service = dingtalksync::NewSyncService("dws");
  base::Err err;
  if (target == "linkedin-comments") {
    err = dingtalksync::SyncLinkedInComments(service.get(), *path, std::string(event), raw);
  } else if (target == "linkedin-messages") {
    err = dingtalksync::SyncLinkedInMessages(service.get(), *path, std::string(event), raw);
  } else {
    return;
  }
  if (!err) return;
  const std::string task_id = extractLinkedInSyncTaskID(payload);
  err_out << "dingtalk sync warning: target=" << target << " event=" << event;
  if (!task_id.empty()) err_out << " task_id=" << task_id;
  err_out << " error=" << base::TerminalSafe(err->message()) << "\n";
  err_out.flush();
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
