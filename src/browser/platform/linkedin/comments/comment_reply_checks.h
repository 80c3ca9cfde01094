#pragma once
// The checks around typing a reply under a LinkedIn comment: whether the post's author has
// answered the comment already, which kind of button a reference is, a patient wait for the
// submit button, and whether the typed text is still in the reply box.

#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/json.h"
#include "browser/core/views.h"
#include "browser/platform/linkedin/comments/comment_state_store.h"

namespace vantelo::browser::platform::linkedin {

/// Whether the post's author has answered the target comment: within the target's own thread
/// (the replies nested in its block, and the entries after it that are indented deeper than it),
/// a reply whose own author is the post's author, or whose header carries the "Author" badge. The
/// header names its author by its first name element, by its first link to a member's profile
/// (ahead of any name element), or in the reply's own "Reply to …'s comment" / "Open options for
/// …'s comment" buttons. A reply by someone else that names or tags the author in its text does
/// not count. Never for a synthetic target or one not among the comments.
bool CommentAuthorAlreadyReplied(const base::Json& payload);

/// Whether a reply in the target comment's own thread (read as CommentAuthorAlreadyReplied reads
/// it), by anyone, holds the start of `reply` in its text (TextHoldsReplyStart): how a reply of
/// ours is known whatever name heads it. What a reply box holds never counts. False for an empty
/// reply, a synthetic target or one not among the comments.
bool CommentThreadHoldsReply(const base::Json& payload, const std::string& reply);

/// "trigger" (opens a comment's reply box), "submit" (sends the reply), "other", or "" (blank
/// reference, or not on the page).
std::string CommentReplyButtonKind(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                   const std::string& ref);

/// Up to four fresh extractions, 1 s apart (store's sleep), until the reply entry's button is
/// one that does not merely open a reply box. Gives that reference (empty when none was found)
/// and the last payload built.
std::pair<std::string, base::Json> WaitForCommentSubmitButton(const base::Context& ctx,
                                                              core::LinkedInCommentsWorkflowCore& page,
                                                              const std::string& comment_urn,
                                                              const CommentStateStore& store);

/// Whether the reply box still holds the text: its inline value or the up to 15 deeper-indented
/// lines below it hold the text (or a line of it), both read as the page shows text: the lines'
/// values and names as the tool writes them (core/snapshot_value.h), the text and the page's
/// white space folded the same way. True when the snapshot cannot be read. A box that is gone
/// counts as emptied only when the text shows outside every text box.
bool CommentTextboxContainsText(const base::Context& ctx, core::LinkedInCommentsWorkflowCore& page,
                                const std::string& ref, const std::string& text);
/// The same test on snapshot text already read.
bool SnapshotTextboxContainsText(std::string_view snapshot, const std::string& ref, const std::string& text);
/// Whether the snapshot still shows the text box `ref` (a textbox line carrying that reference).
bool SnapshotShowsTextbox(std::string_view snapshot, const std::string& ref);

}  // namespace vantelo::browser::platform::linkedin
