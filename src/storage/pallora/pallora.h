#pragma once
// The content-center store: a thin, stateless client of the maker's content-center service on the
// gateway. It creates posts, lists them with filters and page cursors, reads one post and changes
// single fields of a post. Every request carries the user's PAT as a bearer token.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httpclient/client.h"
#include "storage/storage.h"

namespace vantelo::storage::pallora {

inline constexpr int kDefaultTimeoutSec = 120;
inline constexpr int kDefaultMaxRetries = 1;

inline constexpr const char* kPostsPath = "/api/quisp/pallora/posts";

struct Config {
  std::string base_url;  // gateway base address
  std::string pat;
};

/// One check of an AI review.
struct AIReviewInspectionItem {
  std::string id;
  std::string name;
  bool is_passed = false;
  std::string description;
};

/// The parts of an update that ContentMatrix has no field for.
struct UpdatePostOptions {
  std::string image_prompt;
  std::optional<bool> is_overall_passed;
  /// Absent and empty differ: an empty list is sent as [].
  std::optional<std::vector<AIReviewInspectionItem>> inspection_items;
};

/// One listed page with what the service reported about it.
struct ListedPage {
  ContentPage page;
  int64_t total = 0;
  int64_t page_number = 0;
  int64_t page_size = 0;
};

class Storage : public storage::Storage {
 public:
  Storage(httpclient::Client client, const std::string& pat) : client_(client.WithToken(pat)) {}

  /// A copy whose client pauses between tries through `wait` (tests).
  void SetWait(httpclient::WaitFunc wait) { client_ = client_.WithWait(std::move(wait)); }
  const httpclient::Client& client() const { return client_; }

  base::Expected<DailyStats> GetDailyStats(const base::Context& ctx, const Time& report_date) override;
  base::Expected<PostContent> GetPostContent(const base::Context& ctx, const std::string& id) override;
  base::Err Init(const base::Context& ctx) override;
  base::Err MarkAsPublished(const base::Context& ctx, const std::string& id, const std::string& post_link) override;
  base::Expected<std::vector<ContentMatrix>> QueryContentMatrix(const base::Context& ctx, const ContentMatrix& model,
                                                                const std::vector<QueryOption>& opts) override;
  base::Expected<ContentPage> QueryContentMatrixWithCursor(const base::Context& ctx, const ContentMatrix& model,
                                                           const std::vector<QueryOption>& opts) override;
  base::Expected<TextMap> QueryDirectMsg(const base::Context& ctx, const std::string& msg,
                                         const std::string& reply_status, const std::string& send_user,
                                         const std::string& reply_account, const Time& create_time,
                                         int64_t limit) override;
  base::Expected<TextMap> QueryMediaAccount(const base::Context& ctx, const std::string& account_name,
                                            const std::string& status, const std::string& platform,
                                            const std::string& id, int64_t limit) override;
  base::Expected<TextMap> QueryReply(const base::Context& ctx, const std::string& id, const std::string& platform,
                                     const std::string& comment_content, const std::string& reply_account,
                                     const Time& create_time, const Time& comment_time,
                                     const std::string& comment_account, const std::string& source_link,
                                     int64_t limit) override;
  base::Expected<std::string> SaveContentMatrix(const base::Context& ctx, ContentMatrix* model) override;
  base::Expected<std::string> SaveDirectMsg(const base::Context& ctx, const DirectMsg& msg) override;
  base::Err SaveLead(const base::Context& ctx, const Lead* lead) override;
  base::Expected<std::string> SaveMediaAccount(const base::Context& ctx, const MediaAccount* account) override;
  base::Expected<std::string> SaveReply(const base::Context& ctx, const Reply& reply) override;
  base::Err UpdateArticle(const base::Context& ctx, const std::string& id, const std::string& content,
                          const std::string& image_url) override;
  base::Err UpdateContentMatrix(const base::Context& ctx, const ContentMatrix* model) override;
  base::Err UpdateMediaAccountStatus(const base::Context& ctx, const std::string& id,
                                     const std::string& status) override;
  base::Err UpdatePublishStatus(const base::Context& ctx, const std::string& id, const std::string& status) override;

  /// Sets only the image prompt ("id 不能为空", "image_prompt 不能为空").
  base::Err UpdatePostImagePrompt(const base::Context& ctx, const std::string& id, const std::string& image_prompt);
  /// Sets the AI review verdict and/or its checks ("id 不能为空", "ai_review_result 不能为空").
  base::Err UpdatePostAIReviewResult(const base::Context& ctx, const std::string& id,
                                     std::optional<bool> is_overall_passed,
                                     std::optional<std::vector<AIReviewInspectionItem>> inspection_items);
  /// A partial update from the model's fields and the options.
  base::Err UpdateWithOptions(const base::Context& ctx, const ContentMatrix* model, const UpdatePostOptions& opts);

  /// One page of the list (no read by id), with the service's total and paging numbers.
  base::Expected<ListedPage> ListPage(const base::Context& ctx, const ContentMatrix& model, const QueryParams& params);

  /// One request: the bearer header, the client's retry, then the business-error check. The
  /// reply body comes back for the caller to decode.
  base::Expected<std::string> DoJSON(const base::Context& ctx, const std::string& method, const std::string& path,
                                     const std::map<std::string, std::string>& query, const base::Ordered* payload);

 private:
  httpclient::Client client_;
};

/// Builds the store: both values trimmed ("gateway base url 不能为空", "gateway PAT 不能为空"),
/// trailing "/" removed from the address; a client without a token of its own, 120 s per request
/// and one retry.
base::Expected<std::unique_ptr<Storage>> New(Config config);

/// The path of one post: the posts path, "/", the trimmed id escaped as one path segment. An
/// empty id, "." and ".." are refused ("无效的帖子 id: %q").
base::Expected<std::string> PostPath(const std::string& id);

/// "page:N" with N a positive whole number (white space around ignored) gives N; else "无效游标".
base::Expected<int64_t> ParseCursor(const std::string& cursor);
/// "page:<page+1>" when page and page_size are positive and page*page_size < total; else empty.
std::string NextCursor(int64_t page, int64_t page_size, int64_t total);

}  // namespace vantelo::storage::pallora
