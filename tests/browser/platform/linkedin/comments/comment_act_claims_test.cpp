// The comment queue's half of an act's claim: each typing record renews the lease's time and the
// claim's together, so the claim still holds the lease it renewed; a claim belongs to the act that
// took it; and the claim and each typing record survive a failure of either of their two writes,
// or a run that dies between them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/json.h"
#include "browser/platform/linkedin/comments/comment_act_claims.h"
#include "browser/platform/linkedin/comments/comment_act_guard.h"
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

void SeedLease(const CommentStateStore& store, const std::string& lock_at, const std::string& context_text = "") {
  ASSERT_TRUE(UpdateCommentsQueueIndex(store, [&](CommentsIndex& index) -> base::Err {
                CommentProcessingRecord lease;
                lease.status = "processing";
                lease.lock_owner = "comments-cli:1";
                lease.lock_at = lock_at;
                lease.comment_urn = "urn:li:comment:(activity:1,5)";
                lease.detail_url = "https://www.linkedin.com/feed/update/urn:li:activity:1/";
                if (!context_text.empty()) lease.context_payload = {{"post", {{"text", context_text}}}};
                index.processing_ids["t1"] = lease;
                return nullptr;
              }).ok());
}

// A claim is the act's that took it: once another act took it over, the first act's typing
// record, release and outcome are refused, with or without any other lock, and change nothing. A
// claim an older version left carries no token: it is never an act's of this version.
TEST_F(CommentActClaimsTest, AClaimBelongsToTheActThatTookIt) {
  SeedLease(Comments(), FormatUTCISO(At(now_)));
  const ActToken first = NewActToken(), second = NewActToken();
  ASSERT_NE(first.value, second.value);
  EXPECT_FALSE(*ClaimCommentReplyAttempt(Comments(), "t1", first));
  ASSERT_FALSE(RecordCommentReplyTyping(Comments(), "t1", SubmitPressed(At(now_)), first));
  now_ += std::chrono::seconds(30);
  EXPECT_TRUE(*ClaimCommentReplyAttempt(Comments(), "t1", second)) << "the first act's claim is an earlier attempt";
  EXPECT_EQ(CommentReplyTyping(Comments(), "t1")->phase, kActPhaseSubmit) << "what it recorded stays with the claim";
  const std::string claims_before = Read("state/act_claims.json");
  const std::string index_before = Read("state/index.json");

  base::Err record = RecordCommentReplyTyping(Comments(), "t1", PlanActTyping(At(now_), "hi", true), first);
  EXPECT_TRUE(base::HasTag(record, kClaimNotHeldTag));
  ReleaseCommentReplyAttempt(Comments(), "t1", first);
  const CommentProcessingRecord lease = LoadCommentsQueueIndex(Comments())->processing_ids.at("t1");
  auto filed = FinalizeLeasedCommentSuccess(Comments(), first, "t1", lease, "replied", "replied", true);
  ASSERT_FALSE(filed.ok());
  EXPECT_TRUE(base::HasTag(filed.error(), kClaimNotHeldTag)) << filed.error()->message();
  EXPECT_EQ(filed.error()->message(), "task is not in processing state");
  auto unclaimed = FinalizeLeasedCommentSuccess(Comments(), ActToken{}, "t1", lease, "skipped_permanent",
                                                "skipped_permanent");
  EXPECT_FALSE(unclaimed.ok()) << "an act without a claim files nothing over another act's";
  EXPECT_EQ(Read("state/act_claims.json"), claims_before) << "nothing of the first act's was written";
  EXPECT_EQ(Read("state/index.json"), index_before);
  EXPECT_TRUE(List("state/handled").empty());

  // The act that holds it records, and files.
  EXPECT_FALSE(RecordCommentReplyTyping(Comments(), "t1", SubmitPressed(At(now_)), second));
  ASSERT_TRUE(FinalizeLeasedCommentSuccess(Comments(), second, "t1", lease, "replied", "replied").ok());
  EXPECT_EQ(LoadCommentsQueueIndex(Comments())->processed_ids.at("t1"), "replied");
  EXPECT_EQ(Read("state/act_claims.json"), "{}\n") << "the ended lease's claim is dropped";

  // A claim of an older version: the task member alone.
  TearDown();
  SetUp();
  SeedLease(Comments(), FormatUTCISO(At(now_)));
  Write("state/act_claims.json", "{\"t1\": \"" + FormatUTCISO(At(now_)) + "\"}");
  EXPECT_TRUE(*CommentReplyAttemptTaken(Comments(), "t1"));
  EXPECT_TRUE(base::HasTag(RecordCommentReplyTyping(Comments(), "t1", SubmitPressed(At(now_)), first), kClaimNotHeldTag));
  EXPECT_TRUE(*ClaimCommentReplyAttempt(Comments(), "t1", first)) << "honoured: an earlier attempt";
}

// How a child process given a file-size limit ended: the limit stands in for a disk that fails a
// chosen write (a write past it fails with EFBIG), or that dies at it (SIGXFSZ kills the child at
// that write, the files left as they stand).
struct LimitedRun {
  bool killed = false;
  bool failed = false;
  std::string error;
};

