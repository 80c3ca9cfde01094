/*
 * Supplies the default store hooks, clock and configuration check behind `lead save` and `account
 * save`. A command first calls LoadConfiguredDingTalkConfig, then passes the result to its hook,
 * which builds a DingTalk store and wraps it in a narrow view. The hooks and the clock are mutable
 * globals, so replacing one affects later calls in the whole process.
 */
#include "cmd/records/record_saves.h"

#include "base/strings.h"
#include "storage/dingtalk/store.h"
#include "storage/factory/factory.h"

namespace vantelo::cmd {

namespace {

// The default of both store hooks: the same steps as the reply saves' store (reload a
// configuration without credentials, refuse it when still without, then the DingTalk store).
base::Expected<std::shared_ptr<storage::dingtalk::DingTalkStorageImpl>> NewDingTalkRecordStore(
    const storage::dingtalk::DingTalkConfig& cfg) {
  auto store = storage::factory::NewStorage(cfg);
  if (!store) return store.error();
  // Ownership moves into a shared pointer, which a view then holds.
  return std::shared_ptr<storage::dingtalk::DingTalkStorageImpl>(std::move(*store));
}

// Exposes only SaveLead of the full store, so a replacement need implement just that. The view
// shares ownership, keeping the store alive as long as the view.
class LeadView : public LeadStorage {
 public:
  explicit LeadView(std::shared_ptr<storage::dingtalk::DingTalkStorageImpl> s) : s_(std::move(s)) {}
  base::Err SaveLead(const base::Context& ctx, const storage::Lead* lead) override { return s_->SaveLead(ctx, lead); }

 private:
  std::shared_ptr<storage::dingtalk::DingTalkStorageImpl> s_;
};

// The same for accounts; the id that SaveMediaAccount returns is passed on unchanged.
class AccountView : public AccountStorage {
 public:
  explicit AccountView(std::shared_ptr<storage::dingtalk::DingTalkStorageImpl> s) : s_(std::move(s)) {}
  base::Expected<std::string> SaveMediaAccount(const base::Context& ctx, const storage::MediaAccount* a) override {
    return s_->SaveMediaAccount(ctx, a);
  }

 private:
  std::shared_ptr<storage::dingtalk::DingTalkStorageImpl> s_;
};

}  // namespace

// Assign another function to swap the store; code that does so should put this one back
// afterwards. A failure is returned as an error, so callers test the result before using the
// pointer.
std::function<base::Expected<std::shared_ptr<LeadStorage>>(const storage::dingtalk::DingTalkConfig&)> newLeadStorage =
    [](const storage::dingtalk::DingTalkConfig& cfg) -> base::Expected<std::shared_ptr<LeadStorage>> {
  auto store = NewDingTalkRecordStore(cfg);
  if (!store) return store.error();
  return std::shared_ptr<LeadStorage>(std::make_shared<LeadView>(*store));
};

std::function<base::Expected<std::shared_ptr<AccountStorage>>(const storage::dingtalk::DingTalkConfig&)>
    newAccountStorage =
        [](const storage::dingtalk::DingTalkConfig& cfg) -> base::Expected<std::shared_ptr<AccountStorage>> {
  auto store = NewDingTalkRecordStore(cfg);
  if (!store) return store.error();
  return std::shared_ptr<AccountStorage>(std::make_shared<AccountView>(*store));
};

// Called anew for each lead, so the time is that of the save, not of program start.
std::function<storage::Time()> nowLeadCreateTime = [] { return storage::Now(); };

base::Expected<storage::dingtalk::DingTalkConfig> LoadConfiguredDingTalkConfig() {
  auto cfg = storage::dingtalk::LoadDingTalkConfig();
  // The base is checked first: with nothing configured the user is told about the data table, not
  // the credentials. A value of spaces counts as missing.
  if (base::TrimSpace(cfg.base_id).empty()) return base::NewError("未初始化数据表");
  // Either credential missing is enough to refuse.
  if (base::TrimSpace(cfg.client_id).empty() || base::TrimSpace(cfg.client_secret).empty()) {
    return base::NewError("未初始化钉钉配置");
  }
  return cfg;
}

}  // namespace vantelo::cmd
