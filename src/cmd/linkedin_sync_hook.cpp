#include "cmd/linkedin_sync_hook.h"

#include <string>

namespace vantelo::cmd {

// The mirror itself lands with the DingTalk sync service; until then the hook stays silent,
// which is also what it does when no settings file exists.
void emitLinkedInSyncWarningOnly(std::ostream& err_out, std::string_view target, std::string_view event,
                                 const base::Ordered& payload) {}

void emitLinkedInSyncWarningOnly(std::ostream& err_out, std::string_view target, std::string_view event,
                                 const dingtalksync::LinkedInCommentSyncPayload& payload) {
  emitLinkedInSyncWarningOnly(err_out, target, event, dingtalksync::ToJson(payload));
}

void emitLinkedInSyncWarningOnly(std::ostream& err_out, std::string_view target, std::string_view event,
                                 const dingtalksync::LinkedInMessageSyncPayload& payload) {
  emitLinkedInSyncWarningOnly(err_out, target, event, dingtalksync::ToJson(payload));
}

std::string extractLinkedInSyncTaskID(const base::Ordered& payload) { return {}; }

}  // namespace vantelo::cmd
