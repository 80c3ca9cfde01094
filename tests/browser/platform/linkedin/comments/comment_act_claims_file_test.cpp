// The reply-attempt claims file of the comment queue when something other than a regular file
// sits at its place: the act is refused with the path named, at once, and nothing is typed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"
#include "support/comment_snapshots.h"
#include "support/queue_fixture.h"
#include "support/scoped_env.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using testing::CommentSnapshot;
using testing::ScriptedCommentsCore;

const base::Context kCtx = base::Context::Background();
const std::string kProfile = "fixture-member";
const std::string kAna = "urn:li:comment:(activity:7100000000000000001,7100000000000000101)";

class CommentActClaimsFileTest : public testing::ProfileQueueRootTest {
 protected:
  CommentActClaimsFileTest() : ProfileQueueRootTest(kProfile) {}
  CommentStateStore Store() {
    CommentStateStore s = NewCommentStateStore(root_);
    s.now = Clock();
    s.sleep = [](std::chrono::milliseconds) {};
    return s;
  }
  // Scans the recorded notifications and leases the first task.
  std::string Lease(const std::string& post_page) {
    ScriptedCommentsCore scan;
    scan.snapshots = {CommentSnapshot("notifications.txt")};
    EXPECT_TRUE(ScanComments(kCtx, &scan, Store(), 20).ok());
    ScriptedCommentsCore consume;
    consume.snapshots = {post_page};
    EXPECT_TRUE(ConsumeComments(kCtx, &consume, Store(), 1).ok());
    return *BuildCommentTaskID(kProfile, kAna);
  }
};

TEST_F(CommentActClaimsFileTest, ANamedPipeAtTheClaimsFileRefusesTheAct) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string id = Lease(open);
  const std::string claims = P("state/act_claims.json");
  std::filesystem::remove(claims);
  ASSERT_EQ(::mkfifo(claims.c_str(), 0600), 0);

  ScriptedCommentsCore page;
  page.snapshots = {open};
  const auto start = std::chrono::steady_clock::now();
  auto r = ActOnComment(kCtx, &page, Store(), {id, "reply", "Thanks Ana!"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->message(), "open " + claims + ": not a regular file (named pipe)");
  EXPECT_TRUE(page.typed.empty());
  // The pipe is left where it was and the task stays leased for a later act.
  struct stat st {};
  ASSERT_EQ(::lstat(claims.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(LoadCommentsQueueIndex(Store())->processing_ids.count(id));
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
