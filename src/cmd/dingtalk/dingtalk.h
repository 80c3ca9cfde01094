#pragma once
// Replaceable values of the `dingtalk` command group, so that its commands can run against fakes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dingtalksync/auth.h"
#include "dingtalksync/schema.h"
#include "dingtalksync/service_adapter.h"

namespace vantelo::cmd {

/// Settings file of every leaf; empty: the default file.
extern std::string dingtalkSettingsPath;
/// Tool of every leaf; empty: "dws" from the search path.
extern std::string dingtalkDWSPath;
/// Builds the service of the `ensure` and `sync` leaves (no credentials).
extern std::function<std::unique_ptr<dingtalksync::SyncService>(const std::string& dws_path)> newDingtalkSyncService;
extern std::function<base::Expected<dingtalksync::EnsureResult>(dingtalksync::SyncService*, const std::string&,
                                                               const std::string&)>
    ensureAITableRunner;
extern std::function<base::Err(dingtalksync::CommandRequest, const dingtalksync::CommandRunner&)> authRunner;

using syncRunner = std::function<base::Err(dingtalksync::SyncService*, const std::string& settings_path,
                                           const std::string& event, std::string_view payload)>;
extern syncRunner linkedinCommentsSyncRunner;
extern syncRunner linkedinMessagesSyncRunner;

}  // namespace vantelo::cmd
