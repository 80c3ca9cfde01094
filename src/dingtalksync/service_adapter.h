#pragma once
// What the reconciliation and the mirror need of DingTalk, and the adapter that gives it over a
// Service without credentials.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "dingtalk/model.h"
#include "dingtalk/service.h"

namespace vantelo::dingtalksync {

/// The five operations the reconciliation uses.
class AITableService {
 public:
  virtual ~AITableService() = default;
  virtual base::Expected<std::string> CreateBase(const std::string& name) = 0;
  /// None when the answer holds no base.
  virtual base::Expected<std::optional<dingtalk::BaseGetResponse>> GetBase(const std::string& base_id) = 0;
  virtual base::Expected<std::string> CreateTable(const std::string& base_id, const std::string& name,
                                                  const std::vector<dingtalk::FieldCreateRequest>& fields) = 0;
  /// None when the answer holds no table.
  virtual base::Expected<std::optional<dingtalk::Table>> GetTable(const std::string& base_id,
                                                                  const std::string& table_id) = 0;
  virtual base::Err AddFields(const std::string& base_id, const std::string& table_id,
                              const std::vector<dingtalk::FieldCreateRequest>& fields) = 0;
};

/// The reconciliation's operations and the mirror's three record operations.
class SyncService : public AITableService {
 public:
  /// The first record matching every value (field id -> value), or none.
  virtual base::Expected<std::optional<dingtalk::Record>> FindRecord(const std::string& base_id,
                                                                     const std::string& table_id,
                                                                     const dingtalk::Json& values) = 0;
  virtual base::Expected<std::optional<dingtalk::Record>> CreateRecord(const std::string& base_id,
                                                                       const std::string& table_id,
                                                                       const dingtalk::Json& cells) = 0;
  virtual base::Expected<std::optional<dingtalk::Record>> UpdateRecord(const std::string& base_id,
                                                                       const std::string& table_id,
                                                                       const std::string& record_id,
                                                                       const dingtalk::Json& cells) = 0;
};

/// Forwards every operation to a Service, results and errors unchanged.
class ServiceAdapter : public SyncService {
 public:
  explicit ServiceAdapter(dingtalk::Service inner) : inner_(std::move(inner)) {}
  base::Expected<std::string> CreateBase(const std::string& name) override;
  base::Expected<std::optional<dingtalk::BaseGetResponse>> GetBase(const std::string& base_id) override;
  base::Expected<std::string> CreateTable(const std::string& base_id, const std::string& name,
                                          const std::vector<dingtalk::FieldCreateRequest>& fields) override;
  base::Expected<std::optional<dingtalk::Table>> GetTable(const std::string& base_id,
                                                          const std::string& table_id) override;
  base::Err AddFields(const std::string& base_id, const std::string& table_id,
                      const std::vector<dingtalk::FieldCreateRequest>& fields) override;
  /// One record query with --limit 1 and, when there are values, --filters: one "eq" test, or
  /// several wrapped in "and".
  base::Expected<std::optional<dingtalk::Record>> FindRecord(const std::string& base_id, const std::string& table_id,
                                                             const dingtalk::Json& values) override;
  base::Expected<std::optional<dingtalk::Record>> CreateRecord(const std::string& base_id,
                                                               const std::string& table_id,
                                                               const dingtalk::Json& cells) override;
  base::Expected<std::optional<dingtalk::Record>> UpdateRecord(const std::string& base_id,
                                                               const std::string& table_id,
                                                               const std::string& record_id,
                                                               const dingtalk::Json& cells) override;

 private:
  dingtalk::Service inner_;
};

/// An adapter over a Service without credentials (empty path: "dws").
std::unique_ptr<ServiceAdapter> NewSyncService(const std::string& dws_path);

}  // namespace vantelo::dingtalksync
