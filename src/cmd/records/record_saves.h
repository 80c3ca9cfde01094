#pragma once
// Replaceable pieces of `lead save` and `account save`: their store views, store hooks and clock.

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "storage/dingtalk/config.h"
#include "storage/model.h"
#include "storage/timepoint.h"

namespace vantelo::cmd {

class LeadStorage {
 public:
  virtual ~LeadStorage() = default;
  virtual base::Err SaveLead(const base::Context& ctx, const storage::Lead* lead) = 0;
};

class AccountStorage {
 public:
  virtual ~AccountStorage() = default;
  /// The new record's id.
  virtual base::Expected<std::string> SaveMediaAccount(const base::Context& ctx, const storage::MediaAccount* account) = 0;
};

/// Default of both: a configuration without client id and secret is loaded afresh; still
/// without them "存储配置无效，请设置环境变量 DWS_CLIENT_ID 和 DWS_CLIENT_SECRET"; else the DingTalk store.
extern std::function<base::Expected<std::shared_ptr<LeadStorage>>(const storage::dingtalk::DingTalkConfig&)>
    newLeadStorage;
extern std::function<base::Expected<std::shared_ptr<AccountStorage>>(const storage::dingtalk::DingTalkConfig&)>
    newAccountStorage;
extern std::function<storage::Time()> nowLeadCreateTime;

/// The loaded DingTalk configuration when it names a base ("未初始化数据表") and carries client id
/// and secret ("未初始化钉钉配置"); returned untrimmed.
base::Expected<storage::dingtalk::DingTalkConfig> LoadConfiguredDingTalkConfig();

}  // namespace vantelo::cmd
