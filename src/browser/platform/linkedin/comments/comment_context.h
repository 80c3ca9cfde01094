#pragma once
// The comment context: what a LinkedIn post page opened at a comment shows, read from its
// accessibility snapshot into the context payload that consume hands out and act works from:
//
//   post            {author, text, detail_url}            (each text or null)
//   all_comments    [comment, ...] in page order          (never null)
//   reply_entry     {textbox_ref, button_ref}             (texts, possibly empty)
//   target_comment  comment                               (absent when none was recognised)
//
// A comment is {comment_urn, data_id, author, text, detail_url, block_lines, start_index?,
// end_index?, synthetic?}. Two page layouts are read: comments as "comments-comment-entity"
// articles, and comment articles known by their "Open options for … comment" / "Reply to …
// comment" buttons.

#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "browser/core/views.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// One comment block of the page.
struct ParsedCommentEntity {
  std::string comment_urn;
  std::string data_id;
  std::string author;
  std::string text;
  std::string detail_url;
  std::vector<std::string> block_lines;
  std::optional<int> start_index;
  std::optional<int> end_index;
  bool synthetic = false;
};

/// The references of the reply box and of the button that submits (or opens) the reply.
struct CommentReplyEntry {
  std::string textbox_ref;
  std::string button_ref;
};

/// `button "Reply"` followed by "[", ":" or the end: the button that sends a reply.
const re2::RE2& CommentReplySubmitPattern();
/// A `button "Reply to … comment"` line: the button that only opens a comment's reply box.
bool IsReplyTriggerLine(std::string_view line);

/// Labels that show a comment page is ready, in order.
const std::vector<std::string>& CommentContextReadyPatterns();

/// The comment object of an entity (author, text and detail_url null when blank).
base::Json ToMap(const ParsedCommentEntity& entity);

/// The comment blocks of a snapshot: the older layout's entity articles when there are any,
/// else the newer layout's top-level comment articles.
std::vector<ParsedCommentEntity> ParseCommentEntities(std::string_view snapshot);
/// One entity from its block (none for an empty block).
std::optional<ParsedCommentEntity> BuildCommentEntityFromBlock(const std::vector<std::string>& block, int start,
                                                               int end);
/// Whether a candidate is comment text rather than a control label, an age or a count.
bool IsCommentText(std::string_view text);
/// An address on the line (": https://..." or a "/url:" path under the site root); else empty.
std::string ExtractCommentURLFromLine(std::string_view line);
/// The first entity whose URN or data id is the URN, or whose detail address holds it (plain or
/// percent-encoded).
std::optional<ParsedCommentEntity> FindCommentTarget(const std::vector<ParsedCommentEntity>& entities,
                                                     const std::string& comment_urn);
/// The comment whose reply box is active: the nearest entity starting at or above the box (with
/// the task's URN when it has none), or a synthetic one at the box's line.
std::optional<ParsedCommentEntity> InferCommentTargetFromActiveReply(std::string_view snapshot,
                                                                     const std::vector<ParsedCommentEntity>& entities,
                                                                     const std::string& comment_urn);
/// The reply entry of a page: with a target, only from the target's own lines (its block, or the
/// box line of a synthetic target, and the five lines after it), so a reply never lands in
/// another comment's or the post's box; without one, from the whole page.
base::Json ParseCommentReplyEntry(std::string_view snapshot, const ParsedCommentEntity* target);
/// The first text box, submit button and reply trigger references of the lines.
CommentReplyEntry ExtractCommentReplyEntryFromLines(const std::vector<std::string>& lines);
/// The post's author, text and address from the lines above the first comment entity.
base::Json ParseCommentPostContext(std::string_view snapshot);

/// The reason a task fails with when its notification gave no LinkedIn address to open (the
/// address was missing, foreign, or a redirect that leads off LinkedIn).
inline constexpr const char* kCommentDetailNotOnLinkedIn = "detail_url_not_linkedin";

/// The payload of a page that shows nothing: post fields null, no comments, empty references.
base::Json EmptyCommentContext();
/// False when the snapshot's "Page URL" is an address off LinkedIn; true without one.
bool SnapshotShowsLinkedInPage(std::string_view snapshot);

/// Reads the current page into a payload (one full snapshot, a second plain one when the first
/// shows neither comments nor the target); a page off LinkedIn reads as empty. Never fails.
base::Json ExtractPostAndCommentsContext(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                         const std::string& comment_urn);
/// Up to three extractions, 0.8 s and 1.6 s apart (store's sleep), until one is consumable;
/// gives the last one.
base::Json ExtractCommentContextWithRetry(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                          const std::string& comment_urn, const CommentStateStore& store);
/// Navigates to the LinkedIn page the address opens (UnwrapLinkedInDetailURL), waits up to 8 s
/// for the comment area, and extracts the context with the retry. Without such an address, or
/// when the navigation fails, nothing is read: the empty payload.
base::Json OpenCommentContext(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                              const std::string& detail_url, const std::string& comment_urn,
                              const CommentStateStore& store);

/// A target, a reply box reference, or at least one comment.
bool CommentHasConsumableContext(const base::Json& payload);
/// The payload's target; puts a synthetic one with this URN in when there is none.
base::Json& MaterializeCommentTarget(base::Json& payload, const std::string& comment_urn);
/// textbox_ref and button_ref of the payload's reply entry (empty when absent).
CommentReplyEntry CommentReplyEntryFromContext(const base::Json& payload);
/// The target's position in all_comments (by comment_urn, else data_id); -1 when none.
int FindCommentTargetIndex(const base::Json& payload);

}  // namespace vantelo::browser::platform::linkedin
