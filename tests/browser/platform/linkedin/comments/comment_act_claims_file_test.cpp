// The reply-attempt claims file of the comment queue when something other than a regular file
// sits at its place, or the file is there but cannot be read, parsed or understood: every act of
// the queue, reply and skip, is refused with the path named, at once, nothing is typed, nothing is
// filed and nothing is written over the file. Files of this version and of older ones still read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/comments/comment_workflows.h"
#include "support/comment_snapshots.h"
#include "support/fake_disk.h"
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
  EXPECT_EQ(r.error()->message(),
            "comment act claims " + claims + " cannot be read (open " + claims +
                ": not a regular file (named pipe)); no comment act runs while they may hide a reply that went "
                "out: check the posts of the leased comment tasks for our replies, then repair or remove the file");
  EXPECT_TRUE(base::HasTag(r.error(), kDamagedClaimsTag));
  EXPECT_TRUE(page.typed.empty());
  // The pipe is left where it was and the task stays leased for a later act.
  struct stat st {};
  ASSERT_EQ(::lstat(claims.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(LoadCommentsQueueIndex(Store())->processing_ids.count(id));
}

TEST_F(CommentActClaimsFileTest, AFolderAtTheClaimsFileRefusesTheActWithTheSameLine) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string id = Lease(open);
  const std::string claims = P("state/act_claims.json");
  std::filesystem::remove(claims);
  std::filesystem::create_directory(claims);

  ScriptedCommentsCore page;
  page.snapshots = {open};
  auto r = ActOnComment(kCtx, &page, Store(), {id, "skip_permanent", ""});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::HasTag(r.error(), kDamagedClaimsTag)) << r.error()->message();
  EXPECT_EQ(r.error()->message().rfind("comment act claims " + claims + " cannot be read (", 0), 0u)
      << r.error()->message();
  EXPECT_TRUE(page.typed.empty());
  EXPECT_TRUE(std::filesystem::is_directory(claims));
  EXPECT_TRUE(LoadCommentsQueueIndex(Store())->processing_ids.count(id));
}

// Each damaged form of the file, for a reply and for a skip, as the command runs them: the files'
// answer first (for a reply, the claim's typing it must settle before the session), then the act.
TEST_F(CommentActClaimsFileTest, ADamagedClaimsFileStopsEveryActAndIsLeftAsItIs) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string id = Lease(open);
  const std::string claims = P("state/act_claims.json");
  const std::string lease_at = LoadCommentsQueueIndex(Store())->processing_ids.at(id).lock_at;
  const std::string good = "{\n  \"" + id + "\": \"" + lease_at + "\",\n  \"attempts\": {\n    \"" + id +
                           "\": {\"phase\": \"submit\", \"token\": \"1:00000000deadbeef\"}\n  }\n}\n";
  const std::string advice =
      "); no comment act runs while they may hide a reply that went out: check the posts of the leased comment "
      "tasks for our replies, then repair or remove the file";
  const std::string where = "decode " + claims + ": ";
  struct Row {
    const char* what;
    std::string content;  // the file's bytes
    bool read_error;      // every read of the file fails (EIO)
    std::string cause;    // what the error says between its parentheses; empty: the parser's words
  };
  const std::vector<Row> rows = {
      {"truncated", good.substr(0, good.size() / 2), false, ""},
      {"empty", "", false, ""},
      {"garbage", "\x7f\x45\x4c\x46 not claims at all", false, ""},
      {"a list", "[\"" + id + "\"]\n", false, where + "not a JSON object"},
      {"a claim that is no time", "{\"" + id + "\": 17}\n", false, where + id + ": want a text"},
      {"a claim that is null", "{\"" + id + "\": null}\n", false, where + id + ": want a text"},
      {"records that are no object", "{\"" + id + "\": \"" + lease_at + "\", \"attempts\": []}\n", false,
       where + "attempts: want an object"},
      {"a record that is no object", "{\"" + id + "\": \"" + lease_at + "\", \"attempts\": {\"" + id + "\": 1}}\n",
       false, where + "attempts: " + id + ": want an object"},
      {"a record member that is no text",
       "{\"" + id + "\": \"" + lease_at + "\", \"attempts\": {\"" + id + "\": {\"phase\": [\"submit\"]}}}\n", false,
       where + "attempts: " + id + ": phase: want a text"},
      {"a reply text that is no text",
       "{\"" + id + "\": \"" + lease_at + "\", \"attempts\": {\"" + id + "\": {\"reply_text\": 7}}}\n", false,
       where + "attempts: " + id + ": reply_text: want a text"},
      {"a read error", good, true, "read " + claims + ": input/output error"},
  };
  const std::string index_before = Read("state/index.json");
  for (const auto& row : rows) {
    for (const std::string action : {"reply", "skip_permanent"}) {
      SCOPED_TRACE(std::string(row.what) + ", " + action);
      Write("state/act_claims.json", row.content);
      testing::FakeDisk disk;
      if (row.read_error) disk.FailReadsOf("state/act_claims.json", EIO);
      CommentStateStore store = Store();
      store.disk = &disk;
      const CommentActInput input{id, action, action == "reply" ? "Thanks Ana! We will share the slides." : ""};
      auto check = PrecheckCommentAct(store, input, false);
      base::Err refused = check.ok() ? nullptr : check.error();
      if (check.ok()) {
        EXPECT_TRUE(check->needs_page && !check->result) << "a reply goes to the page";
        refused = CommentActClaims(store).Typing(id).error();
      }
      ASSERT_TRUE(refused);
      EXPECT_TRUE(base::HasTag(refused, kDamagedClaimsTag)) << refused->message();
      const std::string& said = refused->message();
      const std::string head = "comment act claims " + claims + " cannot be read (";
      EXPECT_EQ(said.rfind(head, 0), 0u) << said;
      EXPECT_NE(said.find(advice), std::string::npos) << said;
      if (!row.cause.empty()) EXPECT_EQ(said, head + row.cause + advice);
      if (row.cause.empty()) EXPECT_EQ(said.find(where), head.size()) << "the parser's words, after the file";
      // The act itself, had it been started anyway: the same refusal, before the page.
      ScriptedCommentsCore page;
      page.snapshots = {open};
      auto acted = ActOnComment(kCtx, &page, store, input);
      ASSERT_FALSE(acted.ok());
      EXPECT_TRUE(base::HasTag(acted.error(), kDamagedClaimsTag)) << acted.error()->message();
      EXPECT_TRUE(page.actions.empty()) << "the page is not touched";
      // Nothing was written: the file, the lease and its time stand as they were.
      EXPECT_EQ(disk.write_count(), 0);
      EXPECT_EQ(Read("state/act_claims.json"), row.content);
      EXPECT_EQ(Read("state/index.json"), index_before);
      EXPECT_TRUE(List("state/handled").empty());
      EXPECT_TRUE(List("state/failed").empty());
    }
  }
  // A sweep leaves a damaged file alone too, and the queue goes on once it is removed.
  Write("state/act_claims.json", "{\"" + id);
  now_ += std::chrono::seconds(901);
  CommentsIndex copy = *LoadCommentsQueueIndex(Store());
  ASSERT_TRUE(SweepStaleCommentProcessing(Store(), &copy).ok());
  EXPECT_EQ(Read("state/act_claims.json"), "{\"" + id);
}

