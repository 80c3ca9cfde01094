#pragma once
// Builds the DingTalk store for the record commands: a configuration without both credentials is
// replaced whole by the one the settings file and the environment give.

#include <memory>

#include "base/error.h"
#include "storage/dingtalk/config.h"
#include "storage/dingtalk/store.h"

namespace vantelo::storage::factory {

/// Fails with "存储配置无效，请设置环境变量 DWS_CLIENT_ID 和 DWS_CLIENT_SECRET" when no
/// credentials can be found.
base::Expected<std::unique_ptr<dingtalk::DingTalkStorageImpl>> NewStorage(dingtalk::DingTalkConfig config);

/// The message of a missing credential, shared with the lead and account constructors.
base::Err InvalidConfigError();

}  // namespace vantelo::storage::factory
