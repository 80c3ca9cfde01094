// The message queue's half of an act's claim: a typing record is written only while the act's own
// claim holds the lease, and each one renews the lease's time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "browser/platform/linkedin/messages/message_act_claims.h"
#include "support/queue_fixture.h"

namespace vantelo::browser::platform::linkedin {
namespace {

using MessageActClaimsTest = testing::QueueStoresTest;

// Queue times count in microseconds, which may be coarser than the clock. Rounding down keeps a
// written time from lying ahead of now_.
QueueTime At(std::chrono::system_clock::time_point t) { return std::chrono::floor<std::chrono::microseconds>(t); }

TEST_F(MessageActClaimsTest, ATypingRecordNeedsTheClaimAndRenewsTheLease) {
  struct Case {
    const char* what;
    std::optional<std::string> owner;  // the lease's owner when the record is written; none: no lease
    bool written;
  };
  const ActToken act = NewActToken();  // the act that records
  // The owner text carries the claim: "messages-cli:<token>:act" is a claim by that token, and
  // "messages-cli:1" is a lease that no act has claimed. The recording act may write in the first
  // case alone.
  const std::vector<Case> cases = {
      {"claimed by this act", "messages-cli:" + act.value + ":act", true},
      {"claimed by another act", "messages-cli:" + NewActToken().value + ":act", false},
      {"claimed by an act of an older version", "messages-cli:1:act", false},
      {"leased, claimed by no act", "messages-cli:1", false},
      {"the sweep ended the lease", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string claimed_at = FormatUTCISO(At(now_));
    ASSERT_TRUE(UpdateMessagesIndex(Messages(), [&](MessagesIndex& index) -> base::Err {
                  // Each case starts from an empty index, so a lease or a failure left by the case
                  // before cannot decide this one. The clock is not reset, which is why claimed_at
                  // is taken anew per case.
                  index = MessagesIndex{};
                  if (!c.owner) {
                    index.failed_ids["t1"] = "stale_processing_lock";
                  } else {
                    MessageProcessingRecord& lease = index.processing_ids["t1"];
                    lease.status = "processing";
                    lease.lock_owner = *c.owner;
                    lease.lock_at = claimed_at;
                  }
                  return nullptr;
                }).ok());
    // Counting from the claim, the record is written at 800 s and the sweep below runs at 1600 s.
    // Without the renewal the lease would be 1600 s old by then; with it, 800 s.
    now_ += std::chrono::seconds(800);
    base::Err err = RecordMessageLeaseTyping(Messages(), "t1", SubmitPressed(At(now_)), act);
    const MessagesIndex index = *LoadMessagesIndex(Messages());
    if (!c.written) {
      ASSERT_TRUE(err);
      EXPECT_TRUE(base::HasTag(err, kClaimNotHeldTag)) << err->message();
      // A refused record must leave the lease as it was. A renewed lock_at here would let an act
      // without the claim keep another act's lease alive.
      if (c.owner) {
        EXPECT_EQ(index.processing_ids.at("t1").lock_at, claimed_at);
        EXPECT_EQ(index.processing_ids.at("t1").act_phase, "");
      } else {
        EXPECT_EQ(index.processing_ids.count("t1"), 0u) << "no lease is made up";
      }
      continue;
    }
    ASSERT_FALSE(err) << err->message();
    EXPECT_EQ(index.processing_ids.at("t1").act_phase, kActPhaseSubmit);
    EXPECT_EQ(index.processing_ids.at("t1").lock_at, FormatUTCISO(At(now_)));
    // 900 s after the claim, but not after the record: the lease stands.
    now_ += std::chrono::seconds(800);
    // The sweep returns the ids it ended and fills the copy with the index, so both are checked:
    // nothing was ended and t1 is still leased.
    MessagesIndex copy;
    auto swept = SweepStaleMessageProcessing(Messages(), &copy);
    ASSERT_TRUE(swept.ok());
    EXPECT_TRUE(swept->empty());
    EXPECT_EQ(copy.processing_ids.count("t1"), 1u);
  }
}

// Once another act took the claim over, the first act's release and outcome are refused and change
// nothing; the act that holds the claim releases it and files.
TEST_F(MessageActClaimsTest, AReleaseOrAnOutcomeNeedsTheActsOwnClaim) {
  ASSERT_TRUE(UpdateMessagesIndex(Messages(), [&](MessagesIndex& index) -> base::Err {
                MessageProcessingRecord& lease = index.processing_ids["t1"];
                lease.status = "processing";
                lease.lock_owner = "messages-cli:1";
                lease.lock_at = FormatUTCISO(At(now_));
                lease.conversation_name = "Ada Lovelace";
                return nullptr;
              }).ok());
  // Two tokens in one process play two acts, which shows that the token tells claims apart and not
  // the process id.
  const ActToken first = NewActToken(), second = NewActToken();
  const MessageStateStore store = Messages();
  const MessageActClaims mine(store, first), theirs(store, second);
  EXPECT_EQ(*ClaimMessageLeaseForAct(Messages(), "t1", LoadMessagesIndex(Messages())->processing_ids.at("t1"), first),
            MessageActClaim::kClaimed);
  // The lease is read again because the first claim changed its owner. Given this record, the
  // second act takes the claim over and is told that an earlier attempt was made, so it knows the
  // first may have got somewhere.
  const MessageProcessingRecord lease = LoadMessagesIndex(Messages())->processing_ids.at("t1");
  EXPECT_EQ(*ClaimMessageLeaseForAct(Messages(), "t1", lease, second), MessageActClaim::kEarlierAttempt);
  const std::string index_before = Read("state/index.json");

  EXPECT_TRUE(base::HasTag(mine.Release("t1"), kClaimNotHeldTag));
  // Passing true allows filing over a lease that a sweep ended, but not over a claim that another
  // act holds, so this is still refused.
  auto filed = FinalizeActOutcome(mine, "t1", true, [&] { return FinalizeMessageSuccess(Messages(), "t1", "replied", "reply_submitted", &lease); });
  ASSERT_FALSE(filed.ok());
  EXPECT_TRUE(base::HasTag(filed.error(), kClaimNotHeldTag));
  EXPECT_EQ(Read("state/index.json"), index_before) << "nothing of the first act's was written";
  EXPECT_FALSE(Exists("state/handled/2026-03-31.jsonl"));

  ASSERT_FALSE(theirs.Release("t1"));
  // A release keeps the lease and takes away the claim: the owner goes back to the plain form, now
  // with this process's id. That is why the next claim reports kClaimed and not kEarlierAttempt.
  EXPECT_EQ(LoadMessagesIndex(Messages())->processing_ids.at("t1").lock_owner, "messages-cli:" + std::to_string(::getpid()));
  EXPECT_EQ(*ClaimMessageLeaseForAct(Messages(), "t1", LoadMessagesIndex(Messages())->processing_ids.at("t1"), second),
            MessageActClaim::kClaimed);
  auto ended = FinalizeActOutcome(theirs, "t1", false, [&] { return FinalizeMessageSuccess(Messages(), "t1", "replied", "reply_submitted", &lease); });
  ASSERT_TRUE(ended.ok()) << ended.error()->message();
  EXPECT_EQ(LoadMessagesIndex(Messages())->processed_ids.at("t1"), "replied");
  // Filed over a sweep only when the reply may have gone out.
  EXPECT_TRUE(base::HasTag(FinalizeActOutcome(theirs, "t1", true, [&] { return FinalizeMessageSuccess(Messages(), "t1", "replied", "x", &lease); }).error(),
                           kNotProcessingTag)) << "a handled task is nobody's to file again";
}

}  // namespace
}  // namespace vantelo::browser::platform::linkedin
