#include "browser/platform/linkedin/messages/message_turns_to_answer.h"

#include <set>

#include "base/strings.h"
#include "browser/core/text.h"

namespace vantelo::browser::platform::linkedin {

std::string OwnNameBesideTheContact(const std::vector<MessageTurn>& turns, const std::string& conversation_name) {
  const std::string contact = base::ToLowerUnicode(NormalizeMessageSpace(conversation_name));
  if (contact.empty()) return "";
  bool contact_speaks = false;
  std::set<std::string> others;
  std::string other;
  for (const auto& turn : turns) {
    const std::string sender = NormalizeMessageSpace(turn.sender);
    if (base::ToLowerUnicode(sender) == contact) {
      contact_speaks = true;
    } else if (!sender.empty() && others.insert(base::ToLowerUnicode(sender)).second) {
      other = sender;
    }
  }
  return contact_speaks && others.size() == 1 ? other : "";
}

std::vector<MessageTurn> MessageTurnsToAnswer(const std::vector<MessageTurn>& turns, const MessageConversationRow& row,
                                              const std::string& own_name) {
  std::string own = base::TrimSpaceCopy(own_name);
  if (own.empty()) own = OwnNameFromOwnPreview(turns, row.preview);
  if (own.empty()) own = OwnNameBesideTheContact(turns, row.conversation_name);
  if (!turns.empty()) return CollectMessageUnreadStreak(turns, own);
  if (base::TrimSpaceCopy(row.preview).empty() || IsOwnMessagePreview(row.preview, own)) return {};
  return {{row.conversation_name, row.preview, DefaultMessageTimestamp(row.timestamp)}};
}

}  // namespace vantelo::browser::platform::linkedin
