#pragma once
// What a conversation still asks of us when a consume opens it: nothing to answer is not a task
// to hand out.

#include <string>
#include <vector>

#include "browser/platform/linkedin/messages/message_inbox.h"

namespace vantelo::browser::platform::linkedin {

/// The account's name in a thread of two parties: when the contact (`conversation_name`, as
/// their turns are labelled) speaks in it and exactly one other label does, that label. Empty
/// otherwise (a group, a contact labelled another way, a thread of one voice).
std::string OwnNameBesideTheContact(const std::vector<MessageTurn>& turns, const std::string& conversation_name);

/// The turns a reply must answer: those after the account's newest own turn, oldest first. None
/// when the newest turn is the account's own, or when the thread shows no turn and the row's
/// preview is blank or the account's own ("You: ..."); a thread whose turns cannot be read stands
/// on the row's preview as the contact's one message. Without `own_name` the account's turns are
/// told by the row's own preview (OwnNameFromOwnPreview), else by OwnNameBesideTheContact.
std::vector<MessageTurn> MessageTurnsToAnswer(const std::vector<MessageTurn>& turns, const MessageConversationRow& row,
                                              const std::string& own_name);

}  // namespace vantelo::browser::platform::linkedin
