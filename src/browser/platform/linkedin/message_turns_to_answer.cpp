#include "browser/platform/linkedin/message_turns_to_answer.h"

#include "base/strings.h"

namespace vantelo::browser::platform::linkedin {

std::vector<MessageTurn> MessageTurnsToAnswer(const std::vector<MessageTurn>& turns, const MessageConversationRow& row,
                                              const std::string& own_name) {
  std::string own = base::TrimSpaceCopy(own_name);
  if (own.empty()) own = OwnNameFromOwnPreview(turns, row.preview);
  if (!turns.empty()) return CollectMessageUnreadStreak(turns, own);
  if (base::TrimSpaceCopy(row.preview).empty() || IsOwnMessagePreview(row.preview, own)) return {};
  return {{row.conversation_name, row.preview, DefaultMessageTimestamp(row.timestamp)}};
}

}  // namespace vantelo::browser::platform::linkedin
