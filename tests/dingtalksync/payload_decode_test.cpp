// The sync payloads' members: what each kind reads and the exact text of each refusal.
#include <gtest/gtest.h>

#include "dingtalksync/payload.h"

namespace vantelo::dingtalksync {
namespace {

TEST(PayloadDecodeTest, RefusalsNameTheMemberPath) {
  struct Case {
    const char* doc;
    std::string want;
  };
  // A refusal names the JSON type found, the member's path and the type wanted. The path uses the
  // payload's own spelling, so PROFILE_NAME is reported as profile_name. The streak value is one
  // more than the largest signed 64-bit integer, so it is refused, not wrapped. A bad list element
  // is reported with the element type, string, and without its index, while a value that is no
  // list at all is reported against []string.
  const Case cases[] = {
      {R"([])", "cannot decode array into payload of type object"},
      {R"("x")", "cannot decode string into payload of type object"},
      {R"({"account":1})", "cannot decode number into account of type object"},
      {R"({"task":[]})", "cannot decode array into task of type object"},
      {R"({"account":{"profile_id":1}})", "cannot decode number into account.profile_id of type string"},
      {R"({"Account":{"PROFILE_NAME":false}})", "cannot decode bool into account.profile_name of type string"},
      {R"({"task":{"task_id":{}}})", "cannot decode object into task.task_id of type string"},
      {R"({"task":{"unread_badge":1.5}})", "cannot decode number into task.unread_badge of type int"},
      {R"({"task":{"unread_badge":"3"}})", "cannot decode string into task.unread_badge of type int"},
      {R"({"task":{"unread_streak_count":9223372036854775808}})",
       "cannot decode number into task.unread_streak_count of type int"},
      {R"({"task":{"unread_texts":"x"}})", "cannot decode string into task.unread_texts of type []string"},
      {R"({"task":{"unread_texts":{}}})", "cannot decode object into task.unread_texts of type []string"},
      {R"({"task":{"unread_texts":["a",2]}})", "cannot decode number into task.unread_texts of type string"},
      {R"({"task":{"unread_texts":[[]]}})", "cannot decode array into task.unread_texts of type string"},
  };
  for (const auto& c : cases) {
    // Puts the document into any failure message below, since the cases share the same lines.
    SCOPED_TRACE(c.doc);
    auto got = DecodeLinkedInMessageSyncPayload(c.doc);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error()->message(), c.want);
  }
  // The comment payload has members of its own, and their refusals follow the same wording.
  auto comment = DecodeLinkedInCommentSyncPayload(R"({"task":{"commenter_name":7}})");
  ASSERT_FALSE(comment.ok());
  EXPECT_EQ(comment.error()->message(), "cannot decode number into task.commenter_name of type string");
}

// Unknown members are skipped whatever they contain, here a list with a nested object.
TEST(PayloadDecodeTest, ReadsMembersByNameOrLetterCase) {
  auto got = DecodeLinkedInMessageSyncPayload(
      R"({"ACCOUNT":{"profile_id":"p"},"task":{"Task_ID":"a","task_id":"b","unread_badge":-2,)"
      R"("unread_texts":["x",null],"reply_text":null,"other":[1,{"x":true}]}})");
  ASSERT_TRUE(got.ok()) << got.error()->message();
  EXPECT_EQ(got->account.profile_id, "p");
  EXPECT_EQ(got->task.task_id, "b");  // the later of the two spellings
  // Negative counts are accepted; decoding checks that the number is an integer, not that it makes
  // sense as a count.
  EXPECT_EQ(got->task.unread_badge, -2);
  EXPECT_EQ(got->task.unread_texts, (std::vector<std::string>{"x", ""}));
  // A null leaves a string member empty and is not an error.
  EXPECT_EQ(got->task.reply_text, "");
}

}  // namespace
}  // namespace vantelo::dingtalksync
