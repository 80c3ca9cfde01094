#pragma once
// Reading and answering the comments of a page (by default the user's profile page) and the
// Messenger conversations of the messages page, from page snapshots. Every workflow stops at the
// first thing it cannot find and answers with an empty list or "no" rather than an error; the
// errors are a missing core, a failed navigation and a failed typing step. "No" means the reply
// was not confirmed: it may still have gone out.

#include <chrono>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "browser/core/views.h"
#include "browser/platform/facebook/post.h"

namespace vantelo::browser::platform::facebook {

using CommentsWorkflowCore = core::FacebookCommentsWorkflowCore;
using MessagesCore = core::FacebookMessagesCore;

/// Pauses of the comment and conversation workflows.
struct PageOptions {
  /// Performs every pause; empty: real sleeping.
  SleepFunc Sleep;
};

struct CommentItem {
  std::string Ref;
  std::string RawInfo;
  std::string Author;
  std::string Text;
  std::string Line;
};

struct ReplyButtonInfo {
  std::string ArticleRef;
  std::string Info;
  std::string Text;
  std::string ReplyRef;
};

struct ConversationItem {
  std::string Ref;
  std::string Name;
  std::string Preview;
  bool IsUnread = false;
  std::string Line;
};

struct CommentsReplyInput {
  /// The 1-based number of the comment, as `comments buttons` numbers them.
  std::string Identifier;
  /// The reply; line feeds separate its lines.
  std::string Text;
  /// The page; blank: the profile page.
  std::string URL;
};

struct ReplyConversationInput {
  /// A 1-based number, or (a part of) the conversation's name.
  std::string Conversation;
  std::string Text;
};

/// JSON forms: every member of a comment and a reply button left out when empty; every member of
/// a conversation always written.
base::Ordered ToJson(const CommentItem& item);
base::Ordered ToJson(const ReplyButtonInfo& item);
base::Ordered ToJson(const ConversationItem& item);

/// The comments of the page, and the snapshot they were read from.
std::tuple<std::vector<CommentItem>, std::string, base::Err> ListComments(const base::Context& ctx,
                                                                          CommentsWorkflowCore* core,
                                                                          const std::string& url,
                                                                          const PageOptions& options = {});
/// The comments of the page with their text preview and reply-button reference; a comment's text
/// and button are looked for among its own lines only, never in the next comment.
std::pair<std::vector<ReplyButtonInfo>, base::Err> ListReplyButtons(const base::Context& ctx,
                                                                    CommentsWorkflowCore* core,
                                                                    const std::string& url,
                                                                    const PageOptions& options = {});
/// Opens the reply box under the comment numbered `Identifier` (as ListReplyButtons numbers
/// them), types the reply (Shift+Enter between lines), submits it and looks for the notice that
/// the comment was submitted.
std::pair<bool, base::Err> ReplyToComment(const base::Context& ctx, CommentsWorkflowCore* core,
                                          const CommentsReplyInput& input, const PageOptions& options = {});

std::vector<CommentItem> ParseComments(std::string_view snapshot);
std::vector<ReplyButtonInfo> ParseReplyButtons(std::string_view snapshot);

/// The conversations of the messages page (only the unread ones when asked), and the snapshot.
std::tuple<std::vector<ConversationItem>, std::string, base::Err> ListConversations(const base::Context& ctx,
                                                                                    MessagesCore* core,
                                                                                    bool unread_only,
                                                                                    const PageOptions& options = {});
/// Opens the conversation, sends the message (Shift+Enter between lines, Enter once at the end)
/// and answers yes when a new turn of ours with the message's first words appeared.
std::pair<bool, base::Err> ReplyToConversation(const base::Context& ctx, MessagesCore* core,
                                               const ReplyConversationInput& input, const PageOptions& options = {});

std::vector<ConversationItem> ParseConversations(std::string_view snapshot);
/// The n-th item for a number n in range; else the one item whose name equals the identifier
/// (ignoring case); else the one item whose name contains it. Blank, ambiguous or unknown: none
/// (-1). Gives the index.
int FindConversationTarget(const std::vector<ConversationItem>& items, const std::string& identifier);

/// A positive whole number (decimal digits only, no sign); 0 otherwise.
int ParsePositiveIndex(std::string_view text);
/// How many times the sent marker ("你:" or "You:", with case) occurs in the snapshot.
int CountSentMarkers(std::string_view snapshot);
/// Whether `after` shows a turn of ours that `before` did not: "You: " (or "你: ") followed by the
/// first 20 characters of the message's first line that is not blank (quotes, backslashes and
/// runs of white space left out of both), occurring more often than before, or in a chat-list
/// preview that changed. A message without such characters falls back to more sent markers.
bool ShowsNewOwnTurn(std::string_view before, std::string_view after, const std::string& text);

}  // namespace vantelo::browser::platform::facebook