LimitedRun RunWithFileSizeLimit(rlim_t limit, bool die, const std::function<base::Err()>& fn) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::signal(SIGXFSZ, die ? SIG_DFL : SIG_IGN);
    struct rlimit lim {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    base::Err err = fn();
    const std::string text = err ? err->message() : "";
    if (!text.empty()) (void)!::write(out[1], text.data(), text.size());
    ::_exit(err ? 1 : 0);
  }
  ::close(out[1]);
  LimitedRun run;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.error.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
  run.failed = WIFEXITED(status) && WEXITSTATUS(status) == 1;
  return run;
}

// The claim and each typing record write the claims file, then the index. Each write fails in
// turn: with a limit below any file's size (the first write fails), with one between the two
// files' sizes whichever is the larger (only the larger file's write fails), and the run dies at
// the index's write. Every time the earlier act's claim stands with what it recorded, the next act
// finds it (and so reads the page before it types), and nothing is left of the dead run's writes
// once the next run holds the lock.
TEST_F(CommentActClaimsTest, AClaimSurvivesEitherOfItsTwoWritesFailingAndADeathBetweenThem) {
  struct Case {
    const char* what;
    bool big_index;  // else the claims file is the larger
    bool between;    // the limit lies between the two sizes; else below both
    bool die;
  };
  const std::vector<Case> cases = {
      {"no file can be written", true, false, false},
      {"only the claims file is too large", false, true, false},
      {"only the index is too large", true, true, false},
      {"the run dies writing the index", true, true, true},
  };
  for (const std::string step : {"claim", "typing record"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(step + ": " + c.what);
      TearDown();
      SetUp();
      SeedLease(Comments(), FormatUTCISO(At(now_)), c.big_index ? std::string(6000, 'p') : "");
      const ActToken killed = NewActToken(), retry = NewActToken();
      ASSERT_FALSE(*ClaimCommentReplyAttempt(Comments(), "t1", killed));
      ActTyping pressed = SubmitPressed(At(now_));
      pressed.reply_start = std::string(c.big_index ? 20 : 600, 'r');
      ASSERT_FALSE(RecordCommentReplyTyping(Comments(), "t1", pressed, killed));
      if (step == "typing record") ASSERT_TRUE(*ClaimCommentReplyAttempt(Comments(), "t1", retry));
      const auto claims_size = std::filesystem::file_size(P("state/act_claims.json"));
      const auto index_size = std::filesystem::file_size(P("state/index.json"));
      ASSERT_EQ(index_size > claims_size + 100, c.big_index) << index_size << " " << claims_size;
      ASSERT_EQ(claims_size > index_size + 100, !c.big_index) << index_size << " " << claims_size;
      const rlim_t limit = c.between ? (claims_size + index_size) / 2 : 16;
      now_ += std::chrono::seconds(40);
      const CommentStateStore store = Comments();
      const LimitedRun run = RunWithFileSizeLimit(limit, c.die, [&]() -> base::Err {
        if (step == "claim") return ClaimCommentReplyAttempt(store, "t1", retry).error();
        return RecordCommentReplyTyping(store, "t1", PlanActTyping(At(now_), "Thanks!", true), retry);
      });
      if (c.die) {
        EXPECT_TRUE(run.killed) << run.error;
      } else {
        EXPECT_TRUE(run.failed);
        EXPECT_NE(run.error.find("file too large"), std::string::npos) << run.error;
      }
      EXPECT_TRUE(*CommentReplyAttemptTaken(Comments(), "t1")) << "the claim stands";
      // Only where the index's write alone failed is the claims file written, with the retry's
      // claim against the lease time the index still holds.
      const bool claims_written = c.between && c.big_index;
      auto file = base::ParseJson(Read("state/act_claims.json"));
      ASSERT_TRUE(file.ok());
      EXPECT_EQ((*file)["attempts"]["t1"]["token"], (claims_written || step == "typing record" ? retry : killed).value);
      const std::string index_time = LoadCommentsQueueIndex(Comments())->processing_ids.at("t1").lock_at;
      EXPECT_EQ((*file)["t1"] != index_time, claims_written);
      const ActTyping typing = *CommentReplyTyping(Comments(), "t1");
      EXPECT_EQ(typing.phase, claims_written && step == "typing record" ? kActPhaseTyping : kActPhaseSubmit)
          << "the killed act's record stands, or the new one written with the claim";
      EXPECT_EQ(typing.reply_start, pressed.reply_start);
      // The next act: an earlier attempt, with what was recorded; the dead run left nothing behind.
      now_ += std::chrono::seconds(40);
      auto next = ClaimCommentReplyAttempt(Comments(), "t1", NewActToken());
      ASSERT_TRUE(next.ok()) << next.error()->message();
      EXPECT_TRUE(*next) << "the next act reads the page before it types";
      for (const auto& name : List("state")) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
      const CommentsIndex index = *LoadCommentsQueueIndex(Comments());
      EXPECT_EQ(index.processing_ids.count("t1"), 1u);
      EXPECT_TRUE(index.failed_ids.empty());
      if (c.big_index) EXPECT_EQ(index.processing_ids.at("t1").context_payload["post"]["text"], std::string(6000, 'p'));
    }
  }
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
