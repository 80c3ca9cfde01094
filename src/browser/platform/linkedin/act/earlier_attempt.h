#pragma once
// What became of the reply of an earlier act of the same lease that never finished, read off a
// page loaded once nothing of that act can arrive any more: its typing stopped or over, and a
// submit it may have pressed given its settle window to show (act_typing.h). The comment act and
// the message act each read their page into EarlierAttemptPage; the verdict is decided here, once,
// for both.

#include "browser/platform/linkedin/page/textbox_draft.h"

namespace vantelo::browser::platform::linkedin {

/// What the page shows of the comment or conversation the earlier act answered.
struct EarlierAttemptPage {
  /// The comment or the conversation was found on a page that could be read.
  bool read = false;
  /// A reply of ours is there: under the comment, or in the conversation a turn after the lease's
  /// unread streak holding the reply's start (under any label but the contact's), or its row's
  /// "You: …" preview of the reply.
  bool reply_shown = false;
  /// The conversation's newest turn is ours, with other words (messages only).
  bool answered_otherwise = false;
  /// What the reply box holds, against the reply about to be sent.
  TextboxHolds box = TextboxHolds::kNoBox;
};

enum class EarlierAttemptVerdict {
  /// The reply went out: the task ends as answered and nothing is typed.
  kSent,
  /// The conversation was answered with other words: nothing is typed.
  kAnswered,
  /// Nothing of ours went out: the box is cleared and exactly one new attempt is made.
  kAttemptAgain,
  /// The page cannot tell: the task stays leased, nothing is typed.
  kUnknown,
};

/// The verdict on what `page` shows. `recorded` says whether the earlier act's claim recorded its
/// typing: an act of an older version records nothing, so the time its submit had to show is
/// unknown and a box holding the whole reply does not prove it was never submitted.
/// Unknown where the page cannot be read (nothing found, no box) and where the box holds text that
/// is neither empty nor the start or the whole of this reply.
EarlierAttemptVerdict DecideEarlierAttempt(const EarlierAttemptPage& page, bool recorded);

/// The verdict on what `page` shows for a skip over an earlier act's claim that may have sent its
/// reply: kSent or kAnswered as above; kAttemptAgain where nothing of ours went out (the skip is
/// filed), whatever the box holds, since the skip types nothing; kUnknown where the page cannot be
/// read or shows no box. `knows_reply` says whether the page could recognise the earlier reply by
/// its text: without it (a claim of an older version keeps no reply start) only our own newest
/// turn tells, and a page without one cannot tell.
EarlierAttemptVerdict DecideEarlierSkip(const EarlierAttemptPage& page, bool knows_reply);

}  // namespace vantelo::browser::platform::linkedin
