#pragma once
// Where the `schedule` commands get their content-center store: a replaceable hook, by default
// the store over the gateway with the user's PAT.

#include <functional>
#include <memory>

#include "base/error.h"
#include "storage/pallora/pallora.h"

namespace vantelo::cmd {

using ScheduleStore = storage::pallora::Storage;

/// The PAT (its error unchanged), then the gateway base address, then the store; a failure to
/// build it reads "创建 pallora 存储失败: <cause>".
base::Expected<std::shared_ptr<ScheduleStore>> NewScheduleStorageInstance();

/// The hook of every `schedule` command; NewScheduleStorageInstance unless replaced.
extern std::function<base::Expected<std::shared_ptr<ScheduleStore>>()> newScheduleStorage;

/// The content-center store with the PAT and gateway address; errors unchanged (no context).
base::Expected<std::shared_ptr<storage::Storage>> NewPalloraStatsStorage();

}  // namespace vantelo::cmd
