/*
 * Checks which turns of a conversation still await an answer: those after our newest turn, or,
 * when the thread yields no turns, one built from the inbox row's preview. Both tests run tables
 * of turns plus a row through MessageTurnsToAnswer and compare only the texts, in order. The first
 * passes our name; the second passes an empty one, so ownership has to be worked out from who else
 * speaks in the thread.
 */
#include "browser/platform/linkedin/messages/message_turns_to_answer.h"

#include <gtest/gtest.h>

namespace vantelo::browser::platform::linkedin {
namespace {

TEST(MessageTurnsToAnswerTest, NothingToAnswerIsNoTurn) {
  const MessageTurn ada{"Ada Lovelace", "Could you share the slides?", "10:42 AM"};
  const MessageTurn ours{"Sam Carter", "Sure, here they are.", "10:50 AM"};
  // Same text and time as the turn above, so only the sender differs: "You" must count as ours
  // even though the name passed in is "Sam Carter".
  const MessageTurn you{"You", "Sure, here they are.", "10:50 AM"};
  MessageConversationRow row{"Ada Lovelace", "e1", "Could you share the slides?", "10:42 AM", 1};
  MessageConversationRow own_preview = row;
  own_preview.preview = "You: Sure, here they are.";
  MessageConversationRow named_preview = row;
  // Lower case on purpose: the name before the colon has to match "Sam Carter" regardless of case.
  named_preview.preview = "sam carter: Sure, here they are.";
  MessageConversationRow blank = row;
  blank.preview = "  ";
  struct Case {
    const char* what;
    std::vector<MessageTurn> turns;
    MessageConversationRow row;
    std::vector<std::string> want;  // texts
  };
  const std::vector<Case> cases = {
      {"the contact's turns after ours", {ours, ada, ada}, row, {ada.text, ada.text}},
      {"our turn is the newest", {ada, ours}, row, {}},
      {"\"You\" is the newest", {ada, you}, row, {}},
      {"no turns: the contact's preview stands in", {}, row, {ada.text}},
      {"no turns and our own preview", {}, own_preview, {}},
      {"no turns and a preview under our name", {}, named_preview, {}},
      {"no turns and no preview", {}, blank, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const auto& t : MessageTurnsToAnswer(c.turns, c.row, "Sam Carter")) got.push_back(t.text);
    EXPECT_EQ(got, c.want);
  }
  // The preview's turn carries the row's name and time.
  const auto from_preview = MessageTurnsToAnswer({}, row, "Sam Carter");
  // Stops the test here if the result is empty, since the next lines index element 0.
  ASSERT_EQ(from_preview.size(), 1u);
  EXPECT_EQ(from_preview[0].sender, "Ada Lovelace");
  EXPECT_EQ(from_preview[0].timestamp, "10:42 AM");
  // A preview that only mentions "you" is the contact's.
  EXPECT_FALSE(IsOwnMessagePreview("You are right, thanks!", "Sam Carter"));
  // With an empty own name the "You:" prefix alone decides, whatever its case and leading blanks.
  EXPECT_TRUE(IsOwnMessagePreview("  YOU: fine", ""));
  EXPECT_TRUE(IsOwnMessagePreview("Sam Carter: fine", "Sam Carter"));
}

TEST(MessageTurnsToAnswerTest, WithoutAnOwnNameTheOtherVoiceOfATwoPartyThreadIsOurs) {
  const MessageTurn ada{"Ada Lovelace", "Could you share the slides?", "10:42 AM"};
  const MessageTurn ada_again{"Ada Lovelace", "And the notes?", "10:43 AM"};
  const MessageTurn ours{"Sam Carter", "Sure, here they are.", "10:50 AM"};
  const MessageTurn alan{"Alan Turing", "Me too, please.", "10:51 AM"};
  MessageConversationRow row{"Ada Lovelace", "e1", "And the notes?", "10:43 AM", 1};
  MessageConversationRow group = row;
  // No sender bears this title, so no voice can be identified as the contact and the remaining one
  // cannot be taken for ours.
  group.conversation_name = "Slides group";
  struct Case {
    const char* what;
    std::vector<MessageTurn> turns;
    MessageConversationRow row;
    // Empty when no name can be deduced; every turn then stays to answer, even Sam Carter's.
    std::string own;
    std::vector<std::string> want;  // texts
  };
  // With Ada as the contact, {ada, ours, ada_again} leaves one other voice, Sam Carter, so only
  // ada_again follows our turn. Adding alan makes two candidates, so no name is chosen and all
  // four texts come back.
  const std::vector<Case> cases = {
      {"Ada and one other voice", {ada, ours, ada_again}, row, "Sam Carter", {ada_again.text}},
      {"the other voice is the newest", {ada, ours}, row, "Sam Carter", {}},
      {"two other voices: a group", {ada, ours, alan, ada_again}, row, "", {ada.text, ours.text, alan.text, ada_again.text}},
      {"a group whose title is no voice", {ada, ours, ada_again}, group, "", {ada.text, ours.text, ada_again.text}},
      {"Ada alone", {ada, ada_again}, row, "", {ada.text, ada_again.text}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Checked apart from the turns, so a wrong deduction shows up separately from a wrong cut.
    EXPECT_EQ(OwnNameBesideTheContact(c.turns, c.row.conversation_name), c.own);
    std::vector<std::string> got;
    for (const auto& t : MessageTurnsToAnswer(c.turns, c.row, "")) got.push_back(t.text);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
