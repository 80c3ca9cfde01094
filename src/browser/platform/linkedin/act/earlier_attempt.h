#pragma once
// What became of the reply of an earlier act of the same lease that never finished, read off a
// page loaded once nothing of that act can arrive any more: its typing stopped or over, and a
// submit it may have pressed given its settle window to show (act_typing.h). The comment act and
// the message act each read their page into EarlierAttemptPage; the settle and its verdict are
// decided here, once, for both.
//
// The earlier reply is looked for by what its claim recorded (its start, whatever words the act
// that comes after it brings), so a retry with other words, or with another action word, never
// sends a second reply where the first one shows.

#include <functional>
#include <ostream>
#include <string>

#include "base/error.h"
#include "browser/platform/linkedin/act/act_claim.h"
#include "browser/platform/linkedin/page/textbox_draft.h"

namespace vantelo::browser::platform::linkedin {

/// What the page shows of the comment or conversation the earlier act answered.
struct EarlierAttemptPage {
  /// The comment or the conversation was found on a page that could be read.
  bool read = false;
  /// A reply of ours is there: under the comment (by the post's author, or holding the start the
  /// claim recorded or this act's words), or in the conversation a turn after the lease's unread
  /// streak holding one of those (under any label but the contact's), or its row's "You: …"
  /// preview of one of them.
  bool reply_shown = false;
  /// The conversation was answered in other words (messages only): its newest turn is ours, a turn
  /// after the lease's unread streak is not the contact's, or its row previews "You: …".
  bool answered_otherwise = false;
  /// The page knows a reply of ours by its author, whatever it says (a comment's thread), not only
  /// by the words its claim recorded.
  bool knows_author = false;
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

/// What the claim of an earlier act recorded of the reply it typed.
struct EarlierReply {
  /// Its start (ActReplyStart); empty where the claim kept none (an older version's, or one whose
  /// typing never began).
  std::string start;
  /// Its whole text, trimmed; empty where the claim kept only the start.
  std::string text;
};

/// The earlier reply's words for the mirror of an act that found it sent: its text as the claim
/// recorded it, or its start when that is the whole reply (shorter than kActReplyStartChars);
/// empty when the claim kept too little to say.
std::string EarlierReplyWords(const EarlierReply& reply);

/// Reads the page of the earlier act's comment or conversation for what it shows of the reply
/// the claim recorded. An error (the browser stopped answering, a file) ends the settle with it.
using EarlierAttemptReader = std::function<base::Expected<EarlierAttemptPage>(const EarlierReply&)>;

/// How an act over an earlier act's claim goes on.
struct EarlierAttemptSettled {
  EarlierAttemptVerdict verdict = EarlierAttemptVerdict::kUnknown;
  /// The page was read, so what the act files may stand for a reply that went out. False only for
  /// a skip whose earlier act cannot have sent anything (then kAttemptAgain).
  bool page_read = false;
  /// For kSent, the earlier reply's words for the mirror (EarlierReplyWords); else empty: a reply
  /// found in other words is mirrored without them.
  std::string sent_words;
};

/// The one settle of an act (a reply, or a skip when `skip`) that took over the claim of an
/// earlier act that never finished, before anything is typed. A skip whose earlier act cannot have
/// sent anything (EarlierAttemptMayHaveSent, once its typing is over) goes on at once, the page not
/// read. Otherwise the settle waits as AwaitEarlierAttempt does (one line on `err`), reads the page
/// through `read` with what the claim recorded, and decides: DecideEarlierSkip for a skip (knowing
/// the reply by its author, or by the start the claim kept), DecideEarlierAttempt for a reply. Over
/// a claim whose record was lost (kActPhaseRecordLost) either decides as a skip that knows no
/// reply: only a reply of ours that the page shows ends the task.
base::Expected<EarlierAttemptSettled> SettleEarlierAttempt(const ActClaims& claims, const std::string& task_id,
                                                           bool skip, std::ostream* err,
                                                           const EarlierAttemptReader& read);

}  // namespace vantelo::browser::platform::linkedin
