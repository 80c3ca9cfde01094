// The reply-attempt claims of the comment queue across a sweep of stale leases: the claims and
// attempts of the leases the sweep ended go, those of the leases that stand stay.
#include <gtest/gtest.h>

#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

class CommentSweepClaimsTest : public testing::QueueRootTest {
 protected:
  CommentStateStore Store() {
    CommentStateStore s = NewCommentStateStore(root_);
    s.now = Clock();
    return s;
  }
  void Lease(CommentsIndex& index, const std::string& id, const std::string& lock_at) {
    CommentProcessingRecord r;
    r.status = "processing";
    r.lock_owner = "comments-cli:42";
    r.lock_at = lock_at;
    index.processing_ids[id] = r;
  }
};

TEST_F(CommentSweepClaimsTest, TheClaimsOfTheEndedLeasesGoAndTheOthersStay) {
  SetNow(2026, 3, 31, 10, 0, 0);
  CommentsIndex index;
  Lease(index, "live", "2026-03-31T09:59:00Z");
  Lease(index, "stale", "2026-03-31T09:00:00Z");
  ASSERT_FALSE(SaveCommentsQueueIndex(Store(), index));
  const std::string claims =
      R"({"attempts":{"live":{"run":1},"stale":{"run":2}},"live":"2026-03-31T09:59:00Z",)"
      R"("stale":"2026-03-31T09:00:00Z"})";
  Write("state/act_claims.json", claims);

  // Nothing is stale yet at 09:10: the claims file is not touched.
  SetNow(2026, 3, 31, 9, 10, 0);
  CommentsIndex copy;
  auto none = SweepStaleCommentProcessing(Store(), &copy);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(Read("state/act_claims.json"), claims);

  SetNow(2026, 3, 31, 10, 0, 0);
  auto swept = SweepStaleCommentProcessing(Store(), &copy);
  ASSERT_TRUE(swept.ok());
  ASSERT_EQ(swept->size(), 1u);
  EXPECT_EQ(swept->front().task_id, "stale");
  EXPECT_EQ(copy.processing_ids.count("live"), 1u);
  EXPECT_EQ(Read("state/act_claims.json"),
            "{\n  \"attempts\": {\n    \"live\": {\n      \"run\": 1\n    }\n  },\n"
            "  \"live\": \"2026-03-31T09:59:00Z\"\n}\n");
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