// What this version writes, what an older one wrote (the task members alone, records without a
// token or without "replaces") and a missing file all read: the act goes on from them.
TEST_F(CommentActClaimsFileTest, TheFilesOfThisAndOlderVersionsStillRead) {
  const std::string id = Lease(CommentSnapshot("post_newer_box_open.txt"));
  const std::string lease_at = LoadCommentsQueueIndex(Store())->processing_ids.at(id).lock_at;
  struct Row {
    const char* what;
    std::optional<std::string> content;  // none: no file
    bool claimed;
    std::string holder, phase;
  };
  const std::vector<Row> rows = {
      {"no file", std::nullopt, false, "", ""},
      {"no claims", "{}\n", false, "", ""},
      {"an older act's claim", "{\"" + id + "\": \"" + lease_at + "\"}", true, "", ""},
      {"a record without a token", "{\"" + id + "\": \"" + lease_at + "\", \"attempts\": {\"" + id +
                                       "\": {\"phase\": \"typing\", \"typing_ends_by\": null}}}",
       true, "", "typing"},
      {"a record with a member it does not know",
       "{\"" + id + "\": \"" + lease_at + "\", \"attempts\": {\"" + id +
           "\": {\"phase\": \"submit\", \"token\": \"7:00000000000000aa\", \"note\": {\"x\": 1}}}}",
       true, "7:00000000000000aa", "submit"},
      {"another task's claim", "{\"0000\": \"" + lease_at + "\"}", false, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(P("state/act_claims.json"));
    if (row.content) Write("state/act_claims.json", *row.content);
    const CommentStateStore store = Store();
    auto claim = CommentActClaims(store).Claim(id);
    ASSERT_TRUE(claim.ok()) << claim.error()->message();
    EXPECT_EQ(claim->claimed, row.claimed);
    EXPECT_EQ(claim->holder, row.holder);
    EXPECT_EQ(claim->typing.phase, row.phase);
  }
}

// The claims file lost while a claim holds the lease (deleted, or its folder put back without it):
// the lease names the claim, so the claim stands, by the act that took it, with nothing known of
// its typing. The next act reads the page before it skips or types, and a reply whose words the
// page cannot know is not typed again; a release still gives the claim back.
TEST_F(CommentActClaimsFileTest, ALostClaimsFileLeavesTheClaimTheLeaseNames) {
  const std::string open = CommentSnapshot("post_newer_box_open.txt");
  const std::string id = Lease(open);
  const CommentStateStore store = Store();
  const ActToken first{"1:00000000000000a1"};
  auto taken = ClaimCommentReplyAttempt(store, id, first);
  ASSERT_TRUE(taken.ok()) << taken.error()->message();
  EXPECT_FALSE(*taken);
  EXPECT_EQ(LoadCommentsQueueIndex(store)->processing_ids.at(id).act_claim, first.value);

  std::filesystem::remove(P("state/act_claims.json"));
  auto claim = CommentActClaims(store).Claim(id);
  ASSERT_TRUE(claim.ok()) << claim.error()->message();
  EXPECT_TRUE(claim->claimed);
  EXPECT_EQ(claim->holder, first.value) << "the act that took it still holds it";
  EXPECT_EQ(claim->typing.phase, kActPhaseRecordLost);
  EXPECT_TRUE(EarlierAttemptMayHaveSent(claim->typing, store.Now()));

  for (const std::string action : {"skip_permanent", "reply"}) {
    SCOPED_TRACE(action);
    const CommentActInput input{id, action, action == "reply" ? "Thanks Ana! We will share the slides." : ""};
    auto check = PrecheckCommentAct(store, input, true);
    ASSERT_TRUE(check.ok()) << check.error()->message();
    EXPECT_TRUE(check->needs_page && !check->result) << "nothing is filed before the page is read";
  }
  // A later act takes the claim over, its record saying what was lost, and gives it back.
  std::filesystem::remove(P("state/act_claims.json"));
  const ActToken later{"2:00000000000000b2"};
  taken = ClaimCommentReplyAttempt(store, id, later);
  ASSERT_TRUE(taken.ok()) << taken.error()->message();
  EXPECT_TRUE(*taken) << "an earlier act's claim";
  claim = CommentActClaims(store).Claim(id);
  ASSERT_TRUE(claim.ok());
  EXPECT_EQ(claim->holder, later.value);
  EXPECT_EQ(claim->typing.phase, kActPhaseRecordLost);
  ReleaseCommentReplyAttempt(store, id, later);
  EXPECT_EQ(LoadCommentsQueueIndex(store)->processing_ids.at(id).act_claim, "");
  claim = CommentActClaims(store).Claim(id);
  ASSERT_TRUE(claim.ok());
  EXPECT_FALSE(claim->claimed);
  // Both acts read the page first: where our reply shows, the task ends as replied, whatever the
  // act; where none does, nothing tells that none went out (nor under which name it would show):
  // nothing is typed or filed, and the lease stays.
  struct Row {
    const char* what;
    std::string page;
    std::string action;
    std::string status;  // empty: the unknown-outcome refusal
  };
  const std::string reply = "Thanks Ana! We will share the slides.";
  const std::vector<Row> rows = {
      {"a skip, our reply on the page", CommentSnapshot("post_newer_already_replied.txt"), "skip_permanent", "replied"},
      {"a reply, our reply on the page", CommentSnapshot("post_newer_already_replied.txt"), "reply", "replied"},
      {"a skip, no reply of ours", open, "skip_permanent", ""},
      {"a reply, no reply of ours", open, "reply", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    const std::string task = Lease(open);
    const CommentStateStore fresh = Store();
    ASSERT_TRUE(ClaimCommentReplyAttempt(fresh, task, first).ok());
    std::filesystem::remove(P("state/act_claims.json"));
    ScriptedCommentsCore page;
    page.snapshots = {row.page, row.page, row.page};
    auto acted = ActOnComment(kCtx, &page, fresh, CommentActInput{task, row.action, row.action == "reply" ? reply : ""});
    EXPECT_FALSE(page.navigated.empty()) << "the page was read";
    EXPECT_TRUE(page.typed.empty());
    if (row.status.empty()) {
      ASSERT_FALSE(acted.ok()) << "the act filed its task";
      EXPECT_NE(acted.error()->message().find("unknown outcome"), std::string::npos) << acted.error()->message();
      EXPECT_TRUE(List("state/handled").empty());
      EXPECT_EQ(LoadCommentsQueueIndex(fresh)->processing_ids.count(task), 1u) << "the lease stays";
      continue;
    }
    ASSERT_TRUE(acted.ok()) << acted.error()->message();
    ASSERT_EQ(List("state/handled").size(), 1u);
    EXPECT_NE(Read("state/handled/" + List("state/handled").front()).find("\"status\":\"" + row.status + "\""),
              std::string::npos)
        << Read("state/handled/" + List("state/handled").front());
  }

}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
