#pragma once
// The record-store interface. The content-center store implements all of it and is the one store
// held through it; the DingTalk store carries the same operations and more; the SQLite reply
// store carries only a few of them under the same names.
//
// Every operation takes a context first. Records handed in by pointer may be missing (null), which
// the stores refuse with their own message; a store keeps no reference after the call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "storage/model.h"
#include "storage/timepoint.h"

namespace vantelo::storage {

/// One page of a content-plan query. `items` empty: no list. `next_cursor` empty: the last page.
struct ContentPage {
  std::vector<ContentMatrix> items;
  std::string next_cursor;
  /// How many posts the whole listing holds, when the store's service says so.
  std::optional<int64_t> total;
};

/// The body text and image address of one post.
struct PostContent {
  std::string content;
  std::string image_link;
};

using TextMap = std::map<std::string, std::string>;

class Storage {
 public:
  virtual ~Storage() = default;

  /// The daily operations report of the calendar day of `report_date` in its zone (zero: now).
  virtual base::Expected<DailyStats> GetDailyStats(const base::Context& ctx, const Time& report_date) = 0;
  virtual base::Expected<PostContent> GetPostContent(const base::Context& ctx, const std::string& id) = 0;
  virtual base::Err Init(const base::Context& ctx) = 0;
  virtual base::Err MarkAsPublished(const base::Context& ctx, const std::string& id, const std::string& post_link) = 0;
  virtual base::Expected<std::vector<ContentMatrix>> QueryContentMatrix(const base::Context& ctx,
                                                                        const ContentMatrix& model,
                                                                        const std::vector<QueryOption>& opts) = 0;
  virtual base::Expected<ContentPage> QueryContentMatrixWithCursor(const base::Context& ctx, const ContentMatrix& model,
                                                                   const std::vector<QueryOption>& opts) = 0;
  virtual base::Expected<TextMap> QueryDirectMsg(const base::Context& ctx, const std::string& msg,
                                                 const std::string& reply_status, const std::string& send_user,
                                                 const std::string& reply_account, const Time& create_time,
                                                 int64_t limit) = 0;
  virtual base::Expected<TextMap> QueryMediaAccount(const base::Context& ctx, const std::string& account_name,
                                                    const std::string& status, const std::string& platform,
                                                    const std::string& id, int64_t limit) = 0;
  virtual base::Expected<TextMap> QueryReply(const base::Context& ctx, const std::string& id,
                                             const std::string& platform, const std::string& comment_content,
                                             const std::string& reply_account, const Time& create_time,
                                             const Time& comment_time, const std::string& comment_account,
                                             const std::string& source_link, int64_t limit) = 0;
  /// Creates the post; the new id is also stored in model->id.
  virtual base::Expected<std::string> SaveContentMatrix(const base::Context& ctx, ContentMatrix* model) = 0;
  virtual base::Expected<std::string> SaveDirectMsg(const base::Context& ctx, const DirectMsg& msg) = 0;
  virtual base::Err SaveLead(const base::Context& ctx, const Lead* lead) = 0;
  virtual base::Expected<std::string> SaveMediaAccount(const base::Context& ctx, const MediaAccount* account) = 0;
  virtual base::Expected<std::string> SaveReply(const base::Context& ctx, const Reply& reply) = 0;
  virtual base::Err UpdateArticle(const base::Context& ctx, const std::string& id, const std::string& content,
                                  const std::string& image_url) = 0;
  virtual base::Err UpdateContentMatrix(const base::Context& ctx, const ContentMatrix* model) = 0;
  virtual base::Err UpdateMediaAccountStatus(const base::Context& ctx, const std::string& id,
                                             const std::string& status) = 0;
  virtual base::Err UpdatePublishStatus(const base::Context& ctx, const std::string& id, const std::string& status) = 0;
};

/// The store of one comment-reply save (DingTalk or SQLite).
class CommentReplyStore {
 public:
  virtual ~CommentReplyStore() = default;
  /// The new record's id.
  virtual base::Expected<std::string> SaveCommentReplyRecord(const base::Context& ctx,
                                                             const CommentReplyRecord* record) = 0;
};

/// The store of one private-message reply save (DingTalk or SQLite).
class PrivateMessageReplyStore {
 public:
  virtual ~PrivateMessageReplyStore() = default;
  virtual base::Expected<std::string> SavePrivateMessageReplyRecord(const base::Context& ctx,
                                                                    const PrivateMessageReplyRecord* record) = 0;
};

}  // namespace vantelo::storage
