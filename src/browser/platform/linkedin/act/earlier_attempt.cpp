#include "browser/platform/linkedin/act/earlier_attempt.h"

#include "base/unicode.h"

namespace vantelo::browser::platform::linkedin {

EarlierAttemptVerdict DecideEarlierAttempt(const EarlierAttemptPage& page, bool recorded) {
  if (!page.read) return EarlierAttemptVerdict::kUnknown;
  if (page.reply_shown) return EarlierAttemptVerdict::kSent;
  // Someone's words that are not this reply: they are not ours to clear.
  if (page.box == TextboxHolds::kOtherText) return EarlierAttemptVerdict::kUnknown;
  if (page.answered_otherwise) return EarlierAttemptVerdict::kAnswered;
  if (page.box == TextboxHolds::kNoBox) return EarlierAttemptVerdict::kUnknown;
  // Nothing of ours on a page that a sent reply has had the time to reach: it never went out.
  if (page.box == TextboxHolds::kWholeReply && !recorded) return EarlierAttemptVerdict::kUnknown;
  return EarlierAttemptVerdict::kAttemptAgain;
}

EarlierAttemptVerdict DecideEarlierSkip(const EarlierAttemptPage& page, bool knows_reply) {
  if (!page.read) return EarlierAttemptVerdict::kUnknown;
  if (page.reply_shown) return EarlierAttemptVerdict::kSent;
  if (page.answered_otherwise) return EarlierAttemptVerdict::kAnswered;
  if (!knows_reply || page.box == TextboxHolds::kNoBox) return EarlierAttemptVerdict::kUnknown;
  return EarlierAttemptVerdict::kAttemptAgain;
}

std::string EarlierReplyWords(const EarlierReply& reply) {
  if (!reply.text.empty()) return reply.text;
  return base::RuneCount(reply.start) < kActReplyStartChars ? reply.start : "";
}

base::Expected<EarlierAttemptSettled> SettleEarlierAttempt(const ActClaims& claims, const std::string& task_id,
                                                           bool skip, std::ostream* err,
                                                           const EarlierAttemptReader& read) {
  EarlierAttemptSettled settled;
  // A submit window is waited out only where a submit may have been pressed, which is where a
  // skip needs the page.
  auto typing = AwaitEarlierAttempt(claims, task_id, err);
  if (!typing) return typing.error();
  if (skip && !EarlierAttemptMayHaveSent(*typing, claims.Now())) {
    // A skip types nothing: it only needs the page where the earlier act's reply may have gone out.
    settled.verdict = EarlierAttemptVerdict::kAttemptAgain;
    return settled;
  }
  const bool recorded = ActTypingPhase(*typing, claims.Now()) != ActPhase::kUnrecorded;
  const EarlierReply reply{typing->reply_start, typing->reply_text};
  auto page = read(reply);
  if (!page) return page.error();
  settled.page_read = true;
  if (typing->phase == kActPhaseRecordLost) {
    // Nothing is known of what the earlier act typed, nor under which name its reply shows: a
    // page without a reply of ours cannot tell that none went out.
    settled.verdict = DecideEarlierSkip(*page, false);
  } else if (skip) {
    settled.verdict = DecideEarlierSkip(*page, page->knows_author || !reply.start.empty());
  } else {
    settled.verdict = DecideEarlierAttempt(*page, recorded);
  }
  if (settled.verdict == EarlierAttemptVerdict::kSent) settled.sent_words = EarlierReplyWords(reply);
  return settled;
}

}  // namespace vantelo::browser::platform::linkedin
