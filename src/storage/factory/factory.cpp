/*
 * Gates construction of the DingTalk store on a valid configuration: a fallback is tried before
 * the check, and a failed check returns the error without building anything.
 */
#include "storage/factory/factory.h"

namespace vantelo::storage::factory {

base::Err InvalidConfigError() {
  return base::NewError("存储配置无效，请设置环境变量 DWS_CLIENT_ID 和 DWS_CLIENT_SECRET");
}

base::Expected<std::unique_ptr<dingtalk::DingTalkStorageImpl>> NewStorage(dingtalk::DingTalkConfig config) {
  if (config.client_id.empty() || config.client_secret.empty()) config = dingtalk::LoadDingTalkConfig();
  if (!config.IsValid()) return InvalidConfigError();
  return dingtalk::NewDingTalkStorage(std::move(config));
}

}  // namespace vantelo::storage::factory
