#pragma once
// Reading LinkedIn's comment notifications: the page that lists comments on the account's own
// posts, cut into notification cards, each card giving the comment's URN, its dash URN, the
// address that opens the post at that comment, a headline and a preview, and the account's profile id. The
// snapshot text rules the LinkedIn readers share are in page/snapshot_text.h.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/core/snapshot.h"
#include "browser/core/views.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"
#include "browser/platform/linkedin/page/snapshot_text.h"
#include "browser/platform/linkedin/publishing/post_url.h"  // LinkedInSiteRoot

namespace vantelo::browser::platform::linkedin {

/// One notification card; all fields empty when the card carries no comment URN.
struct CommentNotificationCard {
  std::string comment_urn;       // fully decoded; a card counts only with one
  std::string dash_comment_urn;  // the dashCommentUrn value, fully decoded; may be empty
  std::string detail_url;        // the LinkedIn address that carried the URN, fully decoded
  std::string headline;
  std::string comment_preview;

  bool operator==(const CommentNotificationCard&) const = default;
};

// ---- notification cards ----

/// The cards of a snapshot in page order; only cards with a comment URN.
std::vector<CommentNotificationCard> ParseCommentNotificationCardsFromSnapshot(std::string_view snapshot);
/// One card from its lines; the empty card when no address of it carries a comment URN.
CommentNotificationCard ParseCommentNotificationCard(std::string_view card_text);
/// Candidate addresses of a line: every absolute LinkedIn address, then the site root followed by
/// a "/url:" path.
std::vector<std::string> ExtractCommentURLsFromLine(std::string_view line);

/// What an address says about the comment it leads to.
struct CommentURLMeta {
  bool found = false;  // a non-blank comment URN was found
  std::string detail_url;
  std::string comment_urn;
  std::string dash_comment_urn;
};
/// Walks the address and the addresses nested in it (decoded once, its `url` parameter),
/// breadth first, until one carries a `commentUrn`. The detail address is that form unwrapped
/// (UnwrapLinkedInDetailURL); empty when it is not on LinkedIn or leads off it.
CommentURLMeta ExtractCommentMetaFromURL(const std::string& raw);
/// The LinkedIn page an address opens, fully decoded: the address itself when it is https on a
/// LinkedIn host and wraps no other (`url` parameter); the page a LinkedIn redirect wraps, unwrapped
/// in turn (a wrapped path, such as "/feed/update/…", is that path on the LinkedIn site root);
/// empty when the address, or anything it wraps, is not on LinkedIn ("//host/…" included).
std::string UnwrapLinkedInDetailURL(const std::string& address);
/// A captured parameter value up to the first "&", then up to the first "%26", trimmed.
std::string SplitCommentEncodedPart(std::string_view value);
/// Trimmed, then query-decoded ("%XX" and "+") up to three times, stopping when a pass changes
/// nothing or fails.
std::string DecodeCommentUntilStable(std::string_view value);

/// The pending row of a card: the task id of the profile and the URN, the card's fields, status
/// "pending", created_at the given time. Fails with the task id's error.
base::Expected<CommentPendingTask> BuildPendingCommentTask(const std::string& profile_id,
                                                           const CommentNotificationCard& card, QueueTime now);

// ---- page steps ----

/// The account's public profile id: LINKEDIN_PROFILE_ID when set, else the first "/in/<id>/"
/// link of the feed page whose id is longer than 5 characters and holds a "-", polled for 15
/// seconds of the store's clock, 2 seconds apart. Fails with the navigation error or
/// "could not extract profile ID from feed page".
base::Expected<std::string> ResolveCommentProfileID(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                                    const CommentStateStore& store);
/// Opens the notifications filtered to comments on the account's posts, then pauses 2 seconds.
base::Err OpenCommentNotifications(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                   const CommentStateStore& store);
/// The cards the page shows (a full snapshot, and a second plain one when the first gives none).
std::vector<CommentNotificationCard> ScanVisibleCommentNotificationCards(const base::Context& ctx,
                                                                         core::LinkedInCommentsWorkflowCore& page);

}  // namespace vantelo::browser::platform::linkedin
