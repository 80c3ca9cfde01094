/*
 * Turns the user's PAT and the gateway address into a content-center store. Both public functions
 * resolve the PAT first and stop with its error, then build through one shared helper; they differ
 * in the pointer type returned and in whether a build failure gains context. Commands reach the
 * first through a replaceable hook.
 */
#include "cmd/schedule/storage.h"

#include "cmd/gateway/client.h"

namespace vantelo::cmd {

namespace {

// The content-center store over the gateway with this PAT; New's error unchanged.
base::Expected<std::shared_ptr<ScheduleStore>> NewPalloraStore(const std::string& pat) {
  storage::pallora::Config cfg;
  cfg.base_url = ResolveGatewayBaseURL("");
  cfg.pat = pat;
  auto store = storage::pallora::New(cfg);
  if (!store) return store.error();
  return std::shared_ptr<ScheduleStore>(std::move(*store));
}

}  // namespace

base::Expected<std::shared_ptr<ScheduleStore>> NewScheduleStorageInstance() {
  auto pat = ResolveGatewayPAT();
  if (!pat) return pat.error();
  auto store = NewPalloraStore(*pat);
  if (!store) return base::Wrap("创建 pallora 存储失败", store.error());
  return store;
}

std::function<base::Expected<std::shared_ptr<ScheduleStore>>()> newScheduleStorage = NewScheduleStorageInstance;

base::Expected<std::shared_ptr<storage::Storage>> NewPalloraStatsStorage() {
  auto pat = ResolveGatewayPAT();
  if (!pat) return pat.error();
  auto store = NewPalloraStore(*pat);
  if (!store) return store.error();
  // The converted pointer shares ownership, so the store outlives the local one.
  return std::shared_ptr<storage::Storage>(*store);
}

}  // namespace vantelo::cmd
