// The comment queue's half of an act's claim: each typing record renews the lease's time and the
// claim's together, so the claim still holds the lease it renewed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using CommentActClaimsTest = testing::QueueStoresTest;

QueueTime At(std::chrono::system_clock::time_point t) { return std::chrono::floor<std::chrono::microseconds>(t); }

TEST_F(CommentActClaimsTest, ATypingRecordRenewsTheLeaseWithItsClaim) {
  ASSERT_TRUE(UpdateCommentsQueueIndex(Comments(), [&](CommentsIndex& index) -> base::Err {
                CommentProcessingRecord lease;
                lease.status = "processing";
                lease.lock_owner = "comments-cli:1";
                lease.lock_at = FormatUTCISO(At(now_));
                index.processing_ids["t1"] = lease;
                return nullptr;
              }).ok());
  const ActToken act = NewActToken();
  ASSERT_TRUE(ClaimCommentReplyAttempt(Comments(), "t1", act).ok());
  now_ += std::chrono::seconds(800);
  ASSERT_FALSE(RecordCommentReplyTyping(Comments(), "t1", SubmitPressed(At(now_)), act));
  const std::string renewed = FormatUTCISO(At(now_));
  EXPECT_EQ(LoadCommentsQueueIndex(Comments())->processing_ids.at("t1").lock_at, renewed);
  auto claims = base::ParseJson(Read("state/act_claims.json"));
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ((*claims)["t1"], renewed);
  EXPECT_TRUE(*CommentReplyAttemptTaken(Comments(), "t1")) << "the claim holds the lease it renewed";
  EXPECT_EQ(CommentReplyTyping(Comments(), "t1")->phase, kActPhaseSubmit);
  // 900 s after the claim, but not after the record: the lease stands.
  now_ += std::chrono::seconds(800);
  CommentsIndex copy;
  auto swept = SweepStaleCommentProcessing(Comments(), &copy);
  ASSERT_TRUE(swept.ok());
  EXPECT_TRUE(swept->empty());
  EXPECT_EQ(copy.processing_ids.count("t1"), 1u);
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
