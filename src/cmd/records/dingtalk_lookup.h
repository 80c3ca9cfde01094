#pragma once
// Finding an AI-table base and table of the reply saves by name, when the caller knows the
// document and table names rather than their ids.

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "dingtalk/model.h"
#include "dingtalk/service.h"

namespace vantelo::cmd {

/// What the lookup needs of the AI-table service.
class DingtalkLookupService {
 public:
  virtual ~DingtalkLookupService() = default;
  virtual base::Expected<std::vector<dingtalk::Base>> ListBases() const = 0;
  virtual base::Expected<std::vector<dingtalk::TableInfo>> ListTables(const std::string& base_id) const = 0;
  virtual base::Expected<std::vector<dingtalk::Base>> SearchBases(const std::string& query) const = 0;
};

/// The lookup over a real service (each call one `dws` run).
class ServiceLookup : public DingtalkLookupService {
 public:
  explicit ServiceLookup(dingtalk::Service service) : service_(std::move(service)) {}
  base::Expected<std::vector<dingtalk::Base>> ListBases() const override { return service_.ListBases(); }
  base::Expected<std::vector<dingtalk::TableInfo>> ListTables(const std::string& base_id) const override {
    return service_.ListTables(base_id);
  }
  base::Expected<std::vector<dingtalk::Base>> SearchBases(const std::string& query) const override {
    return service_.SearchBases(query);
  }

 private:
  dingtalk::Service service_;
};

struct DingTalkTargetIDs {
  std::string base_id;
  std::string table_id;
};

/// Base and table ids from ids or names: a non-empty id wins over its name; a base name is
/// looked up with ResolveBaseIDByName, a table name inside the (given or found) base. Without
/// names nothing is asked of the service. Errors: "根据文档名解析 base id 失败: <cause>",
/// "使用表名时，需同时提供 base id 或文档名", "根据表名解析 table id 失败: <cause>".
base::Expected<DingTalkTargetIDs> ResolveDingTalkTargetIDs(const DingtalkLookupService& service,
                                                          const std::string& base_id, const std::string& table_id,
                                                          const std::string& base_name,
                                                          const std::string& table_name);

/// The base named `name`: the search results for the name are the candidates (an empty result
/// is "未找到匹配文档：<name>"). Only when the search itself fails does the full base list serve,
/// and from it only bases whose name matches exactly (ignoring case) are taken: a name that
/// matched nothing never falls back to "the only base there is".
base::Expected<std::string> ResolveBaseIDByName(const DingtalkLookupService& service, const std::string& name);

/// Chooses among search results: one exact (case-folded) name match, else the single candidate.
/// Errors: "未找到匹配文档：%s", "文档名存在多个精确匹配：%s（baseIDs=a,b）",
/// "文档名匹配不唯一：%s（候选=A,B）".
base::Expected<std::string> ResolveBaseIDFromCandidates(const std::string& target,
                                                        const std::vector<dingtalk::Base>& candidates);

/// The table named `name` in the base, by the same rule as bases. Errors: "base id is required",
/// "table name is required", the listing's error, "base %s 下无可用数据表",
/// "表名存在多个精确匹配：%s（tableIDs=...）", "表名匹配不唯一：%s（候选=...）".
base::Expected<std::string> ResolveTableIDByName(const DingtalkLookupService& service, const std::string& base_id,
                                                 const std::string& name);

}  // namespace vantelo::cmd
