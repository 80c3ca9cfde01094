#include "browser/platform/linkedin/message_turns_to_answer.h"

#include "base/strings.h"
#include "browser/core/text.h"

namespace vantelo::browser::platform::linkedin {

bool MessagePreviewIsOwn(const std::string& preview, const std::string& own_name) {
  const std::string p = core::LowerText(base::TrimSpaceCopy(preview));
  auto starts = [&](const std::string& who) { return !who.empty() && p.rfind(who + ":", 0) == 0; };
  return starts("you") || starts("me") || starts(core::LowerText(base::TrimSpaceCopy(own_name)));
}

std::vector<MessageTurn> MessageTurnsToAnswer(const std::vector<MessageTurn>& turns, const MessageConversationRow& row,
                                              const std::string& own_name) {
  if (!turns.empty()) return CollectMessageUnreadStreak(turns, own_name);
  if (base::TrimSpaceCopy(row.preview).empty() || MessagePreviewIsOwn(row.preview, own_name)) return {};
  return {{row.conversation_name, row.preview, DefaultMessageTimestamp(row.timestamp)}};
}

}  // namespace vantelo::browser::platform::linkedin
