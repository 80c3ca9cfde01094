#include "browser/platform/linkedin/act/earlier_attempt.h"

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

}  // namespace vantelo::browser::platform::linkedin
