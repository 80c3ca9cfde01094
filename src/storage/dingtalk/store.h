#pragma once
// The DingTalk store: reply records, leads and social-media accounts in DingTalk AI tables, plus
// content-plan operations over a "内容矩阵" table. It reaches DingTalk only through the narrow
// RecordService, one dws run per operation.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "dingtalk/model.h"
#include "dingtalk/service.h"
#include "storage/dingtalk/config.h"
#include "storage/storage.h"

namespace vantelo::storage::dingtalk {

namespace dt = ::vantelo::dingtalk;

/// The AI-table operations the store uses.
class RecordService {
 public:
  virtual ~RecordService() = default;
  virtual base::Expected<dt::Record> CreateRecord(const std::string& base_id, const std::string& table_id,
                                                  const base::Json& cells) const = 0;
  virtual base::Expected<std::vector<dt::Record>> CreateRecords(const std::string& base_id, const std::string& table_id,
                                                                const std::vector<dt::Record>& records) const = 0;
  virtual base::Expected<dt::Table> GetTable(const std::string& base_id, const std::string& table_id) const = 0;
  virtual base::Expected<std::vector<dt::Base>> ListBases() const = 0;
  virtual base::Expected<std::vector<dt::TableInfo>> ListTables(const std::string& base_id) const = 0;
  virtual base::Expected<dt::RecordPage> QueryRecords(const std::string& base_id, const std::string& table_id,
                                                      const std::vector<dt::QueryRecordsOption>& options) const = 0;
  virtual base::Expected<std::optional<dt::Record>> UpdateRecord(const std::string& base_id,
                                                                 const std::string& table_id,
                                                                 const std::string& record_id,
                                                                 const base::Json& cells) const = 0;
};

/// RecordService over the AI-table Service.
std::unique_ptr<RecordService> NewRecordService(dt::Service service);

/// Every record of a table, page by page (100 a page), each record id once. Paging ends as
/// CollectPages says (an empty or repeated cursor, a page with no record not seen before), so a
/// tool that ignores the cursor cannot loop it forever.
base::Expected<std::vector<dt::Record>> QueryAllRecords(const RecordService& svc, const std::string& base_id,
                                                        const std::string& table_id);

class DingTalkStorageImpl : public storage::Storage,
                            public storage::CommentReplyStore,
                            public storage::PrivateMessageReplyStore {
 public:
  DingTalkStorageImpl(DingTalkConfig config, std::unique_ptr<RecordService> service);

  const DingTalkConfig& config() const { return config_; }
  const std::map<std::string, FieldMapping>& field_map() const { return field_map_; }
  const std::string& base_id() const { return base_id_; }
  const std::string& table_id() const { return table_id_; }
  const std::string& private_message_base_id() const { return private_message_base_id_; }
  const std::string& private_message_table_id() const { return private_message_table_id_; }
  const RecordService& service() const { return *service_; }

  // Reply records, leads and accounts.
  base::Expected<std::string> SaveCommentReplyRecord(const base::Context& ctx,
                                                     const CommentReplyRecord* record) override;
  base::Expected<std::string> SavePrivateMessageReplyRecord(const base::Context& ctx,
                                                            const PrivateMessageReplyRecord* record) override;
  base::Err SaveLead(const base::Context& ctx, const Lead* lead) override;
  base::Expected<std::string> SaveMediaAccount(const base::Context& ctx, const MediaAccount* account) override;

  // Content matrix.
  base::Err Init(const base::Context& ctx) override;
  base::Expected<std::string> SaveContentMatrix(const base::Context& ctx, ContentMatrix* model) override;
  /// Record ids and errors, position for position; batches of `batch_size` (1 to 100, else 100).
  std::pair<std::vector<std::string>, std::vector<base::Err>> SaveContentMatrixBatch(
      const base::Context& ctx, const std::vector<ContentMatrix>& models, int batch_size);
  base::Err UpdateArticle(const base::Context& ctx, const std::string& id, const std::string& content,
                          const std::string& image_url) override;
  base::Err UpdateContentMatrix(const base::Context& ctx, const ContentMatrix* model) override;
  base::Err UpdatePublishStatus(const base::Context& ctx, const std::string& id, const std::string& status) override;
  base::Err MarkAsPublished(const base::Context& ctx, const std::string& id, const std::string& post_link) override;
  base::Expected<PostContent> GetPostContent(const base::Context& ctx, const std::string& id) override;
  base::Expected<std::vector<ContentMatrix>> QueryContentMatrix(const base::Context& ctx, const ContentMatrix& model,
                                                                const std::vector<QueryOption>& opts) override;
  base::Expected<ContentPage> QueryContentMatrixWithCursor(const base::Context& ctx, const ContentMatrix& model,
                                                           const std::vector<QueryOption>& opts) override;
  base::Expected<std::string> GetFieldID(const std::string& key) const;
  base::Expected<FieldMapping> GetFieldMapping(const std::string& key) const;

  base::Expected<DailyStats> GetDailyStats(const base::Context& ctx, const Time& report_date) override;

  // Operations this store does not offer.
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
  base::Expected<std::string> SaveDirectMsg(const base::Context& ctx, const DirectMsg& msg) override;
  base::Expected<std::string> SaveReply(const base::Context& ctx, const Reply& reply) override;
  base::Err UpdateMediaAccountStatus(const base::Context& ctx, const std::string& id,
                                     const std::string& status) override;

  /// The table whose name equals `name`, else the first whose name contains it, described with
  /// its fields; none when the base has no such table.
  base::Expected<std::optional<dt::Table>> FindTableByName(const std::string& base_id, const std::string& name) const;
  /// FindTableByName, with "未找到%s" when there is none.
  base::Expected<dt::Table> GetTableByName(const std::string& base_id, const std::string& name) const;
  /// The fields of the table for the expected columns (model key -> column name).
  base::Expected<std::map<std::string, dt::Field>> LoadRequiredFields(
      const std::string& base_id, const std::string& table_id,
      const std::map<std::string, std::string>& expected) const;
  /// The record id of the accounts-table row whose record id, name or account id is `account`.
  base::Expected<std::string> ResolveSocialAccountRecordID(const std::string& base_id,
                                                           const std::string& account) const;

 private:
  /// The stored or configured reply table, else the table of that name in the base.
  base::Expected<std::string> ReplyTableID(const std::string& base_id, const std::string& stored, const char* env_name,
                                           const std::string& name) const;
  /// Creates one record; a failure is wrapped with `context`, a record without id refused.
  base::Expected<std::string> CreateWithID(const std::string& base_id, const std::string& table_id,
                                           const base::Json& cells, const char* context) const;
  base::Json MatrixToCells(const ContentMatrix& m) const;
  ContentMatrix RecordToMatrix(const dt::Record& r) const;
  base::Err DiscoverTable(const std::string& name);
  base::Err DiscoverTableInBase(const std::string& base_id, const std::string& name);
  base::Err LoadFieldMapping();

  DingTalkConfig config_;
  std::unique_ptr<RecordService> service_;
  std::map<std::string, FieldMapping> field_map_;
  std::string base_id_;
  std::string table_id_;
  std::string private_message_base_id_;
  std::string private_message_table_id_;
};

/// Builds the store: the tool path (DWSPath, else DWS_PATH, else "dws"), the AI-table service with
/// the credentials, and the reply targets from the environment, the configured base and the
/// built-in default base. Never fails.
std::unique_ptr<DingTalkStorageImpl> NewDingTalkStorage(DingTalkConfig config);
/// The same over a given RecordService (tests).
std::unique_ptr<DingTalkStorageImpl> NewDingTalkStorageWithService(DingTalkConfig config,
                                                                   std::unique_ptr<RecordService> service);

/// The first field named exactly like a candidate (candidates in order), else the first field, in
/// column order, whose name contains a candidate.
std::optional<dt::Field> FindFieldByNames(const std::vector<dt::Field>& fields, const std::vector<std::string>& names);
/// A time's cell text for a field type: "date" the local date, "datetime"/"createdtime"/
/// "modifiedtime" RFC 3339 with the local offset, else "2006-01-02 15:04:05" local.
std::string FormatFieldValue(const dt::Field& field, const Time& t);
/// Cells of a lead / an account by candidate column names.
base::Json BuildLeadCells(const dt::Table& table, const Lead* lead);
base::Json BuildMediaAccountCells(const dt::Table& table, const MediaAccount* account);
/// {"linkedRecordIds": [id]}.
base::Json LinkCell(const std::string& record_id);
/// The default text form of a cell value (numbers shortest, objects as map[k:v ...]).
std::string DefaultCellText(const base::Json& v);

}  // namespace vantelo::storage::dingtalk
